/*
 * Runs jobs on a one-thread pool and checks their order, the removal of queued jobs, the exit flag
 * and bounded waits. Gates hold a job at a known point, so the counts of running and queued jobs
 * are fixed when they are read. Each job receives a flag that asks it to stop, and it has to poll
 * that flag itself.
 */
#include "foundation/NamedThreadPool.h"

#include <gtest/gtest.h>

#include <thread>

using quillmoor::NamedThreadPool;

namespace
{
/** A gate a job waits on until the test opens it. */
struct Gate
{
    void open()
    {
        std::lock_guard lock (mutex);
        isOpen = true;
        cv.notify_all();
    }

    void wait()
    {
        std::unique_lock lock (mutex);
        // The condition is tested before sleeping, so a wait that starts after open returns at
        // once, and a spurious wake-up does not let the job through. Nothing closes the gate
        // again.
        cv.wait (lock, [this] { return isOpen; });
    }

    std::mutex mutex;
    std::condition_variable cv;
    bool isOpen = false;
};
} // namespace

TEST (NamedThreadPool, RunsJobsInOrderOnItsNamedThread)
{
    NamedThreadPool pool ("QM Analysis");
    std::vector<juce::String> names;
    std::vector<int> order;
    std::mutex mutex;

    for (int i = 0; i < 5; ++i)
        pool.addJob ([&, i] (const std::atomic<bool>&)
        {
            std::lock_guard lock (mutex);
            names.push_back (juce::Thread::getCurrentThread()->getThreadName());
            order.push_back (i);
        });

    ASSERT_TRUE (pool.waitForIdle (5000));
    // The extra parentheses keep the macro from taking the commas in the list as separators
    // between its arguments.
    EXPECT_EQ (order, (std::vector<int> { 0, 1, 2, 3, 4 }));
    for (const auto& name : names)
        EXPECT_EQ (name, "QM Analysis");
    EXPECT_EQ (pool.getNumJobs(), 0);
}

TEST (NamedThreadPool, QueuedJobsCanBeRemovedAndTheRunningOneAskedToExit)
{
    NamedThreadPool pool ("QM Long Jobs");
    Gate started;
    std::atomic<bool> sawExit { false };
    std::atomic<int> ran { 0 };

    pool.addJob ([&] (const std::atomic<bool>& shouldExit)
    {
        // Opening the gate from inside the job proves that it is running and no longer queued,
        // which the counts below depend on.
        started.open();
        while (! shouldExit.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        sawExit = true;
    });
    const auto second = pool.addJob ([&] (const std::atomic<bool>&) { ++ran; });
    pool.addJob ([&] (const std::atomic<bool>&) { ++ran; });
    pool.addJob ([&] (const std::atomic<bool>&) { ++ran; });

    started.wait();
    // One running job and three queued ones make four; after one removal three are left.
    EXPECT_EQ (pool.getNumJobs(), 4);
    EXPECT_TRUE (pool.isRunningJob());
    EXPECT_TRUE (pool.removeQueuedJob (second));
    EXPECT_FALSE (pool.removeQueuedJob (second));
    EXPECT_EQ (pool.getNumJobs(), 3);

    pool.signalRunningJobToExit();
    ASSERT_TRUE (pool.waitForIdle (5000));
    EXPECT_TRUE (sawExit);
    // Of the three queued jobs the removed one never ran, so the counter stands at 2.
    EXPECT_EQ (ran, 2);

    // The exit flag belongs to one job: the next one starts with it cleared.
    std::atomic<bool> flagAtStart { true };
    pool.addJob ([&] (const std::atomic<bool>& shouldExit) { flagAtStart = shouldExit.load(); });
    ASSERT_TRUE (pool.waitForIdle (5000));
    EXPECT_FALSE (flagAtStart);

    Gate holding, hold;
    pool.addJob ([&] (const std::atomic<bool>&) { holding.open(); hold.wait(); });
    // Without this wait the first job might still be queued, and removeQueuedJobs could then take
    // it too and return 3.
    holding.wait();
    pool.addJob ([&] (const std::atomic<bool>&) { ++ran; });
    pool.addJob ([&] (const std::atomic<bool>&) { ++ran; });
    EXPECT_EQ (pool.removeQueuedJobs(), 2);
    hold.open();
    ASSERT_TRUE (pool.waitForIdle (5000));
    EXPECT_EQ (ran, 2);
}

TEST (NamedThreadPool, WaitsAreBoundedAndShutdownRefusesNewJobs)
{
    NamedThreadPool pool ("Quillmoor IO");
    Gate release;
    pool.addJob ([&] (const std::atomic<bool>&) { release.wait(); });

    EXPECT_FALSE (pool.waitForIdle (20));
    EXPECT_FALSE (pool.shutdown (20));
    // The shutdown that ran out of time has still closed the pool to new work. An id of 0 stands
    // for a refused job.
    EXPECT_EQ (pool.addJob ([] (const std::atomic<bool>&) {}), 0u);

    // The blocked job has to be let go first; the second shutdown then finds it finishing and
    // succeeds.
    release.open();
    EXPECT_TRUE (pool.shutdown (5000));
}
