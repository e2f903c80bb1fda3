/*
 * Runs jobs one at a time on a detached thread that lives only while the queue has work; queue,
 * counters and answers sit in one state block that the thread and the owner share. submit() queues
 * a job, drain() runs it and stores an answer, and deliverAnswers() hands stored answers to their
 * callbacks on the calling thread. Jobs, callbacks and log calls run with the mutex released, so
 * they may call back into the writer. finishAtExit() first stops the draining, then works off the
 * rest itself.
 */
#include "diagnostics/ReportWriter.h"

#include <system_error>
#include <thread>

namespace quillmoor::diagnostics
{
namespace
{
juce::String failureLine (const juce::String& label)
{
    return "failed to persist diagnostic report " + label;
}
} // namespace

ReportWriter::ReportWriter (std::function<void (const juce::String&)> logFailure, std::function<void()> postDelivery)
    : shared (std::make_shared<Shared>())
{
    shared->logFailure = std::move (logFailure);
    shared->postDelivery = std::move (postDelivery);
}

ReportWriter::~ReportWriter()
{
    std::unique_lock<std::mutex> lock (shared->mutex);
    shared->stopRequested = true;
    shared->condition.wait_for (lock, std::chrono::milliseconds (2000), [this] { return ! shared->running; });
}

bool ReportWriter::run (const Job& job)
{
    // An exception becomes a plain failure here, since one that left the detached thread would end
    // the process.
    try
    {
        return job.work && job.work();
    }
    catch (...)
    {
        return false;
    }
}

void ReportWriter::submit (Job job, bool runHere)
{
    if (runHere)
    {
        const auto succeeded = run (job);

        if (! succeeded && job.label.isNotEmpty() && shared->logFailure)
            shared->logFailure (failureLine (job.label));

        if (job.done)
            job.done (succeeded);

        return;
    }

    bool startThread = false;

    {
        std::lock_guard<std::mutex> lock (shared->mutex);
        shared->queue.push_back (std::move (job));
        ++shared->submitted;
        ++shared->pending;
        // `running` changes under the same lock as the queue: either the current drain still sees
        // this job, or it has already cleared the flag and this call starts the next thread.
        startThread = ! std::exchange (shared->running, true);
    }

    if (! startThread)
        return;

    // A plain detached thread that touches nothing but the shared state between jobs, so
    // that one still ending while the process exits finds nothing of the framework torn down.
    try
    {
        std::thread ([s = shared] { drain (s); }).detach();
    }
    catch (const std::system_error&)
    {
        // `running` is already true, so jobs that other threads submit meanwhile are drained by
        // this call too.
        drain (shared);
    }
}

void ReportWriter::drain (std::shared_ptr<Shared> shared)
{
    for (;;)
    {
        Job job;

        {
            std::lock_guard<std::mutex> lock (shared->mutex);

            if (shared->queue.empty() || shared->stopRequested)
            {
                shared->running = false;
                shared->condition.notify_all();
                return;
            }

            job = std::move (shared->queue.front());
            shared->queue.pop_front();
        }

        const auto succeeded = run (job);

        {
            std::lock_guard<std::mutex> lock (shared->mutex);
            // Answer and counter change under one lock, so once waitForSubmitted() returns true,
            // the answers it waited for have been stored.
            shared->answers.push_back ({ job.label, succeeded, std::move (job.done) });
            ++shared->completed;
            --shared->pending;
        }

        shared->condition.notify_all();

        if (shared->postDelivery)
            shared->postDelivery();
    }
}

void ReportWriter::deliverAnswers()
{
    std::vector<Answer> answers;

    {
        std::lock_guard<std::mutex> lock (shared->mutex);
        answers.swap (shared->answers);
    }

    for (auto& answer : answers)
    {
        if (! answer.succeeded && answer.label.isNotEmpty() && shared->logFailure)
            shared->logFailure (failureLine (answer.label));

        if (answer.done)
            answer.done (answer.succeeded);
    }
}

bool ReportWriter::waitForSubmitted (int timeoutMs)
{
    std::unique_lock<std::mutex> lock (shared->mutex);
    // Jobs submitted after this point do not extend the wait.
    const auto target = shared->submitted;
    return shared->condition.wait_for (lock, std::chrono::milliseconds (timeoutMs), [&] { return shared->completed >= target; });
}

bool ReportWriter::finishAtExit (int timeoutMs)
{
    std::deque<Job> left;

    {
        std::unique_lock<std::mutex> lock (shared->mutex);
        shared->stopRequested = true;

        // A job is running while more were submitted than completed and still queued.
        const auto noJobRunning = [&] { return shared->submitted - shared->completed <= shared->queue.size(); };

        // With 5 submitted, 3 completed and 1 queued, 5 - 3 = 2 exceeds 1, so one job is running;
        // its completion makes the difference 1 and ends the wait.
        if (! shared->condition.wait_for (lock, std::chrono::milliseconds (timeoutMs), noJobRunning))
            return false;

        left.swap (shared->queue);
    }

    for (auto& job : left)
    {
        if (! run (job) && job.label.isNotEmpty() && shared->logFailure)
            shared->logFailure (failureLine (job.label));

        std::lock_guard<std::mutex> lock (shared->mutex);
        ++shared->completed;
        --shared->pending;
    }

    return true;
}
} // namespace quillmoor::diagnostics
