// A storm of rebuilds and seeks while the device free-runs: the engine callback never breaks a real-time
// rule, every replaced graph is freed on the message thread, and one graph is left at the end.

#include "LiveTestSupport.h"

#include "audioengine/model/AuxSendPlugin.h"
#include "audioengine/testing/RealTimeChecker.h"

#include <testing/TestSupport.h>

using namespace livetests;

// Edits a looping, playing session ten thousand times on the test thread while the device runs its
// callback independently. Each pass makes one of four kinds of change, sometimes seeks, and then
// dispatches the pending rebuild, so new graphs are handed to a running callback again and again.
// Afterwards the device is stopped and pumped once by hand, and the checker's violations, the
// count of live graphs and the probes' flags are read.
TEST (RealTimeStorm, RebuildsWhileTheDeviceRunsBreakNoRealTimeRule)
{
    const auto folder = quillmoor::testing::makeTempFolder ("storm");
    LiveRig rig;
    const auto noiseFile = writeWav (folder.getChildFile ("noise.wav"), noise (2, 44100), 44100.0);
    const auto flacFile = folder.getChildFile ("noise.flac");   // one clip streams through the reader
    ASSERT_EQ (run ({ "sox", noiseFile.getFullPathName(), "-b", "16", flacFile.getFullPathName() }), 0);
    std::vector<ae::Plugin::Ptr> probes;

    for (int i = 0; i < 16; ++i)
    {
        auto* track = rig.addTrack();
        // Starts are 0.1 s apart, so clips overlap and the last ones cross the loop end: track 15
        // plays from 1.5 s to 2.5 s in a 2 s loop.
        ae::insertWaveClip (*track, "n", i == 3 ? flacFile : noiseFile, { { ae::TimePosition::fromSeconds (0.1 * i), ae::TimeDuration::fromSeconds (1.0) }, {} },
                            ae::DeleteExistingClips::no);
        // Holding a reference keeps a probe readable after its track is deleted, which the final
        // check relies on.
        probes.push_back (rig.addPlugin (*track, LiveProbe::xmlTypeName));

        if (i % 4 == 0)
            rig.addPlugin (*track, LatencyPlugin::xmlTypeName);
        if (i % 4 == 1)
            track->pluginList.insertPlugin (ae::AuxSendPlugin::create (1), -1);
        if (i % 4 == 2)
            track->getVolumePlugin()->volParam->getCurve().addPoint (0.5, 0.3f);
    }

    rig.addTrack()->pluginList.insertPlugin (ae::AuxReturnPlugin::create (1), 0);
    rig.transport().looping = true;
    rig.transport().setLoopRange ({ ae::TimePosition(), ae::TimePosition::fromSeconds (2.0) });
    rig.transport().play (false);
    auto* context = rig.transport().getCurrentPlaybackContext();
    ASSERT_NE (context, nullptr);

    ae::testing::RealTimeChecker checker;
    rig.device->startFreeRunning();
    // A fixed seed repeats the same choices in every run, though thread timing still varies.
    juce::Random random (42);

    for (int edit = 0; edit < 10000; ++edit)
    {
        // Fetched afresh on each pass because earlier passes add and delete tracks.
        auto tracks = ae::getAudioTracks (*rig.edit);

        switch (edit % 4)
        {
            case 0:
                probes.push_back (rig.addPlugin (*rig.addTrack(), LiveProbe::xmlTypeName));
                break;
            case 1:
                // 17 stands for the 16 clip tracks plus the aux return, so only tracks added by
                // case 0 are deleted and the session stays about the same size.
                if (tracks.size() > 17)
                    rig.edit->deleteTrack (tracks.getLast());
                break;
            case 2:
                probes[(size_t) random.nextInt ((int) probes.size())]->setEnabled (random.nextBool());
                break;
            case 3:
                if (auto clip = tracks[random.nextInt (16)]->getClips().getFirst())
                    clip->setStart (ae::TimePosition::fromSeconds (random.nextDouble()), false, true);
                break;
        }

        // Seeks while playing: the old position fades out and the players wait for the read-ahead.
        if (edit % 50 == 0)
            rig.transport().setPosition (ae::TimePosition::fromSeconds (random.nextDouble() * 2.0));

        // The loop never returns to the message loop, so a pending rebuild is run here instead of
        // piling up with later edits.
        rig.transport().dispatchPendingRebuild();
    }

    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return rig.device->getNumBlocksPumped() > 10; }));
    rig.device->stopFreeRunning();
    rig.device->pump (1);   // the last graph reaches the device
    // Must follow the pump: until the device has taken the last graph, the one before it is still
    // in use and the count below could not be 1.
    context->getGraphHandOver().reclaim();

    const auto v = checker.getViolations();
    EXPECT_TRUE (v.isClean()) << v.allocations << " allocations, " << v.frees << " frees, " << v.mutexLocks
                              << " locks, " << v.logLines << " log lines";
    EXPECT_EQ (context->getGraphHandOver().getNumLiveGraphs(), 1);
    // Half the number of passes, since some change nothing, such as setting a probe to the state
    // it already has.
    EXPECT_GE (context->getGraphRebuildCount(), 5000);

    for (auto& p : probes)
        EXPECT_FALSE (dynamic_cast<LiveProbe*> (p.get())->deinitialisedOffTheMessageThread.load());
}
