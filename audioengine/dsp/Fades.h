#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace audioengine::dsp
{
/** Linear clip fades, measured on the clip's own timeline in samples.

    Fade-in gain at clip sample s is s / fadeIn; fade-out gain is (length - s) / fadeOut.
    The shapes are complementary: at a butt junction the left clip's fade-out at
    "junction - fade + x" and the right clip's fade-in at "junction + x" sum to exactly 1,
    so paired crossfade halves of equal length keep the level. */
struct ClipFades
{
    double lengthSamples = 0.0;
    double fadeInSamples = 0.0;
    double fadeOutSamples = 0.0;

    bool isFlat() const noexcept { return fadeInSamples <= 0.0 && fadeOutSamples <= 0.0; }

    /** Gain at clip-relative sample position s (0 = clip start). */
    float gainAt (double s) const noexcept
    {
        double g = 1.0;

        if (fadeInSamples > 0.0 && s < fadeInSamples)
            g *= std::max (0.0, s) / fadeInSamples;

        if (fadeOutSamples > 0.0 && s > lengthSamples - fadeOutSamples)
            g *= std::max (0.0, lengthSamples - s) / fadeOutSamples;

        return (float) g;
    }

    /** Multiplies `num` samples of every channel, starting at buffer sample `start`, whose first
        sample lies at clip-relative position `clipSample`. */
    void apply (juce::AudioBuffer<float>& buffer, int start, int num, double clipSample) const noexcept
    {
        if (isFlat())
            return;

        const bool touchesIn = fadeInSamples > 0.0 && clipSample < fadeInSamples;
        const bool touchesOut = fadeOutSamples > 0.0 && clipSample + num > lengthSamples - fadeOutSamples;

        if (! touchesIn && ! touchesOut)
            return;

        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            auto* d = buffer.getWritePointer (c, start);

            for (int j = 0; j < num; ++j)
                d[j] *= gainAt (clipSample + j);
        }
    }
};
} // namespace audioengine::dsp
