#pragma once

#include "regions/RegionJobs.h"

#include <functional>

/** The worker halves of "regions.getWaveform" and "regions.exportAudio": the region's
    source window read in blocks into an amplitude file or a 24-bit WAV. Any thread; never
    throws. */
namespace quillmoor::regionread
{
using CancelTest = std::function<bool()>;

/** The success object of the job, or its "error: ..." text. A failed or cancelled job
    leaves no output; an export replaces an existing file only once the new one is whole. */
juce::var runRegionRead (const RegionReadRequest&, const CancelTest&);

/** The amplitude of one bucket of one channel: its minimum or maximum, whichever is larger
    in magnitude (the maximum on a tie). */
inline float signedExtreme (float minimum, float maximum)
{
    return -minimum > maximum ? minimum : maximum;
}
} // namespace quillmoor::regionread
