// The side windows (an insert's editor, the detached MIDI editor, the automation window) in
// the real program under a window manager (openbox) through what happens around them: the
// quit of an edited session, the death of a window page's web process, a moved window's
// bounds and the automation window's menus dismissed by a click elsewhere.
#include "app/tests/AppHarness.h"
#include "app/tests/PageUser.h"
#include "app/tests/editorwindows/DesktopWindows.h"

#include "foundation/Json.h"
#include "testing/ChildProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>

namespace sidewindowlifecycletests
{
using quillmoor::testing::AppHarness;
using quillmoor::testing::DesktopWindows;
using quillmoor::testing::PageUser;

// Has to expand in the test body itself, because GTEST_SKIP returns from the function it stands
// in. It comes before the SideWindowSession there, whose members need the display as soon as they
// are constructed.
#define SKIP_WITHOUT_DISPLAY()                                  \
    if (! AppHarness::isDisplayAvailable())                     \
        GTEST_SKIP() << "needs a display (scripts/test.sh starts one)";

constexpr auto params = quillmoor::json::object;

// One-line JSON, used both as text to compare with pushed events and as an object literal pasted
// into page scripts.
juce::String compact (const juce::var& value)
{
    return quillmoor::json::toString (value, quillmoor::json::Layout::compact);
}

/** The program on a display of its own with openbox and a new session holding an audio
    track "Audio 1" (id 1001) with a Utility "u" and a MIDI track "Keys" (id 1002). */
struct SideWindowSession
{
    // Declared first because user and desktop are constructed from it; members are destroyed in
    // reverse order, so both are gone before the program's harness is.
    AppHarness app { DesktopWindows::openboxDisplay() };
    PageUser user { app };
    DesktopWindows desktop { app };

    // Goes through the page as far as a visible timeline, then fills the session by bridge
    // requests. Returns false when a page step fails or the insert never shows up.
    bool start()
    {
        if (! app.waitForFrontendReady() || ! user.waitFor ("button", "New session") || ! user.click ("button", "New session")
            || ! user.waitFor ("application", "Timeline"))
            return false;
        // The ids are chosen here so that later requests can name the tracks and the insert
        // without looking them up. Track 1001 has to exist before the insert that refers to it.
        app.call ("tracks.create", params ({ { "type", "audio" }, { "name", "Audio 1" }, { "id", "1001" }, { "channelCount", 2 } }));
        app.call ("tracks.create", params ({ { "type", "midi" }, { "name", "Keys" }, { "id", "1002" }, { "channelCount", 2 } }));
        app.call ("inserts.create", params ({ { "trackId", "1001" }, { "pluginType", "UTILITY" }, { "insertId", "u" } }));
        // The new session starts without inserts, so a count of one means that "u" has arrived.
        return user.waitUntil ([&] { return app.callForValue ("inserts.getAll").size() == 1; });
    }

    /** Opens a window by a main-page request and waits until the window named `name` is
        shown and revealed; its X id, empty when it did not come. */
    juce::String open (const juce::String& method, const juce::var& arguments, const juce::String& name)
    {
        // A reply with no "opened" property reads as false too, so it also ends in the empty id.
        const auto reply = app.callForValue (method, arguments);
        if (! static_cast<bool> (reply["opened"]))
            return {};
        // The reply can come before the window is on the desktop, hence the polling. The size is
        // tested before element 0 is read, and a second window of the same name would keep the
        // wait from succeeding.
        if (! user.waitUntil ([&] { return desktop.named (name).size() == 1 && desktop.isRevealed (desktop.named (name)[0]); }))
            return {};
        return desktop.named (name)[0];
    }

    juce::String openUtility() { return open ("inserts.openEditor", params ({ { "insertId", "u" } }), "Utility"); }
    // The title sent with the request is also the name the desktop is searched for, so the two
    // have to stay the same.
    juce::String openMidiEditor() { return open ("midiEditor.openWindow", params ({ { "trackId", "1002" }, { "title", "Keys" } }), "Keys"); }
    juce::String openAutomation() { return open ("automationWindow.open", {}, "Automation"); }

    /** Sends a bridge request from a side window's own page, as its bridge client does. */
    bool requestFromWindow (const juce::String& source, const juce::String& method)
    {
        // The same number serves as the request's id and as the resultId of the invoke event
        // below.
        const auto request = compact (params ({ { "method", method }, { "id", 900001 }, { "params", params ({}) } }));
        // Emits the event by which JUCE pages call native functions. The script ends in true so
        // that the evaluation has a value; that value shows only that the event was emitted, so a
        // caller has to watch for the request's effect.
        const auto sent = app.evaluateInWindow (source, "(() => { window.__JUCE__.backend.emitEvent('__juce__invoke', { name: 'quillmoorBridge', params: ["
                                                            + compact (request) + "], resultId: 900001 }); return true; })()");
        return sent.has_value();
    }
};

// Sends SIGTERM twice to the same process: the first question is cancelled and must leave
// everything as it was, the second is answered without saving and must lead to an orderly exit.
TEST (SideWindows, QuittingAnEditedSessionWithSideWindowsOpenAsksFirstThenClosesThemAndEndsCleanly)
{
    SKIP_WITHOUT_DISPLAY();
    SideWindowSession s;
    ASSERT_TRUE (s.start()) << s.app.output();
    ASSERT_TRUE (s.openUtility().isNotEmpty()) << s.app.output();
    ASSERT_TRUE (s.openMidiEditor().isNotEmpty()) << s.app.output();
    ASSERT_TRUE (s.openAutomation().isNotEmpty()) << s.app.output();
    // Looks at the desktop rather than at the program's own state, and wants exactly one window of
    // each name.
    const auto sideWindowsShown = [&]
    {
        return s.desktop.named ("Utility").size() == 1 && s.desktop.named ("Keys").size() == 1 && s.desktop.named ("Automation").size() == 1;
    };
    // The curly quotes are outside ASCII, so the text has to be read as UTF-8 to match the name in
    // the page.
    const auto question = juce::String::fromUTF8 ("Save the changes to “Untitled” before quitting?");

    // The desktop's quit asks about the unsaved session; Cancel keeps the program and its windows.
    s.app.child().sendSignal (SIGTERM);
    ASSERT_TRUE (s.user.waitFor ("alertdialog", question)) << s.user.names ("alertdialog") << s.app.output();
    EXPECT_TRUE (sideWindowsShown()) << "nothing closes while the user is asked";
    ASSERT_TRUE (s.user.click ("button", "Cancel"));
    // The first dialog has to be gone before the next SIGTERM, or the second wait would be
    // satisfied by the old question.
    ASSERT_TRUE (s.user.waitUntil ([&] { return ! s.user.exists ("alertdialog", question); }));
    // Spends a full second when the program behaves, which also gives a window that closes late
    // the time to be missed by the next check.
    EXPECT_FALSE (s.app.child().waitForExit (1000)) << "a cancelled quit keeps the program running";
    EXPECT_TRUE (sideWindowsShown());
    EXPECT_EQ (compact (s.app.callForValue ("midiEditor.getWindowState")["open"]), "true");

    // Asked again and answered "Don't save": the windows close at their stage and the program ends.
    s.app.child().sendSignal (SIGTERM);
    ASSERT_TRUE (s.user.waitFor ("alertdialog", question)) << s.app.output();
    ASSERT_TRUE (s.user.click ("button", juce::String::fromUTF8 ("Don’t save"))) << s.user.names ("button");
    ASSERT_TRUE (s.app.child().waitForExit (quillmoor::testing::hangLimitMs)) << s.app.output();
    EXPECT_EQ (s.app.child().exitCode(), 0) << s.app.output();

    const auto output = s.app.output();
    // The position is -1 when the stage was never logged, so it is checked before it serves as the
    // start of the next search.
    const auto closing = output.indexOf ("[Quillmoor][shutdown] stage=close-plugin-windows ");
    ASSERT_GE (closing, 0) << output;
    // Searching from the closing stage onwards covers two failures at once: a completion that is
    // missing, or logged only before the windows closed, gives -1.
    EXPECT_GT (output.indexOf (closing, "[Quillmoor][shutdown] stage=complete "), closing) << output;
    EXPECT_FALSE (output.contains ("[plugin-window] X error")) << output;
    // Read after the process has ended; a missing file loads as empty text and leaves
    // cleanShutdown false.
    const auto marker = s.app.dataFolder().getChildFile ("Diagnostics/current-run.json");
    EXPECT_TRUE (static_cast<bool> (quillmoor::testing::parseJson (marker.loadFileAsString())["cleanShutdown"])) << marker.loadFileAsString();
}

// Finds each window's web process by comparing the process lists from before and after opening,
// kills it, and expects the same X window to come back with a new page and a matching report.
TEST (SideWindows, AWindowWhosePageProcessDiesLoadsItsPageAgainAndStaysOpen)
{
    SKIP_WITHOUT_DISPLAY();
    SideWindowSession s;
    ASSERT_TRUE (s.start()) << s.app.output();

    // `name` is the window's title on the desktop, `source` addresses its page for evaluation, and
    // `surface` is the value its incident report has to carry.
    struct Case
    {
        const char* name;
        const char* source;
        std::function<juce::String()> open;
        const char* surface;
    };
    const Case cases[] {
        { "Utility", "u", [&] { return s.openUtility(); }, "plugin_window" },
        { "Keys", "#midi-editor-window", [&] { return s.openMidiEditor(); }, "midi_editor_window" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The window's page runs in the web content process that starts with it.
        const auto before = quillmoor::testing::webContentProcessesOf (s.app.child().pid());
        // The list above has to be taken before this call. In the second round the Utility window
        // is still open, and its replacement process is already in that list because its fresh
        // page has answered.
        const auto window = c.open();
        ASSERT_TRUE (window.isNotEmpty()) << s.app.output();
        std::vector<pid_t> started;
        for (auto process : quillmoor::testing::webContentProcessesOf (s.app.child().pid()))
            if (std::find (before.begin(), before.end(), process) == before.end())
                started.push_back (process);
        // Guards the kill below: with none there would be no process to signal, and with several
        // the first might belong to something else.
        ASSERT_EQ (started.size(), 1u) << "one new web content process for the window";

        // The mark lives in the page's global object, so it disappears with the page and tells a
        // reloaded page from the old one.
        ASSERT_TRUE (s.app.evaluateInWindow (c.source, "window.__beforeDeath = true").has_value()) << s.app.lastEvaluationError();
        ::kill (started.front(), SIGKILL);

        // The same window shows a fresh page, whose ready reveals it again.
        EXPECT_TRUE (s.user.waitUntil ([&]
        {
            // A missing mark alone would also be true of a blank page, so a labelled element has
            // to be there as well. No answer counts as not ready yet and is tried again.
            const auto fresh = s.app.evaluateInWindow (c.source, "typeof window.__beforeDeath === 'undefined' && document.querySelector('[aria-label]') !== null", 2000);
            return fresh.has_value() && static_cast<bool> (*fresh);
        })) << s.app.output();
        // Comparing with a list of one id shows both that the window was kept and that no second
        // one was opened beside it.
        EXPECT_EQ (s.desktop.named (c.name), juce::StringArray { window });
        EXPECT_TRUE (s.user.waitUntil ([&] { return s.desktop.isRevealed (window); }));
        EXPECT_TRUE (s.user.waitUntil ([&]
        {
            // The folder is listed anew at each poll, as the report may be written after the page
            // is back. The surface is compared too because in the second round the first window's
            // report can still be queued.
            for (const auto& file : s.app.dataFolder().getChildFile ("Diagnostics/report-queue").findChildFiles (juce::File::findFiles, false, "*.json"))
            {
                const auto report = quillmoor::testing::parseJson (file.loadFileAsString());
                if (report["incidentType"] == juce::var ("webkit_renderer_terminated") && report["details"]["surface"] == juce::var (c.surface))
                    return report["details"]["recovery"] == juce::var ("reloaded");
            }
            return false;
        })) << "the death is reported as a reload of the window's page";
    }

    // The main page lived on.
    EXPECT_TRUE (s.user.exists ("application", "Timeline"));
}

TEST (MidiEditorWindow, AMovedWindowReportsItsBoundsToTheMainPageOnceTheMoveRests)
{
    SKIP_WITHOUT_DISPLAY();
    SideWindowSession s;
    ASSERT_TRUE (s.start()) << s.app.output();
    const auto window = s.openMidiEditor();
    ASSERT_TRUE (window.isNotEmpty()) << s.app.output();

    // Filters the raw push texts in order of arrival, so the last element is the latest bounds
    // event.
    const auto boundsEvents = [&]
    {
        juce::StringArray found;
        for (const auto& text : s.app.pushTexts ("midiEditorWindowEvent"))
            if (text.contains (R"("kind":"bounds")"))
                found.add (text);
        return found;
    };
    // Bounds pushed while the window was opening are counted here, so that they can't pass for the
    // result of the moves.
    const auto earlier = boundsEvents().size();

    // Three moves in quick succession, then rest.
    s.desktop.x ({ "xdotool", "windowmove", "--sync", window, "120", "90", "windowmove", "--sync", window, "180", "110", "windowmove", "--sync",
                   window, "240", "130" });
    juce::Rectangle<int> moved;
    // The first two stops, at x 120 and 180, fall short of 240, so the wait goes on to the last
    // move. The geometry is read back because the window manager may place the window a little off
    // the requested point.
    ASSERT_TRUE (s.user.waitUntil ([&] { moved = s.desktop.geometry (window); return moved.getX() >= 240 && moved.getY() >= 130; }))
        << moved.toString();

    // Compared as text, so the order of the keys matters as well as their values, and trackId has
    // to be a string.
    const auto expected = compact (params ({ { "kind", "bounds" }, { "trackId", "1002" },
                                             { "bounds", params ({ { "x", moved.getX() }, { "y", moved.getY() }, { "width", moved.getWidth() },
                                                                   { "height", moved.getHeight() } }) } }));
    // The count is tested first, which also guarantees that there is a last element to read.
    ASSERT_TRUE (s.user.waitUntil ([&] { return boundsEvents().size() > earlier && boundsEvents()[boundsEvents().size() - 1] == expected; }))
        << boundsEvents().joinIntoString ("\n") << "\nexpected " << expected;
    // The moves leave the size alone, so the first stop would have been reported with the final
    // width and height.
    EXPECT_FALSE (boundsEvents().contains (compact (params ({ { "kind", "bounds" }, { "trackId", "1002" },
                                                              { "bounds", params ({ { "x", 120 }, { "y", 90 }, { "width", moved.getWidth() },
                                                                                    { "height", moved.getHeight() } }) } }))))
        << "a move that did not rest is not reported";
}

// Follows the stacking order of two windows through a quit question: editor in front, main window
// in front while the dialog is up, editor in front again after Cancel.
TEST (MidiEditorWindow, AModalDialogOfTheMainPageTakesTheFrontAndLeavesItToTheEditorWindowThatHadIt)
{
    SKIP_WITHOUT_DISPLAY();
    SideWindowSession s;
    ASSERT_TRUE (s.start()) << s.app.output();
    const auto editor = s.openMidiEditor();
    ASSERT_TRUE (editor.isNotEmpty()) << s.app.output();
    const auto utility = s.openUtility(); // transient for the main window: names it
    ASSERT_TRUE (utility.isNotEmpty()) << s.app.output();
    // Has to be read while the Utility window exists; the id is kept after that window is closed
    // so that only the editor and the main window are left to compare.
    const auto mainHex = s.desktop.transientFor (utility);
    ASSERT_TRUE (s.desktop.closeWithWindowManager (utility, "Utility"));
    // A higher index in the stacking list is nearer the front. An editor missing from the list
    // gives -1 and so never counts as in front.
    const auto inFrontOfMain = [&]
    {
        const auto order = s.desktop.stacking();
        return order.indexOf (DesktopWindows::hex (editor)) > order.indexOf (mainHex);
    };

    const auto question = juce::String::fromUTF8 ("Save the changes to “Untitled” before quitting?");
    const auto askToQuit = [&]
    {
        s.app.child().sendSignal (SIGTERM);
        return s.user.waitFor ("alertdialog", question);
    };
    // Waits for the dialog to go, so that the next quit can't find the old one.
    const auto cancelQuit = [&] { return s.user.click ("button", "Cancel") && s.user.waitUntil ([&] { return ! s.user.exists ("alertdialog", question); }); };

    // Where the dialog shows, on the screen.
    ASSERT_TRUE (askToQuit()) << s.app.output();
    auto dialog = s.user.box ("alertdialog", question);
    ASSERT_TRUE (dialog.has_value());
    const auto mainBox = s.desktop.geometry (mainHex);
    // The box is measured within the page, so the main window's origin is added to get screen
    // coordinates. With the main window at x 50, a dialog from 300 to 700 becomes 350 to 750, and
    // 340 to 760 with the margin.
    const auto dialogOnScreen = dialog->toNearestInt().translated (mainBox.getX(), mainBox.getY()).expanded (10);
    ASSERT_TRUE (cancelQuit());

    // The editor window away from the dialog (beside it, partly off the screen if need be),
    // in front of the main window.
    juce::Rectangle<int> spot;
    // The first candidate that clears the dialog wins. The one at (-100, 300), for example, covers
    // x from -100 to 540 and y from 300 to 740. If none fits, spot stays empty and the test stops
    // below.
    for (const auto corner : { juce::Point<int> { -100, 300 }, juce::Point<int> { 1060, 300 }, juce::Point<int> { 0, 0 }, juce::Point<int> { 960, 560 } })
        if (! juce::Rectangle<int> (corner.x, corner.y, 640, 440).intersects (dialogOnScreen))
        {
            spot = { corner.x, corner.y, 640, 440 };
            break;
        }
    ASSERT_FALSE (spot.isEmpty()) << "no corner away from the dialog at " << dialogOnScreen.toString();
    // The window is made 400 high within a spot 440 high, which leaves 40 pixels for the window
    // manager's frame.
    s.desktop.x ({ "xdotool", "windowsize", "--sync", editor, "640", "400", "windowmove", "--sync", editor, juce::String (spot.getX()), juce::String (spot.getY()) });
    s.desktop.x ({ "xdotool", "windowactivate", "--sync", editor });
    // Without this starting order the last check would say nothing about the front being given
    // back.
    ASSERT_TRUE (s.user.waitUntil (inFrontOfMain)) << s.desktop.stacking().joinIntoString (" ");

    // The modal brings the main window forward; its end gives the front back.
    ASSERT_TRUE (askToQuit()) << s.app.output();
    EXPECT_TRUE (s.user.waitUntil ([&] { return ! inFrontOfMain(); })) << "the main window comes forward with its dialog";
    ASSERT_TRUE (cancelQuit());
    EXPECT_TRUE (s.user.waitUntil (inFrontOfMain)) << s.desktop.stacking().joinIntoString (" ");
}

// Wraps the page's push function with a counter that still passes each message on, lets the page
// ask for focus, then clicks on the main window and counts the dismissals.
TEST (AutomationWindow, AfterItsPageAsksForFocusAClickOnTheMainWindowDismissesItsMenusOnce)
{
    SKIP_WITHOUT_DISPLAY();
    SideWindowSession s;
    ASSERT_TRUE (s.start()) << s.app.output();
    const auto window = s.openAutomation();
    ASSERT_TRUE (window.isNotEmpty()) << s.app.output();

    // The page records what reaches it.
    ASSERT_TRUE (s.app.evaluateInWindow ("#automation-window", "(() => { window.__dismissed = 0; const previous = window.__quillmoor_push__;"
                                                               " window.__quillmoor_push__ = (envelope) => { if (JSON.stringify(envelope).includes('automationWindowDismissMenus'))"
                                                               " window.__dismissed++; return previous(envelope); }; return true; })()")
                     .has_value())
        << s.app.lastEvaluationError();
    // An evaluation without an answer reads as -1, which satisfies neither the wait nor the final
    // count.
    const auto dismissed = [&] { return static_cast<int> (s.app.evaluateInWindow ("#automation-window", "window.__dismissed").value_or (-1)); };

    ASSERT_TRUE (s.requestFromWindow ("#automation-window", "automationWindowPage.focus"));
    // The request only reports that it was sent, so its effect is awaited on the desktop. The
    // click has to come after this, since a window without focus has none to lose.
    ASSERT_TRUE (s.user.waitUntil ([&] { return s.desktop.x ({ "xdotool", "getactivewindow" }).trim() == window; }))
        << "the window takes the focus it asked for";

    // A click on the main window, outside the automation window.
    const auto main = s.desktop.transientFor (window);
    ASSERT_TRUE (main.isNotEmpty());
    const auto mainBox = s.desktop.geometry (main);
    const auto box = s.desktop.geometry (window);
    // Picks a point beside the automation window. With the main window at x 0, an automation
    // window at 200 leaves room on the left and the click lands at 30; one from 40 to 640 doesn't,
    // and the click lands at 670.
    const auto clickX = box.getX() > mainBox.getX() + 60 ? mainBox.getX() + 30 : box.getRight() + 30;
    s.desktop.x ({ "xdotool", "mousemove", "--sync", juce::String (clickX), juce::String (mainBox.getCentreY()), "click", "1" });
    EXPECT_TRUE (s.user.waitUntil ([&] { return dismissed() > 0; })) << dismissed();
    // The wait above ends at any count over zero, so this is the check that catches a second
    // dismissal.
    EXPECT_EQ (dismissed(), 1) << "the watch ends with the first loss of focus";

}
} // namespace sidewindowlifecycletests
