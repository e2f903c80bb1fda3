// The summary of a finished profile: the first half of its file and its report.
#include "profiling/PerformanceProfiler.h"

#include "diagnostics/MachineEnvironment.h"
#include "diagnostics/ReportTrimming.h"

#include <cmath>

namespace dx = quillmoor::diagnostics;

namespace
{
// Bounds the outcome detail and also each tripped entry.
constexpr int maxDetailChars = 2000;
constexpr int maxTrippedEntries = 40;
constexpr int maxItemNameChars = 1000;

/** To 0.1, halves away from zero, by multiplying by 10. */
double tenths (double value)
{
    return std::round (value * 10.0) / 10.0;
}

/** To 0.1 by dividing by 0.1, as the CPU and percentage figures are. */
double tenthsByDivision (double value)
{
    // The product can carry a binary remainder: 0.3 comes out as 0.30000000000000004, where tenths
    // gives 0.3. Swapping the two helpers changes the digits written.
    return std::round (value / 0.1) * 0.1;
}

juce::var megabytesDelta (std::int64_t start, std::int64_t end)
{
    // A counter that is unknown or ran backwards gives -1, so it can't be mistaken for a true 0. A
    // growth of 1572864 bytes gives 1.5.
    if (start < 0 || end < 0 || end < start)
        return -1;

    return tenths (static_cast<double> (end - start) / 1048576.0);
}

juce::var megabytes (std::int64_t bytes)
{
    return bytes < 0 ? juce::var (-1) : juce::var (tenths (static_cast<double> (bytes) / 1048576.0));
}

double cpuDelta (double start, double end)
{
    return start < 0.0 || end < 0.0 || end < start ? -1.0 : end - start;
}

juce::var machineFigures (const PerformanceProfiler::Counters& start, const PerformanceProfiler::Counters& end, double totalMs)
{
    const auto user = cpuDelta (start.userCpuMs, end.userCpuMs);
    const auto kernel = cpuDelta (start.systemCpuMs, end.systemCpuMs);
    // The sum needs both halves; with one unknown it is unknown too, rather than too small.
    const auto cpu = user < 0.0 || kernel < 0.0 ? -1.0 : user + kernel;

    auto* machine = new juce::DynamicObject();
    machine->setProperty ("processCpuMs", cpu < 0.0 ? -1.0 : tenthsByDivision (cpu));
    machine->setProperty ("processUserCpuMs", user < 0.0 ? -1.0 : tenthsByDivision (user));
    machine->setProperty ("processKernelCpuMs", kernel < 0.0 ? -1.0 : tenthsByDivision (kernel));
    // CPU time adds up over all threads, so this can pass 100: 300 ms of CPU in 200 ms of wall
    // time gives 150. A total of 0 gives -1 instead of a division by zero.
    machine->setProperty ("processCpuPercentOfWall", cpu < 0.0 || ! (totalMs > 0.0) ? -1.0 : tenthsByDivision (cpu / totalMs * 100.0));
    machine->setProperty ("processDiskReadMB", megabytesDelta (start.diskReadBytes, end.diskReadBytes));
    machine->setProperty ("processDiskWriteMB", megabytesDelta (start.diskWriteBytes, end.diskWriteBytes));
    machine->setProperty ("processPageFaults", start.pageFaults < 0 || end.pageFaults < 0 || end.pageFaults < start.pageFaults
                                                   ? juce::var (-1)
                                                   : juce::var (static_cast<juce::int64> (end.pageFaults - start.pageFaults)));
    machine->setProperty ("processAgeAtBeginMs", start.processAgeMs < 0.0 ? -1.0 : std::round (start.processAgeMs));

    // The ticks are unsigned, so the order is checked before subtracting, which would otherwise
    // wrap to a huge number. The total must have grown, as it is the divisor.
    const bool ticksUsable = start.cpuTicksValid && end.cpuTicksValid && end.totalTicks > start.totalTicks && end.busyTicks >= start.busyTicks;
    // Busy going from 150 to 210 while the total goes from 1000 to 1200 gives 60 / 200, or 30
    // percent.
    machine->setProperty ("systemCpuBusyPercent",
                          ticksUsable ? tenthsByDivision (std::min (100.0, static_cast<double> (end.busyTicks - start.busyTicks)
                                                                               / static_cast<double> (end.totalTicks - start.totalTicks) * 100.0))
                                      : -1.0);
    // The end reading comes first; the one from the beginning stands in when it failed.
    machine->setProperty ("memoryTotalMB", megabytes (end.memoryTotalBytes >= 0 ? end.memoryTotalBytes : start.memoryTotalBytes));
    machine->setProperty ("memoryAvailableMBAtBegin", megabytes (start.memoryAvailableBytes));
    machine->setProperty ("memoryAvailableMBAtEnd", megabytes (end.memoryAvailableBytes));
    return juce::var (machine);
}
} // namespace

// Fills one JSON object section by section, cutting long texts and lists as it goes and noting
// each cut in dropped. It calls results() on the attached collections, so it belongs on the report
// writer thread.
juce::var PerformanceProfiler::buildSummary (const Snapshot& snapshot, const Thresholds& thresholds, double judgedMs,
                                             const juce::StringArray& trippedBy)
{
    auto* summary = new juce::DynamicObject();
    // The var takes a counted reference at once; the raw pointer stays good for as long as result
    // lives.
    juce::var result (summary);
    juce::var dropped;

    summary->setProperty ("profileType", snapshot.type);
    summary->setProperty ("outcome", snapshot.outcome);

    auto detail = snapshot.detail;

    // The beginning is kept: of 2050 characters the last 50 go. The marker is added after the cut,
    // so the text written is a little longer than the limit.
    if (const auto cut = detail.length() - maxDetailChars; cut > 0)
    {
        detail = detail.substring (0, maxDetailChars) + "\n[trimmed: newest " + juce::String (cut) + " characters dropped]";
        dx::noteDropped (dropped, "outcomeDetail", "characters", cut);
    }

    summary->setProperty ("outcomeDetail", detail);
    summary->setProperty ("startedAt", snapshot.startedAt);
    summary->setProperty ("totalMs", snapshot.totalMs);
    summary->setProperty ("beforeProfileMs", beforeProfileMs (snapshot));
    summary->setProperty ("judgedTotalMs", judgedMs);
    summary->setProperty ("thresholdTotalMs", thresholds.totalMs);
    summary->setProperty ("thresholdPhaseMs", thresholds.phaseMs);
    summary->setProperty ("thresholdItemMs", thresholds.itemMs);

    juce::Array<juce::var> tripped;

    // Cutting from the end keeps the total, which judge puts first. Of 45 entries 40 are written
    // and 5 are noted as dropped.
    for (int i = 0; i < std::min (trippedBy.size(), maxTrippedEntries); ++i)
    {
        auto entry = trippedBy[i];

        if (const auto cut = entry.length() - maxDetailChars; cut > 0)
        {
            entry = entry.substring (0, maxDetailChars) + " [trimmed]";
            dx::noteDropped (dropped, "trippedBy[]", "characters", cut);
        }

        tripped.add (entry);
    }

    if (trippedBy.size() > maxTrippedEntries)
        dx::noteDropped (dropped, "trippedBy", "entries", trippedBy.size() - maxTrippedEntries);

    summary->setProperty ("trippedBy", tripped);

    // Phases, the slowest top-level one, and the stretches no top-level phase covers.
    juce::Array<juce::var> phases;
    std::vector<quillmoor::launchprobe::Interval> intervals;
    juce::String slowestPhase;
    // Starts below 0 so that even a top-level phase of 0 ms gets named.
    double slowestPhaseMs = -1.0;

    for (const auto& phase : snapshot.phases)
    {
        // Needs a closed phase: endMs is -1 while a phase is open, which would make the duration
        // negative.
        const auto duration = phase.endMs - phase.startMs;
        auto* object = new juce::DynamicObject();
        object->setProperty ("name", phase.name);

        if (phase.parent.isNotEmpty())
            object->setProperty ("parent", phase.parent);

        object->setProperty ("startMs", phase.startMs);
        object->setProperty ("durationMs", duration);
        object->setProperty ("cpuMs", phase.cpuStartMs < 0.0 || phase.cpuEndMs < 0.0 || phase.cpuEndMs < phase.cpuStartMs
                                          ? -1.0
                                          : tenths (phase.cpuEndMs - phase.cpuStartMs));

        if (phase.details.isObject())
            object->setProperty ("details", dx::boundNestedValueAt (phase.details, "phases[].details", 0, dropped));

        phases.add (juce::var (object));

        // Only phases without a parent enter the slowest-phase choice and the gap search. Time
        // covered by nothing but a child phase therefore counts as unattributed.
        if (phase.parent.isEmpty())
        {
            intervals.push_back ({ phase.name, phase.startMs, phase.endMs });

            // Of equally long phases the first one stays the slowest.
            if (duration > slowestPhaseMs)
            {
                slowestPhaseMs = duration;
                slowestPhase = phase.name;
            }
        }
    }

    summary->setProperty ("phases", phases);
    summary->setProperty ("slowestPhase", slowestPhase);
    summary->setProperty ("slowestPhaseMs", slowestPhaseMs > 0.0 ? slowestPhaseMs : 0.0);

    const auto uncovered = quillmoor::launchprobe::findUnattributedTime (intervals, snapshot.totalMs);
    summary->setProperty ("unattributedMs", tenths (uncovered.unattributedMs));

    auto* gap = new juce::DynamicObject();
    gap->setProperty ("startMs", tenths (uncovered.largestGapStartMs));
    gap->setProperty ("durationMs", tenths (uncovered.largestGapMs));
    gap->setProperty ("afterPhase", uncovered.largestGapAfterPhase);
    summary->setProperty ("largestUnattributedGap", juce::var (gap));

    // Without both readings the CPU and machine entries are absent altogether, not -1.
    if (snapshot.startCounters != nullptr && snapshot.endCounters != nullptr)
    {
        const auto machine = machineFigures (*snapshot.startCounters, *snapshot.endCounters, snapshot.totalMs);
        summary->setProperty ("cpuMs", machine.getProperty ("processCpuMs", -1));
        summary->setProperty ("cpuPercentOfWall", machine.getProperty ("processCpuPercentOfWall", -1));
        summary->setProperty ("machine", machine);
    }

    // The collection's name becomes a key of the summary. A name already used above replaces that
    // value, and one used below, such as "items", is itself replaced.
    for (const auto& [name, collection] : snapshot.collections)
        if (collection != nullptr)
            summary->setProperty (name, dx::boundNestedValueAt (collection->results(), name, 0, dropped));

    // Items and the slowest of those that ran.
    juce::Array<juce::var> items;
    juce::String slowestItem;
    double slowestItemMs = 0.0;

    for (const auto& entry : snapshot.items)
    {
        auto name = entry.name;

        // Here the end is kept, unlike the outcome detail: a name of 1200 characters loses its
        // first 200.
        if (const auto cut = name.length() - maxItemNameChars; cut > 0)
        {
            name = "[trimmed]" + name.substring (cut);
            dx::noteDropped (dropped, "items[].name", "characters", cut);
        }

        auto* object = new juce::DynamicObject();
        object->setProperty ("kind", entry.kind);
        object->setProperty ("name", name);
        object->setProperty ("durationMs", entry.durationMs);
        object->setProperty ("status", entry.status);
        items.add (juce::var (object));

        // Skipped items are still listed and counted but can't be the slowest. As the search
        // starts at 0, an item of 0 ms is never named either.
        if (! entry.status.startsWith ("skipped") && entry.durationMs > slowestItemMs)
        {
            slowestItemMs = entry.durationMs;
            slowestItem = entry.kind + ": " + entry.name;
        }
    }

    summary->setProperty ("items", items);
    summary->setProperty ("itemCount", items.size());
    summary->setProperty ("slowestItem", slowestItem);
    summary->setProperty ("slowestItemMs", slowestItemMs);
    summary->setProperty ("environment", quillmoor::machineEnvironment());
    summary->setProperty ("context", dx::boundNestedValueAt (snapshot.context, "context", 0, dropped));
    // Only the length goes in; writeLocalJournal puts the journal's text after the summary.
    summary->setProperty ("journalCharacterCount", snapshot.journal.length());
    summary->setProperty ("journalLinesDropped", snapshot.journalLinesDropped);

    // Must come after every bounded value, since each of them may still add to dropped.
    if (dropped.isObject())
        summary->setProperty ("boundsDropped", dropped);

    return result;
}
