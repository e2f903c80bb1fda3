/*
 * Sends method names, JSON parameters and a source window through the command dispatcher, then
 * checks the reply and what the host was asked to do. The source is empty for the main view, an
 * insert id for a plug-in window, and a text starting with "#" for the other windows. The fakes
 * write requests into a list of short texts, so one string comparison covers which calls were
 * made, their order and their arguments. Tests driven by a table build a new Fixture for each row
 * when they go through the dispatcher, which keeps one row's calls out of the next. A few tests
 * call the free functions behind the commands directly.
 */
#include "commands/CommandDispatcher.h"
#include "commands/PluginWindowCommands.h"
#include "foundation/ExternalUrl.h"

#include "foundation/Json.h"
#include "foundation/LogPrefixing.h"

#include <gtest/gtest.h>

using namespace quillmoor;
using namespace quillmoor::commands;

namespace
{
/** Editor windows that note what was asked of them. */
struct FakePluginWindows final : PluginWindowTarget
{
    // The request is noted even when it fails. Only "ins-1" can be opened, and it is also the one
    // id that has a window.
    bool openInsertEditor (const juce::String& id) override { calls.add ("open " + id); return id == "ins-1"; }
    // Leaves no note, so a command that first asks whether the window exists does not change the
    // expected call texts.
    bool hasWindow (const juce::String& id) const override { return id == "ins-1"; }
    void closeLater (const juce::String& id) override { calls.add ("close " + id); }
    void beginDrag (const juce::String& id) override { calls.add ("drag " + id); }
    void pageReady (const juce::String& id, int w, int h) override { calls.add ("ready " + id + " " + juce::String (w) + "x" + juce::String (h)); }
    void presentReady (const juce::String& id) override { calls.add ("present " + id); }
    void openAnyway (const juce::String& id) override { calls.add ("anyway " + id); }
    juce::StringArray calls;
};

// Records window and application requests as texts in calls, and answers queries from public
// fields that a test sets beforehand. Toggling fullscreen and using the clipboard change a field
// and leave no text, so expected call lists do not mention them.
class FakeCommandHost final : public CommandHost
{
public:
    commands::PluginWindowTarget* pluginWindows() override { return windows; }
    // Not owned. While it is null the host has no plug-in windows, and a "pluginWindow.close"
    // answers NOT_FOUND even for "ins-1".
    commands::PluginWindowTarget* windows = nullptr;

    int audioRecoveryStage() const override { return stage; }
    void markRecoveryUiReady() override { calls.add ("recoveryUiReady"); }
    // Flips the state and returns the new value, so the first call answers true.
    bool toggleFullscreen() override { return fullscreen = ! fullscreen; }
    void beginWindowDrag() override { calls.add ("drag"); }
    void beginWindowResize() override { calls.add ("resize"); }
    void minimiseWindow() override { calls.add ("minimise"); }
    void toggleMaximize() override { calls.add ("maximize"); }
    void closeWindow() override { calls.add ("close"); }
    void confirmQuit() override { calls.add ("confirmQuit"); }
    void cancelQuit() override { calls.add ("cancelQuit"); }
    void acknowledgeShutdownUiReady() override { calls.add ("shutdownUiReady"); }
    void enterDaw() override { calls.add ("enterDaw"); }
    void enterPicker() override { calls.add ("enterPicker"); }
    void frontendReady() override { calls.add ("frontendReady"); }
    void setSplashStatus (const juce::String& message) override { calls.add ("splash " + message); }
    // Widening to 64 bits keeps a colour with a high alpha positive. Leading zeros are not
    // printed, so 0x00202020 is noted as "202020" and 0xff202020 as "ff202020".
    void setNativeBackground (juce::uint32 argb) override { calls.add ("background " + juce::String::toHexString ((juce::int64) argb)); }
    void setDocumentEdited (bool edited) override { calls.add (edited ? "edited" : "clean"); }
    juce::String resourceProviderRoot() const override { return "quillmoor://root/"; }
    juce::String takeStartupProjectPath() override { return "/home/u/a.qms"; }
    bool mirrorLocalStorage (const juce::var&) override { return mirrorAccepts; }
    juce::String clipboardText() override { return clipboard; }
    void copyTextToClipboard (const juce::String& text) override { clipboard = text; }
    void openExternalUrl (const juce::String& url) override { calls.add ("open " + url); }
    // Hands over the list and leaves an empty one behind, so a second call finds nothing.
    juce::Array<juce::var> takeStartupNotices() override { return std::exchange (notices, {}); }
    services::FileSystemManager* fileSystem() override { return nullptr; }
    services::FileDialogProvider* fileDialogs() override { return nullptr; }
    void allowChosenLocalPath (const juce::File&) override {}
    void queueLaneJob (const juce::String&, std::function<void()>) override {}
    void revealInFileManager (const juce::File& file) override { calls.add ("reveal " + file.getFullPathName()); }
    bool isTeardownStarted() const override { return false; }
    void pushWindowChromeStateIfChanged (bool force) override { calls.add (force ? "chrome forced" : "chrome"); }
    void setInAppOverlays (const juce::var& params) override { calls.add ("overlays " + json::toString (params, json::Layout::compact)); }
    void resetMeterFramePublisher() override { calls.add ("meterReset"); }
    void pushToJS (const juce::String& event, const juce::var& data) override { calls.add ("push " + event + " " + json::toString (data, json::Layout::compact)); }

    // An empty optional means the host does not know the method. The dispatcher then answers with
    // its own "unknown plugins method" text.
    std::optional<juce::var> dispatchPluginCommand (const juce::String& method, const juce::var&) override
    {
        if (method == "plugins.cancelScan")
            return juce::JSON::parse ("{\"result\": \"no_scan\"}");

        return std::nullopt;
    }

    // 0 means that no recovery is running. The gate test finds commands refused at stages 3 to 5.
    int stage = 0;
    juce::Array<juce::var> notices;
    bool fullscreen = false;
    bool mirrorAccepts = true;
    juce::String clipboard;
    juce::StringArray calls;
};

// The dispatcher is built from host and snapshots, so both must be declared before it.
struct Fixture
{
    FakeCommandHost host;
    bridge::BridgeSnapshotStore snapshots;
    CommandDispatcher dispatcher { host, snapshots };

    // An empty source makes the call come from the main view, and the default parameters are an
    // empty object.
    juce::var run (const juce::String& method, const juce::String& paramsJson = "{}", const juce::String& source = {})
    {
        return dispatcher.dispatchCommand (method, juce::JSON::parse (paramsJson), source);
    }
};

/** A reply as comparable text: plain texts as they are, values as compact JSON. */
juce::String describe (const juce::var& reply)
{
    // Without this branch a text reply would come back in JSON quotes and would not match the
    // plain error texts in the tables.
    if (reply.isString())
        return reply.toString();
    return json::toString (reply, json::Layout::compact);
}
} // namespace

TEST (CommandDispatcher, RoutesEachFamilyToItsAnswer)
{
    struct Case
    {
        const char* method;
        const char* source;
        const char* expected;
    };

    // The text for an unknown method depends on the family. Transport, tracks, plugins and fs name
    // themselves, and "clips." is answered under the name regions. Instruments, diagnostics,
    // update and app use the general text. The rows with a source show that some commands are
    // refused because of the window they come from.
    const Case cases[] = {
        { "nope", "", "error: unknown method: nope" },
        { "", "", "error: unknown method: " },
        { "transport.play", "", "error: unknown transport method: transport.play" },
        { "tracks.getAll", "", "error: unknown tracks method: tracks.getAll" },
        { "clips.getAll", "", "error: unknown regions method: clips.getAll" },
        { "plugins.rescan", "", "error: unknown plugins method: plugins.rescan" },
        { "plugins.cancelScan", "", "{\"result\":\"no_scan\"}" },
        { "fs.readFile", "", "error: unknown fs method: fs.readFile" },
        { "instruments.contentStatus", "", "[]" },
        { "instruments.installContent", "", R"({"started":false,"error":"No instrument id"})" },
        { "instruments.nope", "", "error: unknown method: instruments.nope" },
        { "diagnostics.nope", "", "error: unknown method: diagnostics.nope" },
        { "update.check", "", "error: unknown method: update.check" },
        { "app.noSuchThing", "", "error: unknown method: app.noSuchThing" },
        { "pluginWindow.close", "ins-1", R"({"error":{"code":"NOT_FOUND","message":"Plugin window not found"}})" },
        { "pluginWindow.forwardKey", "", R"({"error":{"code":"VALIDATION","message":"insertId must name the plug-in window's own insert"}})" },
        { "midiToolWindow.getState", "#midi-tool-window:eventList",
          R"({"error":{"code":"UNSUPPORTED","message":"This command is only available from a MIDI tool window."}})" },
        { "midiEditor.openWindow", "", R"({"error":{"code":"UNSUPPORTED","message":"The MIDI editor window is not available."}})" },
        { "automationWindowPage.ready", "#automation-window", R"({"error":{"code":"UNSUPPORTED","message":"The Automation window is not available."}})" },
        { "automationWindow.open", "ins-1", R"({"error":{"code":"UNSUPPORTED","message":"This command is not available from a plugin window."}})" },
        { "engine.beginBulkEdit", "", "true" },
        { "engine.endBulkEdit", "", "true" },
        { "app.getResourceProviderRoot", "", R"({"url":"quillmoor://root/"})" },
        { "app.getStartupProjectPath", "", R"({"path":"/home/u/a.qms"})" },
        { "app.takeStartupNotices", "", "[]" },
        { "clipboard.getText", "", R"({"text":""})" },
    };

    for (const auto& c : cases)
    {
        Fixture f;
        EXPECT_EQ (describe (f.run (c.method, "{}", c.source)), c.expected) << c.method;
    }
}

TEST (CommandDispatcher, RecoveryGateLetsOnlyQuitLogAndDiagnosticsThrough)
{
    const juce::String refused = R"({"error":{"code":"AUDIO_DEVICE_RECOVERY","message":"The audio device and playback context are being rebuilt"}})";

    // Tries each blocking stage, 3 to 5, and an open stage on either side of them.
    for (int stage : { 0, 3, 4, 5, 6 })
    {
        Fixture f;
        f.host.stage = stage;
        const bool blocking = stage >= 3 && stage <= 5;

        // With the gate open "transport.play" still fails here, but with the text for an unknown
        // method. The comparison is therefore with the exact refusal and not with success.
        EXPECT_EQ (describe (f.run ("transport.play")) == refused, blocking) << stage;
        EXPECT_EQ (describe (f.run ("getCapabilities")) == refused, blocking) << stage;
        EXPECT_EQ (describe (f.run ("app.log", R"({"message":"hi"})")), "true") << stage;
        EXPECT_EQ (describe (f.run ("app.cancelQuit")), "true") << stage;
        // Only the refusal is ruled out, because the command's own reply is not what this test is
        // about.
        EXPECT_NE (describe (f.run ("diagnostics.enqueueReport")), refused) << stage;
        EXPECT_EQ (describe (f.run ("engine.endBulkEdit")), "true") << stage;
        EXPECT_EQ (describe (f.run ("devices.recoveryUiReady")), "true") << stage;
        // The command answers true at every stage, but the host hears of it only at stage 3.
        EXPECT_EQ (f.host.calls.contains ("recoveryUiReady"), stage == 3) << stage;
    }
}

TEST (CommandDispatcher, StartupNoticesAreHandedOverOnce)
{
    Fixture f;
    f.host.notices.add (juce::JSON::parse (R"({"code":"measurement-plugin-crashed"})"));
    EXPECT_EQ (describe (f.run ("app.takeStartupNotices")), R"([{"code":"measurement-plugin-crashed"}])");
    EXPECT_EQ (describe (f.run ("app.takeStartupNotices")), "[]");
}

TEST (CommandDispatcher, ApplicationCommandsReachTheWindow)
{
    Fixture f;
    EXPECT_EQ (describe (f.run ("app.toggleFullscreen")), R"({"fullscreen":true})");
    EXPECT_EQ (describe (f.run ("app.toggleFullscreen")), R"({"fullscreen":false})");

    // The order of this list matters, because the joined call text below is compared in the same
    // order.
    for (const auto* method : { "app.beginWindowDrag", "app.beginWindowResize", "app.minimizeWindow", "app.maximizeWindow", "app.closeWindow",
                                "app.confirmQuit", "app.cancelQuit", "app.shutdownUiReady", "app.enterDaw", "app.enterPicker",
                                "app.frontendReady" })
        EXPECT_EQ (describe (f.run (method)), "true") << method;

    f.run ("app.setSplashStatus", R"({"message":"Loading"})");
    f.run ("app.setDocumentEdited", R"({"edited":true})");
    // A missing "edited" counts as false, so the host is told the document is clean.
    f.run ("app.setDocumentEdited", "{}");
    EXPECT_EQ (describe (f.run ("app.requestWindowChromeState")), "true");
    EXPECT_EQ (describe (f.run ("app.setInAppOverlays", R"({"rects":[],"modal":true})")), "true");
    // "app.frontendReady" makes two calls and resets the meter publisher before it reports the
    // page as ready. A request for the chrome state pushes it with force set, so it goes out even
    // if nothing changed.
    EXPECT_EQ (f.host.calls.joinIntoString (","),
               "drag,resize,minimise,maximize,close,confirmQuit,cancelQuit,shutdownUiReady,enterDaw,enterPicker,meterReset,frontendReady,"
               "splash Loading,edited,clean,chrome forced,overlays {\"rects\":[],\"modal\":true}");
}

TEST (CommandDispatcher, NativeBackgroundColours)
{
    struct Case
    {
        const char* color;
        const char* call; // nullptr: nothing happens
    };

    // Six digits after "#" get full alpha, giving ff202020. Without the "#" the value stays
    // 00202020 and is still passed on. A value of zero and text that is not a colour both leave
    // the background alone.
    const Case cases[] = {
        { "#202020", "background ff202020" },
        { "202020", "background 202020" },
        { "#00000000", nullptr },
        { "not a colour", nullptr },
        { "", nullptr },
    };

    for (const auto& c : cases)
    {
        Fixture f;
        // The juce::var built below takes shared ownership of this object. Setting the property
        // directly also avoids having to escape the text for JSON.
        auto* params = new juce::DynamicObject();
        params->setProperty ("color", c.color);
        EXPECT_EQ (describe (f.dispatcher.dispatchCommand ("app.setNativeBackground", juce::var (params), {})), "true");
        // The reply is true either way, so only the call list shows whether the colour was used. A
        // null entry stands for an empty list.
        EXPECT_EQ (f.host.calls.joinIntoString (","), c.call != nullptr ? c.call : "") << c.color;
    }
}

TEST (CommandDispatcher, LocalStorageIsMirroredFromTheMainViewOnly)
{
    Fixture f;
    EXPECT_EQ (describe (f.run ("app.mirrorLocalStorage", R"({"set":{"a":"1"}})")), "true");

    // The host would accept the data at this point, so the refusal can only come from the source
    // window.
    EXPECT_EQ (describe (f.run ("app.mirrorLocalStorage", R"({"set":{"a":"1"}})", "#midi-editor-window")),
               R"({"error":{"code":"UNSUPPORTED","message":"Only the main window mirrors its storage"}})");

    // When the host rejects the data, its false becomes a validation error for the page.
    f.host.mirrorAccepts = false;
    EXPECT_EQ (describe (f.run ("app.mirrorLocalStorage", R"({"replace":{"a":"1"},"set":{"b":2}})")),
               R"({"error":{"code":"VALIDATION","message":"replace or set must be an object of strings"}})");
}

TEST (CommandDispatcher, APluginWindowForwardsItsKeysToTheMainView)
{
    Fixture f;
    const auto refusedInsert = R"({"error":{"code":"VALIDATION","message":"insertId must name the plug-in window's own insert"}})";
    const auto refusedKey = R"({"error":{"code":"VALIDATION","message":"key must be an object with a key"}})";

    // Only the window of the named insert, and only a key object with a text "key".
    EXPECT_EQ (describe (f.run ("pluginWindow.forwardKey", R"({"insertId":"ins-2","key":{"key":"a"}})", "ins-1")), refusedInsert);
    // Leaving out insertId is refused too, although the source already tells which window is
    // calling.
    EXPECT_EQ (describe (f.run ("pluginWindow.forwardKey", R"({"key":{"key":"a"}})", "ins-1")), refusedInsert);
    EXPECT_EQ (describe (f.run ("pluginWindow.forwardKey", R"({"insertId":"ins-1","key":{"key":5}})", "ins-1")), refusedKey);
    EXPECT_EQ (describe (f.run ("pluginWindow.forwardKey", R"({"insertId":"ins-1","key":"a"})", "ins-1")), refusedKey);
    // Checked before the valid call, so a push made by one of the refused requests cannot hide
    // behind the expected one.
    EXPECT_TRUE (f.host.calls.isEmpty());

    EXPECT_EQ (describe (f.run ("pluginWindow.forwardKey", R"({"insertId":"ins-1","key":{"key":"a","shiftKey":true}})", "ins-1")), "true");
    // Only the inner key object is pushed, with its extra fields kept. The insertId is not passed
    // on.
    EXPECT_EQ (f.host.calls.joinIntoString (","), R"(push pluginWindowKey {"key":"a","shiftKey":true})");
}

TEST (CommandDispatcher, AGestureOnAnInsertsParameterReachesTheMainViewOnlyFromItsOwnWindowOrTheMainView)
{
    Fixture f;
    const auto refused = R"({"error":{"code":"VALIDATION","message":"insertId must name the plug-in window's own insert"}})";
    const auto gesture = R"({"insertId":"ins-1","kind":"gestureBegin","parameterId":"gain","value":-6,"previousValue":0})";

    EXPECT_EQ (describe (f.run ("inserts.automationRequest", gesture, "ins-2")), refused);
    // The main view may report a gesture for any insert, but it still has to name one.
    EXPECT_EQ (describe (f.run ("inserts.automationRequest", R"({"kind":"gestureEnd"})", "")), refused);
    EXPECT_TRUE (f.host.calls.isEmpty());

    EXPECT_EQ (describe (f.run ("inserts.automationRequest", gesture, "ins-1")), "true");
    EXPECT_EQ (describe (f.run ("inserts.automationRequest", gesture, "")), "true");
    // The page receives the parameters whole and in the order they were sent. The calls are joined
    // with "|" because the JSON itself contains commas.
    const auto pushed = juce::String ("push insertAutomationRequest ") + gesture;
    EXPECT_EQ (f.host.calls.joinIntoString ("|"), pushed + "|" + pushed);
}

TEST (CommandDispatcher, PluginWindowCommandsReachOnlyTheCallingWindow)
{
    struct Case
    {
        const char* method;
        const char* params;
        const char* source;
        const char* reply;
        const char* call;
    };
    const auto notFound = R"({"error":{"code":"NOT_FOUND","message":"Plugin window not found"}})";
    // The window is chosen by the source, and an insertId in the parameters may only confirm it.
    // "beginResize" answers true without calling the window. Sizes missing from "ready" arrive as
    // 0x0, and a method unknown to this family gets the same NOT_FOUND as a missing window.
    const Case cases[] = {
        { "pluginWindow.close", "{}", "ins-1", "true", "close ins-1" },
        { "pluginWindow.close", R"({"insertId":"ins-1"})", "ins-1", "true", "close ins-1" },
        { "pluginWindow.close", "{}", "", notFound, "" },                           // the main page has no window
        { "pluginWindow.close", R"({"insertId":"ins-2"})", "ins-1", notFound, "" },  // another window's insert
        { "pluginWindow.close", "{}", "ins-9", notFound, "" },                      // a window that is gone
        { "pluginWindow.beginDrag", "{}", "ins-1", "true", "drag ins-1" },
        { "pluginWindow.beginResize", R"({"direction":"se"})", "ins-1", "true", "" },
        { "pluginWindow.ready", R"({"contentWidth":420,"contentHeight":260})", "ins-1", "true", "ready ins-1 420x260" },
        { "pluginWindow.ready", "{}", "ins-1", "true", "ready ins-1 0x0" },
        { "pluginWindow.presentReady", "{}", "ins-1", "true", "present ins-1" },
        { "pluginWindow.openAnyway", "{}", "ins-1", "true", "anyway ins-1" },
        { "pluginWindow.resizeTo", "{}", "ins-1", notFound, "" },
    };

    for (const auto& c : cases)
    {
        Fixture f;
        FakePluginWindows windows;
        // The host keeps only this pointer, so the fake has to live until the row's last command
        // is done.
        f.host.windows = &windows;
        EXPECT_EQ (describe (f.run (c.method, c.params, c.source)), c.reply) << c.method << " " << c.params << " from " << c.source;
        EXPECT_EQ (windows.calls.joinIntoString (","), c.call) << c.method;
    }
}

TEST (CommandDispatcher, OpeningAnEditorAnswersWhetherAWindowOpened)
{
    FakePluginWindows windows;
    EXPECT_EQ (describe (openInsertEditor (&windows, "ins-1")), R"({"opened":true})");
    EXPECT_EQ (describe (openInsertEditor (&windows, "ins-7")), R"({"opened":false})");
    EXPECT_EQ (describe (openInsertEditor (&windows, "")), R"({"opened":false})");
    EXPECT_EQ (describe (openInsertEditor (nullptr, "ins-1")), R"({"opened":false})") << "no windows where nothing can be shown";
    // Only two requests arrive: the empty id is answered without asking the windows, while an
    // unknown id is passed on and refused there.
    EXPECT_EQ (windows.calls.joinIntoString (","), "open ins-1,open ins-7");
}

TEST (CommandDispatcher, EveryCallIsHandedToTheJournalFirst)
{
    FakeCommandHost host;
    bridge::BridgeSnapshotStore snapshots;
    juce::StringArray journal;
    // The callback holds a reference to the list, so the list is declared before the dispatcher
    // and outlives it.
    CommandDispatcher dispatcher (host, snapshots, nullptr, [&] (const juce::String& method) { journal.add (method); });

    host.stage = 4; // also the calls the recovery gate refuses
    for (const auto* method : { "transport.play", "app.log", "nope", "" })
        dispatcher.dispatchCommand (method, {}, {});

    // The journal gets the name before the gate or the routing decides, so refused, unknown and
    // even empty names are all listed in call order.
    EXPECT_EQ (journal, juce::StringArray ({ "transport.play", "app.log", "nope", "" }));
}

TEST (CommandDispatcher, AppLogKeepsThePagesTextOnOneLine)
{
    struct Case
    {
        std::string message, printed;
    };

    // A line break in the page's text could otherwise start what looks like a separate log entry,
    // as in the second row. Besides the control characters, U+0085, U+2028 and U+2029 are escaped
    // because they also break lines in Unicode text. Ordinary letters beyond ASCII stay as they
    // are.
    const Case cases[] = {
        { "plain caf\xc3\xa9", "plain caf\xc3\xa9" },
        { "x\n[Quillmoor][lifecycle] frontend reported ready", "x\\n[Quillmoor][lifecycle] frontend reported ready" },
        { "a\r\tb\x1b[31m\x7f", "a\\r\\tb\\u001b[31m\\u007f" },
        { "l\xe2\x80\xa8s\xe2\x80\xa9p\xc2\x85", "l\\u2028s\\u2029p\\u0085" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (escapedForOneLine (c.message), c.printed);
}

TEST (CommandDispatcher, PlatformInfoKeepsItsLaunchId)
{
    Fixture f;
    const auto first = f.run ("app.getPlatformInfo");
    EXPECT_EQ (first["os"].toString(), "linux");
    // The id has 32 characters and has to be the same in a second call, so it is not made anew for
    // each request.
    EXPECT_EQ (first["launchId"].toString().length(), 32);
    EXPECT_EQ (f.run ("app.getPlatformInfo")["launchId"], first["launchId"]);
}

TEST (CommandDispatcher, ClipboardRoundTrip)
{
    Fixture f;
    EXPECT_EQ (describe (f.run ("clipboard.setText", R"({"text":"caf\u00e9"})")), "true");
    EXPECT_EQ (f.run ("clipboard.getText")["text"].toString(), juce::String::fromUTF8 ("caf\xc3\xa9"));
}

TEST (CommandDispatcher, OnlyHttpLinksAreOpened)
{
    struct Case
    {
        const char* url;
        bool opened;
    };

    // The scheme is matched without regard to case, a host must follow it, and blanks or line
    // breaks are refused. A leading "-" fails as well, so the link cannot be read as an option by
    // the opener.
    const Case cases[] = {
        { "https://example.com/help?a=1#x", true },
        { "HTTP://example.com", true },
        { "https://h/$(id);`id`", true }, // handed over as one argument, never to a shell
        { "javascript:alert(1)", false },
        { "file:///etc/passwd", false },
        { "https://", false },
        { "https:///path", false },
        { "https://h/a b", false },
        { "https://h/a\nb", false },
        { "-https://h", false },
        { "", false },
    };

    for (const auto& c : cases)
    {
        Fixture f;
        auto* params = new juce::DynamicObject();
        params->setProperty ("url", c.url);
        // The reply is void whether or not the link was opened, so the page cannot tell the two
        // apart.
        EXPECT_TRUE (f.dispatcher.dispatchCommand ("openExternalUrl", juce::var (params), {}).isVoid()) << c.url;
        EXPECT_EQ (f.host.calls.contains ("open " + juce::String (c.url)), c.opened) << c.url;
        // The same table is put to the rule itself, so the command and the function cannot drift
        // apart.
        EXPECT_EQ (desktop::isOpenableExternalUrl (c.url), c.opened) << c.url;
    }

    EXPECT_EQ (desktop::openerCommand ("https://h/$(id)"), juce::StringArray ({ "xdg-open", "https://h/$(id)" }));
}

TEST (CommandDispatcher, CapabilitiesInTheirFixedOrder)
{
    Fixture f;
    const auto capabilities = f.run ("getCapabilities");
    // This is a reference into the object held by capabilities, which must stay alive while it is
    // used.
    const auto& properties = capabilities.getDynamicObject()->getProperties();
    // Stops the test on a different count, because the index 52 used below is the last one only
    // when there are 53 entries.
    ASSERT_EQ (properties.size(), 53);
    EXPECT_EQ (properties.getName (0).toString(), "canRecordAudio");
    EXPECT_EQ (properties.getName (52).toString(), "setsDeviceSampleRateFromSession");
    EXPECT_EQ (static_cast<int> (capabilities["maxChannelsPerTrack"]), 2);
    // This build answers sends and records, and stretches nothing yet.
    EXPECT_EQ (json::toString (capabilities["timeStretchQualities"], json::Layout::compact), "[]");
    EXPECT_FALSE (static_cast<bool> (capabilities["supportsTempoMap"]));
    EXPECT_TRUE (static_cast<bool> (capabilities["canRecordAudio"]));
    EXPECT_TRUE (static_cast<bool> (capabilities["canRecordMidi"]));
    EXPECT_TRUE (static_cast<bool> (capabilities["hasSends"]));
}

TEST (CommandDispatcher, ListRepliesMoveIntoSnapshots)
{
    // Makes a text whose JSON form has exactly the given number of bytes. The overhead is the size
    // of an empty text, quotes included, and each "x" adds one byte because it needs no escaping.
    // With an overhead of 2, a size of 15360 takes 15358 letters.
    const auto sized = [] (size_t bytes)
    {
        const auto overhead = json::write (juce::String(), json::Layout::multiLine).size();
        return juce::var (juce::String::repeatedString ("x", static_cast<int> (bytes - overhead)));
    };

    struct Case
    {
        const char* method;
        juce::var result;
        bool snapshot;
    };

    // Two rules decide. Some methods always go to a snapshot, even for a bare true or an error
    // text. Others do so only above 15360 bytes: a reply of exactly that size stays inline, and
    // one byte more moves it. The two delete commands stay inline although other methods of their
    // families do not.
    const Case cases[] = {
        { "tracks.setMute", true, true },
        { "quillmoorFx.getChain", juce::var(), true },
        { "regions.split", "error: unknown regions method: regions.split", true },
        { "automation.setLane", true, true },
        { "fs.listDir", juce::var (juce::Array<juce::var>()), true },
        { "tracks.delete", true, false },
        { "regions.delete", true, false },
        { "transport.getState", sized (15360), false },
        { "transport.getState", sized (15361), true },
        { "markers.add", true, false },
    };

    for (const auto& c : cases)
    {
        Fixture f;
        const auto prepared = f.dispatcher.prepareBridgeResult (c.method, c.result);
        EXPECT_EQ (bridge::isSnapshotReference (prepared), c.snapshot) << c.method;

        if (c.snapshot)
        {
            // The snapshot holds the multi-line form, the same layout that sized() measures.
            EXPECT_EQ (*f.snapshots.find (prepared["resourcePath"].toString()), json::toString (c.result, json::Layout::multiLine)) << c.method;
        }
    }

    Fixture f;
    auto* reference = new juce::DynamicObject();
    reference->setProperty ("resourcePath", "quillmoor/bridge-snapshots/x.json");
    const juce::var already (reference);
    // "tracks.getAll" would be a candidate for a snapshot, but a result that already refers to one
    // comes back as the same object and nothing is stored. Otherwise the page would get a
    // reference to a reference.
    EXPECT_EQ (f.dispatcher.prepareBridgeResult ("tracks.getAll", already), already);
    EXPECT_EQ (f.snapshots.size(), 0);
}

TEST (BulkEdit, KeepList)
{
    struct Case
    {
        const char* method;
        bool keeps;
    };

    // The family does not settle the answer: "tracks.create" keeps a bulk edit while
    // "tracks.setMute" does not. Nor does a name that sounds like a read, since
    // "regions.targetGet" does not keep it.
    const Case cases[] = {
        { "tracks.getAll", true }, { "fs.writeFile", true }, { "getCapabilities", true }, { "tracks.create", true },
        { "diagnostics.breadcrumb", true }, { "tracks.setMute", false }, { "transport.play", false }, { "regions.targetGet", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (bulkedit::keepsBulkEdit (c.method), c.keeps) << c.method;
}
