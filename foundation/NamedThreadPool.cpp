/*
 * Runs jobs one at a time, in the order they were added, on a single named thread. The pool and
 * its worker share one State, whose mutex guards the queue and the flags, and whose condition
 * variable wakes both the worker and callers waiting for idleness. Shutting down drops the queued
 * jobs, asks the running one to exit and waits for the thread.
 */
#include "foundation/NamedThreadPool.h"

#include <iostream>

namespace quillmoor
{
struct NamedThreadPool::State
{
    struct Entry
    {
        JobId id = 0;
        Job job;
    };

    // The caller must hold the mutex.
    bool isIdle() const { return queue.empty() && ! running; }

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Entry> queue;
    JobId nextId = 1;
    bool running = false;
    bool stopping = false;
    std::atomic<bool> exitFlag { false };
};

class NamedThreadPool::Worker final : public juce::Thread
{
public:
    Worker (const juce::String& name, std::shared_ptr<State> s) : juce::Thread (name), state (std::move (s)) {}

    void run() override
    {
        for (;;)
        {
            State::Entry entry;
            {
                std::unique_lock lock (state->mutex);
                state->changed.wait (lock, [this] { return state->stopping || ! state->queue.empty(); });

                // An empty queue after the wait means that the pool is stopping.
                if (state->queue.empty())
                    return;

                entry = std::move (state->queue.front());
                state->queue.pop_front();
                state->running = true;
                // Clears a request meant for an earlier job, so a signal sent while nothing runs
                // does not affect the next one. Removing the job and setting `running` under one
                // lock keeps the pool from looking idle in between.
                state->exitFlag = state->stopping;
            }

            entry.job (state->exitFlag);
            // Destroys what the job captured before the pool reports itself idle, and outside the
            // lock.
            entry.job = nullptr;

            {
                std::lock_guard lock (state->mutex);
                state->running = false;
            }
            state->changed.notify_all();
        }
    }

private:
    std::shared_ptr<State> state;
};

NamedThreadPool::NamedThreadPool (juce::String threadName)
    : name (std::move (threadName)),
      state (std::make_shared<State>()),
      worker (std::make_unique<Worker> (name, state))
{
    worker->startThread();
}

NamedThreadPool::~NamedThreadPool()
{
    if (! shutdown (10000))
    {
        std::cerr << "[Quillmoor] worker pool \"" << name << "\" did not stop in time; its job is left to finish" << std::endl;
        // A juce::Thread must outlive its run(): the object is given up instead of being
        // destroyed (which would kill the thread).
        (void) worker.release();
    }
}

// Returns 0 for an empty job or a stopping pool; real ids start at 1.
NamedThreadPool::JobId NamedThreadPool::addJob (Job job)
{
    JobId id = 0;
    {
        std::lock_guard lock (state->mutex);
        if (state->stopping || job == nullptr)
            return 0;

        id = state->nextId++;
        state->queue.push_back ({ id, std::move (job) });
    }
    state->changed.notify_all();
    return id;
}

int NamedThreadPool::getNumJobs() const
{
    std::lock_guard lock (state->mutex);
    return static_cast<int> (state->queue.size()) + (state->running ? 1 : 0);
}

bool NamedThreadPool::isRunningJob() const
{
    std::lock_guard lock (state->mutex);
    return state->running;
}

int NamedThreadPool::removeQueuedJobs()
{
    // Declared outside the locked block so that the jobs are destroyed after the mutex is
    // released; their destructors may then call the pool.
    std::deque<State::Entry> removed;
    {
        std::lock_guard lock (state->mutex);
        removed.swap (state->queue);
    }
    state->changed.notify_all();
    return static_cast<int> (removed.size());
}

// Returns false for a job that is running, finished or unknown.
bool NamedThreadPool::removeQueuedJob (JobId id)
{
    Job removed;
    {
        std::lock_guard lock (state->mutex);
        auto& queue = state->queue;
        auto it = std::find_if (queue.begin(), queue.end(), [id] (const State::Entry& e) { return e.id == id; });
        if (it == queue.end())
            return false;

        removed = std::move (it->job);
        queue.erase (it);
    }
    state->changed.notify_all();
    return true;
}

void NamedThreadPool::signalRunningJobToExit()
{
    state->exitFlag = true;
}

// A negative timeout waits without limit. A job must not wait this way for its own pool, which
// stays busy until that job returns.
bool NamedThreadPool::waitForIdle (int timeoutMs) const
{
    std::unique_lock lock (state->mutex);
    auto idle = [this] { return state->isIdle(); };

    if (timeoutMs < 0)
    {
        state->changed.wait (lock, idle);
        return true;
    }

    return state->changed.wait_for (lock, std::chrono::milliseconds (timeoutMs), idle);
}

bool NamedThreadPool::shutdown (int timeoutMs)
{
    std::deque<State::Entry> removed;
    {
        std::lock_guard lock (state->mutex);
        state->stopping = true;
        removed.swap (state->queue);
        // Set under the lock so that the worker, which resets the flag under the same lock when it
        // takes a job, cannot undo it.
        state->exitFlag = true;
    }
    state->changed.notify_all();

    if (worker == nullptr)
        return true;

    worker->signalThreadShouldExit();
    return worker->waitForThreadToExit (timeoutMs < 0 ? -1 : timeoutMs);
}
} // namespace quillmoor
