// Insert edits undone and redone through the page: a plug-in added from the browser, its
// gain typed, bypassed and removed, each step taken back with Ctrl+Z and made again with
// Ctrl+Shift+Z; the native insert list read back after every step.
#include "app/tests/workflows/PageWorkflow.h"

namespace
{
using namespace quillmoor::testing;

/** The native inserts as "<id>@<slot>[ bypassed] gain=<dB>", in list order. */
juce::String inserts (Workflow& w)
{
    juce::StringArray lines;
    const auto all = w.app.callForValue ("inserts.getAll");
    for (int i = 0; i < all.size(); ++i)
        lines.add (all[i]["id"].toString() + "@" + all[i]["slotIndex"].toString() + (static_cast<bool> (all[i]["bypassed"]) ? " bypassed" : "")
                   + " gain=" + all[i]["parameters"]["gain"].toString());
    return lines.joinIntoString (", ");
}

bool insertsSettleAs (Workflow& w, const juce::String& expected)
{
    const bool settled = w.user.waitUntil ([&] { return inserts (w) == expected; }, 30000);
    EXPECT_TRUE (settled) << "expected \"" << expected << "\", native \"" << inserts (w) << "\"";
    return settled;
}
} // namespace

TEST (UndoWorkflows, InsertEditsAreUndoneAndRedoneStepByStep)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    Workflow w;
    ASSERT_TRUE (w.startNewSession()) << w.app.output();
    ASSERT_TRUE (w.importByDialog ({ w.sine ("tone.wav", 2.0, 440.0) }, "tone@0-2000"));
    ASSERT_TRUE (w.menu ("View", "Mixer", "menuitemcheckbox"));

    // Added from the browser, its gain typed, then bypassed: three steps.
    ASSERT_TRUE (w.user.waitFor ("button", "Add insert to tone") && w.user.click ("button", "Add insert to tone"));
    ASSERT_TRUE (w.user.waitFor ("option", "Utility*") && w.user.type ("searchbox", "Search plug-ins", "util"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return w.app.callForValue ("inserts.getAll").size() == 1; }));
    const auto id = w.app.callForValue ("inserts.getAll")[0]["id"].toString();
    ASSERT_TRUE (editMenuOffers (w, "Undo “Add plug-in”*"));
    ASSERT_TRUE (w.user.click ("button", "Utility on tone") && w.user.waitFor ("textbox", "Gain of Utility on tone")) << w.user.names ("textbox");
    ASSERT_TRUE (w.user.type ("textbox", "Gain of Utility on tone", "-6"));
    ASSERT_TRUE (insertsSettleAs (w, id + "@0 gain=-6"));
    ASSERT_TRUE (w.user.click ("button", "Bypass Utility on tone"));
    const auto edited = id + "@0 bypassed gain=-6";
    ASSERT_TRUE (insertsSettleAs (w, edited));

    const juce::StringArray back { id + "@0 gain=-6", id + "@0 gain=0", "" };
    for (const auto& expected : back)
    {
        ASSERT_TRUE (editMenuOffers (w, "Undo “*"));
        ASSERT_TRUE (pressKeys (w, "z"));
        ASSERT_TRUE (insertsSettleAs (w, expected));
    }
    for (const auto& expected : { back[1], back[0], edited })
    {
        ASSERT_TRUE (editMenuOffers (w, "Redo “*"));
        ASSERT_TRUE (pressKeys (w, "z", true));
        ASSERT_TRUE (insertsSettleAs (w, expected)) << "the insert comes back under its id with its settings";
    }

    // Removed, then brought back in its slot, bypassed, at -6 dB.
    ASSERT_TRUE (w.user.click ("button", "Actions of Utility on tone") && w.user.waitFor ("menuitem", "Remove Utility from tone"));
    ASSERT_TRUE (w.user.click ("menuitem", "Remove Utility from tone"));
    ASSERT_TRUE (insertsSettleAs (w, ""));
    ASSERT_TRUE (editMenuOffers (w, "Undo “Delete plug-in”*"));
    ASSERT_TRUE (pressKeys (w, "z"));
    ASSERT_TRUE (insertsSettleAs (w, edited));
}
