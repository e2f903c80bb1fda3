// Undo and redo of every kind of edit, done through the page as a user does it: after each
// edit Ctrl+Z brings back the very samples and lists the session had before it, and
// Ctrl+Shift+Z those after it.
#include "app/tests/workflows/PageWorkflow.h"

namespace
{
using namespace quillmoor::testing;
using quillmoor::json::object;

/** 120 bpm in 4/4: a bar is two seconds. */
constexpr double secondsPerBar = 2.0;
// Seven bars, long enough to take in the region pasted at bar 5, which starts at 8 s. Compared
// renders need equal lengths.
constexpr double renderSeconds = 14.0;

/** One edit of the table, made through the page. */
struct EditRow
{
    const char* name;
    // True means only that the page accepted the actions; `runRows` checks that they had an
    // effect.
    std::function<bool (Workflow&)> edit;
};

/** Each row: the edit renders R1 and leaves lists L1; Ctrl+Z gives R0 and L0 exactly,
    Ctrl+Shift+Z R1 and L1, and a last Ctrl+Z the start again for the next row. */
void runRows (Workflow& w, const std::vector<EditRow>& rows)
{
    // Taken once and used by all rows, so a row may rely on the fixture's names and places but not
    // on what an earlier row did.
    const auto r0 = w.folder.getChildFile ("r0.wav");
    ASSERT_TRUE (renderInto (w, r0, renderSeconds));
    const auto l0 = readLists (w.app);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto r1 = w.folder.getChildFile ("r1.wav"), back = w.folder.getChildFile ("back.wav"), again = w.folder.getChildFile ("again.wav");
        ASSERT_TRUE (row.edit (w)) << "the edit could not be made through the page";

        // The edit is a step once the page offers to undo it.
        ASSERT_TRUE (editMenuOffers (w, "Undo “*")) << "no step to undo; regions " << w.regionSummary() << "; menu "
                                                   << (w.user.click ("menuitem", "Edit"), w.user.names ("menuitem")) << "; alerts "
                                                   << w.user.allText ("alert", "*");
        // Read only after Undo is offered, since lists caught halfway through an edit would make
        // the later redo check fail.
        const auto l1 = readLists (w.app);
        ASSERT_TRUE (renderInto (w, r1, renderSeconds));
        // Fails only when both lists and samples are unchanged. An edit such as a new colour
        // alters the lists but need not alter the sound. The files are compared only if the lists
        // are equal.
        ASSERT_FALSE (l1 == l0 && sameSamples (r1, r0)) << "the edit changed nothing";

        // An undo or redo sends its commands phase by phase and can pass through the lists
        // it ends with before its last command (a region moved back onto its place loses its
        // crossfade until the settings phase sets it again): it is over once the page offers
        // the opposite step, and only then is the render taken.
        juce::String difference;
        ASSERT_TRUE (pressKeys (w, "z"));
        // A mismatch here is reported without ending the row, so the redo is still tried and one
        // run shows which directions fail.
        EXPECT_TRUE (listsSettleAs (w, l0, difference)) << "undo: " << difference;
        ASSERT_TRUE (editMenuOffers (w, "Redo “*"));
        ASSERT_TRUE (renderInto (w, back, renderSeconds));
        EXPECT_TRUE (sameSamples (back, r0)) << "undo renders other samples than before the edit";

        // The third argument adds Shift, which makes it Ctrl+Shift+Z.
        ASSERT_TRUE (pressKeys (w, "z", true));
        EXPECT_TRUE (listsSettleAs (w, l1, difference)) << "redo: " << difference;
        ASSERT_TRUE (editMenuOffers (w, "Undo “*"));
        ASSERT_TRUE (renderInto (w, again, renderSeconds));
        EXPECT_TRUE (sameSamples (again, r1)) << "redo renders other samples than the edit";

        ASSERT_TRUE (pressKeys (w, "z"));
        // Fatal, unlike the two checks above: the next row starts from this state, and its
        // comparisons with `r0` and `l0` would mean nothing if it were wrong.
        ASSERT_TRUE (listsSettleAs (w, l0, difference)) << "back to the start: " << difference;
        ASSERT_TRUE (editMenuOffers (w, "Redo “*")) << "the start is settled";
    }
}

} // namespace

TEST (UndoWorkflows, EveryRegionEditComesBackBitForBit)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    Workflow w;
    ASSERT_TRUE (w.startNewSession()) << w.app.output();
    ASSERT_TRUE (buildFixture (w));
    // A quarter of the Drums region's width is the unit for the drags below: a box 400 pixels wide
    // gives 100, so `1.5 * pps` drags 150 pixels. It is measured once, so no row may change the
    // timeline's zoom.
    const double pps = w.regionBox ("Drums region at 1:1:000").getWidth() / 4.0;

    // The rows find regions by track and position, as in "Bass region at 1:1:000". This works
    // after a move, trim or delete only because `runRows` has put the region back by then.
    runRows (w, {
        { "a region moved over its neighbour, which is cut",
          [&] (Workflow& w)
          {
              // The box is measured when the row runs, not when the table is built.
              const auto box = w.regionBox ("Keys region at 1:1:000");
              // Grabs the region at its centre, well away from the edges, where a drag trims
              // instead of moving.
              const Point from { box.getCentreX(), box.getCentreY() };
              return w.user.drag ("application", "Timeline", from, from + Point { 1.0 * pps, 0.0 });
          } },
        { "trim start",
          [&] (Workflow& w)
          {
              const auto box = w.regionBox ("Bass region at 1:1:000");
              // One pixel inside the left edge, so that the press lands on this region and still
              // takes hold of its edge.
              const Point edge { box.getX() + 1.0, box.getCentreY() };
              // Snap is set before the drag, and a failed choice skips the drag.
              return w.user.choose ("combobox", "Snap", "Beat") && w.user.drag ("application", "Timeline", edge, edge + Point { 1.0 * pps, 0.0 });
          } },
        { "trim end",
          [&] (Workflow& w)
          {
              const auto box = w.regionBox ("Bass region at 1:1:000");
              // One pixel inside the right edge, for the same reason as in the start trim; the
              // drag then goes left and shortens the region.
              const Point edge { box.getRight() - 1.0, box.getCentreY() };
              return w.user.drag ("application", "Timeline", edge, edge - Point { 1.5 * pps, 0.0 });
          } },
        { "split",
          [&] (Workflow& w)
          {
              // The region is selected before the position is typed. The split waits until the
              // page shows 2:1:000, or the key could act at the old position. The key goes to the
              // timeline, not to the text box that was just used.
              return clickRegion (w, "Drums region at 1:1:000") && w.user.click ("button", "Position in bars, beats and ticks")
                     && typeInto (w, "textbox", "Position in bars, beats and ticks", "2:1:0")
                     && w.user.waitUntil ([&] { return w.user.text ("button", "Position in bars, beats and ticks") == "2:1:000"; })
                     && w.user.key ("s", {}, "application", "Timeline");
          } },
        { "delete", [&] (Workflow& w) { return clickRegion (w, "Bass region at 1:1:000") && w.user.key ("Delete", {}, "application", "Timeline"); } },
        { "fade", [&] (Workflow& w) { return clickRegion (w, "Bass region at 1:1:000") && typeInto (w, "spinbutton", "Fade in in ms", "300"); } },
        { "crossfade", [&] (Workflow& w) { return clickRegion (w, "Keys region at 2:1:000") && typeInto (w, "spinbutton", "Crossfade in ms", "500"); } },
        { "gain", [&] (Workflow& w) { return clickRegion (w, "Bass region at 1:1:000") && typeInto (w, "spinbutton", "Region gain in dB", "-6"); } },
        { "mute", [&] (Workflow& w) { return clickRegion (w, "Bass region at 1:1:000") && w.user.click ("button", "Mute region"); } },
        { "loop", [&] (Workflow& w) { return clickRegion (w, "Drums region at 1:1:000") && w.user.click ("button", "Loop region"); } },
        { "paste at bar 5 on the selected track",
          [&] (Workflow& w)
          {
              // The order matters: the copy is made while the Drums region is selected, and Bass
              // is selected only afterwards as the target. The paste waits for 5:1:000 to show, so
              // that it does not land at the earlier position.
              return clickRegion (w, "Drums region at 1:1:000") && pressKeys (w, "c") && w.user.click ("listitem", "Bass")
                     && w.user.click ("button", "Position in bars, beats and ticks") && typeInto (w, "textbox", "Position in bars, beats and ticks", "5:1:0")
                     && w.user.waitUntil ([&] { return w.user.text ("button", "Position in bars, beats and ticks") == "5:1:000"; }) && pressKeys (w, "v");
          } },
        { "duplicate", [&] (Workflow& w) { return clickRegion (w, "Bass region at 1:1:000") && pressKeys (w, "d"); } },
        { "move to another track",
          [&] (Workflow& w)
          {
              const auto box = w.regionBox ("Drums region at 1:1:000");
              const Point from { box.getCentreX(), box.getCentreY() };
              // Moves across and down at once: with a box 60 pixels high the pointer goes 2 * 60 +
              // 2 = 122 pixels down and three units to the right.
              return w.user.drag ("application", "Timeline", from, from + Point { 3.0 * pps, 2.0 * box.getHeight() + 2.0 });
          } },
    });
}

// Runs on the fixture with the mixer, since many rows use the controls of its strips and sends.
TEST (UndoWorkflows, EveryTrackAndSendEditComesBackBitForBit)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    Workflow w;
    ASSERT_TRUE (w.startNewSession()) << w.app.output();
    ASSERT_TRUE (buildFixtureWithMixer (w));

    // Later rows need what earlier ones removed: the send rows look for "Drums to Reverb" after
    // both the bus and that send were deleted, so they work only if undo restored them. The units
    // differ too: a track's volume of -6 is in decibels, while a send level of 0.5 is a fader
    // position, about -7.9 dB by the law 6 + 20 * ln (0.5).
    runRows (w, {
        { "track add", [] (Workflow& w) { return w.user.click ("button", "Add track"); } },
        { "track delete, asked first",
          [] (Workflow& w) { return w.user.click ("button", "Delete track Keys") && w.user.waitFor ("alertdialog", "*") && w.user.click ("button", "Delete"); } },
        { "reorder", [] (Workflow& w) { return w.user.key ("ArrowDown", object ({ { "altKey", true } }), "button", "Reorder track Drums"); } },
        { "rename", [] (Workflow& w) { return typeInto (w, "textbox", "Name of track Drums", "Beats"); } },
        { "colour", [] (Workflow& w) { return w.user.pick ("button", "Colour of track Drums", "#22aa66"); } },
        { "gain", [] (Workflow& w) { return w.user.slide ("slider", "Volume of track Bass", -6); } },
        { "header pan", [] (Workflow& w) { return w.user.slide ("slider", "Pan of track Bass", 0.5); } },
        { "mute", [] (Workflow& w) { return w.user.click ("button", "Mute track Keys"); } },
        { "solo", [] (Workflow& w) { return w.user.click ("button", "Solo track Keys"); } },
        { "output", [] (Workflow& w) { return w.user.choose ("combobox", "Output of Keys", "Reverb"); } },
        { "bus delete with the sends into it",
          [] (Workflow& w) { return w.user.click ("button", "Delete track Reverb") && w.user.waitFor ("alertdialog", "*") && w.user.click ("button", "Delete"); } },
        { "send add",
          [] (Workflow& w) { return w.user.click ("button", "Add send from Keys") && w.user.waitFor ("menuitem", "Reverb") && w.user.click ("menuitem", "Reverb"); } },
        { "send delete", [] (Workflow& w) { return w.user.click ("button", "Delete send from Drums to Reverb"); } },
        { "send level", [] (Workflow& w) { return w.user.slide ("slider", "Level of send from Drums to Reverb", 0.5); } },
        { "send pan", [] (Workflow& w) { return w.user.slide ("slider", "Left pan of send from Drums to Reverb", 0.25); } },
        { "send pre-fader", [] (Workflow& w) { return w.user.click ("button", "Pre-fader send from Drums to Reverb"); } },
        { "send bypass", [] (Workflow& w) { return w.user.click ("button", "Bypass send from Bass to Reverb"); } },
        { "pan law", [] (Workflow& w) { return w.user.choose ("combobox", "Pan law centre depth", "-6 dB"); } },
    });
}
