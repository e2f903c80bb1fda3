#pragma once

#include "diagnostics/RecursivePriorityMutex.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

namespace quillmoor::diagnostics
{
/** "<20 digits>-<report id>.json": the name of a queued report file. */
bool isQueuedReportFileName (const juce::String& name);

/** The JSON content of a queue or quarantine file; void when it is not a regular file, too
    large or does not parse. */
juce::var readQueueJson (const juce::File& file);

/** The queue file of a report id, or an empty File. */
juce::File findQueuedReportFile (const juce::File& queueFolder, const juce::String& reportId);

/** The count in "quarantined-total.txt"; 0 when missing or unreadable. */
std::int64_t readQuarantinedTotal (const juce::File& quarantineFolder);

/** Keeps the newest 20 quarantined files that fit in 10 MiB and are at most 30 days old,
    and deletes reason files whose quarantined file has gone. */
void pruneQuarantine (const juce::File& quarantineFolder, std::int64_t nowMs);

/** The queue of reports the page uploads, and the quarantine of files that can never be
    delivered: unreadable files, interrupted writes, rejected reports and reports that fail
    again and again. Every quarantine is itself reported by a notice in the queue.

    The operations run on the bridge's worker lanes and are serialised by the queue lock. */
class ReportQueue
{
public:
    /** What the queue needs of the diagnostics service. */
    struct Service
    {
        std::function<void (const juce::String&)> noteEvent, appendDiagnosticLine;
        /** Writes a report into the queue through a ".part" file. */
        std::function<bool (const juce::var& report)> writeStaged;
        /** Waits at most the given time for report jobs submitted so far. */
        std::function<void (int timeoutMs)> waitForReportWrites;
        std::function<int()> pendingReportWrites;
        juce::String operatingSystem, cpuModel;
    };

    explicit ReportQueue (Service service);

    /** Set once by the service's start; until then every operation finds nothing. */
    void setFolder (const juce::File& queueFolder);
    juce::File getQueueDirectory() const;
    juce::File getQuarantineDirectory() const;

    //==============================================================================
    /** Every valid queued report, oldest first; quarantines unreadable files older than 60 s
        and interrupted writes older than 10 minutes. */
    juce::var getQueuedReports (std::int64_t nowMs);

    /** The report with that id, or void. */
    juce::var getQueuedReport (const juce::String& reportId);

    /** Deletes a report and its attempts file, once delivered or when the user chose not to
        send it (logged as such); false when there was none. */
    bool acknowledgeQueuedReport (const juce::String& reportId, bool delivered = true);

    /** Counts a failed upload (at most one per hour) and quarantines the report when the
        service rejected it, it was too large, or it kept failing for 72 hours. The result
        object {"found", "quarantined", "countedFailures"[, "reason"]}. */
    juce::var reportUploadFailed (const juce::var& params, std::int64_t nowMs);

    /** The latest listing's count of queue-named files; -1 before the first listing. */
    int queuedReportCount() const noexcept { return count.load(); }

    /** The notice report of one quarantine record, written into the queue. */
    void queueQuarantineNotice (const juce::var& record, std::int64_t nowMs);

private:
    using Notice = std::function<void (const juce::var& record)>;

    bool quarantineUnreadableFile (const juce::File& file, const juce::String& queueName, const juce::String& detail,
                                   std::int64_t nowMs, const Notice& notice);
    juce::var recordUploadFailure (const juce::String& reportId, const juce::var& params, std::int64_t nowMs, const Notice& notice);

    Service service;
    mutable quillmoor::RecursivePriorityMutex lock;
    juce::File queueFolder;       // guarded by lock
    juce::StringArray skipList;   // guarded by lock
    std::atomic<int> count { -1 };
};
} // namespace quillmoor::diagnostics
