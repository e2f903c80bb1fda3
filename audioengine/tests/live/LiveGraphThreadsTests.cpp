// Live playback on graph workers: the device plays the same samples with and without them, a
// block that ends past its time is counted, the setting is kept and applied while the device
// runs, and rebuilds while the workers play break no real-time rule.

#include "LiveTestSupport.h"
#include "../graph/ThreadedSession.h"

#include "audioengine/graph/GraphThreadPool.h"
#include "audioengine/testing/RealTimeChecker.h"

#include <testing/TestSupport.h>

using namespace livetests;

namespace
{
// Runs the request through the pool's own clamp, so the tests expect the count the pool accepts
// and not the raw number asked for. The default setting of -1 goes through it too.
int workersFor (int requested)
{
    return ae::graph::GraphThreadPool::clampNumWorkers (requested);
}
} // namespace

TEST (LiveGraphThreads, TheDevicePlaysTheSameSamplesWithAndWithoutWorkers)
{
    const auto folder = quillmoor::testing::makeTempFolder ("liveworkers");
    std::vector<juce::AudioBuffer<float>> outputs;

    // The run without workers comes first, so outputs[0] is the reference and outputs[1] is the
    // threaded run. Each pass builds a new rig, so no playback state carries over.
    for (auto workers : { 0, 3 })
    {
        LiveRig rig;
        addThreadedSession (rig, folder);
        rig.engine->getDeviceManager().getEngineCallback().setNumGraphWorkers (workers);
        EXPECT_EQ (rig.engine->getDeviceManager().getEngineCallback().getNumGraphWorkers(), workersFor (workers));

        rig.transport().play (false);
        outputs.push_back (rig.pumpAndRecord (150));
        rig.transport().stop (false, false);
    }

    // The loop below indexes both buffers by the first one's length, so unequal lengths have to
    // end the test here.
    ASSERT_EQ (outputs[0].getNumSamples(), outputs[1].getNumSamples());
    // Two silent recordings would also match sample for sample, and the comparison would then
    // prove nothing.
    EXPECT_GT (peakOf (outputs[0]), 0.1f) << "the session is not silent";

    int differing = 0;
    // The comparison is exact, with no tolerance: even a last-bit change, such as from adding
    // tracks in another order, counts as a difference.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < outputs[0].getNumSamples(); ++i)
            differing += outputs[0].getSample (c, i) != outputs[1].getSample (c, i) ? 1 : 0;

    EXPECT_EQ (differing, 0);
}

TEST (LiveGraphThreads, ABlockThatEndsPastItsTimeCountsOneMissedBlock)
{
    // 1536 samples at 44.1 kHz: 35 ms a block, far more than this small graph needs.
    for (auto workers : { 0, 2 })
    {
        SCOPED_TRACE (juce::String (workers) + " workers");
        LiveRig rig (44100.0, 1536);
        rig.engine->getDeviceManager().getEngineCallback().setNumGraphWorkers (workers);
        auto& devices = rig.engine->getDeviceManager();

        auto probe = rig.addPlugin (*rig.addTrack(), LiveProbe::xmlTypeName);
        rig.addPlugin (*rig.addTrack(), HeavyPlugin::xmlTypeName);
        auto* live = dynamic_cast<LiveProbe*> (probe.get());
        rig.transport().play (false);
        // Two blocks go by before the baseline is read, which keeps the cost of starting playback
        // out of the count.
        rig.device->pump (2);

        const auto before = devices.getNumMissedBlocks();
        rig.device->pump (10);
        // The bound is loose on purpose: nine late blocks out of ten still pass on a busy machine,
        // but counting every block fails.
        EXPECT_LT (devices.getNumMissedBlocks() - before, 10) << "blocks in time are not counted";

        const auto beforeStall = devices.getNumMissedBlocks();
        // A stall of 100 ms is nearly three times the 35 ms block, so the block cannot end in
        // time. The length is set before the count that triggers it.
        live->stallSeconds = 0.1;
        live->stallsToDo = 1;
        rig.device->pump (1);
        EXPECT_GE (devices.getNumMissedBlocks() - beforeStall, 1);
        // Zero stalls left shows that the probe really stalled during the pumped block.
        EXPECT_EQ (live->stallsToDo.load(), 0);
    }
}

TEST (LiveGraphThreads, TheSettingIsKeptAndAppliedWhileTheDeviceRuns)
{
    {
        // This rig is destroyed at the end of its scope, before the second one is made, so the
        // second engine can only learn the setting from storage.
        LiveRig rig;
        auto& devices = rig.engine->getDeviceManager();
        EXPECT_EQ (devices.getGraphThreads(), -1) << "absent: the default";
        EXPECT_EQ (devices.getEngineCallback().getNumGraphWorkers(), workersFor (-1));

        devices.setGraphThreads (0);
        EXPECT_EQ (devices.getEngineCallback().getNumGraphWorkers(), 0) << "applied at once";
        devices.setGraphThreads (2);
        EXPECT_EQ (devices.getEngineCallback().getNumGraphWorkers(), workersFor (2));
        // Storage keeps the requested 2, even where the clamp would run fewer workers.
        EXPECT_EQ (static_cast<int> (rig.engine->getPropertyStorage().getProperty (ae::SettingID::graphThreads)), 2);
    }

    {
        LiveRig restarted;
        auto& devices = restarted.engine->getDeviceManager();
        EXPECT_EQ (devices.getGraphThreads(), 2) << "read back by the next engine";
        EXPECT_EQ (devices.getEngineCallback().getNumGraphWorkers(), workersFor (2));
        devices.setGraphThreads (-1);
        // Going back to the default removes the key instead of storing -1, which leaves the
        // setting absent as it was for the first rig.
        EXPECT_FALSE (restarted.engine->getPropertyStorage().getPropertiesFile().containsKey ("graphThreads"));
        EXPECT_EQ (devices.getEngineCallback().getNumGraphWorkers(), workersFor (-1));
    }
}

TEST (LiveGraphThreads, RebuildsWhileFourWorkersPlayBreakNoRealTimeRule)
{
    const auto folder = quillmoor::testing::makeTempFolder ("workerstorm");
    LiveRig rig;
    addThreadedSession (rig, folder);
    rig.engine->getDeviceManager().getEngineCallback().setNumGraphWorkers (4);

    rig.transport().looping = true;
    rig.transport().setLoopRange ({ ae::TimePosition(), ae::TimePosition::fromSeconds (1.0) });
    rig.transport().play (false);
    // The same context is used to the end, so its rebuild counts can be subtracted from each
    // other.
    auto* context = rig.transport().getCurrentPlaybackContext();
    ASSERT_NE (context, nullptr);
    const auto rebuildsBefore = context->getGraphRebuildCount();

    ae::testing::RealTimeChecker checker;
    rig.device->startFreeRunning();
    // The constant seed repeats the same choice of tracks and clip starts on each run.
    juce::Random random (7);
    auto tracks = ae::getAudioTracks (*rig.edit);

    // Not every edit rebuilds (a plug-in enabled again within one turn, say): edit until 1,000 did.
    for (int edit = 0; edit < 10000 && context->getGraphRebuildCount() - rebuildsBefore < 1000; ++edit)
    {
        auto* track = tracks[random.nextInt (tracks.size())];

        if (auto* plugin = track->pluginList[0])
            plugin->setEnabled (! plugin->isEnabled());

        if (auto clip = track->getClips().getFirst(); clip != nullptr && edit % 2 == 1)
            clip->setStart (ae::TimePosition::fromSeconds (0.5 * random.nextDouble()), false, true);

        // Carries out the pending rebuild within this turn, so the loop condition already sees the
        // new count.
        rig.transport().dispatchPendingRebuild();
    }

    const auto pumped = rig.device->getNumBlocksPumped();
    // Waits for more than ten further blocks, so the device also plays on after the last edit.
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return rig.device->getNumBlocksPumped() > pumped + 10; }));
    rig.device->stopFreeRunning();
    rig.device->pump (1);   // the last graph reaches the device
    // Graphs that were replaced are released here on the test's thread. This has to follow the
    // last pump, or an older graph could still be in use and the live count below would not be 1.
    context->getGraphHandOver().reclaim();

    const auto v = checker.getViolations();
    EXPECT_TRUE (v.isClean()) << v.allocations << " allocations, " << v.frees << " frees, " << v.mutexLocks
                              << " locks, " << v.logLines << " log lines";
    EXPECT_EQ (context->getGraphHandOver().getNumLiveGraphs(), 1);
    // The loop also ends after 10,000 edits, so this check catches a run that got there with too
    // few rebuilds.
    EXPECT_GE (context->getGraphRebuildCount() - rebuildsBefore, 1000);
}
