// Copy, paste and duplicate of regions as a musician uses them: a copy survives a new
// session (its clips imported again) and plays as it did, the desktop clipboard holds a
// summary, text from elsewhere is never pasted and Duplicate follows the selection.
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

    // Two stereo tracks of 48 kHz files: Lead from the start, Pad from bar 2.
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

    const auto copyBoth = [&w]
    {
        return w.menu ("Edit", "Select All*") && pressKeys (w, "c")
               && w.user.waitUntil ([&] { return clipboardText (w).startsWith ("2 regions from Quillmoor Pro [qm:"); });
    };

    // Whatever the clipboard holds instead of the page's own summary, Paste refuses and
    // changes nothing; a summary buried in a long text is no summary either.
    {
        ASSERT_TRUE (copyBoth()) << clipboardText (w);
        const auto summary = clipboardText (w);
        const std::vector<std::pair<const char*, juce::String>> foreign {
            { "text copied from elsewhere", "Shopping: eggs, flour" },
            { "an empty clipboard", "" },
            // As long as one bridge request carries (the text is set over the bridge).
            { "a long text", juce::String::repeatedString ("x", 12000) + summary },
        };
        for (const auto& [name, text] : foreign)
        {
            SCOPED_TRACE (name);
            ASSERT_TRUE (copyBoth());   // the page holds a copy, and no old refusal shows
            ASSERT_TRUE (w.user.waitUntil ([&] { return w.user.allText ("alert", "*").trim().isEmpty(); })) << w.user.allText ("alert", "*");
            const auto lists = readLists (w.app);
            ASSERT_FALSE (w.app.callForValue ("clipboard.setText", object ({ { "text", text } })).isVoid());
            ASSERT_EQ (clipboardText (w).length(), text.length());
            ASSERT_TRUE (pressKeys (w, "v"));
            EXPECT_TRUE (w.user.waitUntil ([&] { return w.user.allText ("alert", "*").contains (nothingToPaste); })) << w.user.allText ("alert", "*");
            EXPECT_TRUE (readLists (w.app) == lists) << readLists (w.app).differenceFrom (lists);
        }
    }

    // Copied, then a new session: Paste at bar 9 brings both regions and their audio back on
    // new tracks.
    ASSERT_TRUE (copyBoth());
    const auto summary = clipboardText (w);
    ASSERT_TRUE (w.menu ("File", "New*"));
    const auto dontSave = juce::String::fromUTF8 ("Don\xe2\x80\x99t save");   // the edits are not kept
    ASSERT_TRUE (w.user.waitFor ("button", dontSave) && w.user.click ("button", dontSave)) << w.user.names ("button");
    ASSERT_TRUE (w.user.waitUntil ([&] { return w.regions().size() == 0 && w.tracks().size() == 1; }))   // the master stays
        << w.regionSummary() << "; dialogs " << w.user.names ("alertdialog") << "; buttons " << w.user.names ("button");
    ASSERT_TRUE (w.user.waitFor ("application", "Timeline"));
    ASSERT_TRUE (seekTo (w, "9:1:0", "9:1:000"));
    ASSERT_TRUE (pressKeys (w, "v"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return placements (w) == "0@16000-19000 1@18000-20000"; })) << placements (w) << w.user.allText ("alert", "*");
    EXPECT_EQ (clipboardText (w), summary);
    EXPECT_LT (w.renderAgainst (21.0, { { lead, 0.0, 16.0, 19.0 }, { pad, 0.0, 18.0, 20.0 } }), 1e-4);

    // Duplicate puts a copy of the pasted pair right after its end (bar 11, 20 s).
    ASSERT_TRUE (editMenuOffers (w, "Undo “*"));
    ASSERT_TRUE (pressKeys (w, "d"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return placements (w) == "0@16000-19000 0@20000-23000 1@18000-20000 1@22000-24000"; })) << placements (w);
}
