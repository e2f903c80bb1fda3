/*
 * Turns a sorted event list into the messages that bring an instrument's controllers to their
 * state at a given position. The constructor does the costly part once: it groups the chaseable
 * events into one slot per channel and kind, and builds the fixed list of resets. addTo() then
 * adds those resets, binary-searches each slot for its last event before the position and adds
 * what it found in play order. It uses the member `found` as scratch space, so calls on one object
 * must not overlap.
 */
#include "audioengine/graph/MidiChase.h"

#include <algorithm>

namespace audioengine::graph
{
namespace
{
    constexpr int resetAllControllers = 121;

    /** Controllers whose value means nothing on its own (a step, a channel mode) or would
        write to whichever parameter is selected: never chased. */
    bool isChaseable (int kind) noexcept
    {
        return kind >= 0 && kind != 96 && kind != 97 && ! (kind >= 120 && kind <= 127);
    }

    juce::MidiMessage messageFor (int channel, int kind, int value)
    {
        if (kind == MidiControllerSet::pitchWheel)
            return juce::MidiMessage::pitchWheel (channel, value);
        if (kind == MidiControllerSet::channelPressure)
            return juce::MidiMessage::channelPressureChange (channel, value);
        return juce::MidiMessage::controllerEvent (channel, kind, value);
    }
} // namespace

int ControllerChase::resetValueOf (int kind) noexcept
{
    if (kind == MidiControllerSet::pitchWheel)
        return 8192;
    if (kind == MidiControllerSet::channelPressure)
        return 0;
    if (kind < 0 || kind > 127)
        return -1;

    switch (kind)
    {
        case 0: case 32:                        // bank select: takes effect with a program change
        case 6: case 38:                        // data entry
        case 96: case 97: case 98: case 99: case 100: case 101:   // steps and parameter numbers
            return -1;
        case 7: case 11:
            return 127;
        case 8: case 10:
            return 64;
        default:
            // From 120 up are channel modes, 121 itself among them, so they get no reset of their
            // own.
            return kind >= 120 ? -1 : 0;
    }
}

ControllerChase::ControllerChase (const std::vector<TimedMessage>& events, const MidiControllerSet& alsoReset)
{
    auto used = alsoReset;

    // Every chaseable event with its slot (channel and kind), in play order.
    constexpr int kindsPerChannel = programChange + 1;
    std::vector<std::pair<int, size_t>> keyed;

    for (size_t i = 0; i < events.size(); ++i)
    {
        const auto& m = events[i].message;
        used.add (m);

        const auto channel = m.getChannel();
        const auto kind = m.isProgramChange() ? programChange : MidiControllerSet::kindOf (m);

        // The channel test drops messages without a channel, for which JUCE gives 0. As `kind`
        // stays below kindsPerChannel, no two channel and kind pairs share a key.
        if (channel >= 1 && channel <= 16 && isChaseable (kind))
            keyed.emplace_back ((channel - 1) * kindsPerChannel + kind, i);
    }

    // Stability keeps equal keys in event order, hence in time order, which the binary search in
    // addTo() relies on.
    std::stable_sort (keyed.begin(), keyed.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });

    chased.reserve (keyed.size());
    for (size_t i = 0; i < keyed.size(); ++i)
    {
        if (i == 0 || keyed[i].first != keyed[i - 1].first)
            slots.push_back ({ chased.size(), 0 });

        const auto& e = events[keyed[i].second];
        chased.push_back ({ e.sample, keyed[i].second, e.message });
        ++slots.back().count;
    }

    for (int channel = 1; channel <= 16; ++channel)
    {
        if (! used.channels.test ((size_t) channel - 1))
            continue;

        // Goes ahead of the channel's single resets, so that it can't undo the values they set.
        resets.push_back (juce::MidiMessage::controllerEvent (channel, resetAllControllers, 0));

        for (int kind = 0; kind < MidiControllerSet::numKinds; ++kind)
            if (const auto value = resetValueOf (kind); value >= 0 && used.kinds[(size_t) channel - 1].test ((size_t) kind))
                resets.push_back (messageFor (channel, kind, value));
    }

    // At most one entry per slot is ever found, so push_back in addTo() stays within this
    // capacity.
    found.reserve (slots.size());
}

void ControllerChase::addTo (MidiMessageArray& dest, juce::int64 position) noexcept
{
    for (const auto& m : resets)
        dest.addMidiMessage (m, 0.0);

    found.clear();
    for (const auto& slot : slots)
    {
        const auto begin = chased.begin() + (std::ptrdiff_t) slot.first;
        const auto end = begin + (std::ptrdiff_t) slot.count;
        // Finds the first event at or after the position; the one before it is chased. With events
        // at 0, 480 and 960 and position 960, that is the one at 480.
        const auto after = std::lower_bound (begin, end, position, [] (const Chased& e, juce::int64 t) { return e.sample < t; });

        if (after != begin)
            found.push_back ((size_t) (after - 1 - chased.begin()));
    }

    // In the order they were played, so an instrument that ignores channels ends on the
    // value it would have heard last.
    std::sort (found.begin(), found.end(), [this] (size_t a, size_t b) { return chased[a].order < chased[b].order; });

    for (const auto index : found)
        dest.addMidiMessage (chased[index].message, 0.0);
}
} // namespace audioengine::graph
