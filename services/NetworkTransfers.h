#pragma once

#include "foundation/Clock.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace quillmoor::net
{
class HttpRequest;
}

namespace quillmoor
{
/** Every download and upload that is running, watched by one thread that cancels a
    transfer which moves no data for too long (a stall), and the switch with which the
    quit cancels them all.

    A transfer lives on the stack of the operation that runs it (on the "QM Network" lane,
    or a caller's own thread) and registers itself for its whole life. Its state leaves
    `running` exactly once, by compare-and-swap: the operation claims `finished`, the quit
    or the page claims `cancelled`, the watchdog claims `stalled`. Stopping a transfer
    cancels its request, which makes a blocked connect or read return.

    Progress counts only when at least 1024 bytes moved since the last mark (or the
    transfer ended), so a server that trickles a few bytes now and then still stalls.

    Threads: any. The watchdog reads the time from the clock it is given, so tests move the
    time instead of waiting 20 seconds. */
class NetworkTransfers
{
public:
    enum class State
    {
        running = 0,
        finished = 1,
        cancelled = 2,
        stalled = 3
    };

    struct Limits
    {
        /** Without data moving for this long, a transfer stalls. */
        int dataStallMs = 20000;
        /** After the last byte of a request body was sent, the answer must begin within. */
        int answerStallMs = 20000;
        /** How often the watchdog looks (real time). */
        int pollMs = 250;
    };

    /** Fewer bytes than this since the last mark are not progress. */
    static constexpr juce::int64 progressMarkBytes = 1024;

    //==============================================================================
    /** One running transfer, registered while it lives. */
    class Transfer
    {
    public:
        /** `progressId` (may be empty) lets cancel(progressId) find it. */
        Transfer (NetworkTransfers& registry, juce::String progressId = {});
        ~Transfer();

        /** The request now carrying the transfer (a resumed download makes a new one);
            null before destroying it. Cancelled at once when the transfer has stopped. */
        void attach (net::HttpRequest* request);

        /** Bytes written to disk (download) or sent (upload) so far. */
        void noteBytesMoved (juce::int64 count);
        void setTotalBytes (juce::int64 total) noexcept { totalBytes.store (total); }

        /** The whole request body is sent: from now on the answer stall limit counts. */
        void noteBodySent();

        /** The operation's claim that it ended by itself; false when a cancel or the
            watchdog came first. */
        bool claimCompletion();

        State state() const noexcept { return static_cast<State> (stateValue.load()); }
        bool isStopped() const noexcept { const auto s = state(); return s == State::cancelled || s == State::stalled; }
        juce::int64 getBytesMoved() const noexcept { return bytesMoved.load(); }
        juce::int64 getTotalBytes() const noexcept { return totalBytes.load(); }
        const juce::String& getProgressId() const noexcept { return progressId; }

        /** The answer of a stopped transfer; `label` is "Download" or "Upload":
            {"success": false, "reason", "phase", "bytesMoved", "totalBytes",
             "secondsSinceProgress", "error"}. */
        juce::var stoppedResult (const juce::String& label) const;

    private:
        friend class NetworkTransfers;

        /** Under the registry's lock. */
        bool stopAs (State newState, double nowMs);
        void cancelRequest();

        NetworkTransfers& registry;
        const juce::String progressId;
        net::HttpRequest* request = nullptr; // guarded by the registry's lock
        std::atomic<juce::int64> bytesMoved { -1 }, totalBytes { -1 };
        juce::int64 lastMarkBytes = 0; // the operation's thread only
        std::atomic<double> lastProgressMs, stopMs { 0.0 };
        std::atomic<bool> awaitingAnswer { false };
        std::atomic<int> stateValue { static_cast<int> (State::running) };

        JUCE_DECLARE_NON_COPYABLE (Transfer)
    };

    //==============================================================================
    explicit NetworkTransfers (const Clock& clock);
    NetworkTransfers (const Clock& clock, Limits limits);

    /** Cancels whatever is still listed and joins the watchdog. */
    ~NetworkTransfers();

    /** The quit: every running transfer is cancelled, and every later one is cancelled as
        soon as it registers. */
    void cancelAll();

    /** Cancels the running transfer registered under `progressId`; false when none is. */
    bool cancel (const juce::String& progressId);

    /** Transfers listed right now. */
    int runningCount() const;

    const Limits& getLimits() const noexcept { return limits; }

private:
    void add (Transfer& transfer);
    void remove (Transfer& transfer);
    void watch();
    double nowMs() const { return static_cast<double> (clock.steadyMillis()); }

    const Clock& clock;
    const Limits limits;

    mutable std::mutex lock;
    std::condition_variable wake;
    std::vector<Transfer*> transfers;
    bool cancelNew = false;
    bool stopping = false;
    std::thread watchdog;

    JUCE_DECLARE_NON_COPYABLE (NetworkTransfers)
};
} // namespace quillmoor
