// Copy, paste and duplicate of regions as a musician uses them: a copy survives a new
// session (its clips imported again) and plays as it did, the desktop clipboard holds a
// summary, text from elsewhere is never pasted, Paste keeps each region's track, Ctrl+drag
// copies and Duplicate follows the selection.
#include "app/tests/workflows/PageWorkflow.h"

namespace
{
using namespace quillmoor::testing;
using quillmoor::json::object;

const juce::String nothingToPaste = "The clipboard holds no regions to paste.";

/** `sox -n -r 48000 -c 2 -b 24 <name> synth <seconds> sine <left> sine <right> vol 0.3`: a
    different tone on each side, so a swapped channel shows. */
juce::File stereoTone (Workflow& w, const char* name, double seconds, double left, double right)
{
    const auto file = w.folder.getChildFile (name);
    const auto made = runToEnd ({ "sox", "-n", "-r", "48000", "-c", "2", "-b", "24", file.getFullPathName(), "synth", juce::String (seconds), "sine",
                                  juce::String (left), "sine", juce::String (right), "vol", "0.3" });
    EXPECT_TRUE (made.succeeded()) << made.errors;
    return file;
}

juce::String clipboardText (Workflow& w)
{
    return w.app.callForValue ("clipboard.getText")["text"].toString();
}

/** The length of what the program's display serves as its clipboard, read by xclip as
    another program reads it (-1 when xclip could not read it). */
int clipboardLengthSeenByXclip (Workflow& w)
{
    ChildProcess reader ({ { "xclip", "-o", "-selection", "clipboard" }, { { "DISPLAY", w.app.displayName() } } });
    if (! reader.waitForExit (hangLimitMs) || reader.exitCode() != 0)
        return -1;
    return static_cast<int> (reader.output().getNumBytesAsUTF8());
}

/** Each region's start and end in milliseconds after the number of its track, the tracks
    numbered as their first regions come in time: "0@16000-19000". */
juce::String placements (Workflow& w)
{
    const auto regions = w.regions();
    std::vector<std::pair<double, int>> byStart;
    for (int i = 0; i < regions.size(); ++i)
        byStart.emplace_back (static_cast<double> (regions[i]["start"]["millis"]), i);
    std::sort (byStart.begin(), byStart.end());
    juce::StringArray tracks, lines;
    for (const auto& [start, i] : byStart)
    {
        tracks.addIfNotAlreadyThere (regions[i]["trackId"].toString());
        lines.add (juce::String (tracks.indexOf (regions[i]["trackId"].toString())) + "@" + juce::String (juce::roundToInt (start)) + "-"
                   + juce::String (juce::roundToInt (static_cast<double> (regions[i]["end"]["millis"]))));
    }
    lines.sort (false);
    return lines.joinIntoString (" ");
}
} // namespace

TEST (ClipboardWorkflows, CopiedRegionsPasteIntoANewSessionAndForeignTextIsRefused)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    // The desktop clipboard belongs to the display: no other test's program may share it.
    Workflow w ({}, {}, {}, AppHarness::Options::Display {});
    ASSERT_TRUE (w.startNewSession()) << w.app.output() << w.app.displayProblem();

    // Two stereo tracks of 48 kHz files: Lead from the start, Pad from bar 2. Each new track
    // goes to the top, so Pad lies above Lead: the copy's top track is not its first region's.
    const auto lead = stereoTone (w, "lead.wav", 3.0, 440.0, 550.0), pad = stereoTone (w, "pad.wav", 2.0, 330.0, 220.0);
    for (const auto& [id, name, file, start, seconds] : { std::tuple { "1", "Lead", lead, 0.0, 3.0 }, std::tuple { "2", "Pad", pad, 2.0, 2.0 } })
    {
        const auto clip = "clip-" + juce::String (name).toLowerCase();
        ASSERT_FALSE (w.app.callForValue ("tracks.create", object ({ { "id", id }, { "type", "audio" }, { "name", name }, { "channelCount", 2 } })).isVoid());
        ASSERT_FALSE (w.app.callForValue ("clips.import", object ({ { "filePath", file.getFullPathName() }, { "clipId", clip } })).isVoid());
        ASSERT_FALSE (w.app.callForValue ("regions.create", object ({ { "regionId", "r-" + clip }, { "trackId", id }, { "clipId", clip },
                                                                      { "startTicks", start * 1920.0 }, { "endTicks", (start + seconds) * 1920.0 },
                                                                      { "clipDurationMillis", seconds * 1000.0 } })).isVoid());
    }
    ASSERT_TRUE (w.regionsSettleAs ("Lead@0-3000 Pad@2000-4000"));
    ASSERT_EQ (w.tracks()[0]["name"].toString() + "," + w.tracks()[1]["name"].toString(), "Pad,Lead");

    // Each copy writes a summary with a token of its own: the wait is for this copy's, not
    // for an earlier one the clipboard may still hold.
    const auto copyBoth = [&w]
    {
        const auto before = clipboardText (w);
        return w.menu ("Edit", "Select All*") && pressKeys (w, "c") && w.user.waitUntil ([&]
        {
            const auto now = clipboardText (w);
            return now.startsWith ("2 regions from Quillmoor Pro [qm:") && now != before;
        });
    };

    // Whatever the clipboard holds instead of the page's own summary, Paste refuses and
    // changes nothing; a summary buried in a long text is no summary either.
    {
        ASSERT_TRUE (copyBoth()) << clipboardText (w);
        const auto summary = clipboardText (w);
        struct Foreign
        {
            const char* name;
            juce::String text;
            /** Put there by another program (xclip), as a long text comes from an editor;
                else set through the program. */
            bool fromAnotherProgram = false;
        };
        const std::vector<Foreign> foreign {
            { "text copied from elsewhere", "Shopping: eggs, flour" },
            { "an empty clipboard", "" },
            { "1 MB of text ending in the summary", juce::String::repeatedString ("x", 1000000 - summary.length()) + summary, true },
        };
        for (const auto& row : foreign)
        {
            SCOPED_TRACE (row.name);
            ASSERT_TRUE (copyBoth());   // the page holds a copy, and no old refusal shows
            ASSERT_TRUE (w.user.waitUntil ([&] { return w.user.allText ("alert", "*").trim().isEmpty(); })) << w.user.allText ("alert", "*");
            const auto lists = readLists (w.app);
            // xclip owns the clipboard until another owner takes it (the next row's Copy).
            std::unique_ptr<ChildProcess> owner;
            if (row.fromAnotherProgram)
            {
                owner = std::make_unique<ChildProcess> (ChildProcess::Options { { "xclip", "-quiet", "-selection", "clipboard", "-i" },
                                                                                { { "DISPLAY", w.app.displayName() } }, true, row.text });
                ASSERT_TRUE (owner->started()) << "xclip is missing: scripts/install-deps.sh installs it";
                ASSERT_TRUE (w.user.waitUntil ([&] { return clipboardLengthSeenByXclip (w) == row.text.length(); })) << owner->output();
            }
            else
            {
                ASSERT_FALSE (w.app.callForValue ("clipboard.setText", object ({ { "text", row.text } })).isVoid());
                ASSERT_EQ (clipboardText (w).length(), row.text.length());
            }
            ASSERT_TRUE (pressKeys (w, "v"));
            EXPECT_TRUE (w.user.waitUntil ([&] { return w.user.allText ("alert", "*").contains (nothingToPaste); })) << w.user.allText ("alert", "*");
            EXPECT_TRUE (readLists (w.app) == lists) << readLists (w.app).differenceFrom (lists);
        }
    }

    // With no track selected, Paste at bar 5 puts each region back on its own track.
    ASSERT_TRUE (copyBoth());
    ASSERT_TRUE (seekTo (w, "5:1:0", "5:1:000"));
    ASSERT_TRUE (pressKeys (w, "v"));
    ASSERT_TRUE (w.regionsSettleAs ("Lead@0-3000 Lead@8000-11000 Pad@10000-12000 Pad@2000-4000")) << w.user.allText ("alert", "*");
    ASSERT_TRUE (pressKeys (w, "z"));
    ASSERT_TRUE (w.regionsSettleAs ("Lead@0-3000 Pad@2000-4000"));

    // Ctrl held through a drag leaves a copy where the drag ends, in one undo step; the
    // original stays as it was.
    {
        const auto before = readLists (w.app);
        const auto original = compactText (w.regions());
        const auto box = w.regionBox ("Lead region at 1:1:000");
        const Point from { box.getCentreX(), box.getCentreY() };
        const auto pixelsPerSecond = box.getWidth() / 3.0;
        ASSERT_TRUE (w.user.drag ("application", "Timeline", from, from + Point { 4.0 * pixelsPerSecond, 0.0 }, 8, object ({ { "ctrlKey", true } })));
        ASSERT_TRUE (w.regionsSettleAs ("Lead@0-3000 Lead@4000-7000 Pad@2000-4000")) << w.user.allText ("alert", "*");
        const auto after = w.regions();
        for (int i = 0; i < after.size(); ++i)
            if (after[i]["id"].toString() == "r-clip-lead")
                EXPECT_TRUE (original.contains (compactText (after[i]))) << compactText (after[i]) << " not among " << original;
        EXPECT_LT (w.renderAgainst (8.0, { { lead, 0.0, 0.0, 3.0 }, { lead, 0.0, 4.0, 7.0 }, { pad, 0.0, 2.0, 4.0 } }), 1e-4);
        ASSERT_TRUE (pressKeys (w, "z"));
        juce::String difference;
        EXPECT_TRUE (listsSettleAs (w, before, difference)) << difference;
    }

    // Copied, then a new session: Paste at bar 9 brings both regions and their audio back on
    // new tracks in their order, Pad's above Lead's.
    ASSERT_TRUE (copyBoth());
    const auto summary = clipboardText (w);
    // Every edit made on the page was undone, so New has nothing to ask.
    ASSERT_TRUE (w.menu ("File", "New*"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return w.regions().size() == 0 && w.tracks().size() == 1; }))   // the master stays
        << w.regionSummary() << "; dialogs " << w.user.names ("alertdialog") << "; buttons " << w.user.names ("button");
    ASSERT_TRUE (w.user.waitFor ("application", "Timeline"));
    ASSERT_TRUE (seekTo (w, "9:1:0", "9:1:000"));
    ASSERT_TRUE (pressKeys (w, "v"));
    ASSERT_TRUE (w.regionsSettleAs ("Track 1@18000-20000 Track 2@16000-19000")) << w.user.allText ("alert", "*");
    EXPECT_EQ (clipboardText (w), summary);
    EXPECT_LT (w.renderAgainst (21.0, { { lead, 0.0, 16.0, 19.0 }, { pad, 0.0, 18.0, 20.0 } }), 1e-4);

    // Duplicate puts a copy of the pasted pair right after its end (bar 11, 20 s).
    ASSERT_TRUE (editMenuOffers (w, "Undo “*"));
    ASSERT_TRUE (pressKeys (w, "d"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return placements (w) == "0@16000-19000 0@20000-23000 1@18000-20000 1@22000-24000"; })) << placements (w);
}
