#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

namespace quillmoor
{
/** The live MIDI input ring: every note, controller, pitch-bend, pressure and program-change
    message of the physical MIDI inputs (on their MIDI threads) and of the on-screen keyboard
    (message thread), drained by the main window's tick.

    A bounded multi-producer, single-consumer queue of 2048 slots. Each slot carries a
    sequence number: slot i starts at i; a producer claims position p when the slot's
    sequence is p, writes the event and publishes it as p + 1 (release); the consumer takes
    position r when the sequence is r + 1 (acquire) and frees the slot as r + 2048. A full
    ring drops the newest event. Pushing never allocates, locks or waits. */
class MidiInputTap
{
public:
    /** One captured message, a plain record. */
    struct Event
    {
        enum Kind : std::uint8_t
        {
            noteOn = 0,
            noteOff = 1,
            controller = 2,
            pitchBend = 3,
            channelPressure = 4,
            polyPressure = 5,
            programChange = 6
        };

        std::uint8_t kind = noteOn;
        std::uint8_t number = 60;   ///< note or controller number; 60 for the other kinds
        std::uint8_t value = 0;     ///< velocity, controller value, pressure or program; 0 for note-off and bend
        std::uint8_t channel = 0;   ///< 0 to 15
        std::int32_t bend = 0;      ///< -8192 to 8191 for pitch bend, 0 otherwise
        bool fromHardware = false;
        double timeMs = 0;          ///< high-resolution millisecond counter at capture

        /** Decodes one of the seven kinds; nothing for any other message (system messages,
            clock, active sensing, system exclusive). Real-time safe. */
        static std::optional<Event> fromMessage (const juce::MidiMessage&, bool fromHardware, double timeMs) noexcept;

        bool operator== (const Event&) const = default;
    };

    static constexpr std::uint64_t capacity = 2048;

    MidiInputTap() noexcept;

    /** Any thread. False when the ring is full (the event is dropped). */
    bool push (const Event&) noexcept;

    /** The consumer (the message thread) only: the oldest event, when one is available. */
    std::optional<Event> pop() noexcept;

private:
    struct Slot
    {
        std::atomic<std::uint64_t> sequence { 0 };
        Event event;
    };

    std::array<Slot, capacity> slots;
    alignas (64) std::atomic<std::uint64_t> writePosition { 0 };
    alignas (64) std::uint64_t readPosition = 0; // the type's 64-byte alignment pads the line after it

    JUCE_DECLARE_NON_COPYABLE (MidiInputTap)
};
} // namespace quillmoor
