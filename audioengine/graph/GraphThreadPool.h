#pragma once

#include "audioengine/graph/GraphSchedule.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <pthread.h>
#include <thread>
#include <vector>

namespace audioengine::graph
{
/** Worker threads that run the nodes of a graph's block together with the thread that asks
    for the block (the device thread live, the render thread offline).

    run() hands the schedule's ready nodes to a lock-free queue whose entries carry the block
    number; the calling thread takes part, and once nothing is left for it, spins for 20 us
    and then sleeps on a futex until the last node is done. Idle workers spin as long, then
    sleep on a futex of their own. On the calling side nothing allocates, locks or logs.

    Workers run without denormals, take the scheduling of the thread that calls run()
    (SCHED_FIFO or SCHED_RR and its priority on a real-time device thread; left unchanged
    where the system refuses) and are marked for the real-time checker while they run a
    node of a block whose calling thread is marked.

    Made and destroyed on the message thread (or by the render that owns it). One thread
    calls run() at a time. */
class GraphThreadPool
{
public:
    /** Starts `numWorkers` workers, at most getMaxWorkers(); a negative count means the
        maximum. */
    explicit GraphThreadPool (int numWorkers);
    /** Stops and joins the workers. No run() may be under way. */
    ~GraphThreadPool();

    /** The machine's cores minus one (the calling thread is the last one), at least 0. */
    static int getMaxWorkers() noexcept;
    /** A requested count brought into 0 .. getMaxWorkers(); negative gives the maximum. */
    static int clampNumWorkers (int requested) noexcept;

    int getNumWorkers() const noexcept { return (int) workers.size(); }

    /** The most nodes a schedule may have to be spread over the workers; a larger one runs
        on the calling thread alone. */
    static constexpr int maxParallelNodes = 16384;

    //==============================================================================
    /** Calling thread: runs every node of the schedule once, each after the nodes it waits
        for, and returns when the last one is done. A schedule whose nodes cannot run
        together, or a pool without workers, runs them in order on the calling thread. */
    void run (GraphSchedule&, GraphSchedule::Runner&) noexcept;

    /** Calling thread, at the start of a device block: the blocks that follow should be done
        by `steadyNanos` (CLOCK_MONOTONIC; 0: no deadline). The first time a run() finds the
        deadline passed, it adds one to `missedBlocks` at once and goes on waiting: a late
        node is never abandoned (its buffers would be reused while it writes them). */
    void setDeadline (std::int64_t steadyNanos, std::atomic<std::int64_t>* missedBlocks) noexcept;

    /** Calling thread: whether the current deadline has been counted as missed. */
    bool hasCountedMissedDeadline() const noexcept { return deadlineCounted; }

    /** CLOCK_MONOTONIC now, in nanoseconds. */
    static std::int64_t nowNanos() noexcept;

private:
    class ReadyQueue;

    std::unique_ptr<ReadyQueue> queue;
    std::vector<std::thread> workers;

    // The block in progress, written by the calling thread before it queues the first node.
    std::atomic<GraphSchedule*> jobSchedule { nullptr };
    std::atomic<GraphSchedule::Runner*> jobRunner { nullptr };
    std::atomic<bool> jobRealTime { false };
    std::atomic<std::uint32_t> jobBlock { 0 };
    std::uint32_t blockNumber = 0;   // calling thread

    alignas (64) std::atomic<int> pending { 0 };          // nodes of the block not done yet
    alignas (64) std::atomic<int> callerSleeping { 0 };
    alignas (64) std::atomic<int> wakeSequence { 0 };     // workers sleep on this
    std::atomic<int> sleepingWorkers { 0 };
    std::atomic<bool> quit { false };

    // The calling thread's scheduling, copied by every worker when it changes.
    std::atomic<int> schedulingPolicy { -1 }, schedulingPriority { 0 };
    std::atomic<std::uint32_t> schedulingGeneration { 0 };
    pthread_t schedulingCopiedFrom {};
    bool hasCopiedScheduling = false;   // calling thread

    // Calling thread.
    std::int64_t deadline = 0;
    std::atomic<std::int64_t>* missedBlockCounter = nullptr;
    bool deadlineCounted = false;

    void workerLoop (int index) noexcept;
    void copyCallerScheduling() noexcept;
    void adoptScheduling (std::uint32_t& appliedGeneration) noexcept;
    void pushReady (std::uint32_t block, int node) noexcept;
    void wakeWorkers (int count) noexcept;
    void runEntry (std::uint64_t entry) noexcept;
    void checkDeadline (std::int64_t now) noexcept;
    void runInOrder (GraphSchedule&, GraphSchedule::Runner&) noexcept;

    GraphThreadPool (const GraphThreadPool&) = delete;
    GraphThreadPool& operator= (const GraphThreadPool&) = delete;
};
} // namespace audioengine::graph
