/*
 * Reads counters of the process and the machine, and works out how much of a profile no interval
 * covers. readCheapCounters asks one source after another and fills a fresh Counters; a source
 * that fails leaves its own fields at their unknown values and the rest carry on. The parsers take
 * plain text, so they need no /proc to run. Nothing is kept between calls: a caller compares two
 * readings by subtracting them. findUnattributedTime is separate arithmetic on its own copy of the
 * intervals.
 */
#include "profiling/ProcessCounters.h"

#include "diagnostics/ProcessFacts.h"
#include "foundation/UntrustedFile.h"

#include <algorithm>
#include <cmath>
#include <sys/resource.h>

namespace quillmoor::launchprobe
{
namespace
{
juce::String readProcText (const char* path)
{
    const auto read = untrusted::readFile (juce::File (path), 1024 * 1024);
    return read.ok() ? juce::String::fromUTF8 (read.bytes.data(), static_cast<int> (read.bytes.size())) : juce::String();
}

double millisOf (const timeval& time)
{
    return static_cast<double> (time.tv_sec) * 1000.0 + static_cast<double> (time.tv_usec) / 1000.0;
}
} // namespace

bool ticksFromStatText (const juce::String& statText, std::uint64_t& busy, std::uint64_t& total)
{
    const auto line = statText.upToFirstOccurrenceOf ("\n", false, false);

    // The space matters: "cpu " is the line for the whole machine, "cpu0" and the like are single
    // cores.
    if (! line.startsWith ("cpu "))
        return false;

    const auto fields = juce::StringArray::fromTokens (line.substring (4), " ", "");
    juce::StringArray numbers;

    // The kernel puts two spaces after "cpu"; without dropping the empty token, user time would
    // not be at index 0.
    for (const auto& field : fields)
        if (field.isNotEmpty())
            numbers.add (field);

    // user nice system idle ...
    if (numbers.size() < 4)
        return false;

    auto tick = [&numbers] (int index) { return static_cast<std::uint64_t> (numbers[index].getLargeIntValue()); };
    busy = tick (0) + tick (1) + tick (2);
    // Only the first four figures count: "cpu  100 0 50 850" gives busy 150 and total 1000.
    total = busy + tick (3);
    return true;
}

std::int64_t ioBytesFromText (const juce::String& ioText, const char* key)
{
    for (const auto& line : juce::StringArray::fromLines (ioText))
        if (line.startsWith (juce::String (key) + ":"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();

    return -1;
}

Counters readCheapCounters (bool includeProcessAge)
{
    Counters counters;

    if (rusage usage {}; ::getrusage (RUSAGE_SELF, &usage) == 0)
    {
        counters.userCpuMs = millisOf (usage.ru_utime);
        counters.systemCpuMs = millisOf (usage.ru_stime);
        counters.pageFaults = static_cast<std::int64_t> (usage.ru_minflt) + static_cast<std::int64_t> (usage.ru_majflt);
    }

    const auto io = readProcText ("/proc/self/io");
    counters.diskReadBytes = ioBytesFromText (io, "read_bytes");
    counters.diskWriteBytes = ioBytesFromText (io, "write_bytes");

    if (includeProcessAge)
    {
        auto& facts = ProcessFacts::system();

        // Wall-clock times are subtracted, so a clock set back could give a negative age; it is
        // held at 0.
        if (const auto started = facts.processStartedAtUnixMs (facts.currentProcessId()); started > 0)
            counters.processAgeMs = std::max (0.0, static_cast<double> (juce::Time::currentTimeMillis() - started));
    }

    counters.cpuTicksValid = ticksFromStatText (readProcText ("/proc/stat"), counters.busyTicks, counters.totalTicks);

    const auto meminfo = readProcText ("/proc/meminfo");

    if (const auto total = processfacts::numberAfterKey (meminfo, "MemTotal"); total >= 0)
        counters.memoryTotalBytes = total * 1024;

    if (const auto available = processfacts::numberAfterKey (meminfo, "MemAvailable"); available >= 0)
        counters.memoryAvailableBytes = available * 1024;

    return counters;
}

UnattributedTime findUnattributedTime (std::vector<Interval> intervals, double totalMs)
{
    UnattributedTime result;

    // Written as a negation so that NaN is turned away too.
    if (! (totalMs > 0.0))
        return result;

    for (auto& interval : intervals)
    {
        interval.startMs = interval.startMs < 0.0 ? 0.0 : std::min (totalMs, interval.startMs);
        // Compared with the start already clipped above, so an end of -1 becomes an empty interval
        // at its start.
        interval.endMs = interval.endMs < interval.startMs ? interval.startMs : std::min (totalMs, interval.endMs);
    }

    std::stable_sort (intervals.begin(), intervals.end(), [] (const Interval& a, const Interval& b) { return a.startMs < b.startMs; });

    double cursor = 0.0;
    juce::String label;

    auto gapUntil = [&] (double start)
    {
        const auto gap = start - cursor;

        if (gap <= 0.0)
            return;

        result.unattributedMs += gap;

        if (gap > result.largestGapMs)
        {
            result.largestGapMs = gap;
            result.largestGapStartMs = cursor;
            result.largestGapAfterPhase = label;
        }
    };

    for (const auto& interval : intervals)
    {
        gapUntil (interval.startMs);

        // An interval ending inside an earlier one must not pull the cursor back. With a total of
        // 100, A 10-40, B 20-30 and C 60-90 leave gaps of 10, 20 and 10: 40 in all, the largest at
        // 40 after A.
        if (interval.endMs >= cursor)
        {
            cursor = interval.endMs;
            label = interval.label;
        }
    }

    gapUntil (totalMs);
    return result;
}
} // namespace quillmoor::launchprobe
