#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace audioengine
{
/** A bounded queue of small values with any number of producers on any threads and one
    consumer. Neither side allocates, locks or waits: each slot carries a sequence number
    that tells a producer whether the slot is free and the consumer whether it is filled.
    A push into a full queue fails at once. `T` must be cheap to copy. */
template <typename T, std::size_t capacityToUse>
class BoundedQueue
{
public:
    static constexpr std::size_t capacity = capacityToUse;

    BoundedQueue() noexcept
    {
        for (std::size_t i = 0; i < capacity; ++i)
            slots[i].sequence.store (i, std::memory_order_relaxed);
    }

    /** Any thread. False when the queue was full. */
    bool push (const T& value) noexcept
    {
        auto pos = enqueuePos.load (std::memory_order_relaxed);

        for (;;)
        {
            auto& slot = slots[pos & mask];
            const auto seq = slot.sequence.load (std::memory_order_acquire);
            const auto diff = static_cast<std::intptr_t> (seq) - static_cast<std::intptr_t> (pos);

            if (diff == 0)
            {
                if (enqueuePos.compare_exchange_weak (pos, pos + 1, std::memory_order_relaxed))
                {
                    slot.value = value;
                    slot.sequence.store (pos + 1, std::memory_order_release);
                    return true;
                }
            }
            else if (diff < 0)
            {
                return false;
            }
            else
            {
                pos = enqueuePos.load (std::memory_order_relaxed);
            }
        }
    }

    /** The single consumer: hands every filled value, oldest first, to `f`. Takes at most
        one queue's worth, so producers that keep pushing cannot hold it. */
    template <typename Fn>
    void popAll (Fn&& f) noexcept (noexcept (f (std::declval<const T&>())))
    {
        for (std::size_t n = 0; n < capacity; ++n)
        {
            auto& slot = slots[dequeuePos & mask];

            if (slot.sequence.load (std::memory_order_acquire) != dequeuePos + 1)
                return;

            f (static_cast<const T&> (slot.value));
            slot.sequence.store (dequeuePos + capacity, std::memory_order_release);
            ++dequeuePos;
        }
    }

private:
    static_assert ((capacity & (capacity - 1)) == 0, "capacity must be a power of two");
    static constexpr std::size_t mask = capacity - 1;

    struct Slot
    {
        std::atomic<std::size_t> sequence { 0 };
        T value {};
    };

    std::array<Slot, capacity> slots;
    alignas (64) std::atomic<std::size_t> enqueuePos { 0 };
    alignas (64) std::size_t dequeuePos = 0;   // the consumer's own
};
} // namespace audioengine
