#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace quillmoor::diagnostics
{
/** Runs report work off the message thread: one detached writer thread at a time, started
    when a job arrives and ending when it finds the queue empty, runs the jobs strictly in
    submission order. Answers (success, the job's callback) are collected and delivered on
    the message thread.

    Once the service stops writing asynchronously (clean shutdown, exit), every job runs on
    the thread that submits it. */
class ReportWriter
{
public:
    struct Job
    {
        juce::String label;               // named in the failure line; empty: no line
        std::function<bool()> work;       // true when it succeeded; empty counts as a failure
        std::function<void (bool)> done;  // optional
    };

    /** `logFailure` appends a diagnostic-log line; `postDelivery` asks the message thread
        to call deliverAnswers() (it may drop the request when no message loop runs). */
    ReportWriter (std::function<void (const juce::String&)> logFailure, std::function<void()> postDelivery);

    /** Waits at most 2000 ms for a running job, so that its captured references stay valid. */
    ~ReportWriter();

    /** Queues the job for the writer thread, or runs it here when `runHere`. */
    void submit (Job job, bool runHere);

    /** Message thread: the answers of finished jobs, failure lines first, in completion order. */
    void deliverAnswers();

    /** Waits at most timeoutMs until every job submitted so far has finished. */
    bool waitForSubmitted (int timeoutMs);

    /** The exit path: stops the thread taking jobs and waits at most timeoutMs for a running
        one; then runs the jobs still queued on this thread without calling their callbacks.
        False when a job was still running at the deadline (the queued ones are dropped). */
    bool finishAtExit (int timeoutMs);

    /** Jobs queued or running; read without a lock. */
    int pendingWrites() const noexcept { return shared->pending.load(); }

private:
    struct Answer
    {
        juce::String label;
        bool succeeded = false;
        std::function<void (bool)> done;
    };

    struct Shared
    {
        std::mutex mutex;
        std::condition_variable condition;
        std::deque<Job> queue;
        bool running = false, stopRequested = false;
        std::uint64_t submitted = 0, completed = 0;
        std::vector<Answer> answers;
        std::atomic<int> pending { 0 };
        std::function<void (const juce::String&)> logFailure;
        std::function<void()> postDelivery;
    };

    static void drain (std::shared_ptr<Shared> shared);
    static bool run (const Job& job);

    std::shared_ptr<Shared> shared;
};
} // namespace quillmoor::diagnostics
