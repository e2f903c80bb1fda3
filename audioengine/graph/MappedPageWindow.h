#pragma once

#include "audioengine/graph/AudioFileSource.h"

#include <algorithm>
#include <span>

namespace audioengine::graph
{
/** Keeps what one reader of a memory-mapped source holds resident to a window around where it
    reads, so that playing or rendering a long file costs its window, not the file.

    The reader notes every stretch of the source it reads (or touches); once about `stepBytes`
    were read since the last release, release() lets go of the pages of everything read since
    then except what the reader still needs. Reads in any order stay correct: a released page
    that is read again faults in from the page cache, with the same samples. Used by one thread
    at a time; release() makes a system call, so never on the audio thread. */
class MappedPageWindow
{
public:
    static constexpr juce::int64 defaultStepBytes = 256 * 1024;

    MappedPageWindow() = default;
    explicit MappedPageWindow (const AudioFileSource& source, juce::int64 stepBytes = defaultStepBytes)
        : stepSamples (std::max<juce::int64> (1, stepBytes / std::max (1, source.getBytesPerFrame())))
    {
    }

    /** Source samples [start, start + num) were read. */
    void noteRead (juce::int64 start, juce::int64 num) noexcept
    {
        if (num <= 0)
            return;

        const juce::Range<juce::int64> r (start, start + num);
        held = held.isEmpty() ? r : held.getUnionWith (r);
        sinceRelease += num;
    }

    /** Enough was read since the last release to make one worthwhile. */
    bool isDue() const noexcept { return stepSamples > 0 && sinceRelease >= stepSamples; }

    /** Lets go of the pages read since the last release except those of `keep`. `stillNeeded`
        spans what of `keep` this reader itself goes on reading (the rest of `keep` may belong
        to other readers of the same file): those pages stay in the window. */
    void release (const AudioFileSource& source, std::span<const juce::Range<juce::int64>> keep,
                  juce::Range<juce::int64> stillNeeded) noexcept
    {
        if (! held.isEmpty())
            source.releasePages (held, keep);

        held = held.getIntersectionWith (stillNeeded);
        sinceRelease = 0;
    }

    /** The span of source samples read since the last release (and not let go since). */
    juce::Range<juce::int64> getHeld() const noexcept { return held; }

private:
    juce::int64 stepSamples = 0;
    juce::Range<juce::int64> held;
    juce::int64 sinceRelease = 0;
};
} // namespace audioengine::graph
