#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <vector>

namespace audioengine
{
/** Hands an immutable object from the message thread to the audio and render threads
    through one atomic pointer.

    The message thread publishes a new version; readers on any thread load the pointer
    once per block and use it for that block only. A replaced version is kept for a
    grace period (far longer than any block) before the message thread frees it, so a
    reader never sees it disappear under its feet and never frees anything itself. */
template <typename Type>
class PublishedSnapshot
{
public:
    PublishedSnapshot() = default;

    /** Message thread. */
    void publish (std::shared_ptr<const Type> next)
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        auto* raw = next.get();

        if (current != nullptr)
            retired.push_back ({ std::move (current), now });

        current = std::move (next);
        pointer.store (raw, std::memory_order_release);
        reclaim (now);
    }

    /** Any thread: the latest version (valid for at least the grace period). */
    const Type* get() const noexcept { return pointer.load (std::memory_order_acquire); }

    /** Message thread: the latest version, owned. */
    const std::shared_ptr<const Type>& getShared() const noexcept { return current; }

    static constexpr double gracePeriodMs = 2000.0;

private:
    struct Retired
    {
        std::shared_ptr<const Type> object;
        double retiredAtMs;
    };

    std::atomic<const Type*> pointer { nullptr };
    std::shared_ptr<const Type> current;
    std::vector<Retired> retired;

    void reclaim (double now)
    {
        retired.erase (std::remove_if (retired.begin(), retired.end(),
                                       [now] (const Retired& r) { return now - r.retiredAtMs > gracePeriodMs; }),
                       retired.end());
    }

    JUCE_DECLARE_NON_COPYABLE (PublishedSnapshot)
};
} // namespace audioengine
