#pragma once

#include "audioengine/model/BoundedQueue.h"
#include "audioengine/model/MidiMessageArray.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace audioengine
{
/** A bounded queue of live MIDI messages for one track: any number of producers (the
    message thread's keyboard, the MIDI input threads) and one consumer (the audio side),
    none of which allocates, locks or waits (see BoundedQueue). A full queue drops the
    message and counts it. Messages longer than a short message's inline storage (long
    system exclusive) are dropped too: copying them would allocate. */
class LiveMidiQueue
{
public:
    static constexpr std::size_t capacity = 256;

    /** Any thread. False when the message was dropped. */
    bool push (const juce::MidiMessage& m, MidiMessageArray::MPESourceID source) noexcept
    {
        if (m.getRawDataSize() > maxInlineBytes || ! queue.push (MidiMessageArray::MidiMessageWithSource (m, source)))
        {
            dropped.fetch_add (1, std::memory_order_relaxed);
            return false;
        }

        return true;
    }

    /** The single consumer: hands every filled message, oldest first, to `f`. Takes at most
        one queue's worth, so producers that keep pushing cannot hold it. */
    template <typename Fn>
    void popAll (Fn&& f) noexcept
    {
        queue.popAll (std::forward<Fn> (f));
    }

    /** Any thread: messages dropped because the queue was full or the message too long. */
    std::int64_t getNumDropped() const noexcept { return dropped.load (std::memory_order_relaxed); }

private:
    static constexpr int maxInlineBytes = static_cast<int> (sizeof (std::uint8_t*));

    BoundedQueue<MidiMessageArray::MidiMessageWithSource, capacity> queue;
    std::atomic<std::int64_t> dropped { 0 };
};
} // namespace audioengine
