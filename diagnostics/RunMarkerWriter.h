#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace quillmoor::diagnostics
{
/** Keeps the run marker file up to date without ever letting it go back to an older state.

    Every state handed over gets the next sequence number. Queued states go to one writer
    thread, and a newer queued state replaces one the thread has not taken yet, so under
    load only the newest is written. Immediate states are written on the caller's thread.
    All writes pass one file lock and are skipped when a newer state is already written.

    Lock waits use the real steady clock: they are waits on other threads, not time rules. */
class RunMarkerWriter
{
public:
    enum class Mode
    {
        queued,
        immediate
    };

    /** Puts a text into the target file; the default replaces the file through a hidden
        temporary sibling. */
    using FileWriter = std::function<void (const juce::File& target, const std::string& text)>;

    /** Points where one thread starts waiting on another, reported so that a test can order
        its threads by them instead of by sleeping. */
    enum class WaitPoint
    {
        stopWaitsForThread,  ///< stop() has taken the pending state and now waits for the thread
        writeWaitsForFile    ///< a write found another write in progress and now waits for it
    };

    /** Told of each wait point on the thread that reaches it, holding none of the writer's
        locks; the default does nothing. */
    using WaitObserver = std::function<void (WaitPoint)>;

    explicit RunMarkerWriter (FileWriter writer = {}, WaitObserver observer = {});

    /** Asks the writer thread to end and leaves it (it holds its own state), so that
        destruction never waits for a write. */
    ~RunMarkerWriter();

    RunMarkerWriter (const RunMarkerWriter&) = delete;
    RunMarkerWriter& operator= (const RunMarkerWriter&) = delete;

    /** The marker file; writes are skipped while its folder does not exist. */
    void setTarget (const juce::File& markerFile);
    juce::File getTarget() const;

    /** Hands over a state. The very first state, immediate ones and every state after
        stop() are written before this returns. `state` must not be changed afterwards. */
    void persist (const juce::var& state, Mode mode);

    /** A fresh sequence number for a caller that writes with writeIfNewer itself. */
    std::uint64_t takeSequenceNumber();

    /** Writes `state` unless a state with an equal or higher number was written already.
        Waits at most `timeoutMs` for a write in progress (0: one attempt) and gives up
        quietly. Returns true when the state was written. */
    bool writeIfNewer (const juce::var& state, std::uint64_t sequence, int timeoutMs);

    /** Ends the writer thread (waiting at most `timeoutMs`; a thread still busy is left to
        finish on its own) and, with `flush`, writes the state it had not taken. From then
        on every state is written on the caller's thread. */
    void stop (int timeoutMs, bool flush);

    /** The marker's text form: the state as one line of JSON, no trailing line break. */
    static std::string markerText (const juce::var& state);

private:
    struct Shared;

    static void run (std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared;
    std::thread thread;
};
} // namespace quillmoor::diagnostics
