/*
 * Thins out one transfer's byte counts and hands them to the message thread. note() and finish()
 * share the stored counts without a lock, so both belong on the transfer's thread; post() copies
 * the values before they cross over.
 */
#include "commands/TransferProgressPush.h"

#include "foundation/Json.h"

namespace quillmoor::commands
{
TransferProgressPush::TransferProgressPush (CommandHost& h, std::weak_ptr<const bool> a, juce::String id, juce::String d)
    : host (h), alive (std::move (a)), progressId (std::move (id)), direction (std::move (d))
{
}

void TransferProgressPush::note (juce::int64 bytesMoved, juce::int64 totalBytes)
{
    // Stored before the interval test, so finish() can still send counts that were held back here.
    moved = bytesMoved;
    total = totalBytes;

    const auto now = juce::Time::getMillisecondCounterHiRes();
    if (now - lastPushMs < minIntervalMs)
        return;

    lastPushMs = now;
    post();
}

void TransferProgressPush::finish()
{
    post();
}

void TransferProgressPush::post()
{
    auto data = json::object ({ { "progressId", progressId }, { "direction", direction }, { "bytesMoved", juce::jmax<juce::int64> (0, moved) },
                                { "totalBytes", total } });

    juce::MessageManager::callAsync ([hostPtr = &host, alive = alive, data]
    {
        // The expiry test comes first because hostPtr may dangle once `alive` has expired.
        if (! alive.expired() && ! hostPtr->isTeardownStarted())
            hostPtr->pushToJS ("transferProgress", data);
    });
}

bool isValidProgressId (const juce::String& progressId)
{
    return progressId.length() >= 1 && progressId.length() <= 64
           && progressId.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-");
}
} // namespace quillmoor::commands
