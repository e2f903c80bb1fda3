#pragma once

#include "regions/RegionJobs.h"

#include <functional>
#include <vector>

/** "regions.getLoudness": RMS and peak levels of regions in time bins, read from their
    source files on a worker. */
namespace quillmoor::regionloudness
{
using CancelTest = std::function<bool()>;

/** One region's levels, dBFS, never below -100 (silence and empty bins read -100). */
struct Measure
{
    juce::String error;
    double intervalMs = 0.0;
    std::vector<double> rmsDb, peakDb;
    double integratedRmsDb = -100.0;
    double maxPeakDb = -100.0;
    double durationMs = 0.0;
};

/** 20·log10 of a level, -100 for 0 or less and never below. */
double toDecibels (double level);

/** One measure per entry of the request, in order; entries without a source keep an
    empty one. A looping region is read from its loop range over and over for its whole
    length. The bins grow with the region so that it has at most about 600. Any thread. */
std::vector<Measure> measureRegions (const RegionLoudnessRequest&, const CancelTest&);
} // namespace quillmoor::regionloudness
