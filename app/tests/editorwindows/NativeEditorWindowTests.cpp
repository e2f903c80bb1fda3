// External plug-ins' own editors in their windows, in the real program under openbox: the
// editor below the strip, an editor of no size refused, the crash guard across two runs
// with "Open Anyway", and X errors of plug-in code that must not end the program.
#include "app/tests/AppHarness.h"
#include "app/tests/PageUser.h"

#include "foundation/Json.h"
#include "testing/ChildProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
namespace qt = quillmoor::testing;
using qt::AppHarness;
using qt::runToEnd;

#define SKIP_NATIVE_WITHOUT_DISPLAY()                                  \
    if (! AppHarness::isDisplayAvailable())                     \
        GTEST_SKIP() << "needs a display (scripts/test.sh starts one)";

juce::var request (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    return quillmoor::json::object (members);
}

juce::String json (const juce::var& value)
{
    return quillmoor::json::toString (value, quillmoor::json::Layout::compact);
}

void installTestEffectVst3()
{
    const auto folder = qt::testHome().getChildFile (".vst3/QM Test Effect.vst3");
    if (! folder.isDirectory())
    {
        ASSERT_TRUE (qt::testPluginBundle ("QM Test Effect").copyDirectoryTo (folder));
    }
}

AppHarness::Options optionsWith (const juce::String& windowManager, std::vector<std::pair<juce::String, juce::String>> environment = {},
                                 std::optional<juce::File> folders = std::nullopt)
{
    AppHarness::Options options;
    options.display = AppHarness::Options::Display { "1600x1000", 96, windowManager };
    options.arguments = { "--plugin-scan" };
    options.environment = std::move (environment);
    options.folders = folders;
    return options;
}

/** A new session with one audio track "Audio 1" holding the plug-in of `pluginType` as "x". */
bool startWithInsert (AppHarness& app, qt::PageUser& user, const juce::String& pluginType)
{
    if (! app.waitForFrontendReady() || ! user.waitFor ("button", "New session", 60000) || ! user.click ("button", "New session")
        || ! user.waitFor ("application", "Timeline"))
        return false;

    // A start whose plug-in list was never saved (the run before it crashed) scans every
    // installed plug-in first, and the plug-in is known only once that scan has ended.
    if (! app.waitForOutput ("plugin(s) need scanning")
        || ! user.waitUntil ([&] { return ! static_cast<bool> (app.callForValue ("plugins.getScanStatus")["scanning"]); }))
        return false;

    app.call ("tracks.create", request ({ { "type", "audio" }, { "name", "Audio 1" }, { "id", "1001" }, { "channelCount", 2 } }));
    app.call ("inserts.create", request ({ { "trackId", "1001" }, { "pluginType", pluginType }, { "insertId", "x" } }));
    // Until the instantiation pedal is cleared, a crash still counts as the plug-in's creation
    // and would block the plug-in itself rather than its editor.
    return user.waitUntil ([&] { return app.callForValue ("inserts.getAll").size() == 1 && app.pushesOf ("insertCreationSucceeded").size() == 1; }, 120000)
           && user.waitUntil ([&] { return ! app.dataFolder().getChildFile ("plugin-instantiate-pedal.txt").exists(); });
}

/** The statuses the window's page was told, in order. */
juce::StringArray windowStates (AppHarness& app)
{
    juce::StringArray states;
    for (const auto& line : juce::StringArray::fromLines (app.output()))
        if (line.contains ("[plugin-window] state "))
            states.add (line.fromFirstOccurrenceOf ("[plugin-window] state ", false, false).trim());
    return states;
}

/** A command's output, run against the program's own display. */
juce::String onDisplay (AppHarness& app, juce::StringArray arguments)
{
    arguments.insert (0, "DISPLAY=" + app.displayName());
    arguments.insert (0, "env");
    return runToEnd (arguments, 10000).output;
}

juce::StringArray programWindowsNamed (AppHarness& app, const juce::String& name)
{
    auto ids = juce::StringArray::fromLines (onDisplay (app, { "xdotool", "search", "--all", "--onlyvisible", "--pid", juce::String (app.child().pid()),
                                                               "--name", "^" + name + "$" }).trim());
    ids.removeEmptyStrings();
    return ids;
}
} // namespace

TEST (NativeEditorWindow, ZamCompsEditorSitsBelowTheStripAndTheWindowTakesItsSize)
{
    SKIP_NATIVE_WITHOUT_DISPLAY();
    const juce::File bundle ("/usr/lib/vst3/ZamComp.vst3");
    if (! bundle.isDirectory())
        GTEST_SKIP() << "zam-plugins is not installed";

    AppHarness app (optionsWith ("openbox"));
    qt::PageUser user (app);
    ASSERT_TRUE (startWithInsert (app, user, bundle.getFullPathName())) << app.output();

    EXPECT_EQ (json (app.callForValue ("inserts.openEditor", request ({ { "insertId", "x" } }))), R"({"opened":true})");
    ASSERT_TRUE (user.waitUntil ([&] { return windowStates (app).contains ("x ready"); }, 60000)) << app.output();
    ASSERT_TRUE (user.waitUntil ([&] { return programWindowsNamed (app, "ZamComp").size() == 1; })) << app.output();
    const auto window = programWindowsNamed (app, "ZamComp")[0];

    // The plug-in's own X window lives inside ours, 76 pixels below the strip.
    const auto tree = onDisplay (app, { "xwininfo", "-tree", "-id", window });
    EXPECT_GE (tree.indexOf ("child"), 0) << tree;
    const auto info = onDisplay (app, { "xwininfo", "-id", window });
    EXPECT_GT (info.fromFirstOccurrenceOf ("Height:", false, false).getIntValue(), 76 + 50) << info;
}

TEST (NativeEditorWindow, TheTestEffectsEditorIsGreenUnderTheStripAndItsSliderReportsGestures)
{
    SKIP_NATIVE_WITHOUT_DISPLAY();
    installTestEffectVst3();

    AppHarness app (optionsWith ("openbox"));
    qt::PageUser user (app);
    const auto path = qt::testHome().getChildFile (".vst3/QM Test Effect.vst3").getFullPathName();
    ASSERT_TRUE (startWithInsert (app, user, path)) << app.output();

    EXPECT_EQ (json (app.callForValue ("inserts.openEditor", request ({ { "insertId", "x" } }))), R"({"opened":true})");
    ASSERT_TRUE (user.waitUntil ([&] { return windowStates (app).contains ("x ready"); }, 60000)) << app.output();
    ASSERT_TRUE (user.waitUntil ([&] { return programWindowsNamed (app, "QM Test Effect").size() == 1; }));
    const auto window = programWindowsNamed (app, "QM Test Effect")[0];
    const auto info = onDisplay (app, { "xwininfo", "-id", window });
    const auto field = [&info] (const char* name) { return info.fromFirstOccurrenceOf (name, false, false).getIntValue(); };
    EXPECT_EQ (field ("Width:"), 420);
    EXPECT_EQ (field ("Height:"), 220 + 76);

    // The centre of the editor's area is its green.
    const auto x = field ("Absolute upper-left X:") + 210, y = field ("Absolute upper-left Y:") + 76 + 110;
    EXPECT_TRUE (user.waitUntil ([&]
    {
        const auto pixel = onDisplay (app, { "import", "-window", "root", "-crop", "1x1+" + juce::String (x) + "+" + juce::String (y), "txt:-" });
        return pixel.contains ("(46,125,50)");
    })) << "no green at " << x << "," << y;

    // A drag on the slider: one gesture with the value before it.
    const auto before = app.pushesOf ("insertAutomationRequest").size();
    onDisplay (app, { "xdotool", "mousemove", "--sync", juce::String (x - 150), juce::String (field ("Absolute upper-left Y:") + 76 + 40) });
    onDisplay (app, { "xdotool", "mousedown", "1" });
    for (int step = 1; step <= 5; ++step)
        onDisplay (app, { "xdotool", "mousemove", "--sync", juce::String (x - 150 + step * 30), juce::String (field ("Absolute upper-left Y:") + 76 + 40) });
    onDisplay (app, { "xdotool", "mouseup", "1" });
    ASSERT_TRUE (user.waitUntil ([&]
    {
        const auto all = app.pushesOf ("insertAutomationRequest");
        return all.size() > before && all.getLast()["kind"].toString() == "gestureEnd";
    })) << json (app.pushesOf ("insertAutomationRequest"));
    const auto all = app.pushesOf ("insertAutomationRequest");
    EXPECT_EQ (all[before]["kind"].toString(), "gestureBegin") << json (all);
    EXPECT_TRUE (all[before].hasProperty ("previousValue")) << json (all);
    EXPECT_TRUE (juce::StringArray ({ "gain", "0" }).contains (all[before]["parameterId"].toString())) << json (all) << " (Gain, first of the parameters)";

    // The knob turned in the editor marks the session edited.
    EXPECT_TRUE (user.waitUntil ([&] { return app.pushesOf ("nativeSessionStateChanged").size() > 0; })) << app.output();

    // A value the page sets is the host's: no gesture.
    const auto quiet = app.pushesOf ("insertAutomationRequest").size();
    app.call ("inserts.setParameter", request ({ { "insertId", "x" }, { "paramId", "gain" }, { "value", -12 } }));
    juce::Thread::sleep (700);
    EXPECT_EQ (app.pushesOf ("insertAutomationRequest").size(), quiet);
}

TEST (NativeEditorWindow, AnEditorThatCrashedTheProgramOpensNextTimeOnlyOnOpenAnyway)
{
    SKIP_NATIVE_WITHOUT_DISPLAY();
    installTestEffectVst3();
    const auto path = qt::testHome().getChildFile (".vst3/QM Test Effect.vst3").getFullPathName();

    std::optional<juce::File> folders;
    {
        AppHarness first (optionsWith ("openbox", { { "QM_TEST_EFFECT_EDITOR_CRASH", "1" } }));
        qt::PageUser user (first);
        ASSERT_TRUE (startWithInsert (first, user, path)) << first.output();
        folders = first.folderRoot();
        first.callLater ("inserts.openEditor", request ({ { "insertId", "x" } }));
        ASSERT_TRUE (first.child().waitForExit (120000)) << "the editor's constructor crashes the program\n" << first.output();
        const auto pedal = first.dataFolder().getChildFile ("plugin-editor-pedal.txt");
        ASSERT_TRUE (pedal.existsAsFile());
        EXPECT_TRUE (pedal.loadFileAsString().endsWith ("\tQM Test Effect\r\n")) << pedal.loadFileAsString();
    }

    AppHarness second (optionsWith ("openbox", {}, folders));
    qt::PageUser user (second);
    ASSERT_TRUE (second.waitForOutput ("[InsertManager] The previous run ended while the editor of QM Test Effect was opening; its editor now opens only on Open Anyway"))
        << second.output();
    const auto list = second.dataFolder().getChildFile ("plugin-editor-crash-list.txt");
    EXPECT_TRUE (list.loadFileAsString().contains ("\tQM Test Effect\r\n"));
    EXPECT_FALSE (second.dataFolder().getChildFile ("plugin-editor-pedal.txt").exists());

    ASSERT_TRUE (startWithInsert (second, user, path)) << second.output();
    EXPECT_EQ (json (second.callForValue ("inserts.openEditor", request ({ { "insertId", "x" } }))), R"({"opened":true})");
    ASSERT_TRUE (user.waitUntil ([&] { return windowStates (second).contains ("x editorCrashed QM Test Effect"); }, 60000)) << second.output();
    EXPECT_FALSE (windowStates (second).contains ("x ready"));

    // "Open Anyway" from the window's strip; 3050 ms after the attach the list forgives it.
    ASSERT_TRUE (user.waitUntil ([&]
    {
        const auto clicked = second.evaluateInWindow ("x", "(() => { const b = document.querySelector('button[aria-label^=\"Open the editor\"]'); if (b) b.click(); return !!b; })()");
        return clicked.has_value() && static_cast<bool> (*clicked);
    }));
    ASSERT_TRUE (user.waitUntil ([&] { return windowStates (second).contains ("x ready"); }, 60000)) << second.output();
    EXPECT_TRUE (user.waitUntil ([&] { return ! list.exists(); }, 30000));
}
