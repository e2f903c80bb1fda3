// The graph's worker pool: every node runs once a block and only after what it waits for, the
// workers take the calling thread's scheduling and real-time mark, and a block that passes its
// deadline is counted while the calling thread still waits.

#include "audioengine/graph/GraphThreadPool.h"
#include "audioengine/live/RealTimeSection.h"

#include <testing/TestSupport.h>

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <sched.h>
#include <thread>

namespace
{
using audioengine::graph::GraphSchedule;
using audioengine::graph::GraphThreadPool;

/** Spins until `done` says so; only a hang reaches the shared limit. */
template <typename Done>
bool spinUntil (Done done)
{
    const auto limit = GraphThreadPool::nowNanos() + (std::int64_t) quillmoor::testing::hangLimitMs * 1000000;

    while (! done())
    {
        if (GraphThreadPool::nowNanos() > limit)
            return false;

        std::this_thread::yield();
    }

    return true;
}

/** Checks, in every node, that the nodes it waits for have finished in this block. */
struct OrderChecker : GraphSchedule::Runner
{
    explicit OrderChecker (const GraphSchedule& s)
        : schedule (s), finishedInBlock ((size_t) s.getNumNodes()), runs ((size_t) s.getNumNodes())
    {
    }

    void runNode (int node) noexcept override
    {
        for (auto w : schedule.getWaitsFor (node))
            if (finishedInBlock[(size_t) w].load (std::memory_order_acquire) != block)
                ++earlyStarts;

        // A little work, so that nodes overlap.
        volatile float x = 0.0f;
        for (int i = 0; i < 2000; ++i)
            x = x * 0.5f + 1.0f;

        ++runs[(size_t) node];
        threadsSeen.fetch_or (std::this_thread::get_id() == caller ? 1 : 2);
        finishedInBlock[(size_t) node].store (block, std::memory_order_release);
    }

    const GraphSchedule& schedule;
    std::vector<std::atomic<int>> finishedInBlock;
    std::vector<std::atomic<int>> runs;
    std::atomic<int> earlyStarts { 0 }, threadsSeen { 0 };
    int block = 0;
    std::thread::id caller = std::this_thread::get_id();
};

/** A random acyclic schedule: each node waits for up to four earlier ones. */
std::vector<std::vector<int>> randomWaits (int numNodes, int seed)
{
    juce::Random random (seed);
    std::vector<std::vector<int>> waits ((size_t) numNodes);

    for (int i = 1; i < numNodes; ++i)
        for (int k = random.nextInt (5); k > 0; --k)
            waits[(size_t) i].push_back (random.nextInt (i));

    return waits;
}
} // namespace

TEST (GraphSchedule, TellsAChainFromNodesThatCanRunTogether)
{
    struct Case { const char* name; std::vector<std::vector<int>> waits; bool together; };
    const Case cases[] = {
        { "no nodes", {}, false },
        { "one node", { {} }, false },
        { "a chain", { {}, { 0 }, { 1 } }, false },
        { "a chain with a shortcut", { {}, { 0 }, { 0, 1 } }, false },
        { "two roots", { {}, {} }, true },
        { "a diamond", { {}, { 0 }, { 0 }, { 1, 2 } }, true },
        { "waits for later nodes are dropped", { { 1 }, {} }, true },
        { "repeats are dropped", { {}, { 0, 0, 0 }, { 1, 1 } }, false },
    };

    for (const auto& c : cases)
    {
        const GraphSchedule schedule (c.waits);
        EXPECT_EQ (schedule.canRunNodesTogether(), c.together) << c.name;
    }

    const GraphSchedule dropped ({ { 1, -3, 0 }, { 0, 0, 5 } });
    EXPECT_TRUE (dropped.getWaitsFor (0).empty());
    EXPECT_EQ (dropped.getWaitsFor (1), std::vector<int> ({ 0 }));
}

TEST (GraphThreadPool, RunsEveryNodeOnceAfterWhatItWaitsFor)
{
    if (GraphThreadPool::getMaxWorkers() == 0)
        GTEST_SKIP() << "one core: no workers";

    for (auto workers : { 1, 2, 3, 7 })
        for (auto seed : { 1, 2, 3 })
        {
            SCOPED_TRACE (juce::String (workers) + " workers, seed " + juce::String (seed));
            GraphThreadPool pool (workers);
            GraphSchedule schedule (randomWaits (200, seed));
            OrderChecker checker (schedule);
            ASSERT_TRUE (schedule.canRunNodesTogether());

            constexpr int blocks = 50;
            for (checker.block = 1; checker.block <= blocks; ++checker.block)
                pool.run (schedule, checker);

            EXPECT_EQ (checker.earlyStarts.load(), 0);
            for (const auto& r : checker.runs)
                ASSERT_EQ (r.load(), blocks);
        }
}

TEST (GraphThreadPool, AChainOrAPoolWithoutWorkersRunsOnTheCallingThread)
{
    struct Case { const char* name; int workers; std::vector<std::vector<int>> waits; };
    const Case cases[] = {
        { "a chain", 3, { {}, { 0 }, { 1 }, { 2 } } },
        { "no workers", 0, randomWaits (50, 9) },
    };

    for (const auto& c : cases)
    {
        GraphThreadPool pool (c.workers);
        GraphSchedule schedule (c.waits);
        OrderChecker checker (schedule);

        for (checker.block = 1; checker.block <= 20; ++checker.block)
            pool.run (schedule, checker);

        EXPECT_EQ (checker.threadsSeen.load(), 1) << c.name;
        EXPECT_EQ (checker.earlyStarts.load(), 0) << c.name;
    }
}

namespace
{
/** Two nodes that each wait until the other has started: they can only finish when they run on
    two threads at once. Whatever runs off the calling thread is recorded. */
struct TwoAtOnce : GraphSchedule::Runner
{
    void runNode (int node) noexcept override
    {
        ++started;
        if (! spinUntil ([this] { return started.load() >= 2; }))
            ++hung;

        if (std::this_thread::get_id() != caller)
        {
            workerMarked = audioengine::realtime::isInsideSection();
            workerPolicy = sched_getscheduler (0);
            workerRuns.fetch_add (1);
        }

        juce::ignoreUnused (node);
    }

    std::atomic<int> started { 0 }, hung { 0 }, workerRuns { 0 }, workerPolicy { -1 };
    std::atomic<bool> workerMarked { false };
    std::thread::id caller;
};
} // namespace

TEST (GraphThreadPool, WorkersTakeTheCallersSchedulingAndRealTimeMark)
{
    if (GraphThreadPool::getMaxWorkers() == 0)
        GTEST_SKIP() << "one core: no workers";

    // A thread of its own, so the test program's main thread keeps its scheduling.
    std::thread caller ([]
    {
        GraphThreadPool pool (1);
        GraphSchedule schedule ({ {}, {} });

        sched_param batch {};
        ASSERT_EQ (sched_setscheduler (0, SCHED_BATCH, &batch), 0);

        for (bool marked : { true, false, true })
        {
            SCOPED_TRACE (marked ? "marked block" : "unmarked block");
            TwoAtOnce runner;
            runner.caller = std::this_thread::get_id();

            if (marked)
            {
                const audioengine::realtime::ScopedSection mark;
                pool.run (schedule, runner);
            }
            else
            {
                pool.run (schedule, runner);
            }

            ASSERT_EQ (runner.hung.load(), 0);
            ASSERT_EQ (runner.workerRuns.load(), 1);
            EXPECT_EQ (runner.workerMarked.load(), marked);
            EXPECT_EQ (runner.workerPolicy.load(), SCHED_BATCH);
        }
    });

    caller.join();
}

namespace
{
/** The node on the calling thread returns once the other has started; the other one returns
    only once the block was counted as missed, which the calling thread must do while it waits. */
struct LateWorker : GraphSchedule::Runner
{
    explicit LateWorker (std::atomic<std::int64_t>& c) : counted (c) {}

    void runNode (int) noexcept override
    {
        ++started;
        const bool onCaller = std::this_thread::get_id() == caller;
        const bool ok = onCaller ? spinUntil ([this] { return started.load() >= 2; })
                                 : spinUntil ([this] { return counted.load() > 0; });
        if (! ok)
            ++hung;
    }

    std::atomic<std::int64_t>& counted;
    std::atomic<int> started { 0 }, hung { 0 };
    std::thread::id caller = std::this_thread::get_id();
};

struct Quick : GraphSchedule::Runner
{
    void runNode (int) noexcept override {}
};
} // namespace

TEST (GraphThreadPool, ABlockPastItsDeadlineIsCountedOnceWhileTheCallerWaits)
{
    if (GraphThreadPool::getMaxWorkers() == 0)
        GTEST_SKIP() << "one core: no workers";

    GraphThreadPool pool (1);
    GraphSchedule schedule ({ {}, {} });
    std::atomic<std::int64_t> missed { 0 };

    LateWorker late (missed);
    pool.setDeadline (GraphThreadPool::nowNanos() + 1000000, &missed);
    pool.run (schedule, late);
    EXPECT_EQ (late.hung.load(), 0) << "the late node was not counted until it finished";
    EXPECT_EQ (missed.load(), 1);
    EXPECT_TRUE (pool.hasCountedMissedDeadline());

    // The same deadline is counted once, however many runs pass it.
    Quick quick;
    pool.run (schedule, quick);
    EXPECT_EQ (missed.load(), 1);

    struct Case { const char* name; std::int64_t deadline; std::int64_t expectedCount; };
    const Case cases[] = {
        { "a deadline far ahead", GraphThreadPool::nowNanos() + 3600 * (std::int64_t) 1000000000, 1 },
        { "no deadline", 0, 1 },
        { "a deadline already passed", GraphThreadPool::nowNanos() - 1, 2 },
    };

    for (const auto& c : cases)
    {
        pool.setDeadline (c.deadline, &missed);
        pool.run (schedule, quick);
        EXPECT_EQ (missed.load(), c.expectedCount) << c.name;
    }
}
