// The region actions through the real page: a region stretched, measured for tempo and
// key, cancelled and exported as a new user would, each result checked against an outside
// reference (Rubber Band's own tool, numpy); the region menu's entries, the undo step of a
// stretch and the notice of a failed job.
#include "app/tests/support/TabReach.h"
#include "app/tests/workflows/PageWorkflow.h"

namespace
{
using quillmoor::testing::compactText;
using quillmoor::testing::editMenuOffers;
using quillmoor::testing::listsSettleAs;
using quillmoor::testing::missedByTab;
using quillmoor::testing::OwnDisplay;
using quillmoor::testing::pressKeys;
using quillmoor::testing::readLists;
using quillmoor::testing::renderInto;
using quillmoor::testing::sameSamples;
using quillmoor::testing::sessionsFolder;
using quillmoor::testing::Point;
using quillmoor::testing::Workflow;

juce::String referenceScript (const char* name)
{
    return quillmoor::testing::sourceFolder().getChildFile (juce::String ("regions/tests/reference/") + name).getFullPathName();
}

/** A stereo file made by sox in `folder`: `seconds` of 440 Hz left and 660 Hz right at
    -6 dBFS, 48 kHz. */
juce::File stereoTones (const juce::File& folder, const juce::String& name, double seconds)
{
    // The two sides carry different tones, so swapped or mixed channels would not go unnoticed in
    // a comparison of samples.
    const auto file = folder.getChildFile (name);
    const auto made = quillmoor::testing::runToEnd ({ "sox", "-n", "-r", "48000", "-c", "2", "-b", "24", file.getFullPathName(), "synth",
                                                      juce::String (seconds), "sine", "440", "sine", "660", "vol", "0.5" });
    EXPECT_TRUE (made.succeeded()) << made.errors;
    return file;
}

// Puts the file in the folder of the running workflow. A test whose source must outlive that run
// passes a folder of its own to the other overload.
juce::File stereoTones (Workflow& w, const juce::String& name, double seconds)
{
    return stereoTones (w.folder, name, seconds);
}

/** The first native region, as "regions.getAll" reads it. */
juce::var firstRegion (Workflow& w)
{
    // An empty list gives a void value, and fields read from it are void too. Callers can
    // therefore poll with it while the list is still changing, and simply see a length of 0 or an
    // empty clip id.
    const auto all = w.regions();
    return all.size() > 0 ? all[0] : juce::var();
}

double lengthSeconds (const juce::var& region)
{
    return (static_cast<double> (region["end"]["millis"]) - static_cast<double> (region["start"]["millis"])) / 1000.0;
}

/** Selects the region of the option `name` with a click on it. */
bool selectRegion (Workflow& w, const juce::String& name)
{
    // The click is a drag that ends where it began, at the centre of the region's box. It counts
    // as done only once the button "Region actions" appears; an empty box, meaning no such region
    // was found, fails at once.
    const auto box = w.regionBox (name);
    const Point body { box.getCentreX(), box.getCentreY() };
    return ! box.isEmpty() && w.user.drag ("application", "Timeline", body, body, 1) && w.user.waitFor ("button", "Region actions");
}

/** Opens "Region actions" and chooses `item`; a page still settling may close the menu
    before the item is reached, so the menu is opened again then. */
bool chooseRegionAction (Workflow& w, const juce::String& item)
{
    // Only opening the menu is repeated, at most three times. Once the item is seen, the result of
    // clicking it is final, so an action is not started twice.
    for (int attempt = 0; attempt < 3; ++attempt)
        if (w.user.waitFor ("button", "Region actions") && w.user.click ("button", "Region actions") && w.user.waitFor ("menuitem", item, 30000))
            return w.user.click ("menuitem", item);
    return false;
}

/** A new session whose one track holds `seconds` of `stereoTones` imported from
    "<name>.wav"; the file, or a file that does not exist when a step failed. */
juce::File newSessionWithTones (Workflow& w, const juce::String& name, double seconds)
{
    if (! w.startNewSession())
        return {};
    const auto tones = stereoTones (w, name + ".wav", seconds);
    // The import is checked against the expected list of regions, written as name@start-end in
    // milliseconds: "tones" of 3 s becomes "tones@0-3000". The default file returned on failure
    // does not exist, which is what callers test for.
    return w.importByDialog ({ tones }, name + "@0-" + juce::String (juce::roundToInt (seconds * 1000.0))) ? tones : juce::File();
}

/** Opens the region menu with a right-click on the region of the option `name` (which
    selects it) and waits for the region job entry `item` in it. */
bool rightClickRegion (Workflow& w, const juce::String& name, const juce::String& item)
{
    // The box is read again on each attempt, since the region may have moved on the page while it
    // was settling.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        const auto box = w.regionBox (name);
        if (! box.isEmpty() && w.user.contextClick ("application", "Timeline", Point { box.getCentreX(), box.getCentreY() })
            && w.user.waitFor ("menuitem", item, 30000))
            return true;
    }
    return false;
}

/** After a job changed the session from `listsBefore` (rendered into `before`): the Edit
    menu offers one step named `label`; Ctrl+Z brings back the lists and the very samples of
    before, Ctrl+Shift+Z those of the job. */
void expectOneUndoStep (Workflow& w, const char* label, const quillmoor::testing::SessionLists& listsBefore, const juce::File& before, double seconds)
{
    const auto processed = w.folder.getChildFile ("processed.wav"), undone = w.folder.getChildFile ("undone.wav"), redone = w.folder.getChildFile ("redone.wav");
    // The menu names the step in curly quotes, which are built from UTF-8, and the star allows for
    // text after them. The verb is "Undo" or "Redo".
    const auto offered = [&] (const char* verb) { return editMenuOffers (w, (juce::String (verb) + juce::String::fromUTF8 (" “") + label + juce::String::fromUTF8 ("”*")).toRawUTF8()); };
    // On failure the Edit menu is opened first and its entries are then listed, so the message
    // shows what was offered instead.
    ASSERT_TRUE (offered ("Undo")) << (w.user.click ("menuitem", "Edit"), w.user.names ("menuitem"));
    const auto listsProcessed = readLists (w.app);
    ASSERT_TRUE (renderInto (w, processed, seconds));
    // The job must have changed the sound. Otherwise the comparisons after undo and redo would
    // pass even if neither did anything.
    ASSERT_FALSE (sameSamples (processed, before));

    juce::String difference;
    ASSERT_TRUE (pressKeys (w, "z"));
    // The keys act on the page some time after they are sent, so the lists are awaited, not read
    // once. What still differs is put into the message.
    EXPECT_TRUE (listsSettleAs (w, listsBefore, difference)) << "undo: " << difference;
    ASSERT_TRUE (renderInto (w, undone, seconds));
    EXPECT_TRUE (sameSamples (undone, before)) << "after undo the session renders other samples than before the job";

    ASSERT_TRUE (offered ("Redo"));
    ASSERT_TRUE (pressKeys (w, "z", true));
    EXPECT_TRUE (listsSettleAs (w, listsProcessed, difference)) << "redo: " << difference;
    ASSERT_TRUE (renderInto (w, redone, seconds));
    EXPECT_TRUE (sameSamples (redone, processed)) << "after redo the session renders other samples than the job's";
}

int filesIn (const juce::File& folder)
{
    // Counts plain files only, not folders; a folder that does not exist counts as 0.
    return folder.getNumberOfChildFiles (juce::File::findFiles, "*");
}
} // namespace

// One session goes through three jobs: a stretch compared with the outside tool, a longer one
// cancelled halfway, and an export. The file count taken between them relies on the first stretch
// having finished.
TEST (RegionJobsEndToEnd, StretchedCancelledAndExportedFromTheRegionActions)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();

    Workflow w;
    const auto tones = newSessionWithTones (w, "tones", 3.0);
    ASSERT_TRUE (tones.existsAsFile()) << w.app.output();

    // Time stretch and pitch… ×1.5: the region is 4.5 s long on its new clip.
    ASSERT_TRUE (selectRegion (w, "tones region at 1:1:000"));
    ASSERT_TRUE (chooseRegionAction (w, "Time stretch and pitch*"));
    ASSERT_TRUE (w.user.waitFor ("spinbutton", "Stretch factor"));
    ASSERT_TRUE (w.user.type ("spinbutton", "Stretch factor", "1.5"));
    ASSERT_TRUE (w.user.click ("button", "OK"));
    // The dialog closes before the work is done, so the result is awaited in the region list: 3 s
    // × 1.5 = 4.5 s.
    ASSERT_TRUE (w.user.waitUntil ([&] { return std::abs (lengthSeconds (firstRegion (w)) - 4.5) < 1.0e-6; }, quillmoor::testing::hangLimitMs)) << compactText (w.regions());
    EXPECT_FALSE (w.user.exists ("dialog", "*"));

    // The render of the session is the tool's own stretch of the file at the region's place.
    const auto cli = w.folder.getChildFile ("cli.wav");
    // The reference is made with the same ratio of 1.5 from the same source file. The engine and
    // channel options count as well, since another setting gives other samples.
    ASSERT_TRUE (quillmoor::testing::runToEnd ({ "rubberband", "-q", "-3", "--centre-focus", "-t1.5", tones.getFullPathName(), cli.getFullPathName() }).succeeded());
    const auto render = w.folder.getChildFile ("render.wav");
    // The reply is an error text, so an empty one means success. Five seconds cover the whole 4.5
    // s region.
    ASSERT_EQ (w.app.renderEdit (render, 5.0), "");
    // The script fits a single gain between render and reference, subtracts, and prints the level
    // of the remainder in dB followed by the gain. Integer references are scaled to ±1 first, and
    // the last 4096 frames are left out of the comparison.
    const auto compared = quillmoor::testing::runPython ({ "-c", R"(
import sys, numpy as np, scipy.io.wavfile as w
_, got = w.read(sys.argv[1]); _, ref = w.read(sys.argv[2])
ref = ref.astype(np.float64) / 2.0**31 if ref.dtype == np.int32 else ref.astype(np.float64)
n = len(ref) - 4096
got = got[:n].astype(np.float64).reshape(n, -1)
# A stereo track at the centre passes each side at the gain the render shows on silence-free
# audio; compare the shapes at their best gain.
gain = np.sum(got * ref[:n]) / np.sum(ref[:n] ** 2)
d = got - gain * ref[:n]
print("%.3f %.6f" % (20 * np.log10(np.sqrt(np.mean(d ** 2)) + 1e-30), gain))
)", render.getFullPathName(), cli.getFullPathName() });
    ASSERT_TRUE (compared.succeeded()) << compared.errors;
    const auto figures = juce::StringArray::fromTokens (compared.output.trim(), " ", "");
    // The first figure is the remainder: -60 dB is an average error of 0.001 of full scale, so a
    // shift in time or a different stretch would exceed it.
    EXPECT_LT (figures[0].getDoubleValue(), -60.0) << compared.output;

    // A stretch of a 60 s region, cancelled from the jobs list: everything stays as it was.
    const auto minute = stereoTones (w, "minute.wav", 60.0);
    // The new region lies at the same time as the stretched one, which is listed with its new
    // length of 4500 ms.
    ASSERT_TRUE (w.importByDialog ({ minute }, "minute@0-60000 tones@0-4500"));
    // The regions and the number of processed files are recorded before the job starts, to show
    // afterwards that cancelling left neither a changed region nor a file.
    const auto regionsBefore = compactText (w.regions());
    const auto processed = w.app.dataFolder().getChildFile ("Processed Audio/quillmoor_time_stretch");
    const auto filesBefore = filesIn (processed);
    ASSERT_TRUE (selectRegion (w, "minute region at 1:1:000"));
    ASSERT_TRUE (chooseRegionAction (w, "Time stretch and pitch*"));
    ASSERT_TRUE (w.user.waitFor ("spinbutton", "Stretch factor"));
    // Doubling a minute of audio gives two minutes of output, which keeps the job running long
    // enough to watch its progress and cancel it.
    ASSERT_TRUE (w.user.type ("spinbutton", "Stretch factor", "2"));
    ASSERT_TRUE (w.user.click ("button", "OK"));
    ASSERT_TRUE (w.user.click ("button", "Region jobs"));
    ASSERT_TRUE (w.user.waitFor ("button", "Cancel Time stretch: minute")) << w.user.names ("button");
    EXPECT_TRUE (w.user.waitUntil ([&] { return w.user.attribute ("progressbar", "Progress of Time stretch: minute", "aria-valuenow").getIntValue() > 0; }))
        << "the row follows the job's progress";
    EXPECT_TRUE (w.user.waitUntil ([&]
    {
        const auto said = w.user.attribute ("option", "minute region at 1:1:000", "aria-description");
        // The number after the first colon is the progress: a text beginning "Time stretch: 12"
        // reads as 12. Waiting for more than 0 shows that the text is updated and not only set at
        // the start.
        return said.startsWith ("Time stretch: ") && said.fromFirstOccurrenceOf (": ", false, false).getIntValue() > 0;
    })) << "the region's bar follows it too: " << w.user.attribute ("option", "minute region at 1:1:000", "aria-description");
    ASSERT_TRUE (w.user.click ("button", "Cancel Time stretch: minute"));
    // The job stops some time after the click, so the regions and files are compared only once its
    // row says so.
    EXPECT_TRUE (w.user.waitUntil ([&] { return w.user.allText ("listitem", "*").contains ("Cancelled"); }, quillmoor::testing::hangLimitMs)) << w.user.allText ("listitem", "*");
    EXPECT_EQ (compactText (w.regions()), regionsBefore);
    EXPECT_EQ (filesIn (processed), filesBefore);

    // Export audio…: the save dialog offers the staged file; it lands where the user said.
    const auto target = w.folder.getChildFile ("exported.wav");
    // The answer has to be ready before the export is chosen, because the dialog comes up as part
    // of that action.
    ASSERT_TRUE (w.app.answerFileDialog ({ target }));
    ASSERT_TRUE (selectRegion (w, "minute region at 1:1:000"));
    ASSERT_TRUE (chooseRegionAction (w, "Export audio*"));
    // Two things are awaited: the file at the chosen place, and an empty "Exports" folder, where
    // the staged file was kept. Checking only the first could pass while the staged copy remained.
    ASSERT_TRUE (w.user.waitUntil ([&] { return target.existsAsFile() && filesIn (w.app.dataFolder().getChildFile ("Exports")) == 0; }, quillmoor::testing::hangLimitMs));
    // The export is compared with the source from frame 0 over the full region: 60 × 48000 =
    // 2,880,000 frames.
    const auto same = quillmoor::testing::runPython ({ referenceScript ("region_audio_reference.py"), "export", minute.getFullPathName(),
                                                       target.getFullPathName(), "0", juce::String (60 * 48000) });
    EXPECT_EQ (same.output.trim(), "ok") << same.errors;
}

// The tempo is measured in a first run and must be shown again by a second one that only opens the
// saved session. No detection is started in the second run, so the figure has to come from the
// session.
TEST (RegionJobsEndToEnd, TempoAndKeyAreShownUsedAndKeptWithTheSession)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();

    const auto file = sessionsFolder().getChildFile ("loops/loops.qms");
    {
        // This block bounds the first run: the program has quit and its workflow is gone before
        // the next one starts.
        Workflow w;
        ASSERT_TRUE (w.startNewSession()) << w.app.output();
        const auto loop = w.folder.getChildFile ("drums.wav");
        // The script writes a drum loop whose tempo is known, 100 bpm, so the detected value is
        // checked against a fact and not against another estimate.
        ASSERT_TRUE (quillmoor::testing::runPython ({ referenceScript ("tempo_reference.py"), "drums", "100", loop.getFullPathName() }).succeeded());
        ASSERT_TRUE (w.importByDialog ({ loop }, "drums@0-20000"));

        ASSERT_TRUE (selectRegion (w, "drums region at 1:1:000"));
        ASSERT_TRUE (chooseRegionAction (w, "Detect tempo and key"));
        // The tempo becomes part of the region's own name on the page, so waiting for that name
        // also waits for the detection to end.
        ASSERT_TRUE (w.user.waitFor ("option", "drums region at 1:1:000, 100.0 bpm*", quillmoor::testing::hangLimitMs)) << w.user.names ("option");
        EXPECT_TRUE (w.user.allText ("group", "Selected region").contains ("Tempo 100.0 bpm")) << w.user.allText ("group", "Selected region");

        ASSERT_TRUE (w.user.click ("button", "Use as session tempo"));
        // The tempo is read back from the program and not from the page, with a margin of 0.01 bpm
        // because it is a measured value.
        EXPECT_TRUE (w.user.waitUntil ([&] { return std::abs (static_cast<double> (w.app.callForValue ("transport.getState")["tempoBpm"]) - 100.0) < 0.01; }));

        ASSERT_TRUE (w.menu ("File", "Save As*"));
        ASSERT_TRUE (w.user.waitFor ("textbox", "Session name"));
        ASSERT_TRUE (w.user.type ("textbox", "Session name", "loops"));
        ASSERT_TRUE (w.user.click ("button", "Save"));
        // Both signs are needed: the file shows that the session was written, and the missing text
        // box that the dialog no longer covers the page.
        ASSERT_TRUE (w.user.waitUntil ([&] { return file.existsAsFile() && ! w.user.exists ("textbox", "Session name"); }, quillmoor::testing::hangLimitMs));
        // The program must end by itself with code 0, which also makes sure the session is closed
        // before it is opened again.
        EXPECT_EQ (w.app.quit(), 0) << w.app.output();
    }

    Workflow again;
    ASSERT_TRUE (again.app.waitForFrontendReady()) << again.app.output();
    ASSERT_TRUE (again.user.waitFor ("button", "Open loops")) << again.user.names ("button");
    ASSERT_TRUE (again.user.click ("button", "Open loops"));
    EXPECT_TRUE (again.user.waitFor ("option", "drums region at 1:1:000, 100.0 bpm*", quillmoor::testing::hangLimitMs)) << again.user.names ("option");
}

// A finished file may appear under its final name only when it is complete. Killing the program in
// the middle must therefore leave just the partial file, the saved session on its old clip, and
// nothing that a later run cannot clear away.
TEST (RegionJobsEndToEnd, AProgramKilledDuringAStretchLeavesOnlyAPartialFileWhichTheNextRunSweeps)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();

    const auto file = sessionsFolder().getChildFile ("killed/killed.qms");
    const auto sources = quillmoor::testing::makeTempFolder ("kept-sources"); // outlives the first run
    // These two are declared outside the block because they are needed after the first program is
    // dead: the clip the region should still play and the folder the job wrote into.
    juce::String clipBefore;
    juce::File processed;
    {
        Workflow w;
        ASSERT_TRUE (w.startNewSession()) << w.app.output();
        ASSERT_TRUE (w.importByDialog ({ stereoTones (sources, "long.wav", 60.0) }, "long@0-60000"));
        clipBefore = firstRegion (w)["clipId"].toString();
        // The session is saved before the stretch begins, so the file on disk refers to the
        // untouched clip.
        ASSERT_TRUE (w.menu ("File", "Save As*"));
        ASSERT_TRUE (w.user.waitFor ("textbox", "Session name"));
        ASSERT_TRUE (w.user.type ("textbox", "Session name", "killed"));
        ASSERT_TRUE (w.user.click ("button", "Save"));
        ASSERT_TRUE (w.user.waitUntil ([&] { return file.existsAsFile() && ! w.user.exists ("textbox", "Session name"); }, quillmoor::testing::hangLimitMs));

        ASSERT_TRUE (selectRegion (w, "long region at 1:1:000"));
        ASSERT_TRUE (chooseRegionAction (w, "Time stretch and pitch*"));
        ASSERT_TRUE (w.user.waitFor ("spinbutton", "Stretch factor"));
        // Three times a minute is 180 s of output, which leaves time to catch the job while it is
        // still writing.
        ASSERT_TRUE (w.user.type ("spinbutton", "Stretch factor", "3"));
        ASSERT_TRUE (w.user.click ("button", "OK"));

        processed = w.app.dataFolder().getChildFile ("Processed Audio/quillmoor_time_stretch");
        // The kill has to wait until the partial file exists; earlier there would be nothing left
        // behind to test.
        ASSERT_TRUE (w.user.waitUntil ([&] { return processed.getNumberOfChildFiles (juce::File::findFiles, "*.partial") > 0; }, quillmoor::testing::hangLimitMs));
        w.app.child().kill();
    }

    // Only the partial file is left.
    const auto left = processed.findChildFiles (juce::File::findFiles, false, "*");
    // Exactly one file means there is no finished output beside the partial one.
    ASSERT_EQ (left.size(), 1);
    EXPECT_TRUE (left[0].getFileName().endsWith (".wav.partial")) << left[0].getFileName();

    // The next run (each harness run has a data folder of its own: the partial file goes
    // along), with the file back-dated past the sweep's two seconds.
    Workflow again;
    // The partial file is moved and dated before the page is awaited, so it is already old when
    // the first job of this run looks for stale files. Ten seconds back is well past the limit of
    // two.
    const auto carried = again.app.dataFolder().getChildFile ("Processed Audio/quillmoor_time_stretch").getChildFile (left[0].getFileName());
    ASSERT_TRUE (carried.getParentDirectory().createDirectory());
    ASSERT_TRUE (left[0].moveFileTo (carried));
    ASSERT_TRUE (carried.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::seconds (10)));
    ASSERT_TRUE (again.app.waitForFrontendReady()) << again.app.output();
    ASSERT_TRUE (again.user.waitFor ("button", "Open killed")) << again.user.names ("button");
    ASSERT_TRUE (again.user.click ("button", "Open killed"));
    ASSERT_TRUE (again.user.waitFor ("option", "long region at 1:1:000", quillmoor::testing::hangLimitMs)) << again.user.names ("option");
    // Opening the session must not pick up any part of the interrupted stretch, so the region has
    // the clip id noted before it.
    EXPECT_EQ (firstRegion (again)["clipId"].toString(), clipBefore) << "the region plays its old clip";

    // The first invert of the run sweeps the stale partial file.
    ASSERT_TRUE (selectRegion (again, "long region at 1:1:000"));
    EXPECT_FALSE (again.user.exists ("alertdialog", "*")) << again.user.allText ("alertdialog", "*");
    ASSERT_TRUE (chooseRegionAction (again, "Invert phase")) << again.user.names ("menuitem");
    // Two results are awaited separately: the stale file is gone, and the invert itself still
    // succeeds, which shows as a new clip id on the region.
    EXPECT_TRUE (again.user.waitUntil ([&] { return ! carried.exists(); }, quillmoor::testing::hangLimitMs));
    EXPECT_TRUE (again.user.waitUntil ([&] { return firstRegion (again)["clipId"].toString() != clipBefore; }, quillmoor::testing::hangLimitMs));
}

// The stretch is started from the right-click menu and must be one single step in the history. The
// test ends by opening the same menu from the keyboard.
TEST (RegionJobsEndToEnd, AStretchFromTheRegionMenuIsOneStepThatUndoAndRedoTakeBackAndForth)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();

    Workflow w;
    const auto tones = newSessionWithTones (w, "tones", 3.0);
    ASSERT_TRUE (tones.existsAsFile()) << w.app.output();
    const auto before = w.folder.getChildFile ("before.wav");
    // The lists and the render are taken before the job, as the state that undo has to bring back.
    const auto listsBefore = readLists (w.app);
    ASSERT_TRUE (renderInto (w, before, 5.0));

    // The region menu holds its editing items and the region actions together.
    ASSERT_TRUE (rightClickRegion (w, "tones region at 1:1:000", "Time stretch and pitch*")) << w.user.names ("menuitem");
    EXPECT_TRUE (w.user.exists ("menuitem", "Split at pointer"));
    // Only an explicit "true" marks an entry as disabled, so an entry without the attribute counts
    // as enabled.
    for (const auto* item : { "Invert phase", "Detect tempo and key", "Warp to session tempo*", "Waveform and loudness*", "Export audio*" })
        EXPECT_NE (w.user.attribute ("menuitem", item, "aria-disabled"), "true") << item;
    ASSERT_TRUE (w.user.click ("menuitem", "Time stretch and pitch*"));
    ASSERT_TRUE (w.user.waitFor ("spinbutton", "Stretch factor"));
    ASSERT_TRUE (w.user.type ("spinbutton", "Stretch factor", "1.5"));
    ASSERT_TRUE (w.user.click ("button", "OK"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return std::abs (lengthSeconds (firstRegion (w)) - 4.5) < 1.0e-6; })) << compactText (w.regions());
    expectOneUndoStep (w, "Time stretch", listsBefore, before, 5.0);

    // Shift+F10 opens the same menu on the selected region, from the keyboard.
    ASSERT_TRUE (selectRegion (w, "tones region at 1:1:000"));
    ASSERT_TRUE (w.user.key ("F10", quillmoor::json::object ({ { "shiftKey", true } }), "application", "Timeline"));
    ASSERT_TRUE (w.user.waitFor ("menuitem", "Invert phase", 30000)) << w.user.names ("menuitem");
    EXPECT_TRUE (w.user.exists ("menuitem", "Split at pointer"));
    // Escape is sent to an entry of the menu, and the entry must then vanish, so the keyboard can
    // close the menu as well as open it.
    ASSERT_TRUE (w.user.key ("Escape", {}, "menuitem", "Invert phase"));
    EXPECT_TRUE (w.user.waitUntil ([&] { return ! w.user.exists ("menuitem", "Invert phase"); }));
}

TEST (RegionJobsEndToEnd, AWarpOntoTheSessionTempoIsOneStepThatUndoAndRedoTakeBackAndForth)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();

    Workflow w;
    ASSERT_TRUE (w.startNewSession()) << w.app.output();
    const auto loop = w.folder.getChildFile ("beats.wav");
    ASSERT_TRUE (quillmoor::testing::runPython ({ referenceScript ("tempo_reference.py"), "drums", "100", loop.getFullPathName() }).succeeded());
    ASSERT_TRUE (w.importByDialog ({ loop }, "beats@0-20000"));
    const auto clipBefore = firstRegion (w)["clipId"].toString();
    const auto before = w.folder.getChildFile ("before.wav");
    const auto listsBefore = readLists (w.app);
    // Twenty-one seconds hold the whole 20 s loop, and the same length is used for the renders
    // after the warp so that the files can be compared.
    ASSERT_TRUE (renderInto (w, before, 21.0));

    // At the session's 120 bpm the 100 bpm loop becomes shorter, on a clip of its own.
    ASSERT_TRUE (rightClickRegion (w, "beats region at 1:1:000", "Warp to session tempo*")) << w.user.names ("menuitem");
    ASSERT_TRUE (w.user.click ("menuitem", "Warp to session tempo*"));
    // The click itself is repeated until it succeeds, since the dialog may not have its button
    // ready at the first try.
    ASSERT_TRUE (w.user.waitUntil ([&] { return w.user.click ("button", "OK"); })) << w.user.allText ("dialog", "*");
    ASSERT_TRUE (w.user.waitUntil ([&]
    {
        const auto region = firstRegion (w);
        // Twenty seconds at 100 bpm become 20 × 100 / 120, about 16.7 s, at 120 bpm. The limit of
        // 19 s tells this clearly from the old length without asking for an exact one, and the new
        // clip id shows that the source clip was not overwritten.
        return region["clipId"].toString() != clipBefore && lengthSeconds (region) < 19.0;
    })) << compactText (w.regions()) << " " << w.user.allText ("listitem", "*");
    expectOneUndoStep (w, "Warp", listsBefore, before, 21.0);
}

// A job that cannot read its file must say so in words a user understands, in the notice and in
// the jobs list, and leave the session and its history untouched.
TEST (RegionJobsEndToEnd, AFailedJobIsToldInPlainWordsInTheNoticesAndInItsRow)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();

    Workflow w;
    const auto tones = newSessionWithTones (w, "gone", 2.0);
    ASSERT_TRUE (tones.existsAsFile()) << w.app.output();
    const auto regionsBefore = compactText (w.regions());

    // The file goes away behind the program's back; inverting the region cannot read it.
    ASSERT_TRUE (tones.deleteFile());
    ASSERT_TRUE (rightClickRegion (w, "gone region at 1:1:000", "Invert phase")) << w.user.names ("menuitem");
    ASSERT_TRUE (w.user.click ("menuitem", "Invert phase"));
    const auto notice = juce::String::fromUTF8 ("Invert phase of “gone” stopped: its audio file could not be read*");
    EXPECT_TRUE (w.user.waitFor ("alert", notice)) << w.user.allText ("region", "Notices");
    // The technical form of the message, which would contain "error:", must not reach the user.
    EXPECT_FALSE (w.user.allText ("region", "Notices").contains ("error:"));

    ASSERT_TRUE (w.user.click ("button", "Region jobs"));
    EXPECT_TRUE (w.user.waitUntil ([&] { return w.user.allText ("listitem", "*").contains ("Invert phase: gone"); })) << w.user.allText ("listitem", "*");
    // The row is read once it names the job, and must neither show the technical text nor claim
    // that the job was done.
    const auto row = w.user.allText ("listitem", "*");
    EXPECT_FALSE (row.contains ("error:") || row.contains ("Done")) << row;
    EXPECT_EQ (compactText (w.regions()), regionsBefore) << "a failed job changes nothing";
    // The entry is expected to be absent, so the wait is cut to 2000 ms; with a long limit the
    // passing case would take that long.
    EXPECT_FALSE (editMenuOffers (w, "Undo “Invert phase”*", 2000)) << "a failed job is no step";
}

// Each part of the region actions is walked through with the Tab key. The helper returns the
// controls that were not reached, and comparing their joined names with an empty text puts them
// into the failure message.
TEST (RegionJobsEndToEnd, EveryControlOfTheRegionActionsIsReachedByTab)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    // Declared before the workflow so that the display is there when the program starts and is
    // given up only after the program has gone.
    const OwnDisplay display; // the test types Tab

    Workflow w;
    ASSERT_TRUE (newSessionWithTones (w, "keys", 3.0).existsAsFile()) << w.app.output();
    ASSERT_TRUE (selectRegion (w, "keys region at 1:1:000"));
    EXPECT_EQ (missedByTab (w, "[role=group][aria-label=\"Selected region\"]").joinIntoString (", "), "");

    // These are the actions that open a dialog. The trace names the action in every failure inside
    // the loop.
    for (const auto* action : { "Time stretch and pitch*", "Warp to session tempo*", "Waveform and loudness*" })
    {
        SCOPED_TRACE (action);
        ASSERT_TRUE (chooseRegionAction (w, action));
        ASSERT_TRUE (w.user.waitFor ("dialog", "*")) << w.user.names ("dialog");
        EXPECT_EQ (missedByTab (w).joinIntoString (", "), "");
        ASSERT_TRUE (w.user.key ("Escape"));
        // The dialog must be gone before the next action is chosen, or it would still cover the
        // menu.
        ASSERT_TRUE (w.user.waitUntil ([&] { return ! w.user.exists ("dialog", "*"); }));
    }

    // The jobs list, with the row of a running stretch.
    ASSERT_TRUE (w.importByDialog ({ stereoTones (w, "long.wav", 60.0) }, "keys@0-3000 long@0-60000"));
    ASSERT_TRUE (selectRegion (w, "long region at 1:1:000"));
    ASSERT_TRUE (chooseRegionAction (w, "Time stretch and pitch*"));
    // The factor of 2 on a minute of audio keeps the job running while Tab goes through the list,
    // so the row still has its Cancel button.
    ASSERT_TRUE (w.user.type ("spinbutton", "Stretch factor", "2"));
    ASSERT_TRUE (w.user.click ("button", "OK"));
    ASSERT_TRUE (w.user.click ("button", "Region jobs"));
    ASSERT_TRUE (w.user.waitFor ("button", "Cancel Time stretch: long"));
    EXPECT_EQ (missedByTab (w, "[aria-label=\"Region jobs list\"]").joinIntoString (", "), "");
    // The job is cancelled and its end awaited, so the test does not finish with a stretch still
    // at work.
    ASSERT_TRUE (w.user.click ("button", "Cancel Time stretch: long"));
    EXPECT_TRUE (w.user.waitUntil ([&] { return w.user.allText ("listitem", "*").contains ("Cancelled"); }));
}
