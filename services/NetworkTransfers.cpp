/*
 * Keeps a list of the running transfers and stops those that are cancelled or move no data for too
 * long. Each Transfer adds itself on construction and removes itself on destruction; in between,
 * its operation reports progress through atomics that the watchdog thread reads. The end of a
 * transfer is decided by a compare-and-swap away from `running`, so one side wins and the others
 * see false. The registry's lock guards the list and each transfer's request pointer, and must be
 * held when stopAs() or cancelRequest() is called.
 */
#include "services/NetworkTransfers.h"

#include "foundation/Json.h"
#include "services/net/HttpRequest.h"

#include <algorithm>
#include <cmath>

namespace quillmoor
{
namespace
{
/** Seconds with one decimal, rounded half away from zero. */
double tenths (double seconds)
{
    // For example, 20.25 becomes 202.5, then 203, then 20.3.
    return std::round (seconds * 10.0) / 10.0;
}

juce::String oneDecimal (double value)
{
    return juce::String (value, 1);
}
} // namespace

//==============================================================================
NetworkTransfers::Transfer::Transfer (NetworkTransfers& r, juce::String id) : registry (r), progressId (std::move (id))
{
    // Must come before add(): once listed, the transfer can be judged by the watchdog, which would
    // otherwise read a time that was never set.
    lastProgressMs.store (registry.nowMs());
    registry.add (*this);
}

NetworkTransfers::Transfer::~Transfer()
{
    // Waits for the lock, so no watchdog round or cancel is still using this object when its
    // memory goes away.
    registry.remove (*this);
}

void NetworkTransfers::Transfer::attach (net::HttpRequest* newRequest)
{
    const std::lock_guard guard (registry.lock);
    request = newRequest;
    // A stop may fall between two requests, when there is none to cancel. The new request is
    // therefore cancelled here, before it starts.
    if (isStopped())
        cancelRequest();
}

void NetworkTransfers::Transfer::noteBytesMoved (juce::int64 count)
{
    bytesMoved.store (count);
    lastMarkBytes = juce::jmin (lastMarkBytes, count); // a download that starts over counts from its new start
    // Small pieces add up: counts of 600 and then 1100 set the mark at 1100, and the next one
    // needs 2124. The stall time restarts only when a mark is set.
    if (count - lastMarkBytes >= progressMarkBytes)
    {
        lastMarkBytes = count;
        lastProgressMs.store (registry.nowMs());
    }
}

void NetworkTransfers::Transfer::noteBodySent()
{
    // Only the first call restarts the time. Later progress reports with the full count cannot
    // extend the wait for the answer.
    if (! awaitingAnswer.exchange (true))
        lastProgressMs.store (registry.nowMs());
}

bool NetworkTransfers::Transfer::claimCompletion()
{
    auto expected = static_cast<int> (State::running);
    if (! stateValue.compare_exchange_strong (expected, static_cast<int> (State::finished)))
        return false;

    lastProgressMs.store (registry.nowMs());
    return true;
}

bool NetworkTransfers::Transfer::stopAs (State newState, double now)
{
    auto expected = static_cast<int> (State::running);
    if (! stateValue.compare_exchange_strong (expected, static_cast<int> (newState)))
        return false;

    // Reached once at most, so the stop time and the idle time derived from it belong to the stop
    // that won.
    stopMs.store (now);
    cancelRequest();
    return true;
}

void NetworkTransfers::Transfer::cancelRequest()
{
    if (request != nullptr)
        request->cancel();
}

juce::var NetworkTransfers::Transfer::stoppedResult (const juce::String& label) const
{
    const bool stalled = state() == State::stalled;
    const bool answerPhase = awaitingAnswer.load();
    // The count starts at -1, which is reported as 0; an unknown total stays -1 in the answer.
    const auto moved = juce::jmax<juce::int64> (0, bytesMoved.load());
    const auto total = totalBytes.load();
    const auto stopped = stopMs.load();
    // Measured, unlike the seconds in the error text, which come from the limits: a stop at 45250
    // ms with the last progress at 25000 ms gives 20.3.
    const auto idle = stopped > 0 ? tenths ((stopped - lastProgressMs.load()) / 1000.0) : 0.0;
    const auto phase = juce::String (answerPhase ? "awaitingAnswer" : "body");

    juce::String error;
    if (! stalled)
        error = label + " cancelled";
    else
    {
        const auto& limits = registry.limits;
        error = answerPhase ? label + " stalled: no response " + oneDecimal (limits.answerStallMs / 1000.0) + " s after the last byte was sent"
                            : label + " stalled: no data moved for " + oneDecimal (limits.dataStallMs / 1000.0) + " s";
        error << " [phase=" << phase << " moved=" << moved << "/" << total << " idle=" << oneDecimal (idle) << "s]";
    }

    return json::object ({ { "success", false }, { "reason", stalled ? "stalled" : "cancelled" }, { "phase", phase },
                           { "bytesMoved", moved }, { "totalBytes", total }, { "secondsSinceProgress", idle }, { "error", error } });
}

//==============================================================================
NetworkTransfers::NetworkTransfers (const Clock& c) : NetworkTransfers (c, Limits {})
{
}

NetworkTransfers::NetworkTransfers (const Clock& c, Limits l) : clock (c), limits (l)
{
}

NetworkTransfers::~NetworkTransfers()
{
    {
        const std::lock_guard guard (lock);
        cancelNew = true;
        stopping = true;
        for (auto* transfer : transfers)
            transfer->stopAs (State::cancelled, nowMs());
        transfers.clear();
    }
    // The lock is released before this point because the watchdog needs it to wake from its wait
    // and see `stopping`; joining under the lock would hang.
    wake.notify_all();

    if (watchdog.joinable())
        watchdog.join();
}

void NetworkTransfers::add (Transfer& transfer)
{
    {
        const std::lock_guard guard (lock);
        // The transfer has no request yet, so this just sets its state; attach() cancels the
        // request when it comes.
        if (cancelNew)
            transfer.stopAs (State::cancelled, nowMs());

        transfers.push_back (&transfer);

        // The thread starts with the first transfer and then serves all later ones. The lock keeps
        // two simultaneous calls from starting two.
        if (! watchdog.joinable() && ! stopping)
            watchdog = std::thread ([this] { watch(); });
    }
    wake.notify_all();
}

void NetworkTransfers::remove (Transfer& transfer)
{
    const std::lock_guard guard (lock);
    transfers.erase (std::remove (transfers.begin(), transfers.end(), &transfer), transfers.end());
}

void NetworkTransfers::cancelAll()
{
    const std::lock_guard guard (lock);
    // Set under the same lock as the loop, so a transfer registering at this moment is either in
    // the list or sees the flag in add().
    cancelNew = true;
    for (auto* transfer : transfers)
        transfer->stopAs (State::cancelled, nowMs());
}

bool NetworkTransfers::cancel (const juce::String& progressId)
{
    // Transfers without a name share the empty id, so it must not match any of them.
    if (progressId.isEmpty())
        return false;

    const std::lock_guard guard (lock);
    // If several share the id, the first one still running is stopped. Those already finished or
    // stopped are passed over, since stopAs() returns false for them.
    for (auto* transfer : transfers)
        if (transfer->progressId == progressId && transfer->stopAs (State::cancelled, nowMs()))
            return true;

    return false;
}

int NetworkTransfers::runningCount() const
{
    const std::lock_guard guard (lock);
    // Includes transfers that have finished or been stopped but are not yet destroyed.
    return static_cast<int> (transfers.size());
}

void NetworkTransfers::watch()
{
    juce::Thread::setCurrentThreadName ("QM Transfer Watch");
    std::unique_lock guard (lock);

    while (! stopping)
    {
        // The wait gives up the lock, so transfers can register and leave meanwhile. The minimum
        // of 1 ms keeps a zero or negative poll interval from spinning.
        wake.wait_for (guard, std::chrono::milliseconds (juce::jmax (1, limits.pollMs)));
        if (stopping)
            return;

        const auto now = nowMs();
        for (auto* transfer : transfers)
        {
            switch (transfer->state())
            {
                case State::running:
                {
                    const auto limit = transfer->awaitingAnswer.load() ? limits.answerStallMs : limits.dataStallMs;
                    // Reaching the limit exactly is a stall. As the check runs once per round, a
                    // stall can be noticed about one poll interval late.
                    if (now - transfer->lastProgressMs.load() >= limit)
                        transfer->stopAs (State::stalled, now);
                    break;
                }
                case State::cancelled:
                case State::stalled:
                    // Again on every round, until the operation lets go of the request.
                    transfer->cancelRequest();
                    break;
                case State::finished:
                    break;
            }
        }
    }
}
} // namespace quillmoor
