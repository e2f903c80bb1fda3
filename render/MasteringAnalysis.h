#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace quillmoor
{
/** Measures a finished audio file as a mastering check needs it: gated integrated loudness
    and oversampled true peak (ITU-R BS.1770 through libebur128: one state in mode I with
    histogram, and one true-peak state per channel on a thread of its own, which read the
    same figures as one state doing all), sample peak, RMS level and clipped samples, with
    the file's SHA-256 digest and format facts.

    The file must be a regular file (links are followed; folders, FIFOs and devices are
    "missing"). It is refused when its digest differs from `expectedSha256` (unless that is
    empty), and when it changed while it was read (size, modification time or digest after
    the read). Both digests and every block of the read ask `shouldStop` (may be empty).

    Returns {"sha256", "method", "integratedLufs", "truePeakDbtp", "samplePeakDbfs",
    "rmsDbfs", "sampleRate", "channels", "bitDepth", "frames", "durationSeconds",
    "clippedSampleCount"} (levels null where they are not finite, as for silence), or
    {"error": text}. Never throws, never changes the file. Any thread but the audio
    thread. */
juce::var analyseMasteringFile (const juce::File& file, const std::function<bool()>& shouldStop, const juce::String& expectedSha256);

/** The same, with a call made after the file was read and before it is checked for
    changes (tests rewrite the file there). */
juce::var analyseMasteringFile (const juce::File& file, const std::function<bool()>& shouldStop, const juce::String& expectedSha256,
                                const std::function<void()>& afterReading);
} // namespace quillmoor
