/*
 * Runs the nodes of one block on the calling thread and a set of workers, in dependency order.
 * run() publishes the job, resets the counters and queues the roots; whoever pops an entry runs it
 * in runEntry(), which counts down the node's dependents and queues those that reach zero.
 * `pending` counts unfinished nodes and ends the block at zero. Both sides poll briefly and then
 * sleep on a futex, and each sleep announces itself before a last check so that a wake-up is not
 * lost. Job fields are written before the first push, whose release makes them visible to the
 * thread that pops.
 */
#include "audioengine/graph/GraphThreadPool.h"

#include "audioengine/live/RealTimeSection.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <ctime>
#include <linux/futex.h>
#include <optional>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace audioengine::graph
{
namespace
{
    constexpr std::int64_t spinNanos = 20000;

    static_assert (sizeof (std::atomic<int>) == sizeof (int) && std::atomic<int>::is_always_lock_free,
                   "the futex words are plain ints");

    /** Sleeps while `word` holds `expected`, until woken or until an absolute CLOCK_MONOTONIC
        time (null: no limit). Returns false when the time ran out. */
    bool futexWait (std::atomic<int>& word, int expected, const timespec* until) noexcept
    {
        // FUTEX_WAIT_BITSET takes an absolute time, where plain FUTEX_WAIT takes a relative one.
        // Wake-ups, signals and a word that no longer holds `expected` all return true, so the
        // caller has to look at its own condition again.
        const auto result = syscall (SYS_futex, reinterpret_cast<int*> (&word), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG,
                                     expected, until, nullptr, FUTEX_BITSET_MATCH_ANY);
        return ! (result == -1 && errno == ETIMEDOUT);
    }

    void futexWake (std::atomic<int>& word, int count) noexcept
    {
        syscall (SYS_futex, reinterpret_cast<int*> (&word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, count, nullptr, nullptr, 0);
    }

    inline void cpuRelax() noexcept
    {
       #if defined (__x86_64__) || defined (__i386__)
        __builtin_ia32_pause();
       #elif defined (__aarch64__)
        asm volatile ("yield");
       #endif
    }

    timespec toTimespec (std::int64_t nanos) noexcept
    {
        // 2500000000 ns becomes 2 s and 500000000 ns; the nanosecond part has to stay below one
        // second for the kernel to accept it.
        return { (time_t) (nanos / 1000000000), (long) (nanos % 1000000000) };
    }

    std::uint64_t makeEntry (std::uint32_t block, int node) noexcept
    {
        // Block 3, node 5 gives 0x0000000300000005; runEntry() splits it again.
        return ((std::uint64_t) block << 32) | (std::uint32_t) node;
    }
}

//==============================================================================
/** A bounded queue for any number of producers and consumers: each slot carries a sequence
    number that says whose turn it is, so neither side locks or waits. */
class GraphThreadPool::ReadyQueue
{
public:
    // `capacity` must be a power of two, since `mask` replaces the modulo when a position is
    // turned into a slot index. Slot i starts with sequence i, which marks it as free for the push
    // at position i.
    explicit ReadyQueue (int capacity)
        : mask ((std::uint64_t) capacity - 1), slots (std::make_unique<Slot[]> ((size_t) capacity))
    {
        for (int i = 0; i < capacity; ++i)
            slots[(size_t) i].sequence.store ((std::uint64_t) i, std::memory_order_relaxed);
    }

    bool push (std::uint64_t value) noexcept
    {
        auto pos = tail.load (std::memory_order_relaxed);

        for (;;)
        {
            auto& slot = slots[(size_t) (pos & mask)];
            const auto seq = slot.sequence.load (std::memory_order_acquire);
            // Zero means the slot is free for this position. A negative value means it still holds
            // an entry from one lap earlier, so the queue is full. A positive value means another
            // producer took the position and `pos` is stale.
            const auto diff = (std::int64_t) seq - (std::int64_t) pos;

            if (diff == 0)
            {
                // Winning this exchange reserves the slot for this thread alone. On failure `pos`
                // is reloaded with the current tail, and the loop tries again.
                if (tail.compare_exchange_weak (pos, pos + 1, std::memory_order_relaxed))
                {
                    slot.value = value;
                    // The release comes after the value is written, so a consumer that reads pos +
                    // 1 also sees the value and whatever the producer wrote before the push.
                    slot.sequence.store (pos + 1, std::memory_order_release);
                    return true;
                }
            }
            else if (diff < 0)
            {
                return false;
            }
            else
            {
                pos = tail.load (std::memory_order_relaxed);
            }
        }
    }

    bool pop (std::uint64_t& value) noexcept
    {
        auto pos = head.load (std::memory_order_relaxed);

        for (;;)
        {
            auto& slot = slots[(size_t) (pos & mask)];
            const auto seq = slot.sequence.load (std::memory_order_acquire);
            // A filled slot carries pos + 1. A negative difference means nothing is readable here:
            // the queue is empty, or a producer has reserved the slot and not yet stored its
            // value.
            const auto diff = (std::int64_t) seq - (std::int64_t) (pos + 1);

            if (diff == 0)
            {
                if (head.compare_exchange_weak (pos, pos + 1, std::memory_order_relaxed))
                {
                    value = slot.value;
                    // Opens the slot for the push one lap later. With 16384 slots, slot 0 goes
                    // from sequence 0 to 1 when filled and to 16384 when emptied, the next
                    // position that maps to it.
                    slot.sequence.store (pos + mask + 1, std::memory_order_release);
                    return true;
                }
            }
            else if (diff < 0)
            {
                return false;
            }
            else
            {
                pos = head.load (std::memory_order_relaxed);
            }
        }
    }

private:
    struct Slot
    {
        std::atomic<std::uint64_t> sequence { 0 };
        std::uint64_t value = 0;
    };

    const std::uint64_t mask;
    std::unique_ptr<Slot[]> slots;
    // Kept on separate 64-byte lines so that producers moving `tail` and consumers moving `head`
    // do not slow each other down.
    alignas (64) std::atomic<std::uint64_t> tail { 0 };
    alignas (64) std::atomic<std::uint64_t> head { 0 };
};

//==============================================================================
GraphThreadPool::GraphThreadPool (int numWorkers)
    : queue (std::make_unique<ReadyQueue> (maxParallelNodes))
{
    const auto count = clampNumWorkers (numWorkers);
    workers.reserve ((size_t) count);

    // Threads start in the constructor body, when every member already has its initial value,
    // because workerLoop() reads them at once.
    for (int i = 0; i < count; ++i)
        workers.emplace_back ([this, i] { workerLoop (i); });
}

GraphThreadPool::~GraphThreadPool()
{
    // `quit` is set before the sequence changes. A worker about to sleep then either sees `quit`
    // or finds that wakeSequence differs from the value it read, and its wait returns.
    quit.store (true, std::memory_order_seq_cst);
    wakeSequence.fetch_add (1, std::memory_order_seq_cst);
    futexWake (wakeSequence, INT_MAX);

    for (auto& w : workers)
        w.join();
}

int GraphThreadPool::getMaxWorkers() noexcept
{
    // hardware_concurrency() may return 0 when the count is unknown; the max turns the resulting
    // -1 into 0.
    return std::max (0, (int) std::thread::hardware_concurrency() - 1);
}

int GraphThreadPool::clampNumWorkers (int requested) noexcept
{
    // With 8 hardware threads, -1 gives 7, 3 stays 3 and 20 gives 7.
    return requested < 0 ? getMaxWorkers() : std::min (requested, getMaxWorkers());
}

std::int64_t GraphThreadPool::nowNanos() noexcept
{
    timespec t {};
    clock_gettime (CLOCK_MONOTONIC, &t);
    return (std::int64_t) t.tv_sec * 1000000000 + t.tv_nsec;
}

//==============================================================================
void GraphThreadPool::setDeadline (std::int64_t steadyNanos, std::atomic<std::int64_t>* missedBlocks) noexcept
{
    deadline = steadyNanos;
    missedBlockCounter = missedBlocks;
    // Arms the count again, so each deadline adds at most one miss however many runs follow it.
    deadlineCounted = false;
}

void GraphThreadPool::checkDeadline (std::int64_t now) noexcept
{
    if (deadline == 0 || deadlineCounted || now <= deadline)
        return;

    // Set even without a counter, because run() also uses the flag to choose between a timed and
    // an untimed sleep.
    deadlineCounted = true;

    if (missedBlockCounter != nullptr)
        missedBlockCounter->fetch_add (1, std::memory_order_relaxed);
}

void GraphThreadPool::runInOrder (GraphSchedule& schedule, GraphSchedule::Runner& runner) noexcept
{
    for (int i = 0; i < schedule.getNumNodes(); ++i)
        runner.runNode (i);
}

void GraphThreadPool::run (GraphSchedule& schedule, GraphSchedule::Runner& runner) noexcept
{
    const auto numNodes = schedule.getNumNodes();

    if (workers.empty() || ! schedule.canRunNodesTogether() || numNodes > maxParallelNodes)
    {
        runInOrder (schedule, runner);
        checkDeadline (nowNanos());
        return;
    }

    // The flag is needed because schedulingCopiedFrom names no thread before the first copy. A
    // failed copy leaves it false, so the next block tries again.
    if (! hasCopiedScheduling || ! pthread_equal (schedulingCopiedFrom, pthread_self()))
        copyCallerScheduling();

    // The block's job is in place before its first node is queued; the queue's release and
    // acquire carry it (and the reset counters) to whoever takes a node.
    const auto block = ++blockNumber;
    jobSchedule.store (&schedule, std::memory_order_relaxed);
    jobRunner.store (&runner, std::memory_order_relaxed);
    jobRealTime.store (realtime::isInsideSection(), std::memory_order_relaxed);
    jobBlock.store (block, std::memory_order_relaxed);

    for (int i = 0; i < numNodes; ++i)
        schedule.remaining[(size_t) i].store (schedule.initialCounts[(size_t) i], std::memory_order_relaxed);

    // Must hold the full count before a root is queued, since a worker may finish that root and
    // decrement it immediately.
    pending.store (numNodes, std::memory_order_relaxed);

    // The first nodes go in together, and as many sleeping workers as they can use are
    // woken with one call.
    for (auto root : schedule.roots)
        queue->push (makeEntry (block, root));

    // A worker that is awake finds the roots by polling, so the wake call concerns just the
    // sleeping ones.
    wakeWorkers ((int) schedule.roots.size());

    auto idleSince = nowNanos();

    for (;;)
    {
        std::uint64_t entry = 0;

        if (queue->pop (entry))
        {
            runEntry (entry);
            // The spin period restarts only after work was done. After a futex wake-up it does
            // not, so a caller with nothing to run goes straight back to sleep.
            idleSince = nowNanos();
            continue;
        }

        // Acquire pairs with the decrement in runEntry(), so the caller sees what the nodes wrote
        // before run() returns.
        if (pending.load (std::memory_order_acquire) == 0)
            break;

        const auto now = nowNanos();
        checkDeadline (now);

        if (now - idleSince < spinNanos)
        {
            cpuRelax();
            continue;
        }

        // Only the workers' nodes are left: sleep until the last one is done (or until the
        // deadline, which is then counted).
        callerSleeping.store (1, std::memory_order_seq_cst);
        // Pairs with the fence in runEntry(): either the caller sees `pending` at zero here, or
        // the thread finishing the last node sees callerSleeping set and wakes it.
        std::atomic_thread_fence (std::memory_order_seq_cst);

        if (const auto left = pending.load (std::memory_order_seq_cst); left != 0)
        {
            timespec until {};
            // Once the deadline has been counted the sleep has no limit; an absolute time in the
            // past would make each wait return at once and turn the loop into a busy one.
            const bool timed = deadline != 0 && ! deadlineCounted;

            if (timed)
                until = toTimespec (deadline);

            // If a node finishes between the load and this call, `pending` no longer equals `left`
            // and the wait returns immediately.
            futexWait (pending, left, timed ? &until : nullptr);
        }

        callerSleeping.store (0, std::memory_order_relaxed);
    }

    checkDeadline (nowNanos());
}

void GraphThreadPool::pushReady (std::uint32_t block, int node) noexcept
{
    // The queue holds every node of a schedule at once, so this cannot fail.
    queue->push (makeEntry (block, node));
    wakeWorkers (1);
}

void GraphThreadPool::wakeWorkers (int count) noexcept
{
    // Orders the preceding push before the read of sleepingWorkers, matching the fence in
    // workerLoop().
    std::atomic_thread_fence (std::memory_order_seq_cst);

    if (const auto sleeping = sleepingWorkers.load (std::memory_order_seq_cst); sleeping > 0 && count > 0)
    {
        // The sequence changes before the wake, so a worker that has counted itself but is not yet
        // asleep fails the futex comparison and does not sleep through the new entry.
        wakeSequence.fetch_add (1, std::memory_order_seq_cst);
        futexWake (wakeSequence, std::min (count, sleeping));
    }
}

void GraphThreadPool::runEntry (std::uint64_t entry) noexcept
{
    const auto block = (std::uint32_t) (entry >> 32);
    const auto node = (int) (entry & 0xffffffffu);

    // Every entry of a block is taken and done before the next block's job is written, so
    // the job read here is the entry's own.
    auto* schedule = jobSchedule.load (std::memory_order_relaxed);
    auto* runner = jobRunner.load (std::memory_order_relaxed);

    if (block != jobBlock.load (std::memory_order_relaxed) || schedule == nullptr || runner == nullptr)
        return;

    {
        // Optional, so the mark exists just for blocks that need it and ends at the closing brace,
        // before dependents are queued.
        std::optional<realtime::ScopedSection> marked;

        if (jobRealTime.load (std::memory_order_relaxed))
            marked.emplace();

        runner->runNode (node);
    }

    for (auto k = schedule->dependentsStart[(size_t) node]; k < schedule->dependentsStart[(size_t) node + 1]; ++k)
    {
        const auto waiting = schedule->dependents[(size_t) k];

        // The thread that sees 1 made the last decrement, so exactly one thread queues the node.
        // If node 3 waits for 1 and 2, its counter goes 2, 1, 0 and the second finisher pushes it.
        // Acquire-release lets node 3 see the output of both. Dependents are queued while this
        // node still counts in `pending`, which keeps the block open.
        if (schedule->remaining[(size_t) waiting].fetch_sub (1, std::memory_order_acq_rel) == 1)
            pushReady (block, waiting);
    }

    // Nothing of the schedule is touched after this: the block may end and its graph go.
    if (pending.fetch_sub (1, std::memory_order_acq_rel) == 1)
    {
        std::atomic_thread_fence (std::memory_order_seq_cst);

        if (callerSleeping.load (std::memory_order_seq_cst) != 0)
            futexWake (pending, 1);
    }
}

//==============================================================================
void GraphThreadPool::copyCallerScheduling() noexcept
{
    // Plain system calls: the C library's pthread variants take a lock of the thread.
    sched_param param {};
    const auto policy = sched_getscheduler (0);

    if (policy < 0 || sched_getparam (0, &param) != 0)
        return;

    hasCopiedScheduling = true;
    schedulingCopiedFrom = pthread_self();
    // The reset-on-fork flag can be combined with the returned policy; masking it leaves the plain
    // policy for the workers.
    schedulingPolicy.store (policy & ~SCHED_RESET_ON_FORK, std::memory_order_relaxed);
    schedulingPriority.store (param.sched_priority, std::memory_order_relaxed);
    // Raised last with release, so a worker that acquires the new generation also reads the
    // matching policy and priority.
    schedulingGeneration.fetch_add (1, std::memory_order_release);
}

void GraphThreadPool::adoptScheduling (std::uint32_t& appliedGeneration) noexcept
{
    const auto generation = schedulingGeneration.load (std::memory_order_acquire);

    if (generation == appliedGeneration)
        return;

    // Recorded before the attempt, so a refused change is not tried again for each node.
    appliedGeneration = generation;
    sched_param param {};
    param.sched_priority = schedulingPriority.load (std::memory_order_relaxed);

    // Refused without the right to real-time scheduling: the worker keeps what it has.
    sched_setscheduler (0, schedulingPolicy.load (std::memory_order_relaxed), &param);
}

void GraphThreadPool::workerLoop (int index) noexcept
{
    char name[32] {};
    std::snprintf (name, sizeof (name), "QM Graph %d", index + 1);
    name[15] = 0;   // a thread name holds 15 characters
    pthread_setname_np (pthread_self(), name);

    // The floating-point mode belongs to the thread, so one scope around the loop covers each node
    // this worker runs.
    const juce::ScopedNoDenormals noDenormals;
    std::uint32_t appliedGeneration = 0;

    while (! quit.load (std::memory_order_acquire))
    {
        std::uint64_t entry = 0;
        bool found = queue->pop (entry);

        for (const auto idleSince = nowNanos(); ! found && nowNanos() - idleSince < spinNanos;)
        {
            cpuRelax();
            found = queue->pop (entry);
        }

        if (found)
        {
            adoptScheduling (appliedGeneration);
            runEntry (entry);
            continue;
        }

        // Nothing ready: sleep until a node is queued. Counting ourselves as sleeping before
        // the last look at the queue means a push either is seen here or wakes us.
        const auto seen = wakeSequence.load (std::memory_order_seq_cst);
        sleepingWorkers.fetch_add (1, std::memory_order_seq_cst);
        std::atomic_thread_fence (std::memory_order_seq_cst);

        found = queue->pop (entry);

        if (! found && ! quit.load (std::memory_order_seq_cst))
            futexWait (wakeSequence, seen, nullptr);

        // Uncounted before any node runs, so wakeWorkers() does not spend a wake-up on a busy
        // worker.
        sleepingWorkers.fetch_sub (1, std::memory_order_seq_cst);

        if (found)
        {
            adoptScheduling (appliedGeneration);
            runEntry (entry);
        }
    }
}
} // namespace audioengine::graph
