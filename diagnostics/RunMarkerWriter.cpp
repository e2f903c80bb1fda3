/*
 * Numbers each state in the order it is handed over and writes it to one file, on the caller's
 * thread or on a single background thread. persist() picks the path: a queued state goes into a
 * one-place slot that run() empties, while an immediate one clears the slot and is written at
 * once. Both end in Shared::writeIfNewer(), which drops a state whose number is not above the last
 * one. Two locks split the work: handOver guards the slot, the numbers and the thread flags,
 * fileLock guards the target and the write, and no code holds both.
 */
#include "diagnostics/RunMarkerWriter.h"

#include "diagnostics/DiagnosticFiles.h"
#include "foundation/Json.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

namespace quillmoor::diagnostics
{
struct RunMarkerWriter::Shared
{
    Shared (FileWriter w, WaitObserver o) : writeFile (std::move (w)), observeWait (std::move (o)) {}

    bool writeIfNewer (const juce::var& state, std::uint64_t sequence, int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

        if (! fileLock.try_lock())
        {
            reachWaitPoint (WaitPoint::writeWaitsForFile);

            if (! fileLock.try_lock_until (deadline))
                return false;
        }

        std::lock_guard<std::timed_mutex> locked (fileLock, std::adopt_lock);

        // After state 7 is written, a late 5 or a second 7 stops here.
        if (sequence <= lastWrittenSequence)
            return false;

        // Recorded before the folder check, so a state skipped for a missing folder still keeps
        // older ones out.
        lastWrittenSequence = sequence;

        if (! target.getParentDirectory().isDirectory())
            return false;

        writeFile (target, markerText (state));
        return true;
    }

    void reachWaitPoint (WaitPoint point) const
    {
        if (observeWait)
            observeWait (point);
    }

    const FileWriter writeFile;
    const WaitObserver observeWait;

    // Hand-over between callers and the writer thread.
    std::mutex handOver;
    std::condition_variable wake;
    juce::var pendingState;
    std::uint64_t pendingSequence = 0;
    std::uint64_t nextSequence = 0;
    bool threadStarted = false;
    bool stopRequested = false;
    bool threadExited = false;
    bool writesImmediate = false;

    // Serialises file writes.
    std::timed_mutex fileLock;
    std::uint64_t lastWrittenSequence = 0;
    juce::File target;
};

RunMarkerWriter::RunMarkerWriter (FileWriter writer, WaitObserver observer)
    : shared (std::make_shared<Shared> (writer ? std::move (writer)
                                               : FileWriter ([] (const juce::File& file, const std::string& text)
                                                             { replaceFileContent (file, text); }),
                                        std::move (observer)))
{
}

RunMarkerWriter::~RunMarkerWriter()
{
    {
        std::lock_guard<std::mutex> lock (shared->handOver);
        // A state still in the slot is not written on this path; calling stop() with `flush`
        // beforehand does that.
        shared->stopRequested = true;
    }

    shared->wake.notify_all();

    if (thread.joinable())
        thread.detach();
}

void RunMarkerWriter::setTarget (const juce::File& markerFile)
{
    std::lock_guard<std::timed_mutex> lock (shared->fileLock);
    shared->target = markerFile;
}

juce::File RunMarkerWriter::getTarget() const
{
    std::lock_guard<std::timed_mutex> lock (shared->fileLock);
    return shared->target;
}

void RunMarkerWriter::persist (const juce::var& state, Mode mode)
{
    std::unique_lock<std::mutex> lock (shared->handOver);
    const auto sequence = ++shared->nextSequence;

    auto writeHere = [&]
    {
        // This state has the higher number, so a waiting one is outdated, and emptying the slot
        // spares the thread a useless attempt. The lock is released before the write so that other
        // callers can hand over states while the disk is busy.
        shared->pendingState = juce::var();
        shared->pendingSequence = 0;
        lock.unlock();
        shared->writeIfNewer (state, sequence, 2000);
    };

    if (mode == Mode::immediate || sequence == 1 || shared->writesImmediate)
        return writeHere();

    // While the thread writes state 4, queued states 5, 6 and 7 replace each other here, and only
    // 7 is written afterwards.
    shared->pendingState = state;
    shared->pendingSequence = sequence;

    if (! shared->threadStarted)
    {
        try
        {
            // The new thread first blocks on handOver, which this call still holds, and then finds
            // the slot filled.
            thread = std::thread (run, shared);
            shared->threadStarted = true;
        }
        catch (const std::system_error&)
        {
            return writeHere();
        }
    }

    lock.unlock();
    shared->wake.notify_all();
}

std::uint64_t RunMarkerWriter::takeSequenceNumber()
{
    std::lock_guard<std::mutex> lock (shared->handOver);
    return ++shared->nextSequence;
}

bool RunMarkerWriter::writeIfNewer (const juce::var& state, std::uint64_t sequence, int timeoutMs)
{
    return shared->writeIfNewer (state, sequence, timeoutMs);
}

void RunMarkerWriter::stop (int timeoutMs, bool flush)
{
    std::unique_lock<std::mutex> lock (shared->handOver);
    shared->writesImmediate = true;
    shared->stopRequested = true;

    const auto pending = std::exchange (shared->pendingState, juce::var());
    const auto pendingSequence = std::exchange (shared->pendingSequence, std::uint64_t { 0 });
    const bool started = shared->threadStarted;
    bool exited = true;

    if (started)
    {
        shared->wake.notify_all();

        if (shared->observeWait)
        {
            lock.unlock();
            shared->reachWaitPoint (WaitPoint::stopWaitsForThread);
            lock.lock();
        }

        // The predicate also catches a thread that ended while the lock was released for the
        // observer.
        exited = shared->wake.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this] { return shared->threadExited; });
    }

    lock.unlock();

    if (thread.joinable())
    {
        if (exited)
            thread.join();
        else
            thread.detach();
    }

    // A thread that has not exited may still hold the file lock, so in that case a single attempt
    // is made. If a newer state was written in the meantime, this one is skipped.
    if (flush && pendingSequence != 0)
        shared->writeIfNewer (pending, pendingSequence, exited ? 2000 : 0);
}

std::string RunMarkerWriter::markerText (const juce::var& state)
{
    return json::write (state, json::Layout::singleLine);
}

void RunMarkerWriter::run (std::shared_ptr<Shared> shared)
{
    juce::Thread::setCurrentThreadName ("QM Run Marker");

    for (;;)
    {
        std::unique_lock<std::mutex> lock (shared->handOver);
        shared->wake.wait (lock, [&] { return shared->stopRequested || shared->pendingSequence != 0; });

        // A stop wins over a pending state: stop() decides what happens to that one.
        if (shared->stopRequested)
        {
            shared->threadExited = true;
            lock.unlock();
            shared->wake.notify_all();
            return;
        }

        const auto state = std::exchange (shared->pendingState, juce::var());
        const auto sequence = std::exchange (shared->pendingSequence, std::uint64_t { 0 });
        lock.unlock();

        // The limit is 24 hours, so this thread in practice waits its turn, where persist() gives
        // up after 2000 ms on the caller's thread.
        shared->writeIfNewer (state, sequence, 86'400'000);
    }
}
} // namespace quillmoor::diagnostics
