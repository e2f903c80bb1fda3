// Inserts as a musician works with them through the real page: a plug-in added from the
// browser on a mixer strip, its parameter typed into the panel, bypassed, a second one
// dragged above it and then onto the master, the session saved, quit and opened again from
// the recent list; the native insert list read back and offline renders against numpy.
#include "app/tests/support/Workflow.h"

namespace
{
using quillmoor::testing::compactText;
using quillmoor::testing::gainOfDecibels;
using quillmoor::testing::monoPanGains;
using quillmoor::testing::Point;
using quillmoor::testing::Workflow;

/** The native inserts as "<track name>:<plug-in>@<slot>[ bypassed] gain=<dB>", in list order. */
juce::String insertSummary (Workflow& w)
{
    juce::StringArray lines;
    const auto tracks = w.tracks();
    const auto all = w.app.callForValue ("inserts.getAll");
    for (int i = 0; i < all.size(); ++i)
    {
        juce::String trackName;
        for (int t = 0; t < tracks.size(); ++t)
            if (tracks[t]["id"].toString() == all[i]["trackId"].toString())
                trackName = tracks[t]["name"].toString();
        lines.add (trackName + ":" + all[i]["pluginName"].toString() + "@" + all[i]["slotIndex"].toString()
                   + (static_cast<bool> (all[i]["bypassed"]) ? " bypassed" : "") + " gain=" + all[i]["parameters"]["gain"].toString());
    }
    return lines.joinIntoString (", ");
}

bool insertsSettleAs (Workflow& w, const juce::String& summary)
{
    const bool settled = w.user.waitUntil ([&] { return insertSummary (w) == summary; }, 15000);
    EXPECT_TRUE (settled) << "expected " << summary << ", native " << insertSummary (w) << "; page says " << w.user.allText ("alert", "*");
    return settled;
}

/** Adds a plug-in to a strip as a user does: the strip's "Add insert" button, a search typed
    into the browser, Enter on the first match. */
::testing::AssertionResult addFromBrowser (Workflow& w, const juce::String& trackName, const juce::String& search)
{
    if (! w.user.click ("button", "Add insert to " + trackName))
        return ::testing::AssertionFailure() << "no add button among " << w.user.names ("button");
    if (! w.user.waitFor ("dialog", "Add plug-in"))
        return ::testing::AssertionFailure() << "no browser among " << w.user.names ("dialog");
    if (! w.user.waitFor ("option", "Utility*"))
        return ::testing::AssertionFailure() << "the browser shows " << w.user.allText ("dialog", "Add plug-in");
    if (! w.user.type ("searchbox", "Search plug-ins", search) || ! w.user.waitUntil ([&] { return ! w.user.exists ("dialog", "Add plug-in"); }))
        return ::testing::AssertionFailure() << "the browser stayed: " << w.user.allText ("dialog", "Add plug-in");
    return ::testing::AssertionSuccess();
}

/** "<Documents>/Quillmoor Pro/Sessions", where Save As puts sessions (the test's home). */
juce::File sessionsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Quillmoor Pro/Sessions");
}
} // namespace

TEST (InsertWorkflow, AnInsertAddedTypedBypassedDraggedAndReopenedSoundsAsNumpySays)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();

    Workflow first;
    ASSERT_TRUE (first.startNewSession()) << first.app.output();
    const auto tone = first.sine ("tone.wav", 2.0, 440.0);
    ASSERT_TRUE (first.importByDialog ({ tone }, "tone@0-2000"));
    ASSERT_TRUE (first.menu ("View", "Mixer", "menuitemcheckbox"));
    ASSERT_TRUE (first.user.waitFor ("list", "Inserts of tone")) << first.user.names ("list");

    // The browser: "util" typed into its search, Enter adds the match to slot 1.
    ASSERT_TRUE (addFromBrowser (first, "tone", "util"));
    ASSERT_TRUE (first.user.waitFor ("listitem", "Utility in slot 1 of tone")) << first.user.names ("listitem");
    ASSERT_TRUE (insertsSettleAs (first, "tone:Utility@0 gain=0"));

    // Its panel: the gain typed as -6.
    ASSERT_TRUE (first.user.click ("button", "Utility on tone"));
    ASSERT_TRUE (first.user.waitFor ("region", "Parameters of Utility on tone")) << first.user.names ("region");
    ASSERT_TRUE (first.user.type ("spinbutton", "Gain of Utility on tone", "-6")) << first.user.names ("spinbutton");
    ASSERT_TRUE (insertsSettleAs (first, "tone:Utility@0 gain=-6"));

    // Bypass on and off from the row.
    for (const bool bypassed : { true, false })
    {
        ASSERT_TRUE (first.user.click ("button", "Bypass Utility on tone"));
        ASSERT_TRUE (insertsSettleAs (first, juce::String ("tone:Utility@0") + (bypassed ? " bypassed" : "") + " gain=-6"));
        EXPECT_TRUE (first.user.waitUntil ([&] { return first.user.attribute ("button", "Bypass Utility on tone", "aria-pressed") == (bypassed ? "true" : "false"); }));
    }

    // A second Utility dragged above the first, then onto the master.
    ASSERT_TRUE (addFromBrowser (first, "tone", "util"));
    ASSERT_TRUE (insertsSettleAs (first, "tone:Utility@0 gain=-6, tone:Utility@1 gain=0"));
    ASSERT_TRUE (first.user.waitFor ("listitem", "Utility in slot 2 of tone"));
    const auto top = first.user.box ("listitem", "Utility in slot 1 of tone");
    const auto second = first.user.box ("listitem", "Utility in slot 2 of tone");
    ASSERT_TRUE (top && second);
    const Point grab { second->getX() + 4.0, second->getCentreY() };
    ASSERT_TRUE (first.user.drag ("listitem", "Utility in slot 2 of tone", grab, { grab.x, top->getY() + 2.0 }));
    ASSERT_TRUE (insertsSettleAs (first, "tone:Utility@0 gain=0, tone:Utility@1 gain=-6"));

    const auto masterAdd = first.user.box ("button", "Add insert to Master");
    ASSERT_TRUE (masterAdd.has_value()) << first.user.names ("button");
    const auto moved = first.user.box ("listitem", "Utility in slot 1 of tone");
    ASSERT_TRUE (moved.has_value());
    const Point from { moved->getX() + 4.0, moved->getCentreY() };
    ASSERT_TRUE (first.user.drag ("listitem", "Utility in slot 1 of tone", from, masterAdd->getCentre()));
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
    ASSERT_TRUE (first.user.waitUntil ([&] { return file.existsAsFile() && ! first.user.exists ("textbox", "Session name"); }, 20000));
    const auto before = compactText (first.app.callForValue ("inserts.getAll"));
    const auto firstRender = first.folder.getChildFile ("before.wav");
    ASSERT_EQ (first.app.renderEdit (firstRender, 3.0), "");
    EXPECT_EQ (first.app.quit(), 0) << first.app.output();

    Workflow reopened;
    ASSERT_TRUE (reopened.app.waitForFrontendReady()) << reopened.app.output();
    ASSERT_TRUE (reopened.user.waitFor ("button", "Open inserts")) << reopened.user.names ("button");
    ASSERT_TRUE (reopened.user.click ("button", "Open inserts"));
    ASSERT_TRUE (reopened.user.waitFor ("application", "Timeline", 30000)) << reopened.user.allText ("alert", "*");
    ASSERT_TRUE (reopened.user.waitUntil ([&] { return compactText (reopened.app.callForValue ("inserts.getAll")) == before; }, 30000))
        << compactText (reopened.app.callForValue ("inserts.getAll")) << "\n" << before;
    EXPECT_FALSE (reopened.user.exists ("alertdialog", "*")) << reopened.user.allText ("alertdialog", "*");

    const auto secondRender = reopened.folder.getChildFile ("after.wav");
    ASSERT_EQ (reopened.app.renderEdit (secondRender, 3.0), "");
    EXPECT_TRUE (secondRender.hasIdenticalContentTo (firstRender)) << "the render after opening differs";
}
