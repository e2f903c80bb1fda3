#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quillmoor
{
/** Moves a delay line's read time without a click or a pitch bend: a new time is faded in
    from the old tap over 50 ms instead of sliding the read position. A time that arrives
    while a fade runs waits, and the newest waiting time starts its own fade as soon as the
    running one ends. Used by the delay, the reverb's pre-delay and the stereo spreader.
    Render thread; never allocates. */
class DelayTimeCrossfade
{
public:
    /** Jumps to `delaySamples` with no fade, and sets the fade length for the rate. */
    void snap (float delaySamples, double sampleRate) noexcept
    {
        current = target = delaySamples;
        pending = -1.0f;
        countdown = 0;
        rampLength = std::max (1, static_cast<int> (std::lround (sampleRate * 0.05)));
    }

    /** Asks for a new time: fades to it now, or after the running fade. */
    void request (float delaySamples) noexcept
    {
        if (countdown > 0)
            pending = delaySamples;
        else if (delaySamples != current)
            start (delaySamples);
    }

    /** One sample of `line` (a juce::dsp::DelayLine): the current tap, or both taps mixed
        while a fade runs; the line's read position then moves on once. */
    template <typename Line>
    float read (Line& line, int channel) noexcept
    {
        if (countdown == 0)
            return line.popSample (channel, current, true);

        const auto old = line.popSample (channel, current, false);
        const auto next = line.popSample (channel, target, true);
        const auto w = static_cast<float> (rampLength - countdown + 1) / static_cast<float> (rampLength);
        return next * w + old * (1.0f - w);
    }

    /** Moves the fade on by one sample; call once per sample after the reads. */
    void advance() noexcept
    {
        if (countdown == 0 || --countdown > 0)
            return;

        current = target;
        if (pending >= 0.0f)
        {
            const auto waiting = pending;
            pending = -1.0f;
            if (waiting != current)
                start (waiting);
        }
    }

    float getCurrent() const noexcept { return current; }
    bool isFading() const noexcept { return countdown > 0; }

private:
    float current = 0.0f, target = 0.0f, pending = -1.0f;
    std::int32_t countdown = 0, rampLength = 1;

    void start (float delaySamples) noexcept
    {
        target = delaySamples;
        countdown = rampLength;
    }
};
} // namespace quillmoor
