// The online services through the page, tried as a new user would: files heard before they
// are imported, a browser sign-in that survives a restart, and an update offered, fetched
// and handed to the installer.
#include "app/tests/support/Workflow.h"

#include "services/tests/FileServiceTestSupport.h"
#include "services/tests/KeyringTestSupport.h"
#include "services/tests/NetworkTestSupport.h"


using namespace quillmoor;
using namespace quillmoor::services::testing;
using quillmoor::testing::AppHarness;
using quillmoor::testing::PageUser;
using quillmoor::testing::Workflow;

namespace
{
/** The browser's visit to the address the program opened: the redirect with `code`. */
juce::String answerAsTheBrowser (const juce::String& openedUrl, const juce::String& code)
{
    const juce::URL url (openedUrl);
    const auto names = url.getParameterNames();
    const auto state = url.getParameterValues()[names.indexOf ("state")];
    const auto port = juce::URL (url.getParameterValues()[names.indexOf ("redirect_uri")]).getPort();

    return visitLoopback (port, ("GET /?state=" + state + "&code=" + code + "&scope=openid HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").toStdString());
}

/** The address the program last handed to the desktop's opener. */
juce::String lastOpened (AppHarness& app)
{
    juce::String found;
    for (const auto& line : juce::StringArray::fromLines (app.output()))
        if (line.contains ("[harness] open "))
            found = line.fromFirstOccurrenceOf ("[harness] open ", false, false).trim();
    return found;
}

/** Text with characters beyond ASCII, as the page writes it ("…"). */
juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

/** Chooses a menu bar item, trying again while the screen settles (as Workflow::menu does). */
bool chooseMenu (PageUser& user, const juce::String& menu, const juce::String& item)
{
    for (int attempt = 0; attempt < 3; ++attempt)
        if (user.waitFor ("menuitem", menu) && user.click ("menuitem", menu) && user.waitFor ("menuitem", item, 3000))
            return user.click ("menuitem", item);
    return false;
}

void writeSettings (const juce::File& folderRoot, const juce::StringPairArray& values)
{
    const auto file = folderRoot.getChildFile ("config/Quillmoor Pro/Quillmoor Pro.settings");
    file.getParentDirectory().createDirectory();
    juce::String xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n";
    for (const auto& key : values.getAllKeys())
        xml << "  <VALUE name=\"" << key << "\" val=\"" << values[key] << "\"/>\n";
    file.replaceWithText (xml + "</PROPERTIES>\n");
}
} // namespace

TEST (OnlinePage, FilesAreHeardBeforeTheyAreImported)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    if (std::getenv ("JACK_DEFAULT_SERVER") == nullptr)
        GTEST_SKIP() << "needs the JACK server that scripts/test.sh starts";

    Workflow w ({ "--driver", "JACK" });
    ASSERT_TRUE (w.startNewSession()) << w.app.output();
    ASSERT_TRUE (static_cast<bool> (w.app.callForValue ("devices.prepareSessionAudio",
                                                        json::object ({ { "inputDeviceId", "system" }, { "outputDeviceId", "system" }, { "sampleRate", 48000 } }),
                                                        30000)["success"]));
    w.sine ("first.wav", 6.0, 440.0);
    w.sine ("second.wav", 3.0, 660.0);

    // View > Files, then to the folder of the sox-made files through its path.
    ASSERT_TRUE (w.menu ("View", "Files", "menuitemcheckbox"));
    ASSERT_TRUE (w.user.waitFor ("complementary", "Files"));
    ASSERT_TRUE (w.user.waitFor ("button", "Open folder /"));
    ASSERT_TRUE (w.app.evaluate ("void 0;").has_value());
    auto& user = w.user;
    const auto folder = w.folder.getFullPathName();
    // The breadcrumb of the home folder leads down; the files' folder is typed nowhere: each
    // step is a row of the list.
    ASSERT_TRUE (user.click ("button", "Open folder /"));
    for (const auto& part : juce::StringArray::fromTokens (folder.substring (1), "/", {}))
    {
        ASSERT_TRUE (user.waitFor ("option", part + ", folder")) << user.names ("option");
        ASSERT_TRUE (user.click ("option", part + ", folder"));
        ASSERT_TRUE (user.key ("Enter", {}, "listbox", "Files"));
    }
    ASSERT_TRUE (user.waitFor ("option", "first.wav")) << user.names ("option");

    // P on the selected file: the preview plays and its position moves on.
    ASSERT_TRUE (user.click ("option", "first.wav"));
    ASSERT_TRUE (user.key ("p", {}, "listbox", "Files"));
    ASSERT_TRUE (w.app.waitForPush ("previewState", 0).has_value());
    EXPECT_TRUE (user.waitUntil ([&] { return static_cast<bool> (w.app.pushesOf ("previewState").getLast()["playing"]); })) << w.app.output();
    EXPECT_TRUE (user.waitFor ("button", "Pause preview"));
    EXPECT_TRUE (user.waitUntil ([&] { return user.attribute ("slider", "Preview position", "aria-valuetext").startsWith ("0:01"); }))
        << user.attribute ("slider", "Preview position", "aria-valuetext");

    // Enter imports it onto a new track; the preview stops.
    ASSERT_TRUE (user.key ("Enter", {}, "listbox", "Files"));
    EXPECT_TRUE (w.regionsSettleAs ("first@0-6000"));
    EXPECT_TRUE (user.waitUntil ([&] { return ! static_cast<bool> (w.app.pushesOf ("previewState").getLast()["playing"]); }));

    // A row dragged onto the timeline lands where it was dropped.
    const auto timeline = user.box ("application", "Timeline");
    const auto row = user.box ("option", "second.wav");
    ASSERT_TRUE (timeline.has_value() && row.has_value());
    ASSERT_TRUE (user.drag ("option", "second.wav", row->getCentre(), { timeline->getX() + 2.0, timeline->getBottom() - 10.0 }));
    EXPECT_TRUE (w.regionsSettleAs ("first@0-6000 second@0-3000"));
}

TEST (OnlinePage, ABrowserSignInSurvivesARestartAndAnUpdateIsFetchedForTheInstaller)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();

    PrivateSessionBus bus (PrivateSessionBus::Keyring::unlocked);
    ASSERT_TRUE (bus.ready());
    HostileServer tokens ({ "--mode", "token" });
    const auto root = quillmoor::testing::makeTempFolder ("app");

    const auto start = [&root] (juce::StringArray extra = {})
    {
        AppHarness::Options options;
        options.folders = root;
        options.arguments = { "--capture-urls" };
        options.arguments.addArray (extra);
        return std::make_unique<AppHarness> (options);
    };

    {
        auto app = start();
        PageUser user (*app);
        ASSERT_TRUE (app->waitForFrontendReady());
        ASSERT_TRUE (user.click ("button", "New session"));
        ASSERT_TRUE (user.waitFor ("application", "Timeline"));

        // Without an account service "Sign in" says where to set one.
        ASSERT_TRUE (user.waitFor ("button", "Sign in"));
        EXPECT_EQ (user.attribute ("button", "Sign in", "aria-disabled"), "true");
        EXPECT_EQ (user.attribute ("button", "Sign in", "data-tooltip"), utf8 ("Set an account service in Help > Online Services… to sign in."));

        // Help > Online Services…: a plain http address elsewhere is refused with a sentence.
        ASSERT_TRUE (chooseMenu (user, "Help", utf8 ("Online Services…"))) << user.names ("menuitem");
        ASSERT_TRUE (user.waitFor ("dialog", "Online Services"));
        ASSERT_TRUE (user.type ("textbox", "OAuth client id", "quillmoor-test-client"));
        ASSERT_TRUE (user.type ("textbox", "Token endpoint", "http://example.com/token"));
        EXPECT_TRUE (user.allText ("alert", "*").contains ("Token endpoint must be an https address"));
        ASSERT_TRUE (user.type ("textbox", "Token endpoint", tokens.url ("/token")));
        ASSERT_TRUE (user.click ("button", "Save"));
        ASSERT_TRUE (user.waitUntil ([&] { return ! user.exists ("dialog", "Online Services"); }));

        // Sign in: the browser opens (captured); the test answers as the browser would.
        ASSERT_TRUE (user.waitUntil ([&] { return user.attribute ("button", "Sign in", "aria-disabled") == "false"; }));
        ASSERT_TRUE (user.click ("button", "Sign in"));
        ASSERT_TRUE (user.waitFor ("status", "Sign-in"));
        EXPECT_EQ (user.text ("status", "Sign-in"), utf8 ("Continue in your browser…"));
        ASSERT_TRUE (app->waitForOutput ("[harness] open https://accounts.google.com/o/oauth2/v2/auth?client_id=quillmoor-test-client"));
        EXPECT_TRUE (answerAsTheBrowser (lastOpened (*app), "code-from-the-browser").contains ("Signed in successfully"));
        ASSERT_TRUE (user.waitFor ("button", "Account Ada Lovelace")) << user.names ("button") << app->output();
        EXPECT_EQ (user.text ("button", "Account Ada Lovelace"), "Ada Lovelace");
        EXPECT_TRUE (tokens.requests().getLast()["bytes"].isInt()) << "the code went to the token endpoint";
        EXPECT_TRUE (bus.lookupSignInSecret().contains ("refresh-canary")) << "the tokens are in the keyring";
        EXPECT_EQ (app->quit(), std::optional<int> (0));

        // No token reached a file: data, settings, state (the session and trace logs), cache.
        EXPECT_TRUE (filesHolding (root, "canary").isEmpty()) << filesHolding (root, "canary").joinIntoString (", ");
    }

    // A feed offering 1.2.0 for the next start, its package on an https server of the test's
    // own authority.
    SignedFeed feed;
    const auto certificates = TestCertificates::make();
    HostileServer packageServer ({ "--mode", "dir", "--dir", feed.packages.getFullPathName(), "--rate", "150000", "--tls-cert",
                                   certificates.serverCertificate.getFullPathName(), "--tls-key", certificates.serverKey.getFullPathName() });
    HostileServer feedServer ({ "--mode", "dir", "--dir", feed.folder.getFullPathName() });
    feed.publishOffer ("1.2.0", packageServer.url ("/quillmoor-pro_1.2.0_amd64.deb"));
    writeSettings (root, [&] { juce::StringPairArray v; v.set ("updateFeedUrl", feedServer.url ("/feed.json")); v.set ("updateFeedPublicKey", feed.publicKey); return v; }());

    {
        auto app = start ({ "--test-ca", certificates.authority.getFullPathName() });
        PageUser user (*app);
        ASSERT_TRUE (app->waitForFrontendReady());
        ASSERT_TRUE (user.click ("button", "New session"));

        // Still signed in after the restart.
        ASSERT_TRUE (user.waitFor ("button", "Account Ada Lovelace")) << user.names ("button");

        // The banner offers the update; "Download" shows its progress, then the installer.
        ASSERT_TRUE (user.waitFor ("status", "Update")) << app->output();
        EXPECT_EQ (user.text ("status", "Update").upToFirstOccurrenceOf ("What", false, false).trim(), "Quillmoor Pro 1.2.0 is available");
        ASSERT_TRUE (user.click ("button", "Download"));
        EXPECT_TRUE (user.waitFor ("progressbar", "Update download"));
        ASSERT_TRUE (user.waitFor ("button", "Open installer", 60000)) << app->output();
        // The test's home is the program's: the package waits in its download folder.
        const auto saved = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Downloads/quillmoor-pro_1.2.0_amd64.deb");
        EXPECT_TRUE (app->waitForOutput ("[harness] open " + saved.getFullPathName()));
        EXPECT_EQ (sha256sum (saved), sha256sum (feed.package));

        // Signing out shows "Sign in" again.
        ASSERT_TRUE (user.click ("button", "Account Ada Lovelace"));
        ASSERT_TRUE (user.waitFor ("menuitem", "Sign out"));
        ASSERT_TRUE (user.click ("menuitem", "Sign out"));
        EXPECT_TRUE (user.waitFor ("button", "Sign in"));
        EXPECT_EQ (bus.lookupSignInSecret(), "");
        EXPECT_EQ (app->quit(), std::optional<int> (0));
    }
}
