/*
 * Gives the network tests something real to talk to, using child processes, openssl and sockets.
 * HostileServer starts a Python script, waits for the port it prints, and later reads back the
 * requests from the log file it told the script to write. SignedFeed makes a key and a package
 * once; publishing then writes a feed and its signature into one folder, so a server pointed there
 * can hand out both. The openssl steps depend on their order, since later ones read files that
 * earlier ones wrote. visitLoopback is separate: a bare blocking client for a listener on
 * 127.0.0.1.
 */
#include "services/tests/NetworkTestSupport.h"

#include "services/tests/FileServiceTestSupport.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillmoor::services::testing
{
juce::File hostileServerScript()
{
    return quillmoor::testing::sourceFolder().getChildFile ("services/tests/hostile_server.py");
}

TestCertificates TestCertificates::make()
{
    const auto folder = quillmoor::testing::makeTempFolder ("certificates");
    const auto path = [&folder] (const char* name) { return folder.getChildFile (name); };
    const auto name = [&path] (const char* file) { return path (file).getFullPathName(); };

    TestCertificates c { path ("authority.pem"), path ("server.pem"), path ("server.key"), path ("stranger.pem"), path ("stranger.key") };

    runTool ({ "openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
               "-subj", "/CN=Quillmoor Test Authority", "-keyout", name ("authority.key"), "-out", name ("authority.pem") });

    runTool ({ "openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=127.0.0.1",
               "-keyout", name ("server.key"), "-out", name ("server.csr") });
    // Must exist before the signing step reads it through -extfile. The address is entered as an
    // IP subjectAltName because TLS clients look for a numeric host there, and CA:FALSE makes this
    // a leaf certificate.
    path ("server.ext").replaceWithText ("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    runTool ({ "openssl", "x509", "-req", "-in", name ("server.csr"), "-CA", name ("authority.pem"), "-CAkey", name ("authority.key"),
               "-CAcreateserial", "-days", "2", "-extfile", name ("server.ext"), "-out", name ("server.pem") });

    // Signed with its own key and naming another host, so it fails a client that trusts only the
    // authority on two counts: the issuer and the name.
    runTool ({ "openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
               "-subj", "/CN=other.example", "-addext", "subjectAltName=DNS:other.example", "-keyout", name ("stranger.key"),
               "-out", name ("stranger.pem") });
    return c;
}

juce::String visitLoopback (int port, const std::string& request)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons (static_cast<uint16_t> (port));
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    if (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
    {
        ::close (fd);
        return {};
    }

    ::send (fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string page;
    char buffer[4096];
    // Reads until recv gives 0 (the peer closed) or -1 (an error), so a listener that answers but
    // keeps the connection open would block the test here.
    for (ssize_t n; (n = ::recv (fd, buffer, sizeof (buffer), 0)) > 0;)
        page.append (buffer, static_cast<size_t> (n));
    ::close (fd);
    return juce::String::fromUTF8 (page.data(), static_cast<int> (page.size()));
}

//==============================================================================
SignedFeed::SignedFeed()
{
    folder = quillmoor::testing::makeTempFolder ("feed");
    key = folder.getChildFile ("key.pem");
    packages = quillmoor::testing::makeTempFolder ("packages");
    package = packages.getChildFile ("quillmoor-pro_1.2.0_amd64.deb");
    const auto bytes = randomBytes (700000, 5);
    package.replaceWithData (bytes.getData(), bytes.getSize());

    runTool ({ "openssl", "genpkey", "-algorithm", "ed25519", "-out", key.getFullPathName() });
    const auto der = folder.getChildFile ("public.der");
    runTool ({ "openssl", "pkey", "-in", key.getFullPathName(), "-pubout", "-outform", "DER", "-out", der.getFullPathName() });
    juce::MemoryBlock publicDer;
    der.loadFileAsData (publicDer);
    // The DER form of an Ed25519 public key ends with the raw key: of its 44 bytes the first 12
    // are a header, and the last 32 are taken.
    publicKey = juce::Base64::toBase64 (static_cast<const char*> (publicDer.getData()) + publicDer.getSize() - 32, 32);
    der.deleteFile();
}

void SignedFeed::publish (const juce::String& feedText, bool tamper)
{
    const auto feed = folder.getChildFile ("feed.json");
    feed.replaceWithText (feedText);
    runTool ({ "openssl", "pkeyutl", "-sign", "-inkey", key.getFullPathName(), "-rawin", "-in", feed.getFullPathName(), "-out",
               folder.getChildFile ("feed.json.sig").getFullPathName() });
    // The signature was made over the untouched text, so the inserted character breaks it while
    // the JSON stays valid. A feed without this exact spelling of "notes" is rewritten unchanged
    // and still verifies.
    if (tamper)
        feed.replaceWithText (feedText.replaceFirstOccurrenceOf ("\"notes\": \"", "\"notes\": \"!"));
}

void SignedFeed::publishOffer (const juce::String& version, const juce::String& packageUrl, const juce::String& sha256)
{
    // The values are pasted in unescaped, so they must hold no quotes or backslashes. Passing a
    // digest lets a test offer one that does not match the package.
    publish ("{\"version\": \"" + version + "\", \"notes\": \"Faster <b>bounces</b>.\", \"package\": {\"url\": \"" + packageUrl
             + "\", \"size\": " + juce::String (package.getSize()) + ", \"sha256\": \"" + (sha256.isNotEmpty() ? sha256 : sha256sum (package)) + "\"}}");
}

//==============================================================================
HostileServer::HostileServer (juce::StringArray arguments, const juce::File& script)
{
    logFile = quillmoor::testing::makeTempFolder ("server").getChildFile ("requests.jsonl");
    tls = arguments.contains ("--tls-cert");

    // Both inserts go to the front, so the later one ends up first: interpreter, script, the
    // caller's arguments, then --log.
    arguments.insert (0, (script == juce::File() ? hostileServerScript() : script).getFullPathName());
    arguments.insert (0, quillmoor::testing::systemPython);
    arguments.addArray ({ "--log", logFile.getFullPathName() });

    child = std::make_unique<quillmoor::testing::ChildProcess> (arguments);
    // Blocks for up to 30 s until the script reports its port. On any other line the port parses
    // as 0, and started() answers false.
    const auto line = child->readLine (30000);
    EXPECT_TRUE (line.startsWith ("port ")) << "the test server did not start: " << child->errorOutput();
    port = line.fromFirstOccurrenceOf ("port ", false, false).getIntValue();
}

HostileServer::~HostileServer() = default;

juce::String HostileServer::url (const juce::String& path) const
{
    return juce::String (tls ? "https" : "http") + "://127.0.0.1:" + juce::String (port) + path;
}

juce::Array<juce::var> HostileServer::requests() const
{
    juce::Array<juce::var> entries;
    // Blank lines are skipped because each would otherwise be added as an empty request. A log
    // that does not exist yet reads as empty text and gives no entries.
    for (const auto& line : juce::StringArray::fromLines (logFile.loadFileAsString()))
        if (line.isNotEmpty())
            entries.add (juce::JSON::parse (line));
    return entries;
}
} // namespace quillmoor::services::testing
