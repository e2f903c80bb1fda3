#pragma once

#include "testing/ChildProcess.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace quillmoor::services::testing
{
/** Certificates made for one test with `openssl req`: a test authority with a server
    certificate for 127.0.0.1 that it signed, and a self-signed certificate for another
    name. */
struct TestCertificates
{
    juce::File authority;                   ///< the test authority's certificate (PEM)
    juce::File serverCertificate, serverKey; ///< for 127.0.0.1, signed by the authority
    juce::File strangerCertificate, strangerKey; ///< self-signed, for "other.example"

    /** Makes them in a fresh folder of the test home. */
    static TestCertificates make();
};

/** services/tests/hostile_server.py on 127.0.0.1, started by the test and stopped (killed
    by its process id) when the object goes:

        HostileServer server ({ "--mode", "status", "--status", "404" });
        fs.downloadFile (server.url ("/x.bin"), ...);
        server.requests();   // what the client asked, one object a request

    The arguments are the script's ("--mode", "--file", ...); TLS certificate arguments
    make it an https server. */
class HostileServer
{
public:
    /** Runs `script` (another test server speaking the same "port <n>" and log conventions)
        instead of hostile_server.py when given. */
    explicit HostileServer (juce::StringArray arguments, const juce::File& script = {});
    ~HostileServer();

    bool started() const noexcept { return port > 0; }

    /** "http://127.0.0.1:<port>" + path (https for a TLS server). */
    juce::String url (const juce::String& path = "/file.bin") const;

    /** Every request logged so far: {"method", "path", "headers", "bytes"?, "sha256"?}. */
    juce::Array<juce::var> requests() const;

    /** The script's process (to stop it early). */
    quillmoor::testing::ChildProcess& process() { return *child; }

private:
    juce::File logFile;
    std::unique_ptr<quillmoor::testing::ChildProcess> child;
    int port = 0;
    bool tls = false;
};

/** An update feed in a folder the test server serves, signed with an Ed25519 key made for
    the test (`openssl genpkey`), and a package of random bytes in a folder of its own. */
struct SignedFeed
{
    juce::File folder, key, packages, package;
    juce::String publicKey; ///< base64 of the raw 32-byte public key

    SignedFeed();

    /** Writes feed.json and feed.json.sig; `tamper` changes one byte after signing. */
    void publish (const juce::String& feedText, bool tamper = false);

    /** A feed offering `version` at `packageUrl` with the package's size and digest (or the
        digest given). */
    void publishOffer (const juce::String& version, const juce::String& packageUrl, const juce::String& sha256 = {});
};

/** A browser's visit to 127.0.0.1:`port`: sends `request` as it is and answers everything
    that came back until the other side closed (empty when nothing listens). */
juce::String visitLoopback (int port, const std::string& request);

/** The path of services/tests/hostile_server.py in the checkout. */
juce::File hostileServerScript();
} // namespace quillmoor::services::testing
