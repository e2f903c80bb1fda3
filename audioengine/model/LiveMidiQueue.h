#pragma once

#include "audioengine/model/MidiMessageArray.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace audioengine
{
/** A bounded queue of live MIDI messages for one track: any number of producers (the
    message thread's keyboard, the MIDI input threads) and one consumer (the audio side).
    Neither side allocates, locks or waits: each slot carries a sequence number that tells a
    producer whether the slot is free and the consumer whether it is filled. A full queue
    drops the message and counts it. Messages longer than a short message's inline storage
    (long system exclusive) are dropped too: copying them would allocate. */
class LiveMidiQueue
{
public:
    static constexpr std::size_t capacity = 256;

    LiveMidiQueue() noexcept
    {
        for (std::size_t i = 0; i < capacity; ++i)
            slots[i].sequence.store (i, std::memory_order_relaxed);
    }

    /** Any thread. False when the message was dropped. */
    bool push (const juce::MidiMessage& m, MidiMessageArray::MPESourceID source) noexcept
    {
        if (m.getRawDataSize() > maxInlineBytes)
            return drop();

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
                    slot.message = MidiMessageArray::MidiMessageWithSource (m, source);
                    slot.sequence.store (pos + 1, std::memory_order_release);
                    return true;
                }
            }
            else if (diff < 0)
            {
                return drop();
            }
            else
            {
                pos = enqueuePos.load (std::memory_order_relaxed);
            }
        }
    }

    /** The single consumer: hands every filled message, oldest first, to `f`. Takes at most
        one queue's worth, so producers that keep pushing cannot hold it. */
    template <typename Fn>
    void popAll (Fn&& f) noexcept
    {
        for (std::size_t n = 0; n < capacity; ++n)
        {
            auto& slot = slots[dequeuePos & mask];

            if (slot.sequence.load (std::memory_order_acquire) != dequeuePos + 1)
                return;

            f (slot.message);
            slot.sequence.store (dequeuePos + capacity, std::memory_order_release);
            ++dequeuePos;
        }
    }

    /** Any thread: messages dropped because the queue was full or the message too long. */
    std::int64_t getNumDropped() const noexcept { return dropped.load (std::memory_order_relaxed); }

private:
    static_assert ((capacity & (capacity - 1)) == 0, "capacity must be a power of two");
    static constexpr std::size_t mask = capacity - 1;
    static constexpr int maxInlineBytes = static_cast<int> (sizeof (std::uint8_t*));

    struct Slot
    {
        std::atomic<std::size_t> sequence { 0 };
        MidiMessageArray::MidiMessageWithSource message;
    };

    std::array<Slot, capacity> slots;
    alignas (64) std::atomic<std::size_t> enqueuePos { 0 };
    alignas (64) std::size_t dequeuePos = 0;   // the consumer's own
    std::atomic<std::int64_t> dropped { 0 };

    bool drop() noexcept
    {
        dropped.fetch_add (1, std::memory_order_relaxed);
        return false;
    }
};
} // namespace audioengine
