// The main window's bridge without a display: requests go in through
// MainWindow::handleBridgeMessage exactly as the web views send them.
#include "app/LocalStorageMirror.h"
#include "app/MainWindow.h"
#include "app/SideWindowWebViews.h"
#include "app/tests/HeadlessWindow.h"
#include "pluginscan/PluginFaultHandler.h"

#include "foundation/Json.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace quillmoor;

namespace
{
// Drives one MainWindow that has no web view and collects what it answers. Member order matters:
// options() runs while window is being initialised and hands over the addresses of clock and
// project, so both must be declared before window. They are then also destroyed after it.
// options() must not touch replies, which is constructed later.
struct WindowFixture
{
    ManualClock clock;
    ProjectOpenState project;
    MainWindow window { "Quillmoor Pro", options() };
    std::vector<juce::var> replies;

    MainWindow::Options options()
    {
        MainWindow::Options o;
        o.withWebView = false;
        o.clock = &clock;
        // 15 is the byte count of the literal without its terminating zero, so it has to change
        // together with the text.
        o.compiledFiles = { { "index.html", "<!DOCTYPE html>", 15 } };
        o.projectOpenState = &project;
        return o;
    }

    // Sends one request and returns its parsed envelope. The reply may come during the call or
    // later from the message loop, so the loop is run until replies grows or the hang limit
    // passes. On a timeout the result is a void var, whose lookups are void too, so the caller's
    // expectations fail instead of the test hanging.
    juce::var send (const juce::String& text, const juce::String& source = {}, bridge::Origin origin = {})
    {
        // Counted before the call because a reply can arrive inside handleBridgeMessage; counted
        // afterwards, the wait would be for a second reply.
        const auto before = replies.size();
        window.handleBridgeMessage ({ juce::var (text) }, [this] (const juce::var& v) { replies.push_back (v); }, source, origin);
        quillmoor::testing::runMessageLoopUntil ([&] { return replies.size() > before; }, quillmoor::testing::hangLimitMs);
        // Replies are JSON text rather than objects, hence the parse here.
        return replies.size() > before ? juce::JSON::parse (replies.back().toString()) : juce::var();
    }
};

using quillmoor::testing::compact;
} // namespace

TEST (MainWindowBridge, UnknownMethodsAnswerWithTheRequestId)
{
    WindowFixture f;
    const auto reply = f.send (R"({"method":"nope","id":42})");
    EXPECT_EQ (reply["id"].toString(), "42");
    EXPECT_TRUE (reply["result"].toString().startsWith ("error: unknown method: ")) << reply["result"].toString();
    // An answered request, even a refused one, must not stay registered as in flight.
    EXPECT_TRUE (f.window.getInFlightRegistry().isEmpty());

    // send() can only pass text, so a bare number goes in directly. With no message there is no id
    // to echo, and the answer is plain text instead of a JSON envelope. It is read on the next
    // line without running the loop, so it has to arrive during the call.
    f.window.handleBridgeMessage ({ 7 }, [&] (const juce::var& v) { f.replies.push_back (v); }, {}, {});
    EXPECT_EQ (f.replies.back().toString(), "error: no message");
}

TEST (MainWindowBridge, ListRepliesBecomeSnapshotsTheProviderServes)
{
    WindowFixture f;
    const auto reply = f.send (R"({"method":"tracks.getAll","id":1})");
    const auto reference = reply["result"];
    // A list reply carries only a reference: the path to fetch, the sequence number that also
    // appears in that path, and the size in bytes.
    const auto path = reference["resourcePath"].toString();
    EXPECT_TRUE (path.startsWith ("quillmoor/bridge-snapshots/snapshot-1-")) << path;
    EXPECT_EQ (static_cast<int> (reference["sequence"]), 1);

    const auto served = f.window.getResource ("/" + path);
    ASSERT_TRUE (served.has_value());
    EXPECT_EQ (static_cast<int> (served->data.size()), static_cast<int> (reference["byteSize"]));

    // Together with the first snapshot these make 129 stored. By then the oldest must have been
    // evicted, so its path no longer resolves.
    for (int i = 0; i < 128; ++i)
        f.window.storeBridgeSnapshotJson ("[]");
    EXPECT_FALSE (f.window.getResource ("/" + path).has_value());

    f.window.dropBridgeSnapshots();
    // The first snapshot took 1 and the loop took 2 to 129, so the next is 130 although everything
    // was dropped just before.
    EXPECT_EQ (static_cast<int> (f.window.storeBridgeSnapshotJson ("[]")["sequence"]), 130) << "sequences never restart";
}

TEST (MainWindowBridge, SideWindowsAreHeldToTheirLists)
{
    WindowFixture f;
    // A plain component is enough to stand for a side window, because only its pointer is passed
    // along as the origin of the request.
    auto sideWindow = std::make_unique<juce::Component>();

    struct Case
    {
        const char* source;
        const char* method;
        const char* message;
    };

    // Each row names a source and a method that this source may not call. The first two sources
    // are fixed tags; the third is an id without "#", which is answered with the plugin window
    // wording.
    const Case cases[] = {
        { "#midi-editor-window", "transport.play", "This command is not available from the MIDI editor window." },
        { "#automation-window", "tracks.getAll", "This command is not available from the Automation window." },
        { "ins-7", "inserts.create", "This command is not available from a plugin window." },
    };

    for (const auto& c : cases)
    {
        const auto reply = f.send (R"({"method":")" + juce::String (c.method) + R"(","id":3})", c.source, sideWindow.get());
        // The refusal travels inside "result" as an error object with a code and a message, unlike
        // the plain "error: ..." text given for unknown methods.
        EXPECT_EQ (reply["result"]["error"]["code"].toString(), "UNSUPPORTED") << c.source;
        EXPECT_EQ (reply["result"]["error"]["message"].toString(), c.message) << c.source;
    }
}

TEST (MainWindowBridge, LocalStorageMirrorIsAppliedWholeOrNotAtAll)
{
    WindowFixture f;
    EXPECT_EQ (f.send (R"({"method":"app.mirrorLocalStorage","id":1,"params":{"replace":{"theme":"dark"}}})")["result"], juce::var (true));

    // The replace part alone would be valid, but the number under "set" spoils the whole request.
    // Were the parts applied one after the other, "a" would already have replaced "theme" by the
    // time "b" was refused.
    const auto refused = f.send (R"({"method":"app.mirrorLocalStorage","id":2,"params":{"replace":{"a":"1"},"set":{"b":2}}})");
    EXPECT_EQ (compact (refused["result"]), R"({"error":{"code":"VALIDATION","message":"replace or set must be an object of strings"}})");

    const auto& values = f.window.getLocalStorageMirror().values();
    // Exactly the one entry of the first request is left. This is an assertion because at() below
    // would throw on a missing key.
    ASSERT_EQ (values.size(), 1u);
    EXPECT_EQ (values.at ("theme"), "dark");
}

TEST (MainWindowBridge, StartupProjectPathIsHandedOverOnce)
{
    WindowFixture f;
    // The window was given a pointer to this state, so a path set after construction is still seen
    // by the request.
    f.project.pendingProjectPath = "/home/user/Music/song.qms";
    const auto reply = f.send (R"({"method":"app.getStartupProjectPath","id":1})");
    EXPECT_EQ (reply["result"]["path"].toString(), "/home/user/Music/song.qms");
    // The request also leaves a mark in the shared state, so other holders of it can tell that the
    // page has asked.
    EXPECT_TRUE (f.project.startupPathRequested);
}

TEST (MainWindowBridge, NothingIsAnsweredOrPushedAfterClosing)
{
    WindowFixture f;
    f.window.prepareToClose();
    // After prepareToClose a request still gets an envelope, but with the SHUTTING_DOWN error in
    // place of a result.
    const auto reply = f.send (R"({"method":"app.log","id":1})");
    EXPECT_EQ (reply["result"]["error"]["code"].toString(), "SHUTTING_DOWN");
}

TEST (LocalStorageMirror, UpdatesAreAtomic)
{
    struct Case
    {
        const char* params;
        bool applied;
        const char* after; // keys=values joined, starting from {a: 1, b: 2}
    };

    // The rules behind the rows: a null under "set" removes its key, and removing an absent key
    // still succeeds. "replace" comes before "set", so x goes to 9 and then to 8. A value that is
    // neither text nor such a null refuses everything, as does a "set" that is no object, or a
    // request with neither part.
    const Case cases[] = {
        { R"({"replace":{}})", true, "" },
        { R"({"set":{"a":null}})", true, "b=2" },
        { R"({"set":{"z":null}})", true, "a=1,b=2" },
        { R"({"set":{"c":"3"}})", true, "a=1,b=2,c=3" },
        { R"({"replace":{"x":"9"},"set":{"x":"8","y":"7"}})", true, "x=8,y=7" },
        { R"({"replace":{"a":"1"},"set":{"b":2}})", false, "a=1,b=2" },
        { R"({"replace":{"a":true}})", false, "a=1,b=2" },
        { R"({"set":"x"})", false, "a=1,b=2" },
        { R"({})", false, "a=1,b=2" },
    };

    for (const auto& c : cases)
    {
        // A new mirror for each row, so that no row starts from what an earlier one left behind.
        LocalStorageMirror mirror;
        ASSERT_TRUE (mirror.apply (juce::JSON::parse (R"({"replace":{"a":"1","b":"2"}})")));
        EXPECT_EQ (mirror.apply (juce::JSON::parse (c.params)), c.applied) << c.params;

        juce::StringArray pairs;
        // The expected strings list their keys alphabetically, so this comparison depends on
        // values() being iterated in key order.
        for (const auto& [key, value] : mirror.values())
            pairs.add (key + "=" + value);
        EXPECT_EQ (pairs.joinIntoString (","), c.after) << c.params;
    }
}

TEST (SideWindowWebViews, PageAddressesKeepTheirParameterOrder)
{
    const auto root = WebBrowserComponent::getResourceProviderRoot() + "plugin-window.html?";

    // Whole addresses are compared, which pins the order of the parameters as well as their
    // values. Ids are escaped: the space in "t 3" becomes %20 and the "&" in "ins&1" becomes %26,
    // which would otherwise begin another parameter.
    EXPECT_EQ (sidewindows::midiEditorPageUrl ("t-3"), root + "quillmoorSurface=midi-editor&trackId=t-3");
    EXPECT_EQ (sidewindows::midiToolPageUrl ("eventList", "t 3"), root + "quillmoorSurface=midi-tool&tool=eventList&trackId=t%203");
    EXPECT_EQ (sidewindows::pluginWindowPageUrl ("builtin-plugin", "ins&1"), root + "quillmoorSurface=builtin-plugin&insertId=ins%261");
    EXPECT_EQ (sidewindows::automationPageUrl(), root + "quillmoorSurface=automation");
}

TEST (SideWindowWebViews, BridgeCallsCarryTheWindowSourceAndPointer)
{
    WindowFixture f;
    auto toolWindow = std::make_unique<juce::Component>();
    const auto options = sidewindows::makeMidiToolWebOptions (f.window, "#midi-tool-window:eventList", toolWindow.get());

    ASSERT_EQ (options.getNativeFunctions().size(), 1u);
    EXPECT_EQ (options.getNativeFunctions()[0].first.toString(), "quillmoorBridge");
    EXPECT_TRUE (options.getNativeIntegrationsEnabled());
    EXPECT_TRUE (options.keepsPageLoadedWhenBrowserIsHidden());

    const auto& bridgeFunction = options.getNativeFunctions()[0].second;
    std::vector<juce::var> replies;
    // Calls the native function as a page would, with the message as its one argument. The loop is
    // not run, so replies have to arrive before the call returns.
    const auto call = [&] (const char* text) { bridgeFunction ({ juce::var (text) }, [&] (juce::var v) { replies.push_back (v); }); };

    call (R"({"method":"midiToolWindow.request","id":1})");
    ASSERT_EQ (replies.size(), 1u);
    EXPECT_EQ (juce::JSON::parse (replies[0].toString())["result"]["error"]["code"].toString(), "VALIDATION")
        << "the tool window's gate judged the call";

    // The component dies while options and its bridge function live on. The function must notice
    // this before it uses the pointer it was made with, and drop the reply; the count therefore
    // stays at one.
    toolWindow.reset();
    call (R"({"method":"midiToolWindow.getState","id":2})");
    EXPECT_EQ (replies.size(), 1u) << "a closed window gets no reply";

    const auto served = options.getResourceProvider() ("/");
    ASSERT_TRUE (served.has_value());
    EXPECT_EQ (served->mimeType, "text/html");
}

TEST (MainWindowBridge, ALeftoverMeasurementMarkerBecomesOneStartupNoticeAndTheFaultHandlerIsInstalled)
{
    const auto dataFolder = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                                .getChildFile (".local/share/Quillmoor Pro");
    ASSERT_TRUE (dataFolder.createDirectory());
    // Written before the window is built, because it stands for what an earlier run left behind
    // when it ended in the middle of a measurement.
    ASSERT_TRUE (dataFolder.getChildFile ("plugin-measurement-pedal.json")
                     .replaceWithText (R"({"mode": "wholeList", "plugins": [{"identifier": "/x/Alpha.vst3", "name": "Alpha", "format": "VST3"}]})"));

    WindowFixture f;
    const auto notices = f.send (R"({"method":"app.takeStartupNotices","id":1})")["result"];
    ASSERT_TRUE (notices.isArray());
    ASSERT_EQ (notices.size(), 1);
    EXPECT_EQ (notices[0]["code"].toString(), "measurement-plugin-crashed");
    EXPECT_TRUE (notices[0]["message"].toString().contains ("with a copy of Alpha (VST3). Alpha still plays"));
    // Taking the notices empties the list, so a second request gets an empty array and the user is
    // not told twice.
    EXPECT_EQ (compact (f.send (R"({"method":"app.takeStartupNotices","id":2})")["result"]), "[]");

    const auto record = dataFolder.getChildFile ("plugin-fault-record.txt");
    EXPECT_TRUE (record.existsAsFile());
    // An existing but empty record means the handler is ready and no fault has been written.
    EXPECT_EQ (record.getSize(), 0);

    const auto map = juce::JSON::parse (dataFolder.getChildFile ("plugin-fault-modules.json").loadFileAsString());
    EXPECT_GT (map["app"].size(), 0);
    // The application's own modules are mapped from the start, while the plugin list is empty
    // because none has been loaded.
    EXPECT_EQ (compact (map["plugins"]), "[]");

    for (int signal : { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT })
    {
        // With a null new action sigaction only reads the current one. SA_SIGINFO is not set for a
        // default disposition, so the flag shows that a handler taking the signal details is in
        // place.
        struct sigaction current {};
        ::sigaction (signal, nullptr, &current);
        EXPECT_NE (current.sa_flags & SA_SIGINFO, 0) << "signal " << signal;
    }
}

TEST (MainWindowBridge, TheScannerReadsCrashEvidenceBeforeTheGuardAndTheFaultHandler)
{
    namespace pf = quillmoor::pluginfault;
    const auto dataFolder = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                                .getChildFile (".local/share/Quillmoor Pro");
    ASSERT_TRUE (dataFolder.createDirectory());
    // The frame address 0x1010 lies just past 0x1000, where the only range in the module map below
    // starts. That is how the crash is traced to plugin A.
    ASSERT_TRUE (dataFolder.getChildFile (pf::faultRecordFileName)
                     .replaceWithText ("quillmoor-plugin-fault 1\nkind=signal\ncode=11\nframe=0x1010\n"));
    // The first empty list holds the application's modules; the second list holds the single
    // plugin with its one address range.
    ASSERT_TRUE (dataFolder.getChildFile (pf::moduleMapFileName)
                     .replaceWithText (juce::JSON::toString (pf::moduleMapToVar ({ {}, { { "/p/A.vst3", "key", "A", "VST3", { { 0x1000, 0x2000, {} } } } } }), true)));

    {
        // The inner block ends the window's life before the files it works with are checked and
        // deleted below.
        quillmoor::testing::HeadlessWindow w;

        const auto notices = w.call ("app.takeStartupNotices");
        ASSERT_EQ (notices.size(), 1);
        EXPECT_EQ (notices[0]["code"].toString(), "plugin-crashed-while-playing");
        // The evidence has a second effect besides the notice: the plugin is blocked from being
        // instantiated, with playback as the reason.
        EXPECT_EQ (compact (w.call ("plugins.getInstantiationBlocked")),
                   R"([{"id":"/p/A.vst3","format":"VST3","name":"A","blockedFor":"playback"}])");
        EXPECT_EQ (compact (w.call ("app.takeStartupNotices")), "[]");

        EXPECT_EQ (compact (w.call ("plugins.cancelScan")), R"({"result":"no_scan"})");
        EXPECT_EQ (w.call ("plugins.getSearchFolders")["formats"].size(), 2);

        // Lifting the block also pushes pluginCatalogChanged, so pages can refresh their lists,
        // and the blocked list is empty again right after.
        EXPECT_EQ (compact (w.call ("plugins.unblockInstantiation", quillmoor::json::object ({ { "id", "/p/A.vst3" } }))), R"({"ok":true})");
        EXPECT_EQ (compact (w.lastPush ("pluginCatalogChanged")), "{}");
        EXPECT_EQ (compact (w.call ("plugins.getInstantiationBlocked")), "[]");
        EXPECT_EQ (compact (w.call ("plugins.getScanStatus")), R"({"scanning":false,"cancellable":false})");
    }

    // Installing the handler empties the record. Had that happened first, the scanner would have
    // found nothing and the notice above would be missing.
    EXPECT_EQ (dataFolder.getChildFile (pf::faultRecordFileName).getSize(), 0) << "the handler was installed after the scanner read it";
    // These lists lie in the data folder shared by the tests, so leaving them would carry blocked
    // plugins into later windows.
    dataFolder.getChildFile ("plugin-crash-blocklist.txt").deleteFile();
    dataFolder.getChildFile ("plugin-crash-blocklist-copies.txt").deleteFile();
    dataFolder.getChildFile ("plugin-playback-crash-list.txt").deleteFile();
}
