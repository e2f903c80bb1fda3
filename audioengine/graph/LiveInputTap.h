#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace audioengine::graph
{
/** The latest captured block of one live audio input, shared by the input (which fills it
    at the start of every device block) and the graphs whose tracks hear the input (which
    read it later in the same block). Made on the message thread; its size never changes. */
struct LiveInputTap
{
    LiveInputTap (int numChannels, int maxFrames) : buffer (std::max (1, numChannels), std::max (1, maxFrames))
    {
        buffer.clear();
    }

    juce::AudioBuffer<float> buffer;
    /** Frames captured in the current device block (0 when the input stopped capturing). */
    std::atomic<int> frames { 0 };
    /** For a track's output: the latency of the track's path in the graph that fills it. */
    std::atomic<int> latency { 0 };
};
} // namespace audioengine::graph
