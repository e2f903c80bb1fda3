#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <bitset>

namespace audioengine
{
/** The MIDI channels and controllers a stream of messages has used: controllers 0..127, the
    pitch wheel and channel pressure, per channel (1..16 at index 0..15). A track remembers
    what its regions have carried, so that playback can put back every controller an edit
    has since removed. */
struct MidiControllerSet
{
    static constexpr int pitchWheel = 128;
    static constexpr int channelPressure = 129;
    static constexpr int numKinds = 130;

    std::bitset<16> channels;
    std::array<std::bitset<numKinds>, 16> kinds {};

    /** The controller kind of a message (0..127, pitchWheel, channelPressure), or -1. */
    static int kindOf (const juce::MidiMessage& m) noexcept
    {
        if (m.isController())       return m.getControllerNumber();
        if (m.isPitchWheel())       return pitchWheel;
        if (m.isChannelPressure())  return channelPressure;
        return -1;
    }

    /** Notes the message's channel and, for a controller, its kind. */
    void add (const juce::MidiMessage& m) noexcept
    {
        const auto channel = m.getChannel();
        if (channel < 1 || channel > 16)
            return;

        channels.set ((size_t) channel - 1);
        if (const auto kind = kindOf (m); kind >= 0)
            kinds[(size_t) channel - 1].set ((size_t) kind);
    }

    void addAll (const MidiControllerSet& other) noexcept
    {
        channels |= other.channels;
        for (size_t c = 0; c < kinds.size(); ++c)
            kinds[c] |= other.kinds[c];
    }
};
} // namespace audioengine
