#pragma once

#include "audioengine/model/MidiControllerSet.h"
#include "audioengine/model/MidiMessageArray.h"

#include <vector>

namespace audioengine::graph
{
/** Puts a track's instrument into the controller state its MIDI holds at a position, when
    playback or a render starts there (or jumps there: a seek, a loop wrap).

    At the block start it sends, on every channel the track uses or has used: reset all
    controllers (121), then each controller the track's regions carry or have carried at its
    reset value; then the chased values: for every controller, pitch wheel, channel pressure
    and program change, the last event before the position, in the order they were played.
    So an instrument ends where uninterrupted playback from the start would have left it,
    whatever an earlier render or a since-removed controller curve left behind.

    Reset values are those a new built-in instrument starts with: volume (7) and expression
    (11) 127, balance (8) and pan (10) 64, the pitch wheel centred, everything else 0; bank
    select, data entry and parameter numbers are left to reset all controllers, and program
    changes are only chased.

    Built on the message thread; addTo() never allocates. */
class ControllerChase
{
public:
    struct TimedMessage
    {
        juce::int64 sample;
        juce::MidiMessage message;
    };

    ControllerChase() = default;

    /** `events` sorted by sample; `alsoReset` adds channels and controllers to reset that
        the events themselves no longer carry. */
    ControllerChase (const std::vector<TimedMessage>& events, const MidiControllerSet& alsoReset);

    /** Adds the reset and the chased values for `position` at time 0 of `dest`. */
    void addTo (MidiMessageArray& dest, juce::int64 position) noexcept;

    /** The value a controller kind is reset to, or -1 when it is not reset on its own. */
    static int resetValueOf (int kind) noexcept;

private:
    static constexpr int programChange = MidiControllerSet::numKinds;

    struct Slot
    {
        size_t first = 0, count = 0;
    };

    struct Chased
    {
        juce::int64 sample;
        size_t order;   // in the events
        juce::MidiMessage message;
    };

    std::vector<juce::MidiMessage> resets;
    std::vector<Chased> chased;   // grouped by slot, in time order within each
    std::vector<Slot> slots;
    std::vector<size_t> found;    // reserved: one per slot
};
} // namespace audioengine::graph
