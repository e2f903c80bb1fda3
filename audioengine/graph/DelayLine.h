#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace audioengine::graph
{
/** A fixed delay of a few channels, sized when the graph is built. Used for delay
    compensation wherever paths of different latency meet. Real-time safe. */
class DelayLine
{
public:
    DelayLine() = default;
    DelayLine (int numChannels, int delaySamples)
        : delay (std::max (0, delaySamples)),
          history (numChannels, std::max (1, delay))
    {
        history.clear();
    }

    int getDelay() const noexcept { return delay; }

    /** Delays samples [start, start + num) of the buffer's first channels in place. */
    void process (juce::AudioBuffer<float>& buffer, int start, int num) noexcept
    {
        if (delay == 0 || num <= 0)
            return;

        const auto channels = std::min (buffer.getNumChannels(), history.getNumChannels());

        for (int c = 0; c < channels; ++c)
        {
            auto* d = buffer.getWritePointer (c, start);
            auto* h = history.getWritePointer (c);
            auto pos = writePos;

            for (int i = 0; i < num; ++i)
            {
                const auto out = h[pos];
                h[pos] = d[i];
                d[i] = out;

                if (++pos == delay)
                    pos = 0;
            }
        }

        writePos = (int) ((writePos + (juce::int64) num) % delay);
    }

    void reset() noexcept
    {
        history.clear();
        writePos = 0;
    }

private:
    int delay = 0;
    juce::AudioBuffer<float> history;
    int writePos = 0;
};
} // namespace audioengine::graph
