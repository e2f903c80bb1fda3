#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace quillmoor
{
/** A one-thread worker pool whose thread carries a name ("Quillmoor IO", "QM Long Jobs"...),
    so that console prefixes and stack captures say which lane a line came from.

    Jobs run one at a time in the order they were added. A job receives a flag that turns
    true when the pool asks it to stop early; long jobs check it between steps. */
class NamedThreadPool
{
public:
    using Job = std::function<void (const std::atomic<bool>& shouldExit)>;
    using JobId = std::uint64_t;

    explicit NamedThreadPool (juce::String threadName);

    /** Asks the running job to exit, drops queued jobs and waits up to 10 s for the thread;
        a job that has not ended by then is left to finish on its own. */
    ~NamedThreadPool();

    const juce::String& getThreadName() const noexcept { return name; }

    /** Queues a job; returns its id. Jobs added after `shutdown` are dropped (id 0). */
    JobId addJob (Job job);

    /** Jobs queued or running. */
    int getNumJobs() const;

    /** True while a job is running. */
    bool isRunningJob() const;

    /** Removes every job that has not started; returns how many were removed. */
    int removeQueuedJobs();

    /** Removes one queued job; false when it already started or is unknown. */
    bool removeQueuedJob (JobId id);

    /** Sets the running job's exit flag. */
    void signalRunningJobToExit();

    /** Waits until no job is queued or running, at most `timeoutMs` (negative: forever).
        Returns true when the pool is idle. */
    bool waitForIdle (int timeoutMs) const;

    /** Stops taking jobs, removes queued ones and signals the running one; waits at most
        `timeoutMs` for the thread to end. Returns true when it ended. */
    bool shutdown (int timeoutMs);

private:
    struct State;
    class Worker;

    const juce::String name;
    // Shared with the thread, so that a job that outlives the pool's bounded wait still
    // finds its queue when it ends.
    std::shared_ptr<State> state;
    std::unique_ptr<Worker> worker;
};
} // namespace quillmoor
