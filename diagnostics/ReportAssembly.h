#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace quillmoor::diagnostics
{
/** Where a report's log tails end, fixed when its incident is captured; -1 means the
    file's end at assembly. */
struct LogEnds
{
    std::int64_t diagnosticLogEnd = -1;
    std::int64_t sessionLogEnd = -1;
};

/** The files and machine facts a report is assembled from. */
struct ReportSources
{
    juce::File diagnosticLog, previousDiagnosticLog;
    juce::File sessionLog;       // this run's session log; none when empty
    juce::String operatingSystem; // "Linux " + the kernel release
    juce::String cpuModel;
};

/** What one report says about one incident. */
struct ReportRequest
{
    juce::String incidentType;
    juce::var runState;     // the run marker the report is about; its run id, last action
    juce::String nativeStack;
    juce::var details;
    juce::var extraFields;  // appended after the fixed keys (an existing key keeps its place)
    bool previousRun = false; // the incident belongs to the previous run: its logs are read
    juce::String occurredAt;  // empty: now
    LogEnds logEnds;
};

/** Builds the schema-3 report object: identity, machine, run state, the caller's stack and
    details, and the tails of the diagnostic log, the session log and the native trace.
    For a report about the running process the trace rings are drained first. */
juce::var assembleReport (const ReportSources& sources, const ReportRequest& request);

/** The session log tail of a report: for the previous run the newest other
    "quillmoor_*.log" beside the current one; otherwise the current log, ending at
    `endOffset` when it is 0 or more. At most 24576 bytes. */
juce::String sessionLogTail (const juce::File& currentLog, bool previousRun, std::int64_t endOffset);
} // namespace quillmoor::diagnostics
