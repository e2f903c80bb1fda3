#pragma once

#include "regions/RegionJobs.h"

/** "regions.getWaveformPeaks": the minimum and maximum of the first two channels per
    bucket over a part of what a region plays, its loop repeated, written as a JSON file. */
namespace quillmoor::regionpeaks
{
/** The success object {"success", "filePath", "startOffsetMs", "durationMs", "intervalMs",
    "sampleRate", "channelCount"}, or "error: failed to read waveform source" / "error:
    failed to write waveform sidecar". Reads in blocks, so the window's length costs no
    memory; `targetPeakCount` is clamped to 1 … peakfiles::maxBucketCount. Any thread. */
juce::var generateRegionWaveformPeaks (const WaveformSourceSnapshot&, double startOffsetMs, double durationMs,
                                       std::int64_t targetPeakCount, const juce::File& output);
} // namespace quillmoor::regionpeaks
