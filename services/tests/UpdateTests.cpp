// Update checks against a local signed feed (keys made with openssl for the test), and the
// package download with its checks, against the test server.
#include "foundation/AppSettings.h"
#include "foundation/Folders.h"
#include "foundation/Json.h"
#include "foundation/Version.h"
#include "services/FileSystemManager.h"
#include "services/net/HttpRequest.h"
#include "services/tests/FileServiceTestSupport.h"
#include "services/tests/NetworkTestSupport.h"
#include "services/update/UpdateManager.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

using namespace quillmoor;
using namespace quillmoor::services::testing;

namespace
{
juce::String offer (const juce::String& version, const juce::String& packageUrl, juce::int64 size, const juce::String& sha256)
{
    return "{\"version\": \"" + version + "\", \"notes\": \"Faster <b>bounces</b>.\", \"package\": {\"url\": \"" + packageUrl + "\", \"size\": "
           + juce::String (size) + ", \"sha256\": \"" + sha256 + "\"}}";
}

/** The manager as the window builds it, with its pushes and the packages it opens kept. */
struct Updates
{
    ManualClock clock;
    services::FileSystemManager files { clock };
    juce::File downloads = quillmoor::testing::makeTempFolder ("Downloads");
    juce::Array<juce::var> states;
    juce::Array<juce::File> opened;
    std::unique_ptr<UpdateManager> manager;

    Updates()
    {
        UpdateManager::Options options;
        options.clock = &clock;
        options.download = [this] (const juce::String& url, const juce::String& destination, const services::DownloadOptions& download)
        {
            return files.downloadFile (url, destination, download);
        };
        options.cancelDownload = [this] (const juce::String& id) { files.transfers().cancel (id); };
        options.downloadsFolder = downloads;
        options.openSettings = [] { return settings::openAppSettings(); };
        options.installIdFile = folders::productDataFolder().getChildFile (".install-id");
        manager = std::make_unique<UpdateManager> (options, [this] (const juce::var& state) { states.add (state); });
        manager->openPackage = [this] (const juce::File& package) { opened.add (package); return true; };
    }

    void useFeed (const juce::String& url, const juce::String& key)
    {
        auto s = settings::openAppSettings();
        s->setValue ("updateFeedUrl", url);
        s->setValue ("updateFeedPublicKey", key);
        s->saveIfNeeded();
    }

    /** Waits until a state of `status` arrives. */
    juce::var waitFor (const juce::String& status)
    {
        quillmoor::testing::runMessageLoopUntil ([&] { return ! states.isEmpty() && states.getLast()["status"] == status; }, 60000);
        return states.isEmpty() ? juce::var() : states.getLast();
    }
};
} // namespace

TEST (Updates, WithoutAFeedThereAreNoChecksAndTheCheckSaysWhy)
{
    Updates u;
    EXPECT_FALSE (u.manager->getState()["feedConfigured"]);
    u.manager->check();
    const auto state = u.states.getLast();
    EXPECT_EQ (state["status"].toString(), "error");
    EXPECT_EQ (state["error"].toString(), "Update checks are not set up in this build; updates come with the package you installed.");

    const auto lines = juce::StringArray::fromLines (u.manager->getDebugText());
    EXPECT_EQ (lines[0], "Quillmoor Pro update debug data");
    EXPECT_TRUE (lines[3].startsWith ("operatingSystem=Linux ")) << lines[3];
    EXPECT_EQ (lines[8], "--- backend ---");
    EXPECT_EQ (lines[9], "backend=feed");
    EXPECT_EQ (json::toString (state, json::Layout::compact).fromLastOccurrenceOf (",", false, false), "\"feedConfigured\":false}");

    // The install id: a version 4 UUID in lower case, kept with CR LF; a damaged one is replaced.
    const auto id = u.manager->installId();
    EXPECT_TRUE (updatefeed::isValidInstallId (id));
    EXPECT_EQ (id[14], '4');
    EXPECT_TRUE (juce::String ("89ab").containsChar (id[19]));
    EXPECT_EQ (folders::productDataFolder().getChildFile (".install-id").loadFileAsString(), id + "\r\n");
    for (const auto* bad : { "ABCDEF01-2345-4678-89ab-0123456789ab", "abcdef0123454678-89ab-0123456789ab", "abcdef01-2345-4678-89ab-0123456789a" })
        EXPECT_FALSE (updatefeed::isValidInstallId (bad)) << bad;
}

TEST (Updates, ASignedNewerFeedIsOfferedATamperedOneIsNotAndTheCheckedPackageOpens)
{
    Updates u;
    SignedFeed feed;
    const auto certificates = TestCertificates::make();
    net::HttpRequest::setExtraCertificateAuthority (certificates.authority);

    // The package on an https server of the test authority.
    const auto& package = feed.package;
    HostileServer packageServer ({ "--mode", "dir", "--dir", feed.packages.getFullPathName(), "--tls-cert", certificates.serverCertificate.getFullPathName(),
                                   "--tls-key", certificates.serverKey.getFullPathName() });
    const auto packageUrl = packageServer.url ("/quillmoor-pro_1.2.0_amd64.deb");

    HostileServer feedServer ({ "--mode", "dir", "--dir", feed.folder.getFullPathName() });
    u.useFeed (feedServer.url ("/feed.json"), feed.publicKey);
    EXPECT_TRUE (u.manager->getState()["feedConfigured"]);

    // A changed byte: no offer, nothing downloaded.
    const auto newer = offer ("1.2.0", packageUrl, 700000, sha256sum (package));
    feed.publish (newer, true);
    u.manager->check();
    EXPECT_EQ (u.waitFor ("error")["error"].toString(), "The update feed's signature is not valid, so no update is offered.");
    EXPECT_TRUE (packageServer.requests().isEmpty());

    // An older version: nothing to do.
    feed.publish (offer ("1.0.9", packageUrl, 700000, sha256sum (package)));
    u.manager->check();
    u.waitFor ("idle");

    // A newer one is offered, with its notes as written, and asked for with this build's facts.
    feed.publishOffer ("1.2.0", packageUrl);
    u.manager->check();
    const auto available = u.waitFor ("available");
    EXPECT_EQ (available["availableVersion"].toString(), "1.2.0");
    EXPECT_EQ (available["releaseNotes"].toString(), "Faster <b>bounces</b>.");
    const auto asked = feedServer.requests().getLast()["path"].toString();
    EXPECT_EQ (asked, "/feed.json.sig?v=" + juce::String (versionText) + "&os=linux&arch=x86_64&iid=" + u.manager->installId());

    // Downloaded with rising progress, checked, left in the download folder and opened.
    u.manager->updateNow();
    const auto ready = u.waitFor ("ready");
    EXPECT_EQ (static_cast<double> (ready["progress"]), 100.0);
    double last = -1;
    for (const auto& state : u.states)
        if (state["status"] == "downloading")
        {
            EXPECT_GE (static_cast<double> (state["progress"]), last);
            last = state["progress"];
        }
    const auto saved = u.downloads.getChildFile ("quillmoor-pro_1.2.0_amd64.deb");
    EXPECT_EQ (sha256sum (saved), sha256sum (package));
    ASSERT_EQ (u.opened.size(), 1);
    EXPECT_EQ (u.opened[0], saved);
    u.manager->updateNow();
    EXPECT_EQ (u.opened.size(), 2) << "while ready the package opens again";

    // A package whose digest differs from the feed's is an error and is deleted.
    u.manager->dismiss();
    saved.deleteFile();
    feed.publishOffer ("1.2.0", packageUrl, juce::String::repeatedString ("0", 64));
    u.manager->check();
    u.waitFor ("available");
    u.manager->updateNow();
    EXPECT_EQ (u.waitFor ("error")["error"].toString(), "The downloaded update did not match the size and SHA-256 the feed gives, so it was deleted.");
    EXPECT_FALSE (saved.exists());
    EXPECT_TRUE (u.manager->getDebugText().contains ("phase=verify"));
}

TEST (Updates, AVersionKeptForTheNextLaunchIsDownloadedByItsFirstCheck)
{
    SignedFeed feed;
    HostileServer feedServer ({ "--mode", "dir", "--dir", feed.folder.getFullPathName() });
    feed.publish (offer ("2.0.0", "https://127.0.0.1:1/nowhere.deb", 10, juce::String::repeatedString ("a", 64)));

    {
        Updates u;
        u.useFeed (feedServer.url ("/feed.json"), feed.publicKey);
        u.manager->check();
        u.waitFor ("available");
        u.manager->updateOnNextLaunch();
        EXPECT_EQ (u.states.getLast()["status"].toString(), "idle");
        EXPECT_TRUE (u.states.getLast()["installOnNextLaunch"]);
    }

    // The next launch: the first background check finds the kept version and downloads it
    // at once (here the package server is missing, so the download fails).
    Updates next;
    next.manager->startBackgroundChecks (1500);
    next.clock.advance (1500);
    EXPECT_EQ (next.waitFor ("error")["error"].toString(), "The update could not be downloaded.");
    EXPECT_EQ (settings::openAppSettings()->getValue ("installUpdateVersion"), "") << "the kept version is used once";
}
