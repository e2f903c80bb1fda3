// A graph spread over worker threads sounds exactly like the graph on one thread: renders with
// any number of workers give the same bytes, a return runs after every track whose sends reach
// its bus, and the workers break no real-time rule.

#include "ThreadedSession.h"

#include "audioengine/graph/EditGraphBuilder.h"
#include "audioengine/graph/GraphThreadPool.h"
#include "audioengine/model/AuxSendPlugin.h"
#include "audioengine/testing/RealTimeChecker.h"

#include <testing/TestSupport.h>

#include <gtest/gtest.h>

#include <set>

using namespace graphtests;

namespace
{
// Checks three sides of running one edit's graph on worker threads. Renders go through renderWith,
// where a run with 0 workers is the reference that the threaded files must match byte for byte.
// The schedule test builds the graph directly and asks runsBefore whether the waits put each send
// ahead of its return. The last test drives the graph block by block with its own pool while the
// real-time checker counts. Each test fills its own session from its own temporary folder.
struct ThreadedSession : EngineWithEdit
{
    explicit ThreadedSession (const juce::File& folder) { addThreadedSession (*this, folder); }
};

ae::EditRenderer::Result renderWith (ae::Edit& edit, const juce::File& file, int blockSize, int graphThreads)
{
    ae::Renderer::Parameters p (edit);
    p.destFile = file;
    p.time = { ae::TimePosition(), ae::TimeDuration::fromSeconds (1.5) };
    p.sampleRateForAudio = 44100.0;
    // 32-bit samples keep small differences between two renders that a coarser format could round
    // away.
    p.bitDepth = 32;
    p.blockSizeForAudio = blockSize;
    p.endAllowance = 0.2;
    p.graphThreads = graphThreads;
    return ae::EditRenderer::renderNow (p);
}

/** Whether node `from` finishes before node `to` starts in every schedule. */
bool runsBefore (const ae::graph::GraphSchedule& schedule, int from, int to)
{
    // Walks the waits backwards from `to`; reaching `from` means a chain of waits links the two,
    // however many nodes lie between. If 3 waits for 2 and 2 for 1, then runsBefore (schedule, 1,
    // 3) holds.
    std::vector<int> stack { to };
    std::set<int> seen;

    while (! stack.empty())
    {
        const auto n = stack.back();
        stack.pop_back();

        for (auto w : schedule.getWaitsFor (n))
        {
            if (w == from)
                return true;
            // A node reached along several paths is expanded once, which bounds the walk by the
            // number of nodes.
            if (seen.insert (w).second)
                stack.push_back (w);
        }
    }

    return false;
}
} // namespace

TEST (GraphThreads, RendersAreBitIdenticalWhateverTheNumberOfWorkers)
{
    const auto folder = quillmoor::testing::makeTempFolder ("threads");
    ThreadedSession s (folder);

    for (auto blockSize : { 64, 512 })
    {
        SCOPED_TRACE ("block size " + juce::String (blockSize));
        // The reference is rendered again for each block size, so files are only compared within
        // one size; nothing here asks 64 and 512 to agree.
        const auto single = renderWith (*s.edit, folder.getChildFile ("single.wav"), blockSize, 0);
        ASSERT_TRUE (single.succeeded()) << single.error;
        // Without this, silent renders would match each other and the comparisons below would
        // prove nothing.
        EXPECT_GT (readWav (single.file).getMagnitude (0, 0, (int) single.numSamplesWritten), 0.1f) << "the session is not silent";

        for (auto workers : { 1, 2, 4, 8 })
        {
            const auto file = folder.getChildFile ("workers" + juce::String (workers) + ".wav");
            const auto threaded = renderWith (*s.edit, file, blockSize, workers);
            ASSERT_TRUE (threaded.succeeded()) << threaded.error;
            EXPECT_EQ (threaded.numSamplesWritten, single.numSamplesWritten) << workers << " workers";
            EXPECT_TRUE (file.hasIdenticalContentTo (single.file)) << workers << " workers";
        }
    }
}

TEST (GraphThreads, EveryReturnWaitsForTheSendsIntoItsBusAndTracksRunTogether)
{
    const auto folder = quillmoor::testing::makeTempFolder ("schedule");
    ThreadedSession s (folder);
    ae::graph::EditGraphOptions options;
    options.forRendering = true;
    const auto graph = ae::graph::buildEditGraph (*s.edit, options);
    const auto& schedule = graph->getSchedule();
    const auto& order = graph->getProcessingOrder();
    const auto& tracks = graph->getDescription().tracks;

    ASSERT_EQ (schedule.getNumNodes(), (int) order.size() + 1) << "one node per track and the master";
    EXPECT_TRUE (schedule.canRunNodesTogether());

    auto busesOf = [&] (int trackIndex, ae::graph::StageDescription::Kind kind)
    {
        // A set, so a track with two sends into one bus counts as one sender.
        std::set<int> buses;
        for (const auto& stage : tracks[(size_t) trackIndex].stages)
            if (stage.kind == kind)
                buses.insert (stage.busNumber);
        return buses;
    };

    int checkedPairs = 0;

    // Schedule nodes are numbered by position in the processing order, while tracks are indexed by
    // the values in it. Hence r and s2 go to runsBefore, but order[r] and order[s2] pick the
    // stages and names.
    for (size_t r = 0; r < order.size(); ++r)
        for (auto bus : busesOf (order[r], ae::graph::StageDescription::Kind::auxReturn))
            for (size_t s2 = 0; s2 < order.size(); ++s2)
                if (s2 != r && busesOf (order[s2], ae::graph::StageDescription::Kind::auxSend).count (bus) > 0)
                {
                    EXPECT_TRUE (runsBefore (schedule, (int) s2, (int) r))
                        << tracks[(size_t) order[s2]].name << " sends into bus " << bus << " returned by " << tracks[(size_t) order[r]].name;
                    ++checkedPairs;
                }

    EXPECT_GT (checkedPairs, 10) << "the session has sends into returned buses";
}

TEST (GraphThreads, WorkersOfAMarkedBlockBreakNoRealTimeRule)
{
    if (ae::graph::GraphThreadPool::getMaxWorkers() == 0)
        GTEST_SKIP() << "one core: no workers";

    const auto folder = quillmoor::testing::makeTempFolder ("rtworkers");
    ThreadedSession s (folder);
    ae::graph::EditGraphOptions options;
    options.forRendering = true;
    options.blockSize = 128;
    const auto graph = ae::graph::buildEditGraph (*s.edit, options);
    // Declared after the graph, so the pool is destroyed before the graph it has been processing.
    ae::graph::GraphThreadPool pool (3);
    juce::AudioBuffer<float> out (2, graph->getBlockSize());

    // The lambda advances this by reference, so the marked run carries on where the warm-up
    // stopped: with blocks of 128 it starts at sample 512.
    juce::int64 position = 0;
    auto processBlocks = [&] (int n)
    {
        for (int i = 0; i < n; ++i, position += graph->getBlockSize())
            graph->process ({ position, graph->getBlockSize(), true, true, 0, 0, &pool }, out, 0);
    };

    processBlocks (4); // warm-up: the workers copy the caller's scheduling

    ae::testing::RealTimeChecker checker;
    {
        // The mark ends with this scope, so reading the violations and building the failure text
        // are not counted.
        const ae::realtime::ScopedSection mark;
        processBlocks (200);
    }

    const auto v = checker.getViolations();
    EXPECT_TRUE (v.isClean()) << v.allocations << " allocations, " << v.frees << " frees, " << v.mutexLocks
                              << " locks, " << v.logLines << " log lines";
    // Only the last block is left in the buffer; its signal shows the graph was still producing
    // sound, not passing by doing nothing.
    EXPECT_GT (out.getMagnitude (0, graph->getBlockSize()), 0.0f);
}
