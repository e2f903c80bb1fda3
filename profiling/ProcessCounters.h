#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace quillmoor::launchprobe
{
/** Cheap counters of this process and the machine, read when a profile begins and ends.
    A reading that fails keeps its "unknown" value (-1, or 0 and false for the ticks). */
struct Counters
{
    double userCpuMs = -1.0;
    double systemCpuMs = -1.0;
    std::int64_t diskReadBytes = -1;
    std::int64_t diskWriteBytes = -1;
    std::int64_t pageFaults = -1;
    double processAgeMs = -1.0;
    bool cpuTicksValid = false;
    std::uint64_t busyTicks = 0;
    std::uint64_t totalTicks = 0;
    std::int64_t memoryTotalBytes = -1;
    std::int64_t memoryAvailableBytes = -1;
};

/** Reads the counters now: CPU times and page faults from getrusage, disk bytes from
    /proc/self/io, the machine's CPU ticks from /proc/stat and its memory from
    /proc/meminfo; the process age only when asked. Any thread. */
Counters readCheapCounters (bool includeProcessAge);

/** The parts of /proc texts the counters come from, apart for tests. */
bool ticksFromStatText (const juce::String& statText, std::uint64_t& busy, std::uint64_t& total);
std::int64_t ioBytesFromText (const juce::String& ioText, const char* key);

//==============================================================================
/** A stretch of a profile, in milliseconds since it began. */
struct Interval
{
    juce::String label;
    double startMs = 0.0, endMs = 0.0;
};

/** The time of a profile that no interval covers, and its largest gap. */
struct UnattributedTime
{
    double unattributedMs = 0.0;
    double largestGapStartMs = 0.0;
    double largestGapMs = 0.0;
    juce::String largestGapAfterPhase;
};

/** Walks the intervals (clipped to [0, totalMs], sorted by start, equal starts in the given
    order) and sums the gaps between them and after the last; the largest gap names the
    interval before it. All zero when totalMs is not above 0. */
UnattributedTime findUnattributedTime (std::vector<Interval> intervals, double totalMs);
} // namespace quillmoor::launchprobe
