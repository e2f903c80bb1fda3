/*
 * Decodes raw MIDI bytes into small event records and passes them through a lock-free ring from
 * several producers to one consumer. Producers compete for the write position alone, while the
 * consumer keeps its read position to itself. A slot's sequence number says whose turn it is, and
 * its release store hands the event's bytes to the other side's acquire load.
 */
#include "engine/MidiInputTap.h"

namespace quillmoor
{
std::optional<MidiInputTap::Event> MidiInputTap::Event::fromMessage (const juce::MidiMessage& message, bool fromHardware,
                                                                     double timeMs) noexcept
{
    if (message.getRawDataSize() < 1)
        return std::nullopt;

    const auto* data = message.getRawData();
    const auto status = data[0];
    // A data byte that a short message lacks reads as 0.
    const auto byte = [&] (int i) { return static_cast<std::uint8_t> (message.getRawDataSize() > i ? data[i] & 0x7f : 0); };

    Event event;
    event.channel = static_cast<std::uint8_t> (status & 15);
    event.fromHardware = fromHardware;
    event.timeMs = timeMs;

    switch (status & 0xf0)
    {
        case 0x90:
            // A note-on with velocity 0 means note-off in MIDI, so it falls through and is
            // recorded as one.
            if (byte (2) > 0)
            {
                event.kind = noteOn;
                event.number = byte (1);
                event.value = byte (2);
                return event;
            }
            [[fallthrough]];
        case 0x80:
            event.kind = noteOff;
            event.number = byte (1);
            return event;
        case 0xa0:
            event.kind = polyPressure;
            event.number = byte (1);
            event.value = byte (2);
            return event;
        case 0xb0:
            event.kind = controller;
            event.number = byte (1);
            event.value = byte (2);
            return event;
        case 0xc0:
            event.kind = programChange;
            event.value = byte (1);
            return event;
        case 0xd0:
            event.kind = channelPressure;
            event.value = byte (1);
            return event;
        case 0xe0:
            event.kind = pitchBend;
            // Joins two 7-bit halves, low byte first, and centres them: bytes 0 and 64 give 64 *
            // 128 + 0 - 8192 = 0.
            event.bend = byte (2) * 128 + byte (1) - 8192;
            return event;
        default:
            return std::nullopt;
    }
}

//==============================================================================
MidiInputTap::MidiInputTap() noexcept
{
    for (std::uint64_t i = 0; i < capacity; ++i)
        slots[i].sequence.store (i, std::memory_order_relaxed);
}

bool MidiInputTap::push (const Event& event) noexcept
{
    auto pos = writePosition.load (std::memory_order_relaxed);

    for (;;)
    {
        // The mask works as a modulo because capacity is a power of two: position 2050 lands in
        // slot 2.
        auto& slot = slots[pos & (capacity - 1)];
        const auto sequence = slot.sequence.load (std::memory_order_acquire);

        if (sequence == pos)
        {
            if (writePosition.compare_exchange_weak (pos, pos + 1, std::memory_order_relaxed))
            {
                // Winning the exchange makes the slot this thread's own until the store below
                // publishes it.
                slot.event = event;
                slot.sequence.store (pos + 1, std::memory_order_release);
                return true;
            }
            // `pos` now holds the current write position: try again there.
        }
        else if (sequence < pos)
        {
            return false; // full: the consumer has not freed this slot yet
        }
        else
        {
            pos = writePosition.load (std::memory_order_relaxed); // another producer got ahead
        }
    }
}

std::optional<MidiInputTap::Event> MidiInputTap::pop() noexcept
{
    auto& slot = slots[readPosition & (capacity - 1)];
    // A slot claimed but not yet published ends the read here, even when later slots are ready, so
    // events leave in claim order.
    if (slot.sequence.load (std::memory_order_acquire) != readPosition + 1)
        return std::nullopt;

    auto event = slot.event;
    // Frees the slot only after the copy. Position 5 leaves 2053, the next position that maps to
    // the same slot.
    slot.sequence.store (readPosition + capacity, std::memory_order_release);
    ++readPosition;
    return event;
}
} // namespace quillmoor
