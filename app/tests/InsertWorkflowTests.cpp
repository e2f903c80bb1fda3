// Inserts as a musician works with them through the real page: a plug-in added from the
// browser on a mixer strip, its parameter typed into the panel, bypassed, a second one
// dragged above it and then onto the master, the session saved, quit and opened again from
// the recent list; the native insert list read back and offline renders against numpy.
#include "app/tests/support/Workflow.h"
#include "audioengine/testing/PrivateJackServer.h"

namespace
{
using quillmoor::testing::addScannedPlugIn;
using quillmoor::testing::addFromBrowser;
using quillmoor::testing::compactText;
using quillmoor::testing::sessionsFolder;
using quillmoor::testing::gainOfDecibels;
using quillmoor::testing::meterReading;
using quillmoor::testing::monoPanGains;
using quillmoor::testing::Point;
using quillmoor::testing::Workflow;

/** The native inserts as "<track name>:<plug-in>@<slot>[ bypassed] gain=<dB>", in list order. */
juce::String insertSummary (Workflow& w)
{
    // Tracks and inserts come from two separate calls, so each insert is joined to its track by
    // comparing ids as text. An insert whose track is not in the list would show an empty name, as
    // in ":Utility@0". The master has to be among the tracks for "Master:" to appear.
    juce::StringArray lines;
    const auto tracks = w.tracks();
    const auto all = w.app.callForValue ("inserts.getAll");
    for (int i = 0; i < all.size(); ++i)
    {
        juce::String trackName;
        for (int t = 0; t < tracks.size(); ++t)
            if (tracks[t]["id"].toString() == all[i]["trackId"].toString())
                trackName = tracks[t]["name"].toString();
        // Slots count from 0 here but from 1 in the page's labels, so "Utility in slot 1 of tone"
        // is "tone:Utility@0". The gain is whatever text the native value converts to, and an
        // insert without a gain parameter leaves nothing after "gain=".
        lines.add (trackName + ":" + all[i]["pluginName"].toString() + "@" + all[i]["slotIndex"].toString()
                   + (static_cast<bool> (all[i]["bypassed"]) ? " bypassed" : "") + " gain=" + all[i]["parameters"]["gain"].toString());
    }
    return lines.joinIntoString (", ");
}

// Waits for the native list to become exactly this text, so a wrong order, a changed gain or an
// extra insert all keep it waiting. It reports with EXPECT and returns the outcome, because a
// fatal assertion cannot be used in a function that returns a value. The caller's ASSERT_TRUE is
// what stops the test.
bool insertsSettleAs (Workflow& w, const juce::String& summary)
{
    const bool settled = w.user.waitUntil ([&] { return insertSummary (w) == summary; }, 15000);
    // The list is fetched afresh for the message, so the text shown may be later than the one last
    // compared.
    EXPECT_TRUE (settled) << "expected " << summary << ", native " << insertSummary (w) << "; page says " << w.user.allText ("alert", "*");
    return settled;
}

/** The start of a numpy check of a render: the source (argv 1), the dry render (2) and the
    wet render (3) read as float64 (n, channels) arrays `src`, `dry` and `got` at `rate`,
    the reference models' folder (4) on the path. */
const juce::String renderCheckPrelude = R"(
import sys, numpy as np, scipy.io.wavfile as w
sys.path.insert(0, sys.argv[4])
def read(path):
    rate, data = w.read(path)
    scale = {np.dtype(np.int32): 2.0 ** 31, np.dtype(np.int16): 2.0 ** 15}.get(data.dtype, 1.0)
    return rate, data.astype(np.float64).reshape(len(data), -1) / scale
rate, src = read(sys.argv[1])
_, dry = read(sys.argv[2])
_, got = read(sys.argv[3])
)";

/** "<Documents>/Quillmoor Pro/Sessions", where Save As puts sessions (the test's home). */
} // namespace

// One insert chain is carried through the whole test, so each step relies on the state the one
// before it left. The waits between gestures matter: a drag started before the native list has
// settled would act on rows that are about to change.
TEST (InsertWorkflow, AnInsertAddedTypedBypassedDraggedAndReopenedSoundsAsNumpySays)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();

    Workflow first;
    ASSERT_TRUE (first.startNewSession()) << first.app.output();
    // The tone lasts 2 seconds, which is why the import is expected to read "tone@0-2000": start
    // and end in milliseconds.
    const auto tone = first.sine ("tone.wav", 2.0, 440.0);
    ASSERT_TRUE (first.importByDialog ({ tone }, "tone@0-2000"));
    // The insert lists are reached through the mixer, so it has to be shown before the wait for
    // "Inserts of tone". The role is menuitemcheckbox because the menu entry is a toggle.
    ASSERT_TRUE (first.menu ("View", "Mixer", "menuitemcheckbox"));
    ASSERT_TRUE (first.user.waitFor ("list", "Inserts of tone")) << first.user.names ("list");

    // The browser: "util" typed into its search, Enter adds the match to slot 1.
    ASSERT_TRUE (addFromBrowser (first, "tone", "util"));
    ASSERT_TRUE (first.user.waitFor ("listitem", "Utility in slot 1 of tone")) << first.user.names ("listitem");
    ASSERT_TRUE (insertsSettleAs (first, "tone:Utility@0 gain=0"));

    // Its panel: the gain typed as -6.
    ASSERT_TRUE (first.user.click ("button", "Utility on tone"));
    ASSERT_TRUE (first.user.waitFor ("region", "Utility on tone")) << first.user.names ("region");
    // Typed with its unit here, while the compressor test types a bare number, so between them
    // both spellings are covered. The native value must come out as the plain number -6.
    ASSERT_TRUE (first.user.type ("textbox", "Gain of Utility on tone", "-6 dB")) << first.user.names ("textbox");
    ASSERT_TRUE (insertsSettleAs (first, "tone:Utility@0 gain=-6"));

    // Bypass on and off from the row.
    for (const bool bypassed : { true, false })
    {
        ASSERT_TRUE (first.user.click ("button", "Bypass Utility on tone"));
        // The gain stays in the expected text so that bypassing is also shown to leave the
        // parameter alone. The native state is checked first, then the pressed state the page
        // shows for it.
        ASSERT_TRUE (insertsSettleAs (first, juce::String ("tone:Utility@0") + (bypassed ? " bypassed" : "") + " gain=-6"));
        EXPECT_TRUE (first.user.waitUntil ([&] { return first.user.attribute ("button", "Bypass Utility on tone", "aria-pressed") == (bypassed ? "true" : "false"); }));
    }

    // A second Utility dragged above the first, then onto the master.
    ASSERT_TRUE (addFromBrowser (first, "tone", "util"));
    ASSERT_TRUE (insertsSettleAs (first, "tone:Utility@0 gain=-6, tone:Utility@1 gain=0"));
    ASSERT_TRUE (first.user.waitFor ("listitem", "Utility in slot 2 of tone"));
    // The boxes are measured after slot 2 has appeared, so they describe the finished layout. The
    // row is grabbed 4 pixels in from its left edge at mid-height and dropped 2 pixels below the
    // top edge of slot 1, keeping x fixed so that the move is purely vertical.
    const auto top = first.user.box ("listitem", "Utility in slot 1 of tone");
    const auto second = first.user.box ("listitem", "Utility in slot 2 of tone");
    ASSERT_TRUE (top && second);
    const Point grab { second->getX() + 4.0, second->getCentreY() };
    ASSERT_TRUE (first.user.drag ("listitem", "Utility in slot 2 of tone", grab, { grab.x, top->getY() + 2.0 }));
    // The two gains have changed places while the slots still read 0 and 1, which shows that the
    // rows were reordered and not just redrawn.
    ASSERT_TRUE (insertsSettleAs (first, "tone:Utility@0 gain=0, tone:Utility@1 gain=-6"));

    const auto masterAdd = first.user.box ("button", "Add insert to Master");
    ASSERT_TRUE (masterAdd.has_value()) << first.user.names ("button");
    // Measured again because the row in slot 1 is now the other insert, the one at 0 dB. The box
    // taken before the first drag described a different row.
    const auto moved = first.user.box ("listitem", "Utility in slot 1 of tone");
    ASSERT_TRUE (moved.has_value());
    const Point from { moved->getX() + 4.0, moved->getCentreY() };
    ASSERT_TRUE (first.user.drag ("listitem", "Utility in slot 1 of tone", from, masterAdd->getCentre()));
    // The insert left on the tone keeps slot index 1: taking away the one above it does not
    // renumber it. Its gain of -6 confirms that the 0 dB insert is the one that went to the
    // master.
    ASSERT_TRUE (insertsSettleAs (first, "tone:Utility@1 gain=-6, Master:Utility@0 gain=0"));
    EXPECT_TRUE (first.user.waitFor ("listitem", "Utility in slot 1 of Master")) << first.user.names ("listitem");

    // The tone at -6 dB through the centred pan; the master's Utility changes nothing.
    const auto [left, right] = monoPanGains (0.0);
    const auto g = gainOfDecibels (-6.0);
    EXPECT_LT (first.renderAgainst (3.0, { { tone, 0.0, 0.0, 2.0, g * left, g * right } }), 1.0e-4);

    // Saved, quit, opened from the recent list: the same inserts, the same sound.
    const auto file = sessionsFolder().getChildFile ("inserts/inserts.qms");
    ASSERT_TRUE (first.menu ("File", "Save As*"));
    ASSERT_TRUE (first.user.waitFor ("textbox", "Session name") && first.user.type ("textbox", "Session name", "inserts"));
    ASSERT_TRUE (first.user.click ("button", "Save"));
    // Both conditions are needed: the file shows that the save reached the disk, and the vanished
    // name field shows that the dialog has closed and no longer stands in the way of the next
    // steps.
    ASSERT_TRUE (first.user.waitUntil ([&] { return file.existsAsFile() && ! first.user.exists ("textbox", "Session name"); }, 20000));
    // The whole list is kept as text, ids included, so reopening must bring back the same ids,
    // tracks, slots and parameters, not merely similar inserts. It is taken, like the render,
    // before quitting, while the first program can still answer.
    const auto before = compactText (first.app.callForValue ("inserts.getAll"));
    const auto firstRender = first.folder.getChildFile ("before.wav");
    ASSERT_EQ (first.app.renderEdit (firstRender, 3.0), "");
    EXPECT_EQ (first.app.quit(), 0) << first.app.output();

    // This run starts no new session: it waits for the start page and opens the saved one from
    // there. The first program has already quit at this point, so what comes back can only have
    // come from what was stored.
    Workflow reopened;
    ASSERT_TRUE (reopened.app.waitForFrontendReady()) << reopened.app.output();
    ASSERT_TRUE (reopened.user.waitFor ("button", "Open inserts")) << reopened.user.names ("button");
    ASSERT_TRUE (reopened.user.click ("button", "Open inserts"));
    ASSERT_TRUE (reopened.user.waitFor ("application", "Timeline", 30000)) << reopened.user.allText ("alert", "*");
    // The timeline can be on the page before the inserts are back, so the list gets a wait of its
    // own. The render must come after it, or it could run with inserts still absent.
    ASSERT_TRUE (reopened.user.waitUntil ([&] { return compactText (reopened.app.callForValue ("inserts.getAll")) == before; }, 30000))
        << compactText (reopened.app.callForValue ("inserts.getAll")) << "\n" << before;
    EXPECT_FALSE (reopened.user.exists ("alertdialog", "*")) << reopened.user.allText ("alertdialog", "*");

    const auto secondRender = reopened.folder.getChildFile ("after.wav");
    ASSERT_EQ (reopened.app.renderEdit (secondRender, 3.0), "");
    // The two files are compared byte for byte, with no tolerance. This holds only while a render
    // is repeatable and writes nothing into its file that varies from run to run.
    EXPECT_TRUE (secondRender.hasIdenticalContentTo (firstRender)) << "the render after opening differs";
}

TEST (InsertWorkflow, ACompressorAndAnEqSetInTheirEditorsSoundAsNumpySays)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();

    Workflow w;
    ASSERT_TRUE (w.startNewSession()) << w.app.output();
    const auto vox = w.sine ("vox.wav", 1.5, 220.0, 0.7);
    ASSERT_TRUE (w.importByDialog ({ vox }, "vox@0-1500"));
    // Rendered before an insert exists, so that it holds just what the fader and pan do to the
    // source. Both numpy checks below take their channel gains from it.
    const auto dry = w.folder.getChildFile ("dry.wav");
    ASSERT_EQ (w.app.renderEdit (dry, 2.0), "");

    ASSERT_TRUE (w.menu ("View", "Mixer", "menuitemcheckbox"));
    ASSERT_TRUE (w.user.waitFor ("list", "Inserts of vox")) << w.user.names ("list");
    ASSERT_TRUE (addFromBrowser (w, "vox", "compressor"));
    ASSERT_TRUE (w.user.waitFor ("button", "Compressor on vox")) << w.user.names ("button");
    ASSERT_TRUE (w.user.click ("button", "Compressor on vox"));
    ASSERT_TRUE (w.user.waitFor ("region", "Compressor on vox")) << w.user.names ("region");

    // Every control of the editor is reached by Tab and has a name.
    const auto unnamed = w.app.evaluate ("Array.from(document.querySelector('[role=region][aria-label=\"Compressor on vox\"]')"
                                         ".querySelectorAll('button, input, select, [role=slider]')).filter(function (e) {"
                                         " return e.tabIndex < 0 || ! (e.getAttribute('aria-label') || '').trim(); }).length");
    ASSERT_TRUE (unnamed.has_value());
    EXPECT_EQ (static_cast<int> (*unnamed), 0);

    // The transfer curve and the live meters are there (they move in the JACK test below).
    EXPECT_TRUE (w.user.exists ("img", "Transfer curve of Compressor on vox*")) << w.user.names ("img");
    EXPECT_TRUE (w.user.exists ("meter", "Gain reduction of Compressor on vox")) << w.user.names ("meter");

    // The threshold typed without its unit; the ratio stepped up five times from the keyboard.
    const auto parameter = [&w] (const char* id)
    {
        const auto all = w.app.callForValue ("inserts.getAll");
        return all.size() == 1 ? static_cast<double> (all[0]["parameters"][id]) : std::nan ("");
    };
    ASSERT_TRUE (w.user.type ("textbox", "Threshold of Compressor on vox", "-30")) << w.user.names ("textbox");
    // -30 is compared exactly because it is a whole number that a float holds without error. The
    // ratio is reached in steps that may gather rounding, so it gets a small tolerance.
    ASSERT_TRUE (w.user.waitUntil ([&] { return parameter ("threshold") == -30.0; }, 15000)) << parameter ("threshold");
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE (w.user.key ("ArrowUp", {}, "slider", "Ratio of Compressor on vox")) << w.user.names ("slider");
    ASSERT_TRUE (w.user.waitUntil ([&] { return std::abs (parameter ("ratio") - 4.5) < 1.0e-5; }, 15000)) << parameter ("ratio");
    // The page's own wording is checked once the native values have settled: the ratio reads as
    // "4.5:1", and the threshold typed as a bare "-30" is shown again with a decimal and its unit.
    EXPECT_EQ (w.user.attribute ("slider", "Ratio of Compressor on vox", "aria-valuetext"), "4.5:1");
    EXPECT_EQ (w.user.text ("textbox", "Threshold of Compressor on vox"), "-30.0 dB");

    // The editor's edits are undo steps: undone, the ratio falls back; redone, it is 4.5 again.
    ASSERT_TRUE (w.menu ("Edit", "Undo*")) << w.user.names ("menuitem");
    ASSERT_TRUE (w.user.waitUntil ([&] { return parameter ("ratio") < 4.5 - 1.0e-5; })) << parameter ("ratio");
    ASSERT_TRUE (w.menu ("Edit", "Redo*")) << w.user.names ("menuitem");
    ASSERT_TRUE (w.user.waitUntil ([&] { return std::abs (parameter ("ratio") - 4.5) < 1.0e-5; })) << parameter ("ratio");

    // The render is numpy's compressor on the source, scaled to each side as the dry render is
    // (the insert comes before the fader and pan).
    const auto wet = w.folder.getChildFile ("wet.wav");
    ASSERT_EQ (w.app.renderEdit (wet, 2.0), "");
    // The gain of each side is the projection of the dry render on the source, dry·src / src·src:
    // a side at half level gives 0.5. The model's output times that gain must match the render.
    // The samples after the source ends must be silent, and that part must not be empty, so the
    // render (2.0 s) has to stay longer than the source (1.5 s).
    const auto result = quillmoor::testing::runPython ({ "-c", renderCheckPrelude + R"(
import dynamics
n = len(src)
compressed = dynamics.compressor(src[:, :1].T.copy(), {"threshold": -30.0, "ratio": 4.5}, rate)[0]
worst = 0.0
for k in range(got.shape[1]):
    side = dry[:n, k] @ src[:, 0] / (src[:, 0] @ src[:, 0])
    worst = max(worst, np.abs(got[:n, k] - side * compressed).max(), np.abs(got[n:, k]).max())
print(worst)
)", vox.getFullPathName(), dry.getFullPathName(), wet.getFullPathName(),
                                                                   quillmoor::testing::sourceFolder().getChildFile ("plugins/tests/reference").getFullPathName() });
    // This check has to come before the number is read: empty output converts to 0, which would
    // pass the limit below.
    ASSERT_TRUE (result.succeeded()) << result.errors;
    EXPECT_LT (result.output.trim().getDoubleValue(), 1.0e-4) << "the render is not the compressed source";

    // The compressor bypassed from its editor; an EQ after it, its band 3 handle dragged up 6 dB.
    ASSERT_TRUE (w.user.click ("switch", "Bypass Compressor on vox"));
    // The compressor is still the only insert, so index 0 is certain to be it. Waiting for the
    // bypass before adding the EQ matters because the numpy check below models the EQ alone.
    ASSERT_TRUE (w.user.waitUntil ([&] { return static_cast<bool> (w.app.callForValue ("inserts.getAll")[0]["bypassed"]); }, 15000));
    ASSERT_TRUE (addFromBrowser (w, "vox", "eq"));
    ASSERT_TRUE (w.user.waitFor ("button", "EQ on vox")) << w.user.names ("button");
    ASSERT_TRUE (w.user.click ("button", "EQ on vox"));
    ASSERT_TRUE (w.user.waitFor ("slider", "band3 handle of EQ on vox")) << w.user.names ("slider");
    const auto handle = w.user.box ("slider", "band3 handle of EQ on vox");
    ASSERT_TRUE (handle.has_value());
    // The curve spans +/-24 dB over its height less 8 pixels (62 pixels a side), and the page's
    // pointer events carry whole pixels: 16 pixels up are 6.19 dB.
    const Point grab { std::round (handle->getCentreX()), std::round (handle->getCentreY()) };
    // Screen y grows downwards, so subtracting 16 from it moves the handle up and raises the gain.
    ASSERT_TRUE (w.user.drag ("slider", "band3 handle of EQ on vox", grab, grab - Point { 0.0, 16.0 }));
    // Looks the EQ up by its type, since the bypassed compressor is now in the list as well. It
    // gives NaN until an EQ exists, so the waits simply continue.
    const auto eqParameter = [&w] (const char* id)
    {
        const auto all = w.app.callForValue ("inserts.getAll");
        for (int i = 0; i < all.size(); ++i)
            if (all[i]["pluginType"].toString() == "EQ")
                return static_cast<double> (all[i]["parameters"][id]);
        return std::nan ("");
    };
    // 16 × 24 / 62 is 6.19 dB. One pixel is worth about 0.39 dB, so a tolerance of 0.1 absorbs
    // rounding but still catches a drag that lands one pixel off.
    ASSERT_TRUE (w.user.waitUntil ([&] { return std::abs (eqParameter ("band3Gain") - 16.0 * 24.0 / 62.0) <= 0.1; })) << eqParameter ("band3Gain");
    EXPECT_EQ (eqParameter ("band3Freq"), 1000.0) << "an upward drag moved the frequency";

    const auto equalised = w.folder.getChildFile ("eq.wav");
    ASSERT_EQ (w.app.renderEdit (equalised, 2.0), "");
    // The gain given to the model is the one read back from the insert, to nine decimals, not the
    // nominal 6.19, so the drag's tolerance does not leak into this check. The source is padded
    // with zeros to the render's length because the filter rings on after the source ends, and
    // that tail is compared too.
    const auto eqResult = quillmoor::testing::runPython ({ "-c", renderCheckPrelude + R"(
from scipy.signal import lfilter
import eq
b, a = eq.cookbook("bell", 1000.0, float(sys.argv[5]), 1.0, rate)
n = len(src)
expected = lfilter(b, a, np.concatenate([src[:, 0], np.zeros(len(got) - n)]))
worst = 0.0
for k in range(got.shape[1]):
    side = dry[:n, k] @ src[:, 0] / (src[:, 0] @ src[:, 0])
    worst = max(worst, np.abs(got[:, k] - side * expected).max())
print(worst)
)", vox.getFullPathName(), dry.getFullPathName(), equalised.getFullPathName(),
                                                                     quillmoor::testing::sourceFolder().getChildFile ("plugins/tests/reference").getFullPathName(),
                                                                     juce::String (eqParameter ("band3Gain"), 9) });
    ASSERT_TRUE (eqResult.succeeded()) << eqResult.errors;
    EXPECT_LT (eqResult.output.trim().getDoubleValue(), 1.0e-4) << "the render is not numpy's EQ of the source";
}

TEST (InsertWorkflow, ADelaySyncedInItsEditorEchoesOnTheBeatAndAReverbDecaysInItsTime)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();

    Workflow w;
    ASSERT_TRUE (w.startNewSession()) << w.app.output();

    // One click of 0.5 at the first sample, then silence.
    const auto click = w.folder.getChildFile ("click.wav");
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (click), 48000.0, 1, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        juce::AudioBuffer<float> samples (1, 72000);
        samples.clear();
        samples.setSample (0, 0, 0.5f);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples()));
    }
    ASSERT_TRUE (w.importByDialog ({ click }, "click@0-1500"));

    ASSERT_TRUE (w.menu ("View", "Mixer", "menuitemcheckbox"));
    ASSERT_TRUE (w.user.waitFor ("list", "Inserts of click")) << w.user.names ("list");
    ASSERT_TRUE (addFromBrowser (w, "click", "delay"));
    ASSERT_TRUE (w.user.waitFor ("button", "Delay on click")) << w.user.names ("button");
    ASSERT_TRUE (w.user.click ("button", "Delay on click"));
    ASSERT_TRUE (w.user.waitFor ("region", "Delay on click")) << w.user.names ("region");
    // Before any change the sides differ, 250 ms against 375. The left figure will be the same
    // after syncing, so the right one going from 375 to 250 is what shows that the edits took
    // effect.
    EXPECT_TRUE (w.user.exists ("img", "Repeats of Delay on click: left repeats every 250 ms, right every 375 ms")) << w.user.names ("img");

    // Synced, linked, an eighth note: at the new session's 120 bpm, 250 ms on both sides.
    const auto parameterOf = [&w] (const char* type, const char* id)
    {
        const auto all = w.app.callForValue ("inserts.getAll");
        for (int i = 0; i < all.size(); ++i)
            if (all[i]["pluginType"].toString() == type)
                return static_cast<double> (all[i]["parameters"][id]);
        return std::nan ("");
    };
    ASSERT_TRUE (w.user.click ("switch", "Tempo Sync of Delay on click")) << w.user.names ("switch");
    ASSERT_TRUE (w.user.click ("switch", "Link L/R of Delay on click"));
    // Only the left note is chosen: with the sides linked, the right must follow, as the label
    // checked below requires. An eighth note at 120 bpm is half of 60 / 120 s, or 250 ms.
    ASSERT_TRUE (w.user.choose ("combobox", "Note L of Delay on click", "1/8")) << w.user.names ("combobox");
    ASSERT_TRUE (w.user.waitUntil ([&] { return parameterOf ("DELAY", "noteValueLeft") == 1.0 && parameterOf ("DELAY", "sync") == 1.0
                                                && parameterOf ("DELAY", "tempoSync") == 1.0; }, 15000))
        << parameterOf ("DELAY", "noteValueLeft");
    EXPECT_TRUE (w.user.waitFor ("img", "Repeats of Delay on click: left repeats every 250 ms, right every 250 ms")) << w.user.names ("img");

    // numpy finds the first echo, and its level against the click's, on each side.
    const auto echoed = w.folder.getChildFile ("echo.wav");
    ASSERT_EQ (w.app.renderEdit (echoed, 1.0), "");
    // The search starts at sample 1000 to step over the click at sample 0. At 48000 Hz the echo is
    // due at 12000, a quarter of the rate. Dividing it by the click cancels the fader, the pan and
    // the file's sample scale, so the expected level is simply 0.3 / 0.7, about 0.429.
    const auto echo = quillmoor::testing::runPython ({ "-c", R"(
import sys, numpy as np, scipy.io.wavfile as w
rate, data = w.read(sys.argv[1])
data = data.astype(np.float64).reshape(len(data), -1)
for k in range(data.shape[1]):
    x = data[:, k]
    at = 1000 + int(np.argmax(np.abs(x[1000:])))
    print(rate, at, x[at] / x[0])
)", echoed.getFullPathName() });
    ASSERT_TRUE (echo.succeeded()) << echo.errors;
    // One line is printed per channel, holding the rate, the echo's position and its level.
    // Requiring exactly two lines makes sure that both sides were measured.
    const auto sides = juce::StringArray::fromLines (echo.output.trim());
    ASSERT_EQ (sides.size(), 2) << echo.output;
    for (const auto& side : sides)
    {
        const auto fields = juce::StringArray::fromTokens (side, " ", "");
        ASSERT_EQ (fields.size(), 3) << side;
        EXPECT_EQ (fields[1].getIntValue(), fields[0].getIntValue() / 4) << "an eighth note at 120 bpm is a quarter second: " << side;
        EXPECT_NEAR (fields[2].getDoubleValue(), 0.3 / 0.7, 1.0e-3) << "the echo at the 30 % mix against the 70 % dry click: " << side;
    }

    // The delay bypassed; a reverb after it, set to a 1.5 s decay, undamped and all wet: the
    // decay measured from the render's Schroeder integral is 1.5 s within 3 %.
    ASSERT_TRUE (w.user.click ("switch", "Bypass Delay on click"));
    ASSERT_TRUE (addFromBrowser (w, "click", "reverb"));
    ASSERT_TRUE (w.user.waitFor ("button", "Reverb on click")) << w.user.names ("button");
    ASSERT_TRUE (w.user.click ("button", "Reverb on click"));
    ASSERT_TRUE (w.user.waitFor ("region", "Reverb on click")) << w.user.names ("region");
    ASSERT_TRUE (w.user.type ("textbox", "Decay of Reverb on click", "1.5 s")) << w.user.names ("textbox");
    ASSERT_TRUE (w.user.type ("textbox", "Damping of Reverb on click", "0"));
    // At 100 % the direct click is left out of the output, so the decay is measured on the reverb
    // alone.
    ASSERT_TRUE (w.user.type ("textbox", "Mix of Reverb on click", "100"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return std::abs (parameterOf ("REVERB", "decay") - 1.5) < 1.0e-5 && parameterOf ("REVERB", "damping") == 0.0
                                                && parameterOf ("REVERB", "mix") == 100.0; }, 15000))
        << parameterOf ("REVERB", "decay");
    EXPECT_TRUE (w.user.exists ("img", "Decay of Reverb on click: 20 ms pre-delay, falls 60 dB in 1.5 s, tail unfiltered")) << w.user.names ("img");

    const auto reverberant = w.folder.getChildFile ("reverb.wav");
    // The render runs a second past the end of the 1.5 s clip, leaving room for the tail to fall.
    ASSERT_EQ (w.app.renderEdit (reverberant, 2.5), "");
    // The shortest and longest decay over the channels are printed, so holding both within 0.045
    // of 1.5 (3 %) bounds each side. The samples keep the file's own scale, because a decay time
    // does not depend on level.
    const auto decay = quillmoor::testing::runPython ({ "-c", R"(
import sys, numpy as np, scipy.io.wavfile as w
sys.path.insert(0, sys.argv[2])
import delay_reverb
rate, data = w.read(sys.argv[1])
data = data.astype(np.float64).reshape(len(data), -1)
print(min(delay_reverb.t30(data[:, k], rate) for k in range(data.shape[1])), max(delay_reverb.t30(data[:, k], rate) for k in range(data.shape[1])))
)", reverberant.getFullPathName(), quillmoor::testing::sourceFolder().getChildFile ("plugins/tests/reference").getFullPathName() });
    ASSERT_TRUE (decay.succeeded()) << decay.errors;
    const auto range = juce::StringArray::fromTokens (decay.output.trim(), " ", "");
    ASSERT_EQ (range.size(), 2) << decay.output;
    EXPECT_NEAR (range[0].getDoubleValue(), 1.5, 0.045) << decay.output;
    EXPECT_NEAR (range[1].getDoubleValue(), 1.5, 0.045) << decay.output;
}

TEST (InsertWorkflow, AGuitarAmpSetInItsEditorIsHeardInTimeWithTheTrackBesideIt)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();

    Workflow w;
    ASSERT_TRUE (w.startNewSession()) << w.app.output();
    // The same riff on two tracks.
    const auto riff = w.sine ("riff.wav", 1.5, 220.0, 0.5);
    const auto mirror = w.folder.getChildFile ("mirror.wav");
    // A byte copy, so the two tracks carry exactly the same samples. The cancellation below rests
    // on this.
    ASSERT_TRUE (riff.copyFileTo (mirror));
    ASSERT_TRUE (w.importByDialog ({ riff, mirror }, "mirror@0-1500 riff@0-1500"));

    ASSERT_TRUE (w.menu ("View", "Mixer", "menuitemcheckbox"));
    ASSERT_TRUE (w.user.waitFor ("list", "Inserts of riff")) << w.user.names ("list");
    ASSERT_TRUE (addFromBrowser (w, "riff", "guitar"));
    ASSERT_TRUE (w.user.waitFor ("button", "Guitar Amp on riff")) << w.user.names ("button");
    ASSERT_TRUE (w.user.click ("button", "Guitar Amp on riff"));
    ASSERT_TRUE (w.user.waitFor ("region", "Guitar Amp on riff")) << w.user.names ("region");

    const auto unnamed = w.app.evaluate ("Array.from(document.querySelector('[role=region][aria-label=\"Guitar Amp on riff\"]')"
                                         ".querySelectorAll('button, input, select, [role=slider]')).filter(function (e) {"
                                         " return e.tabIndex < 0 || ! (e.getAttribute('aria-label') || '').trim(); }).length");
    ASSERT_TRUE (unnamed.has_value());
    EXPECT_EQ (static_cast<int> (*unnamed), 0) << "every control is reached by Tab and named";

    const auto parameterOf = [&w] (const char* type, const char* id)
    {
        const auto all = w.app.callForValue ("inserts.getAll");
        for (int i = 0; i < all.size(); ++i)
            if (all[i]["pluginType"].toString() == type)
                return static_cast<double> (all[i]["parameters"][id]);
        return std::nan ("");
    };

    // The model and cabinet chosen by name, the amp mixed out entirely.
    ASSERT_TRUE (w.user.choose ("combobox", "Amp Model of Guitar Amp on riff", "High Gain")) << w.user.names ("combobox");
    ASSERT_TRUE (w.user.choose ("combobox", "Cabinet of Guitar Amp on riff", "Direct"));
    ASSERT_TRUE (w.user.type ("textbox", "Mix of Guitar Amp on riff", "0")) << w.user.names ("textbox");
    // The choices are stored as numbers, with High Gain as 2 and Direct as 3. The mix must have
    // reached 0 before the null render: any amp sound left in would not cancel against the other
    // track.
    ASSERT_TRUE (w.user.waitUntil ([&] { return parameterOf ("GUITAR_AMP", "ampModel") == 2.0 && parameterOf ("GUITAR_AMP", "cabType") == 3.0
                                                && parameterOf ("GUITAR_AMP", "mix") == 0.0; }, 15000))
        << parameterOf ("GUITAR_AMP", "ampModel") << " " << parameterOf ("GUITAR_AMP", "cabType") << " " << parameterOf ("GUITAR_AMP", "mix");

    // The other track inverted by a Utility: what the amp delays is delayed on it too, so the
    // two cancel.
    ASSERT_TRUE (addFromBrowser (w, "mirror", "util"));
    ASSERT_TRUE (w.user.waitFor ("button", "Utility on mirror")) << w.user.names ("button");
    ASSERT_TRUE (w.user.click ("button", "Utility on mirror"));
    ASSERT_TRUE (w.user.waitFor ("region", "Utility on mirror")) << w.user.names ("region");
    // Both sides are inverted because the null is measured over both channels of the render. With
    // one side left upright, the riff would double there instead of vanishing.
    ASSERT_TRUE (w.user.click ("switch", "Phase Invert L of Utility on mirror")) << w.user.names ("switch");
    ASSERT_TRUE (w.user.click ("switch", "Phase Invert R of Utility on mirror"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return parameterOf ("UTILITY", "phaseInvertL") == 1.0 && parameterOf ("UTILITY", "phaseInvertR") == 1.0; }, 15000));

    // The spectrum is taken from the first channel between 0.25 and 1.25 s, clear of the start and
    // end. That one second puts bins 1 Hz apart, so 220 and 660 Hz fall on bins of the same
    // number, and two neighbours each way are searched as well. The tiny constants keep a silent
    // render from dividing by zero or taking the log of zero; it reads about -600 dB.
    const auto measure = [&w] (const juce::File& rendered)
    {
        // The largest sample, and the third harmonic of 220 Hz against the fundamental (dB).
        const auto result = quillmoor::testing::runPython ({ "-c", R"(
import sys, numpy as np, scipy.io.wavfile as w
rate, data = w.read(sys.argv[1])
scale = {np.dtype(np.int32): 2.0 ** 31, np.dtype(np.int16): 2.0 ** 15}.get(data.dtype, 1.0)
data = data.astype(np.float64).reshape(len(data), -1) / scale
x = data[int(0.25 * rate):int(1.25 * rate), 0]
spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x))))
level = lambda hz: spectrum[int(round(hz * len(x) / rate)) - 2:int(round(hz * len(x) / rate)) + 3].max()
print(np.abs(data).max(), 20 * np.log10(level(660) / max(level(220), 1e-30) + 1e-30))
)", rendered.getFullPathName() });
        EXPECT_TRUE (result.succeeded()) << result.errors;
        const auto fields = juce::StringArray::fromTokens (result.output.trim(), " ", "");
        return std::make_pair (fields[0].getDoubleValue(), fields[1].getDoubleValue());
    };

    const auto nulled = w.folder.getChildFile ("null.wav");
    ASSERT_EQ (w.app.renderEdit (nulled, 2.0), "");
    // With equal delays, the riff and its inverse sum to nothing. The limit is strict enough to
    // show an error of a single sample: at 48 kHz, a 220 Hz sine of amplitude 0.5 shifted by one
    // sample leaves a difference of about 0.014 before the track gains.
    EXPECT_LT (measure (nulled).first, 1.0e-6) << "the amp's latency is not compensated";

    // Mixed in fully, the high-gain amp is what remains: loud odd harmonics on the riff.
    ASSERT_TRUE (w.user.click ("button", "Guitar Amp on riff"));
    ASSERT_TRUE (w.user.waitFor ("region", "Guitar Amp on riff")) << w.user.names ("region");
    ASSERT_TRUE (w.user.type ("textbox", "Mix of Guitar Amp on riff", "100"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return parameterOf ("GUITAR_AMP", "mix") == 100.0; }, 15000));
    const auto driven = w.folder.getChildFile ("driven.wav");
    ASSERT_EQ (w.app.renderEdit (driven, 2.0), "");
    // The inverted track is still playing, so the clean riff is subtracted from the amp's output.
    // The peak shows that something remains, and -30 dB asks for a third harmonic of at least
    // about 3 % of the fundamental, which an undistorted sine would not have.
    const auto [peak, thirdHarmonicDb] = measure (driven);
    EXPECT_GT (peak, 0.01);
    EXPECT_GT (thirdHarmonicDb, -30.0) << "a high-gain amp with the riff taken out leaves a distorted riff";
}

TEST (InsertWorkflow, AnInstalledPlugInAddedFromTheBrowserIsHeardAndReopensWithItsSettings)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();

    // QM Test Effect installed where a user's VST3 plug-ins go.
    const auto installed = quillmoor::testing::testHome().getChildFile (".vst3/QM Test Effect.vst3");
    // The plug-in is a bundle, that is, a folder, hence the directory test and copy. One that is
    // already in place is used as it stands.
    ASSERT_TRUE (installed.isDirectory() || quillmoor::testing::testPluginBundle ("QM Test Effect").copyDirectoryTo (installed));

    // Both runs share the data folder, where the scanned plug-in list is kept.
    const std::vector<std::pair<juce::String, juce::String>> sharedData { { "XDG_DATA_HOME", quillmoor::testing::makeTempFolder ("data").getFullPathName() } };

    Workflow first ({}, sharedData);
    ASSERT_TRUE (first.startNewSession()) << first.app.output();
    const auto tone = first.sine ("tone.wav", 2.0, 440.0);
    ASSERT_TRUE (first.importByDialog ({ tone }, "tone@0-2000"));
    // A scan lists it; the browser then offers it, and Enter on the match adds it.
    ASSERT_TRUE (addScannedPlugIn (first, "tone", "QM Test Effect", "qm test"));

    // Its generic panel: the gain typed as the plug-in writes it.
    ASSERT_TRUE (first.user.click ("button", "QM Test Effect on tone"));
    ASSERT_TRUE (first.user.waitFor ("textbox", "Gain of QM Test Effect on tone")) << first.user.names ("textbox");
    ASSERT_TRUE (first.user.type ("textbox", "Gain of QM Test Effect on tone", "-6 dB"));
    // A hosted plug-in's parameter is keyed by a number, here "0", and held on the plug-in's own
    // scale, not in decibels: typing -6 dB must give 0.75. The built-in Utility, by contrast,
    // stores -6 under "gain".
    const auto gainSetting = [&] { return first.app.callForValue ("inserts.getAll")[0]["parameters"]["0"].toString(); };
    ASSERT_TRUE (first.user.waitUntil ([&] { return gainSetting() == "0.75"; })) << gainSetting();

    const auto [left, right] = monoPanGains (0.0);
    const auto g = gainOfDecibels (-6.0);
    EXPECT_LT (first.renderAgainst (3.0, { { tone, 0.0, 0.0, 2.0, g * left, g * right } }), 1.0e-4);

    // Saved (its state beside the session), quit and opened again: the same insert and sound.
    const auto file = sessionsFolder().getChildFile ("plugged/plugged.qms");
    ASSERT_TRUE (first.menu ("File", "Save As*"));
    ASSERT_TRUE (first.user.waitFor ("textbox", "Session name") && first.user.type ("textbox", "Session name", "plugged"));
    ASSERT_TRUE (first.user.click ("button", "Save"));
    ASSERT_TRUE (first.user.waitUntil ([&] { return file.existsAsFile() && ! first.user.exists ("textbox", "Session name"); }, 20000));
    // The hosted plug-in's settings are kept in a folder next to the session file, so a session
    // moved without that folder would leave them behind.
    EXPECT_TRUE (file.getSiblingFile ("plugin-state").isDirectory()) << "no state beside the session";
    const auto before = compactText (first.app.callForValue ("inserts.getAll"));
    const auto firstRender = first.folder.getChildFile ("before.wav");
    ASSERT_EQ (first.app.renderEdit (firstRender, 3.0), "");
    EXPECT_EQ (first.app.quit(), 0) << first.app.output();

    Workflow reopened ({}, sharedData);
    ASSERT_TRUE (reopened.app.waitForFrontendReady()) << reopened.app.output();
    ASSERT_TRUE (reopened.user.waitFor ("button", "Open plugged")) << reopened.user.names ("button");
    ASSERT_TRUE (reopened.user.click ("button", "Open plugged"));
    ASSERT_TRUE (reopened.user.waitFor ("application", "Timeline", 30000)) << reopened.user.allText ("alert", "*");
    ASSERT_TRUE (reopened.user.waitUntil ([&] { return compactText (reopened.app.callForValue ("inserts.getAll")) == before; }, 60000))
        << compactText (reopened.app.callForValue ("inserts.getAll")) << "\n" << before;

    const auto secondRender = reopened.folder.getChildFile ("after.wav");
    ASSERT_EQ (reopened.app.renderEdit (secondRender, 3.0), "");
    // The matching list shows that the values came back; the identical render shows that the
    // reloaded plug-in really processes with them.
    EXPECT_TRUE (secondRender.hasIdenticalContentTo (firstRender)) << "the render after opening differs";
}

TEST (InsertWorkflow, TheSidePanelsMetersScopeAndSpectrumMoveWhileATonePlaysOnJack)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    // Declared before the Workflow so that it is destroyed after it: the program is gone before
    // the server it plays through goes down.
    audioengine::testing::PrivateJackServer server;
    if (server.pid <= 0 || ! server.isUp())
        GTEST_SKIP() << "a private JACK server could not start (the machine's JACK registry may be full)";

    // The environment variable points the program at this private server by name, keeping the test
    // away from a JACK server the machine may already be running.
    Workflow w ({ "--driver", "JACK" }, { { "JACK_DEFAULT_SERVER", server.name } });
    ASSERT_TRUE (w.startNewSession()) << w.app.output();
    ASSERT_TRUE (w.openSystemAudio()) << w.app.output();
    // The tone lasts 30 seconds because the checks below read live meters. It has to keep sounding
    // while three panels are opened in turn.
    ASSERT_TRUE (w.importByDialog ({ w.sine ("Lead.wav", 30.0, 440.0, 0.7) }, "Lead@0-30000"));
    ASSERT_TRUE (w.menu ("View", "Mixer", "menuitemcheckbox"));
    ASSERT_TRUE (w.user.waitFor ("list", "Inserts of Lead")) << w.user.names ("list");

    // A compressor well below the tone, then an imager and an EQ after it.
    ASSERT_TRUE (addFromBrowser (w, "Lead", "compressor"));
    // Waiting for each insert's button before adding the next one fixes the order of the chain:
    // compressor, imager, EQ.
    ASSERT_TRUE (w.user.waitFor ("button", "Compressor on Lead")) << w.user.names ("button");
    ASSERT_TRUE (addFromBrowser (w, "Lead", "stereo imager"));
    ASSERT_TRUE (w.user.waitFor ("button", "Stereo Imager on Lead")) << w.user.names ("button");
    ASSERT_TRUE (addFromBrowser (w, "Lead", "eq"));
    ASSERT_TRUE (w.user.waitFor ("button", "EQ on Lead")) << w.user.names ("button");
    ASSERT_TRUE (w.user.click ("button", "Compressor on Lead"));
    ASSERT_TRUE (w.user.waitFor ("region", "Compressor on Lead")) << w.user.names ("region");
    // A peak of 0.7 is about -3.1 dB, some 37 dB above this threshold. Even a ratio of 2 would
    // take off about 18 dB, so the 10 dB asked for below leaves ample room.
    ASSERT_TRUE (w.user.type ("textbox", "Threshold of Compressor on Lead", "-40")) << w.user.names ("textbox");

    // Used only in failure messages: it gives the last reading that was pushed, or "none" if none
    // arrived, which tells a silent feed from wrong values.
    const auto lastTelemetry = [&w] { const auto all = w.app.pushesOf ("insertTelemetry"); return all.isEmpty() ? juce::String ("none") : compactText (all.getLast()); };
    ASSERT_TRUE (w.user.click ("button", "Play"));
    // The three readings are tested in one condition, so they must hold in the same pass. Together
    // they show that the signal comes in, is reduced and still goes out.
    EXPECT_TRUE (w.user.waitUntil ([&]
    {
        return meterReading (w, "Gain reduction of Compressor on Lead") > 10.0 && meterReading (w, "Input level of Compressor on Lead") > -12.0
               && meterReading (w, "Output level of Compressor on Lead") > -60.0;
    })) << lastTelemetry() << "\ngain reduction " << w.user.attribute ("meter", "Gain reduction of Compressor on Lead", "aria-valuetext");
    // Compared with "true" using NE, so a meter without the attribute counts as live as well.
    EXPECT_NE (w.user.attribute ("meter", "Gain reduction of Compressor on Lead", "aria-disabled"), "true");

    // The imager's panel: a mono tone correlates fully; the scope is live.
    ASSERT_TRUE (w.user.click ("button", "Stereo Imager on Lead"));
    ASSERT_TRUE (w.user.waitFor ("region", "Stereo Imager on Lead")) << w.user.names ("region");
    EXPECT_TRUE (w.user.waitUntil ([&] { return meterReading (w, "Correlation of Stereo Imager on Lead") > 0.99; }))
        << lastTelemetry() << "\ncorrelation " << w.user.attribute ("meter", "Correlation of Stereo Imager on Lead", "aria-valuetext");
    EXPECT_NE (w.user.attribute ("img", "Stereo scope of Stereo Imager on Lead", "aria-disabled"), "true");

    // The EQ's curve draws the live spectrum under it.
    ASSERT_TRUE (w.user.click ("button", "EQ on Lead"));
    ASSERT_TRUE (w.user.waitFor ("region", "EQ on Lead")) << w.user.names ("region");
    EXPECT_TRUE (w.user.waitUntil ([&] { return w.user.attribute ("application", "EQ curve of EQ on Lead", "data-live") == "true"; })) << lastTelemetry();

    // A closed panel ends its subscription: no more readings for the EQ arrive.
    ASSERT_TRUE (w.user.click ("button", "Close EQ on Lead"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return ! w.user.exists ("region", "EQ on Lead"); }));
    const auto insertIdOf = [&w] (const char* type)
    {
        const auto all = w.app.callForValue ("inserts.getAll");
        for (int i = 0; i < all.size(); ++i)
            if (all[i]["pluginType"].toString() == type)
                return all[i]["id"].toString();
        return juce::String();
    };
    const auto eqId = insertIdOf ("EQ");
    // Counts the readings received so far for one insert. The pushes pile up as they arrive, so a
    // count that no longer grows means that the feed for that insert has stopped.
    const auto countFor = [&w] (const juce::String& insertId)
    {
        int n = 0;
        for (const auto& push : w.app.pushesOf ("insertTelemetry"))
            n += push["insertId"].toString() == insertId ? 1 : 0;
        return n;
    };
    ASSERT_TRUE (w.user.click ("button", "Compressor on Lead"));
    ASSERT_TRUE (w.user.waitFor ("region", "Compressor on Lead"));
    const auto compressorId = insertIdOf ("COMPRESSOR");
    // Once the compressor's readings flow again, the EQ's have stopped.
    const auto compressorBefore = countFor (compressorId);
    // The compressor's feed serves as the clock. If it had 40 readings, the EQ's count is taken at
    // 43, giving readings already on their way time to arrive, and compared again at 50. Without a
    // feed known to be running, an unchanged EQ count could just mean that nothing was being sent.
    ASSERT_TRUE (w.user.waitUntil ([&] { return countFor (compressorId) >= compressorBefore + 3; })) << lastTelemetry();
    const auto eqAfterClose = countFor (eqId);
    ASSERT_TRUE (w.user.waitUntil ([&] { return countFor (compressorId) >= compressorBefore + 10; })) << lastTelemetry();
    EXPECT_EQ (countFor (eqId), eqAfterClose);
    ASSERT_TRUE (w.user.click ("button", "Stop"));
}

TEST (InsertWorkflow, ModulationDistortionAndStereoEditorsAreReachedByTabAndATypedValueIsHeard)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();

    // One effect of each group on a fresh session: every control of its editor named and
    // reached by Tab, one value typed into its field, and the render checked by numpy.
    struct Case
    {
        // The search text is what is typed into the browser, while the effect and control must
        // match the page's names exactly, since they are joined into labels such as "Rate of
        // Tremolo on Tone".
        const char* search;
        const char* effect;
        const char* control;
        const char* typed;
        const char* parameterId;
        // The value expected under parameterId once the typed text has been parsed.
        double native;
        // Chooses a source with a different tone on each side, and with it the tighter error limit
        // at the end.
        bool stereo;
        const char* check; // Python: src and got are (n, channels) arrays at `rate`; prints the error
    };
    // Each check is appended to the prelude, so it can use np, src, dry, got and rate and import
    // the reference models. It must print a single number, where smaller is better. The imager's
    // check adds an error of 1 unless the scale exceeds 0.3: a silent render has equal sides and
    // would otherwise score a perfect 0.
    const Case cases[] = {
        // The envelope of the tremolo's tone fluctuates at the typed rate.
        { "tremolo", "Tremolo", "Rate", "5.5", "rate", 5.5, false, R"(
import modulation
print(abs(modulation.envelope_rate(got[:len(src), 0], rate) - 5.5))
)" },
        // Four bits: the crushed source, scaled as the track's fader and pan scale the dry tone.
        { "bitcrusher", "Bitcrusher", "Bit Depth", "4", "bitDepth", 4.0, false, R"(
import distortion
crushed = distortion.bitcrusher(src[:, :1].T.copy(), {"bitDepth": 4, "sampleRateReduction": 1, "mix": 100}, rate)[0]
n = len(src)
print(max(np.abs(got[:n, k] - (dry[:n, k] @ src[:, 0] / (src[:, 0] @ src[:, 0])) * crushed).max() for k in range(got.shape[1])))
)" },
        // Width 0 folds the two sides onto their mean: left and right equal, the mean scaled.
        { "stereo imager", "Stereo Imager", "Width", "0", "width", 0.0, true, R"(
n = len(src)
mid = (src[:, 0] + src[:, 1]) / 2
scale = (got[:n, 0] @ mid) / (mid @ mid)
print(max(np.abs(got[:n, 0] - got[:n, 1]).max(), np.abs(got[:n, 0] - scale * mid).max(), 0.0 if scale > 0.3 else 1.0))
)" },
    };

    // Each case gets its own Workflow, which ends with the iteration, so no insert carries over. A
    // failed ASSERT leaves the whole test, so the cases after it do not run.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.effect);
        Workflow w;
        ASSERT_TRUE (w.startNewSession()) << w.app.output();
        auto source = w.sine ("Tone.wav", 2.0, 220.0, 0.7);
        if (c.stereo)
        {
            // The mono tone is replaced under the same path by a file with 220 Hz on the left and
            // 330 Hz on the right. The sides have to differ: on identical ones, folding to the
            // mean would change nothing and the check could not tell.
            source = w.folder.getChildFile ("Tone.wav");
            const auto made = quillmoor::testing::runToEnd ({ "sox", "-n", "-r", "48000", "-c", "2", "-b", "24", source.getFullPathName(), "synth", "2",
                                                              "sine", "220", "sine", "330", "vol", "0.7" });
            ASSERT_TRUE (made.succeeded()) << made.errors;
        }
        ASSERT_TRUE (w.importByDialog ({ source }, "Tone@0-2000"));
        const auto dry = w.folder.getChildFile ("dry.wav");
        ASSERT_EQ (w.app.renderEdit (dry, 2.5), "");

        ASSERT_TRUE (w.menu ("View", "Mixer", "menuitemcheckbox"));
        ASSERT_TRUE (w.user.waitFor ("list", "Inserts of Tone")) << w.user.names ("list");
        ASSERT_TRUE (addFromBrowser (w, "Tone", c.search));
        const auto owner = juce::String (c.effect) + " on Tone";
        ASSERT_TRUE (w.user.waitFor ("button", owner)) << w.user.names ("button");
        ASSERT_TRUE (w.user.click ("button", owner));
        ASSERT_TRUE (w.user.waitFor ("region", owner)) << w.user.names ("region");
        EXPECT_EQ (unreachableOrUnnamed (w, owner), "");

        ASSERT_TRUE (w.user.type ("textbox", juce::String (c.control) + " of " + owner, c.typed)) << w.user.names ("textbox");
        // Reads the value only while there is exactly one insert, and gives NaN otherwise, so the
        // wait below cannot be satisfied by an empty list.
        const auto native = [&]
        {
            const auto all = w.app.callForValue ("inserts.getAll");
            return all.size() == 1 ? static_cast<double> (all[0]["parameters"][c.parameterId]) : std::nan ("");
        };
        ASSERT_TRUE (w.user.waitUntil ([&] { return std::abs (native() - c.native) < 1.0e-5; }, 15000)) << native();

        const auto wet = w.folder.getChildFile ("wet.wav");
        ASSERT_EQ (w.app.renderEdit (wet, 2.5), "");
        const auto result = quillmoor::testing::runPython ({ "-c", renderCheckPrelude + c.check, source.getFullPathName(), dry.getFullPathName(), wet.getFullPathName(),
                                                             quillmoor::testing::sourceFolder().getChildFile ("plugins/tests/reference").getFullPathName() });
        ASSERT_TRUE (result.succeeded()) << result.errors;
        // The unit depends on the case: for the tremolo the error is in hertz, for the other two
        // it is a difference between samples.
        EXPECT_LT (result.output.trim().getDoubleValue(), c.stereo ? 1.0e-5 : 1.0e-4) << result.output;
    }
}
