// External plug-ins' own editors in their windows, in the real program under openbox: the
// editor below the strip, an editor of no size refused, the crash guard across two runs
// with "Open Anyway", and X errors of plug-in code that must not end the program.
#include "app/tests/AppHarness.h"
#include "app/tests/PageUser.h"

#include "foundation/Json.h"
#include "testing/ChildProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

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

    // A new session closes the window with its Edit, and the plug-in goes with the Edit: the
    // closed editor's probe, released a while later, no longer holds it.
    ASSERT_TRUE (app.call ("session.reset").has_value());
    EXPECT_TRUE (user.waitUntil ([&] { return programWindowsNamed (app, "ZamComp").isEmpty(); }, 60000));
    ASSERT_TRUE (app.waitForOutput ("[plugin-window] the closed editor's probe of x is released", 60000)) << app.output();
    EXPECT_TRUE (app.call ("inserts.getAll").has_value()) << "the program still answers";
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
        onDisplay (app, { "xdotool", "mousemove", juce::String (x - 150 + step * 30), juce::String (field ("Absolute upper-left Y:") + 76 + 40) });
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

TEST (NativeEditorWindow, TheTestEffectsSliderTurnedInItsEditorDuringPlaybackInTouchWritesItsLaneAndItsRender)
{
    SKIP_NATIVE_WITHOUT_DISPLAY();
    installTestEffectVst3();

    auto options = optionsWith ("openbox");
    options.arguments.addArray ({ "--driver", "JACK" });
    AppHarness app (options);
    qt::PageUser user (app);
    const auto path = qt::testHome().getChildFile (".vst3/QM Test Effect.vst3").getFullPathName();
    ASSERT_TRUE (startWithInsert (app, user, path)) << app.output();

    // A 1 kHz tone of 8 s on the track.
    const auto tone = qt::testHome().getChildFile ("tone.wav");
    const auto made = qt::runPython ({ "-c", "import sys, numpy as np, scipy.io.wavfile as w; t = np.arange(8 * 48000) / 48000; "
                                             "w.write(sys.argv[1], 48000, (0.5 * np.sin(2 * np.pi * 1000 * t)).astype(np.float32))",
                                       tone.getFullPathName() });
    ASSERT_TRUE (made.succeeded()) << made.errors;
    for (const auto& [method, params] : { std::pair { "clips.import", request ({ { "filePath", tone.getFullPathName() }, { "clipId", "clip-tone" } }) },
                                          std::pair { "regions.create", request ({ { "regionId", "r-tone" }, { "trackId", "1001" }, { "clipId", "clip-tone" },
                                                                                   { "startTicks", 0 }, { "endTicks", 8 * 1920 }, { "clipDurationMillis", 8000 } }) } })
        ASSERT_FALSE (app.callForValue (method, params).isVoid()) << method;

    // Touch on the track, chosen on its mixer strip.
    ASSERT_TRUE (user.waitUntil ([&] { return user.click ("menuitem", "View") && user.waitFor ("menuitemcheckbox", "Mixer", 5000) && user.click ("menuitemcheckbox", "Mixer"); }));
    ASSERT_TRUE (user.waitFor ("combobox", "Automation mode of Audio 1")) << user.names ("combobox");
    ASSERT_TRUE (user.choose ("combobox", "Automation mode of Audio 1", "Touch"));
    ASSERT_TRUE (user.waitUntil ([&] { return app.callForValue ("tracks.getAll")[0]["automationMode"].toString() == "touch"; })) << json (app.callForValue ("tracks.getAll"));

    EXPECT_EQ (json (app.callForValue ("inserts.openEditor", request ({ { "insertId", "x" } }))), R"({"opened":true})");
    ASSERT_TRUE (user.waitUntil ([&] { return windowStates (app).contains ("x ready"); }, 60000)) << app.output();
    ASSERT_TRUE (user.waitUntil ([&] { return programWindowsNamed (app, "QM Test Effect").size() == 1; }));
    const auto info = onDisplay (app, { "xwininfo", "-id", programWindowsNamed (app, "QM Test Effect")[0] });
    const auto field = [&info] (const char* name) { return info.fromFirstOccurrenceOf (name, false, false).getIntValue(); };
    const auto left = field ("Absolute upper-left X:") + 60, y = field ("Absolute upper-left Y:") + 76 + 40;

    const auto millis = [&] { return static_cast<double> (app.callForValue ("transport.getState")["position"]["millis"]); };
    const auto playing = [&] { return static_cast<bool> (app.callForValue ("transport.getState")["isPlaying"]); };
    ASSERT_TRUE (user.click ("button", "Play"));
    ASSERT_TRUE (user.waitUntil ([&] { return playing() && millis() >= 1500.0; }, 120000)) << "playback never reached 1.5 s";

    // The hand drags the slider to the right from 1.5 s until 3 s, then lets go. It is where
    // the playback time says, so the whole way is covered however slowly each move comes
    // through on a loaded machine.
    onDisplay (app, { "xdotool", "mousemove", "--sync", juce::String (left), juce::String (y) });
    onDisplay (app, { "xdotool", "mousedown", "1" });
    const double grabbedAt = millis();
    for (double now = grabbedAt; now < 3000.0; now = millis())
    {
        const auto travelled = juce::jlimit (0.0, 1.0, (now - grabbedAt) / juce::jmax (1.0, 3000.0 - grabbedAt));
        // No --sync while the button is held: xdotool then waits for the pointer to be seen
        // moving, which under the window's grab it sometimes never reports (its call ran into
        // the 10 s limit, and the drag lost its whole span).
        onDisplay (app, { "xdotool", "mousemove", juce::String (left + juce::roundToInt (300.0 * travelled) + 6), juce::String (y) });
    }
    onDisplay (app, { "xdotool", "mousemove", juce::String (left + 300), juce::String (y) });
    onDisplay (app, { "xdotool", "mouseup", "1" });
    const double releasedAt = millis();
    ASSERT_TRUE (user.waitUntil ([&] { return millis() > releasedAt + 1000.0; }, 120000));
    ASSERT_TRUE (user.click ("button", "Stop") && user.waitUntil ([&] { return ! playing(); }, 120000));

    // One lane of the insert's Gain, written inside the held span, rising with the hand, and
    // back to the value before the gesture on both sides of it (the lane was blank).
    juce::var lanes;
    ASSERT_TRUE (user.waitUntil ([&]
    {
        lanes = app.callForValue ("automation.getLanes", request ({ { "trackId", "1001" } }));
        return lanes.size() == 1 && lanes[0]["points"].size() >= 4;
    })) << json (lanes) << json (app.pushesOf ("insertAutomationRequest"));
    const auto target = lanes[0]["target"];
    EXPECT_EQ (target["type"].toString() + " " + target["insertId"].toString(), "INSERT x");
    EXPECT_TRUE (juce::StringArray ({ "gain", "0" }).contains (target["parameterId"].toString())) << json (target);
    std::vector<std::pair<double, double>> points;
    for (int i = 0; i < lanes[0]["points"].size(); ++i)
        points.emplace_back (static_cast<double> (lanes[0]["points"][i]["position"]["millis"]), static_cast<double> (lanes[0]["points"][i]["value"]));
    for (const auto& [at, value] : points)
    {
        EXPECT_GE (at, grabbedAt - 200.0) << json (lanes);
        EXPECT_LE (at, releasedAt + 200.0) << json (lanes);
    }
    EXPECT_NEAR (points.front().second, points.back().second, 1e-6) << json (lanes);
    // The press puts the slider's thumb under the pointer; from there the hand drags it up.
    const auto lowest = std::min_element (points.begin(), points.end(), [] (const auto& a, const auto& b) { return a.second < b.second; });
    EXPECT_GT (points[points.size() - 2].second, lowest->second + 0.3) << "the lane does not follow the hand up: " << json (lanes);
    EXPECT_TRUE (user.waitUntil ([&] { return user.click ("menuitem", "Edit") && user.exists ("menuitem", juce::String::fromUTF8 ("Undo “Write automation”*")); }))
        << "the pass is no undo step";
    user.key ("Escape");

    // The render follows the lane as stored: the same samples as the lane stored over the
    // bridge, and the tone's gain on the lane's line within a block or two of its time (the
    // plug-in sets its gain once a block), on the plug-in's -60..+12 dB over the lane's 0..1.
    const auto written = qt::testHome().getChildFile ("written.wav"), bridged = qt::testHome().getChildFile ("bridged.wav");
    ASSERT_EQ (app.renderEdit (written, 6.0), "");
    auto copy = lanes[0].clone();
    ASSERT_FALSE (app.callForValue ("automation.deleteLane", request ({ { "laneId", lanes[0]["id"] } })).isVoid());
    copy.getDynamicObject()->setProperty ("id", "lane-over-the-bridge");
    ASSERT_FALSE (app.callForValue ("automation.setLane", request ({ { "lane", copy } })).isVoid());
    ASSERT_EQ (app.renderEdit (bridged, 6.0), "");
    EXPECT_TRUE (written.hasIdenticalContentTo (bridged)) << "the written lane renders other samples than the stored one";

    juce::StringArray arguments { "-c", R"(
import sys, numpy as np, scipy.io.wavfile as w
rate, got = w.read(sys.argv[1]); _, src = w.read(sys.argv[2])
got = got.astype(np.float64).reshape(len(got), -1)
grabbed = float(sys.argv[3])
pts = [float(x) for x in sys.argv[4:]]
ms, values = np.array(pts[0::2]), np.array(pts[1::2])
t = np.arange(len(got)) * 1000.0 / rate
loud = np.abs(src[:len(got)]) > 0.1
measured_db = 20 * np.log10(np.abs(got[loud, 0]) / np.abs(src[:len(got)][loud]))
# The track's own pan puts a constant under the plug-in's gain: read it before the gesture.
before = t[loud] < grabbed - 100
measured_db -= np.median(measured_db[before] - (-60 + 72 * np.interp(t[loud][before], ms, values)))
# Measured against the lane's line anywhere within 32 ms (a block of up to 1024 samples and
# the block the value takes to reach the plug-in) either side.
around = np.stack([-60 + 72 * np.interp(t[loud] + d, ms, values) for d in np.arange(-32, 33, 2)])
outside = np.maximum(around.min(axis=0) - measured_db, measured_db - around.max(axis=0))
print(outside.max())
)", written.getFullPathName(), tone.getFullPathName(), juce::String (grabbedAt, 3) };
    for (const auto& [at, value] : points)
        arguments.addArray ({ juce::String (at, 6), juce::String (value, 9) });
    const auto model = qt::runPython (arguments);
    ASSERT_TRUE (model.succeeded()) << model.errors;
    EXPECT_LT (model.output.trim().getDoubleValue(), 0.1) << "dB outside the lane's line: " << model.output;
}
