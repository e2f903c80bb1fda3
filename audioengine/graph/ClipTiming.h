#pragma once

#include "audioengine/graph/GraphDescription.h"

#include <cmath>

namespace audioengine::graph
{
/** A wave clip's place on the timeline and in its file, in whole samples at the graph rate:
    timeline [start, end), the source position the clip starts at, and the loop window of the
    source when it loops. A looping clip starts at its offset wrapped into the window, so a
    window that begins at the offset plays from the window's start. */
struct ClipTiming
{
    juce::int64 start = 0, end = 0, offset = 0, loopStart = 0, loopLength = 0;
    bool looping = false;

    static juce::int64 toSamples (double seconds, double sampleRate) noexcept
    {
        return (juce::int64) std::llround (seconds * sampleRate);
    }

    static ClipTiming of (const WaveClipDescription& d, double sampleRate) noexcept
    {
        ClipTiming t;
        t.start = toSamples (d.startSeconds, sampleRate);
        t.end = toSamples (d.startSeconds + d.lengthSeconds, sampleRate);
        t.offset = toSamples (d.offsetSeconds, sampleRate);
        t.loopStart = toSamples (d.loopStartSeconds, sampleRate);
        t.loopLength = toSamples (d.loopLengthSeconds, sampleRate);
        t.looping = d.looping && t.loopLength > 0;
        return t;
    }

    bool operator== (const ClipTiming& o) const noexcept
    {
        return start == o.start && end == o.end && offset == o.offset && looping == o.looping
            && (! looping || (loopStart == o.loopStart && loopLength == o.loopLength));
    }

    /** Calls fn (destOffset, sourceStart, count) for the pieces of the source that clip samples
        [clipSample, clipSample + num) play, in order: one piece, or several when the clip's own
        loop wraps. */
    template <typename Fn>
    void forEachSourceRun (juce::int64 clipSample, int num, Fn&& fn) const noexcept
    {
        if (! looping)
        {
            fn (0, offset + clipSample, num);
            return;
        }

        for (int done = 0; done < num;)
        {
            auto inLoop = (offset - loopStart + clipSample + done) % loopLength;
            inLoop = inLoop < 0 ? inLoop + loopLength : inLoop;
            const auto count = (int) std::min<juce::int64> (num - done, loopLength - inLoop);
            fn (done, loopStart + inLoop, count);
            done += count;
        }
    }
};

/** The transport loop as the clip players see it, in clip-time samples: the players jump from
    `end` back to `start`. Not active when end <= start. */
struct PlayLoop
{
    juce::int64 start = 0, end = 0;

    bool isActive() const noexcept { return end > start; }
};
} // namespace audioengine::graph
