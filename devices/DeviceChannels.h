#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

namespace quillmoor::devices
{
/** Whether an open device records from, or plays through, at least one channel.

    JUCE's JACK device counts a channel as active once its port is connected, and it reads the
    connections back as it opens, before the server has taken them: the server applies new
    connections at its next cycle (much later on a busy machine), and the device corrects its
    active channels when the server reports them. A JACK device is therefore judged by the
    server's channels it offers, any other device by the channels it opened. */
bool hasInputChannels (juce::AudioIODevice& device);
bool hasOutputChannels (juce::AudioIODevice& device);
} // namespace quillmoor::devices
