// Processing a built graph breaks no real-time rule: the shared real-time checker counts
// allocations, frees, mutex locks and log lines made while the thread is marked as processing.

#include "GraphTestSupport.h"

#include "audioengine/graph/EditGraphBuilder.h"
#include "audioengine/model/AuxSendPlugin.h"
#include "audioengine/model/LevelMeterPlugin.h"

#include "audioengine/testing/RealTimeChecker.h"

#include <testing/TestSupport.h>

#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>

using namespace graphtests;

using ScopedProcessingMark = ae::realtime::ScopedSection;

// First proves the checker itself, then uses it on a built graph. The checker counts only what
// happens while a ScopedProcessingMark is alive on the thread, so set-up, warm-up and model
// changes stay outside the marked scopes. The graph test gathers looped audio, automation, MIDI, a
// sidechain, an aux bus and a meter in one edit, then processes it straight on, muted, and after a
// jump back.
TEST (NoAllocation, CheckerSeesWhatTheMarkedThreadDoesOnly)
{
    ae::testing::RealTimeChecker checker;
    std::mutex m;
    std::shared_mutex rw;

    {
        const ScopedProcessingMark mark;
        auto* p = new int (3);
        delete p;
        { const std::scoped_lock lock (m); }
        { const std::shared_lock lock (rw); }
        juce::Logger::writeToLog ("from the audio thread");
    }

    // Allocations, frees and locks are seen only when the interposers are active; log lines are
    // counted either way.
    if (ae::testing::RealTimeChecker::interposersAreActive())
    {
        EXPECT_EQ (checker.getViolations().allocations, 1);
        EXPECT_EQ (checker.getViolations().frees, 1);
        // One exclusive lock and one shared lock: both kinds count.
        EXPECT_EQ (checker.getViolations().mutexLocks, 2);
    }
    EXPECT_EQ (checker.getViolations().logLines, 1);

    // The same actions with the mark gone must leave the counts where they were.
    auto* q = new int (4);
    delete q;
    { const std::scoped_lock lock (m); }
    juce::Logger::writeToLog ("from elsewhere");
    EXPECT_EQ (checker.getViolations().allocations, ae::testing::RealTimeChecker::interposersAreActive() ? 1 : 0);
    EXPECT_EQ (checker.getViolations().logLines, 1);
}

TEST (NoAllocation, ProcessingAfterWarmUpAllocatesNothing)
{
    const auto folder = quillmoor::testing::makeTempFolder ("alloc");
    EngineWithEdit e;

    auto* audio = e.addTrack();
    const auto file = writeWav (folder.getChildFile ("n.wav"), noise (2, 44100), 44100.0);
    auto clip = ae::insertWaveClip (*audio, "n", file, { { ae::TimePosition(), ae::TimeDuration::fromSeconds (3.0) }, {} },
                                    ae::DeleteExistingClips::no);
    // The file holds 44100 frames, 1 s, so a 3 s clip looping 0.7 s wraps at 0.7, 1.4, 2.1 and 2.8
    // s.
    clip->setLoopRange ({ ae::TimePosition(), ae::TimeDuration::fromSeconds (0.7) });
    clip->setFadeIn (ae::TimeDuration::fromSeconds (0.2));
    e.addPlugin (*audio, LatencyPlugin::xmlTypeName, 0);
    audio->pluginList.insertPlugin (ae::AuxSendPlugin::create (2), -1);
    audio->getVolumePlugin()->volParam->getCurve().addPoint (0.0, 0.2f);
    audio->getVolumePlugin()->volParam->getCurve().addPoint (2.0, 0.9f);

    auto* synth = e.addTrack();
    e.addPlugin (*synth, SineInstrument::xmlTypeName, 0);
    auto midi = ae::insertMIDIClip (*synth, "MIDI Region", { ae::TimePosition(), ae::TimeDuration::fromSeconds (3.0) });
    // Notes start every 0.25 beats and last 0.2, so each ends before the next begins.
    for (int k = 0; k < 24; ++k)
        midi->getSequence().addNote (40 + k, ae::BeatPosition::fromBeats (0.25 * k), ae::BeatDuration::fromBeats (0.2), 90, 0, nullptr);
    // k = 0, 3, 6 and 9 write controller 1, the other eight controller 7, so a chase has two
    // controllers to restore.
    for (int k = 0; k < 12; ++k)   // controllers, chased at every jump
        midi->getSequence().addControllerEvent (ae::BeatPosition::fromBeats (0.5 * k), k % 3 == 0 ? 1 : 7, 64 * k, 0, nullptr);
    auto probe = e.addPlugin (*synth, KeyProbe::xmlTypeName, -1);
    // The synth track now depends on the audio track's signal as well as feeding the bus.
    probe->setSidechainSourceID (audio->itemID);

    auto* bus = e.addTrack();
    bus->pluginList.insertPlugin (ae::AuxReturnPlugin::create (2), 0);
    ASSERT_TRUE (synth->getOutput().setOutputToTrack (bus));

    // A meter with a reader, as the mixer has.
    ae::LevelMeasurer::Client meterClient;
    // Relies on the level meter being the last plug-in on the bus track; the cast result is used
    // without a check.
    dynamic_cast<ae::LevelMeterPlugin*> (bus->pluginList[bus->pluginList.size() - 1])->measurer.addClient (meterClient);

    ae::graph::EditGraphOptions options;
    options.forRendering = true;
    auto graph = ae::graph::buildEditGraph (*e.edit, options);
    juce::AudioBuffer<float> out (2, graph->getBlockSize());

    juce::int64 position = 0;
    auto processBlocks = [&] (int n)
    {
        for (int i = 0; i < n; ++i, position += graph->getBlockSize())
            graph->process ({ position, graph->getBlockSize(), true, true }, out, 0);
    };

    processBlocks (4); // warm-up

    ae::testing::RealTimeChecker checker;
    {
        const ScopedProcessingMark mark;
        processBlocks (100);
    }

    // Set between the two marks, so whatever the model does to change the flag is not counted
    // against processing.
    audio->setMute (true); // a runtime flag: the graph follows without being rebuilt
    {
        const ScopedProcessingMark mark;
        processBlocks (50);
        // 154 blocks have played by now. The extra 17 samples make the new position fall off the
        // block grid, and the lambda continues from it.
        position = 3 * graph->getBlockSize() + 17;   // a jump back: held notes end, controllers chased
        processBlocks (50);
    }

    EXPECT_TRUE (checker.getViolations().isClean());
    EXPECT_GT (out.getMagnitude (0, graph->getBlockSize()), 0.0f);
    EXPECT_GT (meterClient.getAndClearAudioLevel (0).dB, -100.0f);

    // meterClient is destroyed before the edit that owns the measurer, so it has to be
    // unregistered first.
    dynamic_cast<ae::LevelMeterPlugin*> (bus->pluginList[bus->pluginList.size() - 1])->measurer.removeClient (meterClient);
}
