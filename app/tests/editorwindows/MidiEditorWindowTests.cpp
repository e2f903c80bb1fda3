// The detached MIDI editor and the automation window in the real program under a window
// manager (openbox): opened from the page, drawn in, closed by the window manager, and gone
// with a new session.
#include "app/tests/editorwindows/DesktopWindows.h"
#include "app/tests/support/GateRender.h"
#include "app/tests/support/Workflow.h"

namespace midieditorwindowtests
{
using quillmoor::testing::AppHarness;
using quillmoor::testing::DesktopWindows;
using quillmoor::testing::PageUser;

constexpr auto params = quillmoor::json::object;
constexpr auto compact = quillmoor::testing::compactText;

/** The program on a display of its own with openbox and a new session with an instrument
    track "Keys" (id 1001) playing a gate instrument, holding an empty one-bar MIDI region. */
struct MidiSession
{
    AppHarness app { DesktopWindows::openboxDisplay() };
    PageUser user { app };
    PageUser inWindow { app, "#midi-editor-window" };
    DesktopWindows desktop { app };
    juce::File folder = quillmoor::testing::makeTempFolder ("midi-window");

    ~MidiSession() { folder.deleteRecursively(); }

    bool start()
    {
        if (! app.waitForFrontendReady() || ! user.waitFor ("button", "New session") || ! user.click ("button", "New session")
            || ! user.waitFor ("application", "Timeline"))
            return false;
        app.call ("tracks.create", params ({ { "type", "midi" }, { "name", "Keys" }, { "id", "1001" }, { "channelCount", 2 } }));
        app.call ("regions.createMidi", params ({ { "regionId", "r" }, { "trackId", "1001" }, { "startTicks", 0 }, { "endTicks", 3840 },
                                                  { "midiNotes", juce::Array<juce::var>() } }));
        return app.addGateInstrument ("1001") && user.waitFor ("option", "Keys region at 1:1:000");
    }

    /** The region opened in the docked editor, then "Open in window": the editor window's X
        id once it is shown (empty when it did not come). */
    juce::String openRegionInWindow()
    {
        const auto region = user.box ("option", "Keys region at 1:1:000");
        if (! region || ! user.doubleClick ("application", "Timeline", region->getCentre()) || ! user.waitFor ("application", "Piano roll")
            || ! user.waitUntil ([&] { return user.attribute ("button", "Open in window", "aria-disabled") == "false"; })
            || ! user.click ("button", "Open in window") || ! user.waitUntil ([&] { return desktop.named ("MIDI editor: Keys").size() == 1; }))
            return {};
        return desktop.named ("MIDI editor: Keys")[0];
    }

    juce::var nativeNotes()
    {
        const auto regions = app.callForValue ("regions.getAll");
        for (int i = 0; i < regions.size(); ++i)
            if (regions[i]["id"].toString() == "r")
                return regions[i]["midiNotes"];
        return {};
    }
};

TEST (MidiEditorWindow, OpenInWindowShowsTheEditorInAWindowOfItsOwnWhereANoteDrawnPlaysOnItsExactSample)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    MidiSession s;
    ASSERT_TRUE (s.start()) << s.app.output();

    // The region opened in the docked editor, then in a window of its own.
    const auto window = s.openRegionInWindow();
    ASSERT_TRUE (window.isNotEmpty()) << s.user.attribute ("button", "Open in window", "data-tooltip") << s.app.output();
    EXPECT_TRUE (s.user.waitUntil ([&] { return s.desktop.isRevealed (window); })) << "revealed once its page has painted";
    EXPECT_TRUE (s.user.waitFor ("button", "Dock the editor")) << "the main page shows where the editor went";
    EXPECT_FALSE (s.desktop.property (window, "_NET_WM_STATE").contains ("ABOVE"));
    const auto box = s.desktop.geometry (window);
    EXPECT_GE (box.getWidth(), 640);
    EXPECT_GE (box.getHeight(), 400);

    const auto state = s.app.callForValue ("midiEditor.getWindowState");
    EXPECT_TRUE (static_cast<bool> (state["open"])) << compact (state);
    EXPECT_EQ (state["trackId"].toString(), "1001");

    // The same editor in the window: a C4 eighth drawn with the pencil on the 1/8 grid.
    ASSERT_TRUE (s.inWindow.waitFor ("application", "Piano roll", 60000)) << s.app.lastEvaluationError() << s.inWindow.names ("application");
    ASSERT_TRUE (s.inWindow.waitFor ("listitem", "Region from 1:1:000 to 2:1:000")) << s.inWindow.names ("listitem");
    ASSERT_TRUE (s.inWindow.choose ("combobox", "Grid", "1/8"));
    ASSERT_TRUE (s.inWindow.click ("radio", "Pencil"));
    const auto span = s.inWindow.box ("listitem", "Region from 1:1:000 to 2:1:000");
    const auto c4 = s.inWindow.box ("listitem", "C4");
    const auto roll = s.inWindow.box ("application", "Piano roll");
    ASSERT_TRUE (span && c4 && roll);
    const auto at = [&] (double ticks) { return juce::Point<double> { span->getX() + ticks * span->getWidth() / 3840.0, c4->getCentreY() }; };
    ASSERT_TRUE (roll->contains (at (30))) << roll->toString() << " " << at (30).toString();
    ASSERT_TRUE (s.inWindow.drag ("application", "Piano roll", at (30), at (450)));

    // The main page ran the edit: the native region has the note, and both editors show it.
    ASSERT_TRUE (s.user.waitUntil ([&] { return s.nativeNotes().size() == 1; })) << compact (s.nativeNotes());
    const auto note = s.nativeNotes()[0];
    EXPECT_EQ (static_cast<int> (note["pitch"]), 60);
    EXPECT_EQ (static_cast<double> (note["startTicks"]), 0.0);
    EXPECT_EQ (static_cast<double> (note["durationTicks"]), 480.0);
    EXPECT_TRUE (s.inWindow.waitFor ("option", "C4 at 1:1:000, velocity 100")) << s.inWindow.names ("option");

    // The render has it from sample 0 to the sample of tick 480.
    const auto rendered = s.folder.getChildFile ("window-note.wav");
    ASSERT_EQ (s.app.renderEdit (rendered, 2.0), "");
    EXPECT_LT (quillmoor::testing::gateDifference (rendered, { { 0, 480, 100, 60 } }), 1.0e-6);

    // The window manager's close docks the editor again, with one "closed".
    ASSERT_TRUE (s.desktop.closeWithWindowManager (window, "MIDI editor: Keys")) << s.app.output();
    ASSERT_TRUE (s.user.waitFor ("application", "Piano roll")) << "docked again";
    juce::StringArray closed;
    for (const auto& text : s.app.pushTexts ("midiEditorWindowEvent"))
        if (text.contains (R"("kind":"closed")"))
            closed.add (text);
    EXPECT_EQ (closed, juce::StringArray { R"({"kind":"closed","trackId":"1001"})" }) << s.app.pushTexts ("midiEditorWindowEvent").joinIntoString ("\n");
    EXPECT_EQ (compact (s.app.callForValue ("midiEditor.getWindowState")), R"({"open":false})");
}

TEST (MidiEditorWindow, ToolWindowsOpenCentredOverTheEditorWindowAndANewSessionLeavesNoSideWindow)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    MidiSession s;
    ASSERT_TRUE (s.start()) << s.app.output();

    ASSERT_TRUE (s.openRegionInWindow().isNotEmpty()) << s.app.output();

    // Opening again retargets the same window (here under a new title).
    EXPECT_EQ (compact (s.app.callForValue ("midiEditor.openWindow", params ({ { "trackId", "1001" }, { "title", "Keys" } }))),
               R"({"opened":true,"trackId":"1001"})");
    ASSERT_TRUE (s.user.waitUntil ([&] { return s.desktop.named ("Keys").size() == 1; })) << s.app.output();
    EXPECT_TRUE (s.desktop.named ("MIDI editor: Keys").isEmpty());
    const auto editor = s.desktop.named ("Keys")[0];
    ASSERT_TRUE (s.user.waitUntil ([&] { return s.desktop.isRevealed (editor); }));

    // A normal window until "Keep on top": then transient for the main window.
    EXPECT_EQ (s.desktop.transientFor (editor), "");
    ASSERT_TRUE (s.inWindow.click ("switch", "Keep on top")) << s.inWindow.names ("switch");
    EXPECT_TRUE (s.user.waitUntil ([&] { return s.desktop.transientFor (editor).isNotEmpty(); })) << s.desktop.property (editor, "WM_TRANSIENT_FOR");
    EXPECT_TRUE (s.desktop.property (s.desktop.transientFor (editor), "WM_NAME").contains ("Quillmoor Pro"));

    // A tool window opened from the editor's page: centred on it, transient for it.
    ASSERT_TRUE (s.inWindow.waitFor ("application", "Piano roll", 60000)) << s.app.lastEvaluationError() << s.inWindow.names ("application");
    const auto editorBox = s.desktop.geometry (editor);
    ASSERT_TRUE (s.inWindow.click ("button", "Event list*")) << s.inWindow.names ("button");
    ASSERT_TRUE (s.user.waitUntil ([&] { return s.desktop.named ("MIDI Event List").size() == 1; })) << s.app.output();
    const auto tool = s.desktop.named ("MIDI Event List")[0];
    ASSERT_TRUE (s.user.waitUntil ([&] { return s.desktop.isRevealed (tool); }));
    EXPECT_EQ (s.desktop.transientFor (tool), DesktopWindows::hex (editor));
    const auto toolBox = s.desktop.geometry (tool);
    EXPECT_LE (std::abs (toolBox.getCentreX() - editorBox.getCentreX()), 2) << toolBox.toString() << " over " << editorBox.toString();
    EXPECT_LE (std::abs (toolBox.getCentreY() - editorBox.getCentreY()), 40) << toolBox.toString() << " over " << editorBox.toString();

    // The automation window beside them.
    EXPECT_EQ (compact (s.app.callForValue ("automationWindow.open")), R"({"opened":true})");
    ASSERT_TRUE (s.user.waitUntil ([&] { return s.desktop.named ("Automation").size() == 1; })) << s.app.output();

    // A new session: no side window stays, and the main page heard each close.
    ASSERT_TRUE (s.app.call ("session.reset").has_value());
    EXPECT_TRUE (s.user.waitUntil ([&]
    {
        return s.desktop.named ("Keys").isEmpty() && s.desktop.named ("MIDI Event List").isEmpty() && s.desktop.named ("Automation").isEmpty();
    }, 60000));
    EXPECT_EQ (compact (s.app.callForValue ("midiEditor.getWindowState")), R"({"open":false})");
    EXPECT_EQ (compact (s.app.callForValue ("automationWindow.getState")), R"({"open":false})");
    EXPECT_TRUE (s.app.pushTexts ("automationWindowEvent").contains (R"({"kind":"closed"})"));
}
TEST (AutomationWindow, ViewAutomationWindowOpensItOverTheMainWindowAndTheWindowManagersCloseSaysClosedOnce)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    MidiSession s;
    ASSERT_TRUE (s.start()) << s.app.output();
    s.app.call ("automation.setLane", params ({ { "lane", params ({ { "id", "vol" }, { "trackId", "1001" }, { "bypassed", false },
                                                                     { "target", params ({ { "type", "TRACK" }, { "parameterId", "volume" } }) },
                                                                     { "points", juce::Array<juce::var>() } }) } }));

    const auto chooseFromView = [&]
    {
        for (int attempt = 0; attempt < 3; ++attempt)
            if (s.user.click ("menuitem", "View") && s.user.waitFor ("menuitemcheckbox", "Automation Window", 30000))
                return s.user.click ("menuitemcheckbox", "Automation Window");
        return false;
    };
    ASSERT_TRUE (chooseFromView()) << s.user.names ("menuitemcheckbox");
    ASSERT_TRUE (s.user.waitUntil ([&] { return s.desktop.named ("Automation").size() == 1; })) << s.app.output();
    const auto window = s.desktop.named ("Automation")[0];
    ASSERT_TRUE (s.user.waitUntil ([&] { return s.desktop.isRevealed (window); })) << "revealed once its page has painted";
    EXPECT_EQ (s.desktop.transientFor (window).isNotEmpty(), true) << "it floats over the main window, and over it only";
    EXPECT_FALSE (s.desktop.property (window, "_NET_WM_STATE").contains ("ABOVE"));

    // Its page shows what the main page handed over, and its size is its content's.
    PageUser inWindow { s.app, "#automation-window" };
    EXPECT_TRUE (inWindow.waitFor ("listitem", "Keys: *", 60000)) << inWindow.names ("listitem") << compact (s.app.callForValue ("tracks.getAll"));
    EXPECT_TRUE (s.user.waitUntil ([&] { return s.desktop.geometry (window).getWidth() == 300; })) << s.desktop.geometry (window).toString();

    // The window manager's close: one "closed", and the menu item is no longer checked.
    ASSERT_TRUE (s.desktop.closeWithWindowManager (window, "Automation")) << s.app.output();
    EXPECT_TRUE (s.user.waitUntil ([&] { return s.app.pushTexts ("automationWindowEvent").contains (R"({"kind":"closed"})"); }));
    EXPECT_EQ (s.app.pushTexts ("automationWindowEvent").joinIntoString ("|"), R"({"kind":"closed"})");
    EXPECT_EQ (compact (s.app.callForValue ("automationWindow.getState")), R"({"open":false})");

    // Opened again: a new window.
    ASSERT_TRUE (chooseFromView());
    EXPECT_TRUE (s.user.waitUntil ([&] { return s.desktop.named ("Automation").size() == 1; })) << s.app.output();
}
TEST (AutomationWindow, ALaneIsEditedInTheWindowPointByPointAndEachEditIsAnUndoStepOfTheMainPage)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    MidiSession s;
    ASSERT_TRUE (s.start()) << s.app.output();
    s.app.call ("automation.setLane", params ({ { "lane", params ({ { "id", "vol" }, { "trackId", "1001" }, { "bypassed", false },
                                                                     { "target", params ({ { "type", "TRACK" }, { "parameterId", "volume" }, { "valueKind", "continuous" },
                                                                                           { "minValue", -100 }, { "maxValue", 6 }, { "defaultValue", 0 } }) },
                                                                     { "points", juce::Array<juce::var>() } }) } }));
    const auto lane = [&] { return s.app.callForValue ("automation.getLanes", params ({ { "trackId", "1001" } }))[0]; };
    const auto points = [&] { return compact (lane()["points"]); };

    ASSERT_TRUE (s.user.waitUntil ([&] { return s.user.click ("menuitem", "View") && s.user.waitFor ("menuitemcheckbox", "Automation Window", 5000)
                                                && s.user.click ("menuitemcheckbox", "Automation Window"); }));
    ASSERT_TRUE (s.user.waitUntil ([&] { return s.desktop.named ("Automation").size() == 1; })) << s.app.output();
    PageUser inWindow { s.app, "#automation-window" };
    const juce::String name = "Keys: Volume";
    ASSERT_TRUE (inWindow.waitFor ("button", "Edit " + name, 60000)) << inWindow.names ("button");
    ASSERT_TRUE (inWindow.click ("button", "Edit " + name));

    // Two points typed in: at 2 s and 4 s of the musical track, stored in its ticks.
    const auto addPoint = [&] (const juce::String& time, const juce::String& value)
    {
        return inWindow.waitFor ("textbox", "Time of new point of " + name) && inWindow.type ("textbox", "Time of new point of " + name, time)
               && inWindow.type ("textbox", "Value of new point of " + name, value);
    };
    ASSERT_TRUE (addPoint ("0:02.000", "-6"));
    ASSERT_TRUE (s.user.waitUntil ([&] { return points() == R"([{"position":{"ticks":3840},"value":-6}])"; })) << points();
    ASSERT_TRUE (addPoint ("4", "-12 dB"));
    ASSERT_TRUE (s.user.waitUntil ([&] { return lane()["points"].size() == 2; })) << points();

    // The first point's value changed in its row; the window shows the stored result.
    ASSERT_TRUE (inWindow.waitFor ("textbox", "Value of point 1 of " + name));
    ASSERT_TRUE (inWindow.type ("textbox", "Value of point 1 of " + name, "-3"));
    ASSERT_TRUE (s.user.waitUntil ([&] { return static_cast<double> (lane()["points"][0]["value"]) == -3.0; })) << points();
    EXPECT_TRUE (inWindow.waitUntil ([&] { return inWindow.text ("textbox", "Value of point 1 of " + name) == "-3.0 dB"; }))
        << inWindow.text ("textbox", "Value of point 1 of " + name);
    // A value the lane cannot hold is refused in the window; nothing is sent.
    ASSERT_TRUE (inWindow.type ("textbox", "Time of point 2 of " + name, "soon"));
    EXPECT_TRUE (inWindow.waitFor ("alert", "*")) << inWindow.names ("alert");
    EXPECT_EQ (lane()["points"].size(), 2);

    // The edit is an undo step of the main page, and the window follows it.
    s.app.evaluate ("document.activeElement && document.activeElement.blur && document.activeElement.blur(); true;");
    ASSERT_TRUE (s.user.key ("z", params ({ { "ctrlKey", true } })));
    ASSERT_TRUE (s.user.waitUntil ([&] { return static_cast<double> (lane()["points"][0]["value"]) == -6.0; })) << points();
    EXPECT_TRUE (inWindow.waitUntil ([&] { return inWindow.text ("textbox", "Value of point 1 of " + name) == "-6.0 dB"; }));

    // A point deleted, the lane bypassed, then the lane deleted, all from the window.
    ASSERT_TRUE (inWindow.click ("button", "Delete point 2 of " + name));
    ASSERT_TRUE (s.user.waitUntil ([&] { return points() == R"([{"position":{"ticks":3840},"value":-6}])"; })) << points();
    ASSERT_TRUE (inWindow.waitFor ("button", "Bypass " + name) && inWindow.click ("button", "Bypass " + name));
    ASSERT_TRUE (s.user.waitUntil ([&] { return static_cast<bool> (lane()["bypassed"]); })) << compact (lane());
    ASSERT_TRUE (inWindow.click ("button", "Delete " + name));
    ASSERT_TRUE (s.user.waitUntil ([&] { return s.app.callForValue ("automation.getLanes", params ({ { "trackId", "1001" } })).size() == 0; }));
    EXPECT_TRUE (inWindow.waitUntil ([&] { return ! inWindow.exists ("button", "Edit " + name) && ! inWindow.exists ("button", "Bypass " + name); }));
}
} // namespace midieditorwindowtests
