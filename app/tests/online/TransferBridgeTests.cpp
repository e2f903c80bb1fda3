// "fs.downloadFile", "fs.uploadFile" and "fs.cancelTransfer" through the main window's
// bridge against the hostile test server: what lands on disk, what the page is told, and
// what a stall, a lie about the length, a bad redirect, a bad certificate or the quit do.
#include "app/tests/HeadlessWindow.h"

#include "foundation/Folders.h"
#include "foundation/Version.h"
#include "services/net/HttpRequest.h"
#include "services/tests/FileServiceTestSupport.h"
#include "services/tests/NetworkTestSupport.h"

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace quillmoor;
using namespace quillmoor::services::testing;
using quillmoor::testing::HeadlessWindow;
using quillmoor::testing::compact;
using quillmoor::testing::params;

namespace
{
/** A bridge request whose reply comes later, while the test moves the clock. */
struct PendingCall
{
    // Shared with the callback below, so a reply that arrives after this object is gone still has
    // somewhere to land. A void value means no reply yet.
    std::shared_ptr<juce::var> reply = std::make_shared<juce::var>();

    // Sends the request at once and returns without waiting, which leaves the test free to move
    // the clock before it calls wait(). The window's counter is raised for each call, so two
    // pending calls on one window get different ids.
    PendingCall (HeadlessWindow& w, const juce::String& method, const juce::var& parameters)
    {
        const auto text = json::toString (json::object ({ { "method", method }, { "id", "p" + juce::String (++w.nextId) }, { "params", parameters } }),
                                          json::Layout::compact);
        // Only the "result" part is kept. A reply without one leaves the value void, so wait()
        // then runs to its timeout.
        w.window.handleBridgeMessage ({ juce::var (text) }, [r = reply] (const juce::var& v) { *r = juce::JSON::parse (v.toString())["result"]; }, {}, {});
    }

    juce::var wait (int timeoutMs = 60000)
    {
        // On timeout the value returned is still void. Its fields read as empty strings, so a test
        // comparing the error text fails there instead of crashing.
        quillmoor::testing::runMessageLoopUntil ([this] { return ! reply->isVoid(); }, timeoutMs);
        return *reply;
    }
};

/** A folder the page may write into, holding the destination pre-filled with known bytes. */
struct Destination
{
    // Declared before `file`, which is built from it; members are initialised in the order they
    // are declared.
    juce::File folder = folders::productDataFolder().getChildFile ("Downloads test");
    juce::File file = folder.getChildFile ("target.bin");

    Destination()
    {
        // Anything left from an earlier run has to go, because the tests compare names() with
        // exactly one entry, "target.bin".
        folder.deleteRecursively();
        folder.createDirectory();
        file.replaceWithText ("the previous content");
    }

    // A missing file reads as an empty string, so a deleted destination counts as changed too.
    bool unchanged() const { return file.loadFileAsString() == "the previous content"; }
    juce::StringArray names() const { return namesIn (folder); }
};

juce::var downloadParams (const juce::String& url, const juce::File& destination, const juce::String& progressId = {})
{
    auto p = params ({ { "url", url }, { "destPath", destination.getFullPathName() } });
    // Without an id the property is left out altogether rather than sent as an empty string.
    if (progressId.isNotEmpty())
        p.getDynamicObject()->setProperty ("progressId", progressId);
    return p;
}

juce::File randomFile (const juce::String& name, size_t bytes)
{
    const auto file = quillmoor::testing::makeTempFolder ("source").getChildFile (name);
    const auto data = randomBytes (bytes, 11);
    file.replaceWithData (data.getData(), data.getSize());
    return file;
}

/** Waits until the server has logged `count` requests. */
bool serverSaw (const HostileServer& server, int count)
{
    // Returns false if the requests have not come within the timeout. A PendingCall has only sent
    // its message, so tests wait here before they advance the clock; otherwise the time could pass
    // before the transfer has begun.
    return quillmoor::testing::runMessageLoopUntil ([&] { return server.requests().size() >= count; }, 30000);
}
} // namespace

//==============================================================================
TEST (TransferBridge, DownloadsReplaceTheFileOnlyWhenComplete)
{
    HeadlessWindow w;
    const Destination d;
    const auto source = randomFile ("three.bin", 3000000);

    // A whole file arrives and replaces the destination.
    {
        HostileServer server ({ "--mode", "file", "--file", source.getFullPathName() });
        const auto reply = w.call ("fs.downloadFile", downloadParams (server.url(), d.file));
        EXPECT_EQ (compact (reply), R"({"success":true,"path":")" + d.file.getFullPathName() + R"(","size":3000000,"statusCode":200})");
        EXPECT_EQ (sha256sum (d.file), sha256sum (source));
        // The download above replaced the destination, and the cases below check unchanged()
        // against the old text, so put it back.
        d.file.replaceWithText ("the previous content");
    }

    // Refusals and broken bodies leave the destination as it was and nothing beside it.
    struct Case
    {
        juce::StringArray server;
        // Text starting with '{' is compared with the whole compact reply; any other text is
        // compared with the "error" field alone.
        juce::String expected;
    };
    const Case cases[] = {
        { { "--mode", "status", "--status", "404" }, R"({"success":false,"error":"Download failed with status 404","statusCode":404})" },
        { { "--mode", "truncate", "--length", "1000000" }, "Download stream failed" },
    };
    for (const auto& c : cases)
    {
        HostileServer server (c.server);
        const auto reply = w.call ("fs.downloadFile", downloadParams (server.url(), d.file));
        if (c.expected.startsWithChar ('{'))
            EXPECT_EQ (compact (reply), c.expected);
        else
            EXPECT_EQ (reply["error"].toString(), c.expected) << compact (reply);
        EXPECT_TRUE (d.unchanged()) << c.server.joinIntoString (" ");
        EXPECT_EQ (d.names(), juce::StringArray ({ "target.bin" })) << "no temporary file is left behind";
    }

    // The same drop with byte ranges and a validator resumes from where it stopped.
    HostileServer resumable ({ "--mode", "truncate", "--file", source.getFullPathName(), "--ranges" });
    EXPECT_TRUE (w.call ("fs.downloadFile", downloadParams (resumable.url(), d.file))["success"]);
    EXPECT_EQ (sha256sum (d.file), sha256sum (source));
    const auto requests = resumable.requests();
    // One request that was cut off and one that resumed. It is an ASSERT because the lines below
    // index the second entry.
    ASSERT_EQ (requests.size(), 2);
    // The source has 3000000 bytes and the first answer broke off halfway. Bytes 0 to 1499999 were
    // already held, so the next one wanted is at offset 1500000.
    EXPECT_EQ (requests[1]["headers"]["range"].toString(), "bytes=1500000-");
    // If-Range asks for the rest only if the file is still the same version, and for the whole
    // file otherwise. That keeps halves of two different versions from being joined.
    EXPECT_TRUE (requests[1]["headers"]["if-range"].toString().startsWithChar ('"')) << "the ETag of the first answer";
}

TEST (TransferBridge, StallsAreTimedOnTheProgramsClock)
{
    HeadlessWindow w;
    const Destination d;

    // "silence" sends no body bytes, so its message can be checked in full. "trickle" sends a few,
    // so the moved count varies and only the text around it is checked.
    for (const auto* mode : { "silence", "trickle" })
    {
        HostileServer server ({ "--mode", mode });
        PendingCall download (w, "fs.downloadFile", downloadParams (server.url(), d.file));
        ASSERT_TRUE (serverSaw (server, 1));
        // This is real time, unlike w.clock. The expected message names phase=body, so the headers
        // must have been read before the clock jumps.
        juce::Thread::sleep (200); // the headers (and for "trickle" a few bytes) are in

        w.clock.advance (20000);
        const auto reply = download.wait();
        const auto error = reply["error"].toString();
        EXPECT_TRUE (error.startsWith ("Download stalled: no data moved for 20.0 s [phase=body moved=")) << error;
        // The figure after the slash is the total, as in the upload's 200000/200000 further down.
        // Here it is -1 in both modes.
        EXPECT_TRUE (error.endsWith ("/-1 idle=20.0s]")) << error;
        EXPECT_EQ (reply["reason"].toString(), "stalled");
        if (juce::String (mode) == "silence")
        {
            EXPECT_EQ (error, "Download stalled: no data moved for 20.0 s [phase=body moved=0/-1 idle=20.0s]");
        }
        EXPECT_TRUE (d.unchanged());
        EXPECT_EQ (d.names(), juce::StringArray ({ "target.bin" }));
    }
}

TEST (TransferBridge, ClaimsBadRedirectsAndCertificatesAreRefusedWithTheirCause)
{
    HeadlessWindow w;
    const Destination d;
    const auto certificates = TestCertificates::make();
    const auto source = randomFile ("small.bin", 5000);

    // A claimed length larger than the free space is refused before a byte is written.
    w.window.getFileSystemManager().setFreeSpaceProbe ([] (const juce::File&) { return std::optional<juce::int64> (1000000000); });
    {
        // The message uses decimal units: 10000000000 bytes read as 10.0 GB and the probe's
        // 1000000000 as 1.0 GB. Units of 2^30 bytes would give 9.3 and 0.9.
        HostileServer server ({ "--mode", "claim", "--length", "10000000000" });
        const auto reply = w.call ("fs.downloadFile", downloadParams (server.url(), d.file));
        EXPECT_EQ (reply["error"].toString(), "Not enough disk space for the download: 10.0 GB needed, 1.0 GB free");
        EXPECT_EQ (d.names(), juce::StringArray ({ "target.bin" }));
    }
    // The downloads below use the same window, so they must see the real free space again.
    w.window.getFileSystemManager().setFreeSpaceProbe (services::systemFreeSpace);

    // Started first because its address is the redirect target given to `downgrade`.
    HostileServer plain ({ "--mode", "file", "--file", source.getFullPathName() });
    HostileServer loop ({ "--mode", "redirect-loop" });
    HostileServer toFile ({ "--mode", "redirect", "--location", "file:///etc/passwd" });
    // Its certificate is signed by the test authority, so the TLS connection succeeds and the step
    // from https to http is what gets refused.
    HostileServer downgrade ({ "--mode", "redirect", "--location", plain.url(), "--tls-cert", certificates.serverCertificate.getFullPathName(),
                               "--tls-key", certificates.serverKey.getFullPathName() });
    HostileServer stranger ({ "--mode", "file", "--file", source.getFullPathName(), "--tls-cert", certificates.strangerCertificate.getFullPathName(),
                              "--tls-key", certificates.strangerKey.getFullPathName() });
    HostileServer trusted ({ "--mode", "file", "--file", source.getFullPathName(), "--tls-cert", certificates.serverCertificate.getFullPathName(),
                             "--tls-key", certificates.serverKey.getFullPathName() });

    // Has to come before the downloads below. Without it `downgrade` would fail on its certificate
    // instead of its redirect, and `trusted` would be refused.
    net::HttpRequest::setExtraCertificateAuthority (certificates.authority);

    struct Case
    {
        juce::String url, detail;
    };
    // The file scheme appears twice because it can arrive in two ways: through a server's redirect
    // and directly in the page's own request.
    const Case refusals[] = {
        { loop.url(), "Maximum (5) redirects followed" },
        { toFile.url(), "file" },
        { downgrade.url(), "http" },
        { stranger.url(), "certificate" },
        { "file:///etc/passwd", "file" },
    };
    for (const auto& c : refusals)
    {
        const auto reply = w.call ("fs.downloadFile", downloadParams (c.url, d.file));
        EXPECT_FALSE (reply["success"]) << c.url;
        EXPECT_TRUE (reply["detail"].toString().contains (c.detail)) << c.url << ": " << compact (reply);
        EXPECT_TRUE (d.unchanged());
        EXPECT_EQ (d.names(), juce::StringArray ({ "target.bin" }));
    }
    // The loop only looked for the word "certificate". The full text shows that the cause is the
    // unknown signer, not a wrong host name or an expired date.
    EXPECT_EQ (w.call ("fs.downloadFile", downloadParams (stranger.url(), d.file))["detail"].toString(),
               "SSL certificate problem: self-signed certificate");

    // With the test authority trusted, a certificate it signed for 127.0.0.1 is fine.
    EXPECT_TRUE (w.call ("fs.downloadFile", downloadParams (trusted.url(), d.file))["success"]);
    // This success overwrites the destination, so it has to follow every unchanged() check above.
    EXPECT_EQ (sha256sum (d.file), sha256sum (source));
    EXPECT_EQ (trusted.requests()[0]["headers"]["user-agent"].toString(), "Quillmoor Pro/" + juce::String (versionText) + " (Linux)");
}

TEST (TransferBridge, ThePageNamesOnlyFoldersItMayWriteAndValidTransferIds)
{
    HeadlessWindow w;
    // The server would answer 200, so a refusal in this test comes from the program and not from
    // the server.
    HostileServer server ({ "--mode", "status", "--status", "200" });
    const auto outside = quillmoor::testing::makeTempFolder ("elsewhere").getChildFile ("x.bin");

    // Refused before any connection: the server hears nothing.
    EXPECT_EQ (compact (w.call ("fs.downloadFile", downloadParams (server.url(), outside))),
               R"({"success":false,"error":"Atomic write target is outside Quillmoor data directories"})");
    // An allowed destination, so in the next two calls only the transfer id can be the reason for
    // refusal.
    const auto inside = folders::productDataFolder().getChildFile ("x.bin");
    EXPECT_FALSE (w.call ("fs.downloadFile", downloadParams (server.url(), inside, "has space"))["success"]);
    EXPECT_FALSE (w.call ("fs.downloadFile", downloadParams (server.url(), inside, juce::String::repeatedString ("a", 65)))["success"]);
    EXPECT_TRUE (server.requests().isEmpty());

    // A link inside an allowed folder that points outside is refused too.
    const auto link = folders::productDataFolder().getChildFile ("escape");
    // The path through the link begins with the data folder's own path, so comparing text would
    // let it pass; the link has to be resolved. symlink() fails if the name already exists, and
    // the ASSERT stops the test then.
    ASSERT_EQ (::symlink (outside.getParentDirectory().getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    EXPECT_FALSE (w.call ("fs.downloadFile", downloadParams (server.url(), link.getChildFile ("x.bin")))["success"]);
    EXPECT_TRUE (server.requests().isEmpty());

    // An id that matches no running transfer gives a plain false as the result, not an error
    // object.
    EXPECT_EQ (compact (w.call ("fs.cancelTransfer", params ({ { "progressId", "nothing-runs" } }))), "false");
}

//==============================================================================
TEST (TransferBridge, UploadsStreamFromTheFileWithProgressAndCancel)
{
    HeadlessWindow w;

    // A 1 GiB sparse file goes out whole without being held in memory.
    {
        const auto sparse = quillmoor::testing::makeTempFolder ("sparse").getChildFile ("big.bin");
        { std::ofstream create (sparse.getFullPathName().toStdString()); }
        // Extends the empty file to 1073741824 bytes without writing them; the hole reads as
        // zeros. truncate() needs an existing file, hence the stream opened and closed just above.
        ASSERT_EQ (::truncate (sparse.getFullPathName().toRawUTF8(), 1LL << 30), 0);

        HostileServer sink ({ "--mode", "put-sink" });
        // Starts a new peak just before the upload, so that memory used earlier does not count
        // towards the limit checked below.
        const auto rssBefore = quillmoor::testing::startNewResidentPeak();
        const auto reply = w.call ("fs.uploadFile", params ({ { "localPath", sparse.getFullPathName() }, { "url", sink.url() },
                                                               { "contentType", "application/zip" }, { "progressId", "case-1" } }));
        EXPECT_EQ (compact (reply), R"({"success":true,"size":1073741824,"statusCode":200})");
        const auto logged = sink.requests();
        ASSERT_EQ (logged.size(), 1);
        EXPECT_EQ (logged[0]["sha256"].toString(), sha256sum (sparse));
        EXPECT_EQ (logged[0]["headers"]["content-type"].toString(), "application/zip");
        // The allowed growth is 32 MiB, one thirty-second of the file, so holding the whole body
        // in memory would go far past it.
        EXPECT_LT (quillmoor::testing::peakResidentBytes() - rssBefore, 32LL << 20);

        // Progress pushes may still be queued when the reply arrives, so let them through before
        // counting.
        quillmoor::testing::drainMessageLoop (50);
        juce::int64 previous = 0;
        int seen = 0;
        for (const auto& [event, data] : w.pushes)
        {
            if (event != "transferProgress")
                continue;
            ++seen;
            EXPECT_EQ (data["direction"].toString(), "upload");
            EXPECT_EQ (static_cast<juce::int64> (data["totalBytes"]), 1LL << 30);
            // Equal values may follow each other, but the count must never go back.
            EXPECT_GE (static_cast<juce::int64> (data["bytesMoved"]), previous);
            previous = data["bytesMoved"];
        }
        EXPECT_GE (seen, 2);
        EXPECT_EQ (previous, 1LL << 30) << "the last push says every byte went";
    }

    // A server that takes the body and never answers stalls in the answer phase; the same
    // server, given a cancel, ends the upload at once.
    const auto source = randomFile ("report.zip", 200000);
    for (const bool cancel : { false, true })
    {
        HostileServer silent ({ "--mode", "put-silent" });
        // Both rounds use the same id and size. Pushes left from the first would satisfy the wait
        // for 200000 bytes below before the second upload had sent anything.
        w.pushes.clear();
        PendingCall upload (w, "fs.uploadFile", params ({ { "localPath", source.getFullPathName() }, { "url", silent.url() }, { "progressId", "case-2" } }));
        ASSERT_TRUE (serverSaw (silent, 1));
        // Once a push reports all 200000 bytes, the upload has nothing left to send. Advancing the
        // clock earlier could end it while still sending, with a different message.
        ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&]
        {
            for (const auto& [event, data] : w.pushes)
                if (event == "transferProgress" && static_cast<juce::int64> (data["bytesMoved"]) == 200000)
                    return true;
            return false;
        }, 30000));

        if (cancel)
        {
            // The clock is not moved in this round, so the upload ends because of the cancel and
            // not because of a stall.
            EXPECT_EQ (compact (w.call ("fs.cancelTransfer", params ({ { "progressId", "case-2" } }))), "true");
            EXPECT_EQ (upload.wait()["error"].toString(), "Upload cancelled");
        }
        else
        {
            w.clock.advance (20000);
            EXPECT_EQ (upload.wait()["error"].toString(), "Upload stalled: no response 20.0 s after the last byte was sent [phase=awaitingAnswer moved=200000/200000 idle=20.0s]");
        }
    }
}

TEST (TransferBridge, TransfersStartedAfterTheQuitsCancelAreCancelled)
{
    HeadlessWindow w;
    const Destination d;
    HostileServer server ({ "--mode", "status", "--status", "200" });

    // Must run before the download is requested: the test is about a transfer that begins after
    // the running ones were cancelled. The late call still gets a reply, so the page is not left
    // waiting.
    w.window.getBridgeWorkerPools().stopForShutdown (&w.window.getFileSystemManager().transfers());
    const auto reply = w.call ("fs.downloadFile", downloadParams (server.url(), d.file));
    EXPECT_EQ (reply["error"].toString(), "Download cancelled");
    EXPECT_EQ (reply["reason"].toString(), "cancelled");
    EXPECT_TRUE (d.unchanged());
}
