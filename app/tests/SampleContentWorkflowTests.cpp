// The sample players as a musician meets them through the real page: a drum sampler added
// with its own track shows its kit and the kit's state, plays from its pads, and leads to
// View > Sample Content when the kit is not installed.
#include "app/tests/support/Workflow.h"

namespace
{
using quillmoor::testing::compactText;
using quillmoor::testing::Workflow;
} // namespace

TEST (SampleContentWorkflow, ADrumSamplerShowsItsKitsStateAndLeadsToSampleContent)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();

    Workflow w;
    ASSERT_TRUE (w.startNewSession()) << w.app.output();

    // Add instrument ▸ Drum Sampler: a new instrument track with the sampler, its editor open.
    ASSERT_TRUE (w.user.click ("button", "Add instrument"));
    ASSERT_TRUE (w.user.waitFor ("menuitem", "Drum Sampler")) << w.user.names ("menuitem");
    EXPECT_TRUE (w.user.exists ("menuitem", "Instrument Sampler"));
    ASSERT_TRUE (w.user.click ("menuitem", "Drum Sampler"));
    juce::var insert;
    ASSERT_TRUE (w.user.waitUntil ([&]
    {
        const auto all = w.app.callForValue ("inserts.getAll");
        for (int i = 0; i < all.size(); ++i)
            if (all[i]["pluginType"].toString() == "DRUM_SAMPLER")
                insert = all[i];
        return insert.isObject();
    }, 15000)) << compactText (w.app.callForValue ("inserts.getAll"));
    EXPECT_EQ (insert["parameters"]["kit"].toString(), "rx11-classic") << compactText (insert);

    juce::String track;
    const auto tracks = w.tracks();
    for (int t = 0; t < tracks.size(); ++t)
        if (tracks[t]["id"].toString() == insert["trackId"].toString())
            track = tracks[t]["name"].toString();
    const auto owner = "Drum Sampler on " + track;
    ASSERT_TRUE (w.user.waitFor ("region", owner)) << w.user.names ("region");
    EXPECT_TRUE (w.user.exists ("button", "Kick*")) << w.user.names ("button");
    EXPECT_TRUE (w.user.exists ("button", "Ride*")) << "nine pads";

    // Nothing is installed in this test's home: the kit says so and offers the content page.
    ASSERT_TRUE (w.user.waitFor ("combobox", "Kit of " + owner)) << w.user.names ("combobox");
    ASSERT_TRUE (w.user.waitUntil ([&] { return w.user.text ("status", "Status of Kit of " + owner) == "Not installed"; }, 15000))
        << w.user.text ("status", "Status of Kit of " + owner);
    ASSERT_TRUE (w.user.click ("button", "Sample Content*"));
    ASSERT_TRUE (w.user.waitFor ("dialog", "Sample Content"));
    ASSERT_TRUE (w.user.waitFor ("alert", "*")) << w.user.allText ("dialog", "Sample Content");
    EXPECT_TRUE (w.user.allText ("dialog", "Sample Content").contains ("Set the sample content source in Online Services"));
    ASSERT_TRUE (w.user.click ("checkbox", "Needed by this session")) << w.user.names ("checkbox");
    ASSERT_TRUE (w.user.waitFor ("row", "rx11-classic")) << w.user.names ("row");
    EXPECT_EQ (w.user.attribute ("progressbar", "Download of rx11-classic", "aria-valuenow"), "0");
    ASSERT_TRUE (w.user.key ("Escape"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return ! w.user.exists ("dialog", "Sample Content"); }));

    // The same page from the menu.
    ASSERT_TRUE (w.menu ("View", "Sample Content*")) << w.user.names ("menuitem");
    ASSERT_TRUE (w.user.waitFor ("dialog", "Sample Content"));
}
