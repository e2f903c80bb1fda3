// Graphs go from the message thread to the audio thread through one atomic pointer and come
// back to the message thread to be freed.

#include "GraphTestSupport.h"

#include "audioengine/graph/EditGraphBuilder.h"
#include "audioengine/graph/GraphHandOver.h"

#include <testing/TestSupport.h>

#include <gtest/gtest.h>

#include <thread>

using namespace graphtests;

namespace
{
std::unique_ptr<ae::graph::CompiledGraph> makeGraph (ae::Edit& edit)
{
    ae::graph::EditGraphOptions o;
    // The same 64 samples the audio thread below asks for in each call to process.
    o.blockSize = 64;
    return ae::graph::buildEditGraph (edit, o);
}
}

TEST (GraphHandOver, SwapsAtBlockBoundariesAndFreesOnTheMessageThread)
{
    EngineWithEdit e;
    ae::graph::GraphHandOver handOver (0);

    EXPECT_EQ (handOver.acquire(), nullptr);

    auto first = makeGraph (*e.edit);
    // Ownership moves into publish, so the address is kept only to compare it with what acquire
    // returns.
    auto* firstRaw = first.get();
    handOver.publish (std::move (first));
    EXPECT_EQ (handOver.acquire(), firstRaw);
    EXPECT_EQ (handOver.acquire(), firstRaw) << "nothing new: the same graph";

    // Two publishes before the audio side looks: the first of them is never run.
    handOver.publish (makeGraph (*e.edit));
    auto third = makeGraph (*e.edit);
    auto* thirdRaw = third.get();
    handOver.publish (std::move (third));
    // The two are the first graph, still in use by the audio side, and the third, waiting to be
    // picked up.
    EXPECT_EQ (handOver.getNumLiveGraphs(), 2) << "the unseen graph is freed at once";

    EXPECT_EQ (handOver.acquire(), thirdRaw);
    EXPECT_EQ (handOver.getNumLiveGraphs(), 2) << "the replaced graph waits for the message thread";
    // acquire only swaps graphs, as freeing memory could stall an audio thread; the first graph
    // goes here.
    handOver.reclaim();
    EXPECT_EQ (handOver.getNumLiveGraphs(), 1);
}

TEST (GraphHandOver, StormOfRebuildsWhileTheAudioThreadRuns)
{
    const auto folder = quillmoor::testing::makeTempFolder ("handover");
    EngineWithEdit e;
    auto* t = e.addTrack();
    ae::insertWaveClip (*t, "n", writeWav (folder.getChildFile ("n.wav"), noise (2, 4410), 44100.0),
                        { { ae::TimePosition(), ae::TimeDuration::fromSeconds (0.1) }, {} }, ae::DeleteExistingClips::no);

    ae::graph::GraphHandOver handOver (1);
    handOver.publish (makeGraph (*e.edit));

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };

    // The thread works on this function's locals by reference, so it has to be joined before they
    // go out of scope.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> out (2, 64);
        juce::int64 position = 0;

        while (! stop)
        {
            // Null until a graph has been published. Positions wrap at 4096, inside the clip's
            // 4410 samples, so the graph jumps back every 64 blocks while graphs are being
            // swapped.
            if (auto* g = handOver.acquire())
                g->process ({ position % 4096, 64, true, false }, out, 0);

            position += 64;
            ++blocks;
        }
    });

    for (int i = 0; i < 300; ++i)
    {
        handOver.publish (makeGraph (*e.edit));
        // Lets message-thread work run between publishes.
        quillmoor::testing::drainMessageLoop (1);
    }

    quillmoor::testing::runMessageLoopUntil ([&] { return blocks.load() > 1000; }, 10000);
    stop = true;
    audio.join();

    EXPECT_GT (blocks.load(), 1000);
    // The thread may have stopped before seeing the last publish. After the join this thread can
    // stand in for it, and reclaim then frees what was replaced.
    handOver.acquire();    // the audio side takes the last graph
    handOver.reclaim();
    EXPECT_EQ (handOver.getNumLiveGraphs(), 1) << "every replaced graph was freed on the message thread";
}
