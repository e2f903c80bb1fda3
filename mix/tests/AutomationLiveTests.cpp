// Lanes on a running graph: the session device is the pumped test device, the transport
// plays, and every lane edit is heard in the blocks that follow without a rebuild.
#include "audioengine/model/VolumeAndPanPlugin.h"
#include "engine/tests/EngineTestSupport.h"
#include "mix/tests/AutomationTestSupport.h"

namespace quillmoor
{
namespace
{
constexpr double liveRate = 48000.0;
constexpr int liveBlock = 512;

struct AutomationLive : public AutomationFixture
{
    testing::ScriptedAudioDevice* device = nullptr;
    juce::File folder = testing::makeTempFolder ("automation-live");
    juce::String id;

    void SetUp() override
    {
        manager = enginetests::makeEngineManager ("Scripted", clock);
        testing::ScriptedDevice output { "Out" };
        output.sampleRates = { liveRate };
        output.bufferSizes = { liveBlock };
        enginetests::addScriptedType (*manager, { testing::ScriptedDevice { "In" } }, { output });

        manager->createNewEdit();
        ASSERT_TRUE (static_cast<bool> (manager->prepareSessionAudioDevices ("In", "Out", liveRate)["success"]));
        device = dynamic_cast<testing::ScriptedAudioDevice*> (manager->getAudioDeviceManager().getCurrentAudioDevice());
        ASSERT_NE (device, nullptr);

        // 750 Hz: eight whole periods a block, so a steady level gives the same RMS in every block.
        const auto sine = writeSineFile (folder.getChildFile ("sine.wav"), 750.0, 10.0, liveRate);
        id = manager->createTrack ("audio", {}, -1, {}, {}, {}, 1)["id"].toString();
        placeClip (*manager->findTrackById (id), sine, 0.0, 10.0);
        ASSERT_TRUE (manager->play());
    }

    void TearDown() override { manager->prepareToShutdown(); }

    /** Pumps `numBlocks` and gives the RMS of each, in dB, on the left output. */
    std::vector<double> pumpBlocks (int numBlocks)
    {
        device->startRecording (numBlocks * liveBlock);
        device->pump (numBlocks);

        std::vector<double> levels;
        for (int b = 0; b < numBlocks; ++b)
            levels.push_back (juce::Decibels::gainToDecibels (static_cast<double> (device->getRecording().getRMSLevel (0, b * liveBlock, liveBlock)), -400.0));
        return levels;
    }

    /** The level of the second block after a change. */
    double secondBlockLevel() { return pumpBlocks (2)[1]; }

    juce::var constantLane (float db) const { return lane ("L", id, "TRACK", "volume", { { 0, db } }); }
};

TEST_F (AutomationLive, EditsAreHeardOnTheRunningGraph)
{
    const auto before = pumpBlocks (4).back();
    ASSERT_GT (before, -20.0) << "the sine plays";

    manager->setAutomationLane (constantLane (-20.0f));
    const auto automated = secondBlockLevel();
    EXPECT_NEAR (automated, before - 20.0, 0.01);

    manager->setAutomationLaneDuringWrite (constantLane (-20.0f), -6.0);
    EXPECT_NEAR (secondBlockLevel(), automated + 14.0, 0.01) << "the preview holds the fader";

    manager->setAutomationLane (constantLane (-20.0f));
    EXPECT_NEAR (secondBlockLevel(), before - 20.0, 0.01);

    manager->setAutomationLane (constantLane (-30.0f));
    EXPECT_NEAR (secondBlockLevel(), before - 30.0, 0.01);

    // Deleting hands the lane's value to the fader, and the graph stops writing the curve.
    EXPECT_TRUE (manager->deleteAutomationLane ("L"));
    for (const auto level : pumpBlocks (20))
        EXPECT_NEAR (level, before - 30.0, 0.01);

    EXPECT_NEAR (static_cast<double> (manager->getTrackById (id)["faderGain"]), -30.0, 0.01);
}
} // namespace
} // namespace quillmoor
