// The scan logs, the journal of a manual rescan, and the rescan debug log.

#include "pluginscan/PluginScanner.h"

#include "foundation/FileReplacement.h"
#include "pluginscan/EvidenceFiles.h"
#include "pluginscan/PluginBinaryArchitecture.h"

#include <iostream>
#include <unordered_set>

using namespace quillmoor::pluginscan;

namespace
{
// Keeps the text records of a scan: the in-memory log with up to three earlier ones, the journal
// file of a manual rescan, the pedal file's lines, and the status fields that getRescanDebugLog
// gathers into one report. A manual rescan runs from beginManualRescanJournal, through
// markManualRescanAbnormal for each problem, to finishManualRescanJournal, and manualRescanActive
// gates the journal writes between. The log, the journal data and the status texts each have their
// own lock. The limit here, 1 << 20 or 1,048,576 bytes, applies to reads of both the pedal and the
// journal.
constexpr std::int64_t maxPedalBytes = 1 << 20;

bool isFailureLine (const juce::String& line)
{
    // An attempt fails unless its line holds " outcome=ok id=", and even then if it also reports
    // an exception or a failed scan. The spaces are part of the match: " exception=1 " does not
    // match "exception=10".
    if (line.startsWith ("pluginAttemptFinished "))
        return ! line.contains (" outcome=ok id=") || line.contains (" exception=1 ") || line.contains (" scanFailed=1 ");

    for (const auto* prefix : { "scanQueueOutOfStep", "appExitedDuringOutOfProcessScan=", "appExitedDuringInProcessScan=",
                                "droppedAppExitScanBlock=", "clearedScanBlock=", "skipKnownFailed=", "skipBlacklisted=",
                                "abnormality ", "cancelRequestedByUser", "restoredUnscannedAfterCancel=" })
        if (line.startsWith (prefix))
            return true;

    return false;
}

/** The text of a file another program may have written, in whatever encoding its byte
    order mark names; empty when it cannot be read. */
juce::String readAnyText (const juce::File& file, std::int64_t maxBytes)
{
    const auto bytes = quillmoor::pluginevidence::readText (file, maxBytes);
    return bytes ? juce::String::createStringFromData (bytes->data(), static_cast<int> (bytes->size())) : juce::String();
}
} // namespace

juce::StringArray PluginScanner::readDeadMansPedalLines() const
{
    juce::StringArray lines;

    // Blank lines are dropped, but the others are kept untrimmed, so an identifier comes back
    // exactly as it was written.
    for (const auto& line : juce::StringArray::fromLines (readAnyText (getDeadMansPedalFile(), maxPedalBytes)))
        if (line.trim().isNotEmpty())
            lines.add (line);

    return lines;
}

void PluginScanner::writeDeadMansPedalLines (const juce::StringArray& lines) const
{
    // The form the framework's directory scanner writes: UTF-16 with a byte order mark, CR LF.
    getDeadMansPedalFile().replaceWithText (lines.joinIntoString ("\n"), true, true, "\r\n");
}

juce::String PluginScanner::nowText() const
{
    return juce::Time (options.clock->wallMillis()).toISO8601 (true);
}

// The log takes every line, but the "candidate=" and "skipUpToDate=" lines, which can come once
// per file found, stay off the console. Printing happens after the lock is released, so slow
// output does not hold up other users of the log.
void PluginScanner::appendScanDebugLine (const juce::String& line)
{
    {
        const juce::ScopedLock sl (scanDebugLogLock);
        scanLog.add (line, isFailureLine (line));
    }

    if (! line.startsWith ("candidate=") && ! line.startsWith ("skipUpToDate="))
        std::cout << "[PluginScanner] scanLog " << line << std::endl;
}

void PluginScanner::startNewScanLog()
{
    const juce::ScopedLock sl (scanDebugLogLock);

    if (! scanLog.isEmpty())
    {
        // Newest first: with C, B, A stored, archiving D gives D, C, B and drops A. An empty log
        // is not archived, so it pushes no earlier scan out.
        previousScanLogs.insert (previousScanLogs.begin(), scanLog.render());

        if (previousScanLogs.size() > 3)
            previousScanLogs.resize (3);
    }

    scanLog.clear();
}

void PluginScanner::addScanLogHeaderLine (const juce::String& line)
{
    const juce::ScopedLock sl (scanDebugLogLock);
    scanLog.add (line, false);
}

//==============================================================================
void PluginScanner::beginManualRescanJournal()
{
    manualRescanAbnormal = false;
    // The flag has to be set before the first journal write below, which returns at once while it
    // is false.
    manualRescanActive->store (true);

    {
        const juce::ScopedLock sl (manualRescanLock);
        manualRescanId = juce::Uuid().toString();
        manualRescanStartedAt = nowText();
        manualRescanLines.clear();
    }

    writeManualRescanJournal ("requested", {}, {}, {}, {});
}

// Rewrites the whole journal each time, as a snapshot of the current state plus every problem so
// far. The lock is held through the file write, so snapshots from two threads cannot interleave
// and problemCount agrees with the problem lines that follow it. Does nothing outside a manual
// rescan.
void PluginScanner::writeManualRescanJournal (const juce::String& state, const juce::String& format, const juce::String& file,
                                              const juce::String& at, const juce::String& detail)
{
    if (! manualRescanActive->load())
        return;

    const juce::ScopedLock sl (manualRescanLock);
    juce::StringArray lines { "schemaVersion=3", "scanId=" + manualRescanId, "scanStartedAt=" + manualRescanStartedAt,
                              "snapshotAt=" + nowText(), "state=" + state, "problemCount=" + juce::String (manualRescanLines.size()) };

    for (const auto& problem : manualRescanLines)
        lines.add ("problem=" + problem);

    // The three plug-in lines stand or fall together on the identifier; states that concern no
    // single plug-in pass it empty.
    if (file.isNotEmpty())
    {
        lines.add ("currentPluginFormat=" + format);
        lines.add ("currentPluginIdentifier=" + file);
        lines.add ("currentPluginStartedAt=" + at);
    }

    if (detail.isNotEmpty())
        lines.add ("error=" + detail);

    const auto journal = getManualRescanJournalFile();
    journal.getParentDirectory().createDirectory();
    quillmoor::files::replaceFileContent (journal, (lines.joinIntoString ("\r\n") + "\r\n").toStdString());
}

void PluginScanner::markManualRescanAbnormal (const juce::String& reason)
{
    if (! manualRescanActive->load())
        return;

    // Decides the ending: once this is set, finishManualRescanJournal reports the journal instead
    // of deleting it.
    manualRescanAbnormal = true;
    appendScanDebugLine ("abnormality at=" + nowText() + " reason=" + reason);

    {
        const juce::ScopedLock sl (manualRescanLock);
        // Added before the journal is written below, so that the snapshot already lists this
        // problem.
        manualRescanLines.add (reason);
    }

    juce::String format, file, startedAt;

    {
        // Copied under the lock, so the three values belong to the same plug-in, and released
        // before the journal write takes its own lock.
        const juce::ScopedLock sl (scanStateLock);
        format = currentPluginFormat;
        file = currentPluginIdentifier;
        startedAt = currentPluginStartedAt;
    }

    writeManualRescanJournal ("pluginFailed", format, file, startedAt, reason);
}

juce::var PluginScanner::manualRescanReportBody (const juce::String& journalText, bool recoveredAfterRestart, const juce::String& journalFileName)
{
    auto body = std::make_unique<juce::DynamicObject>();
    body->setProperty ("scanDebugLog", journalText);
    body->setProperty ("recoveredAfterRestart", recoveredAfterRestart);
    body->setProperty ("journalFileName", journalFileName);
    // The returned var takes over the object through its reference count, so the unique_ptr has to
    // let go of it here.
    return body.release();
}

void PluginScanner::finishManualRescanJournal()
{
    if (! manualRescanActive->load())
        return;

    appendScanDebugLine ("manualRescanFinishedAt=" + nowText());
    const auto journal = getManualRescanJournalFile();

    // A rescan without problems leaves nothing to report, so its journal goes at once.
    if (! manualRescanAbnormal.load())
    {
        manualRescanActive->store (false);
        journal.deleteFile();
        return;
    }

    // The final state has to be written before the flag is cleared, since the write is ignored
    // once the flag is false.
    writeManualRescanJournal ("completedWithProblems", {}, {}, {}, {});
    manualRescanActive->store (false);

    // Reads the journal when the sink calls it, not now, and captures only the file, so it does
    // not need the scanner.
    auto build = [journal]
    {
        return manualRescanReportBody (readAnyText (journal, maxPedalBytes), false, journal.getFileName());
    };

    // The completion may run after the scanner is gone: it holds the liveness token and the
    // rescan flag itself, never the scanner. A rescan begun meanwhile keeps its journal.
    auto done = [journal, alive = aliveToken, active = manualRescanActive] (bool stored)
    {
        // Deletes only after the report was stored, and only if the scanner is gone or no rescan
        // is active. With stored, alive and active all true, the file belongs to a newer rescan
        // and stays.
        if (stored && (! alive->load() || ! active->load()))
            journal.deleteFile();
    };

    if (options.reportSink)
        options.reportSink ("plugin_scan_abnormality", std::move (build), std::move (done));
    else
        done (false);
}

//==============================================================================
void PluginScanner::setScanCounts (int total, int done)
{
    filesTotal = total;
    filesDone = done;
}

void PluginScanner::setCurrentPlugin (const juce::String& format, const juce::String& file, const juce::String& readableName)
{
    const juce::ScopedLock sl (scanStateLock);
    currentPluginFormat = format;
    currentPluginIdentifier = file;
    lastReportedPluginName = readableName;
    // The number and the text come from one clock reading, so the elapsed time and the start shown
    // in the debug log agree.
    currentPluginStartedMs = options.clock->wallMillis();
    currentPluginStartedAt = juce::Time (currentPluginStartedMs).toISO8601 (true);
}

void PluginScanner::clearCurrentPlugin()
{
    const juce::ScopedLock sl (scanStateLock);
    // lastReportedPluginName is left alone, so the debug log can still name the last plug-in after
    // its scan has ended.
    currentPluginFormat = currentPluginIdentifier = currentPluginStartedAt = {};
    currentPluginStartedMs = 0;
}

void PluginScanner::setScanPhase (const juce::String& phase)
{
    const juce::ScopedLock sl (scanStateLock);
    currentScanPhase = phase;
    currentScanPhaseStartedMs = options.clock->wallMillis();
    currentScanPhaseStartedAt = juce::Time (currentScanPhaseStartedMs).toISO8601 (true);
}

//==============================================================================
juce::String PluginScanner::getRescanDebugLog() const
{
    // Each section copies its data under its own lock and lets go before the next, so the report
    // is not one frozen moment: a running scan may move on between sections.
    juce::StringArray lines;

    {
        const juce::ScopedLock sl (scanDebugLogLock);
        lines = scanLog.render();
    }

    const auto nowMs = options.clock->wallMillis();
    // A start below 1 means nothing is running and gives 0. With now at 7500, a start of 5000
    // gives 2500, while the 0 left by clearCurrentPlugin gives 0, not 7500.
    const auto elapsedSince = [nowMs] (std::int64_t startedMs) { return juce::String (startedMs >= 1 ? nowMs - startedMs : 0); };

    lines.add ("snapshotAt=" + juce::Time (nowMs).toISO8601 (true));
    lines.add ("isScanning=" + juce::String (scanInProgress.load() ? "1" : "0"));

    {
        const juce::ScopedLock sl (scanStateLock);
        lines.add ("preparedTotalToScan=" + juce::String (filesTotal.load()));
        lines.add ("scannedCount=" + juce::String (filesDone.load()));
        lines.add ("lastReportedPluginName=" + lastReportedPluginName);
        lines.add ("currentScanPhase=" + currentScanPhase);
        lines.add ("currentScanPhaseStartedAt=" + currentScanPhaseStartedAt);
        lines.add ("currentScanPhaseElapsedMs=" + elapsedSince (currentScanPhaseStartedMs));
        lines.add ("currentPluginFormat=" + currentPluginFormat);
        lines.add ("currentPluginIdentifier=" + currentPluginIdentifier);
        lines.add ("currentPluginStartedAt=" + currentPluginStartedAt);
        lines.add ("currentPluginElapsedMs=" + elapsedSince (currentPluginStartedMs));
    }

    const auto pedal = getDeadMansPedalFile();
    const bool pedalExists = quillmoor::pluginevidence::existsAsFile (pedal);
    lines.add ("deadMansPedalPath=" + pedal.getFullPathName());
    lines.add ("deadMansPedalExists=" + juce::String (pedalExists ? "1" : "0"));

    if (pedalExists)
        for (const auto& line : juce::StringArray::fromLines (readAnyText (pedal, maxPedalBytes)))
            if (const auto entry = line.trim(); entry.isNotEmpty())
                lines.add ("deadMansPedalEntry=" + entry);

    auto blocked = getBlockedFilesSnapshot();
    // Merges three sources, the blocked files, the repeated failures and the 32-bit rows, and
    // counts a file found in several of them once.
    std::unordered_set<juce::String> seen (blocked.begin(), blocked.end());
    const auto remembered = failureMemory->entries();

    // The insert comes last in the condition: an entry that fails the earlier tests must not be
    // marked as seen, or a 32-bit row with the same identifier would be left out below.
    for (const auto& entry : remembered)
        if (entry.failedRuns >= 2 && unchangedSinceFailure (entry) && seen.insert (entry.file).second)
            blocked.add (entry.file);

    for (const auto& row : thirtyTwoBitRows())
        if (seen.insert (row.id).second)
            blocked.add (row.id);

    lines.add ("scanBlockedCount=" + juce::String (blocked.size()));

    for (const auto& file : blocked)
        lines.add ("scanBlocked=" + file);

    // Lists every remembered failure, including those with too few failed runs to be counted as
    // blocked above.
    for (const auto& entry : remembered)
        lines.add ("scanFailedRemembered reason=" + failureReasonName (entry.reason) + " failedAt=" + entry.failedAt + " id=" + entry.file);

    const auto blocklist = getInstantiationBlocklist();
    lines.add ("instantiationBlockedCount=" + juce::String (blocklist.size()));

    for (const auto& id : blocklist)
        lines.add ("instantiationBlocked=" + id);

    const auto types = getPluginTypesSnapshot();
    lines.add ("knownPluginCount=" + juce::String (types.size()));

    for (const auto& d : types)
        lines.add ("knownPlugin format=" + d.pluginFormatName + " name=" + d.name + " manufacturer=" + d.manufacturerName
                   + " category=" + d.category + " instrument=" + (d.isInstrument ? "1" : "0") + " id=" + d.fileOrIdentifier);

    std::vector<juce::StringArray> previous;

    {
        const juce::ScopedLock sl (scanDebugLogLock);
        previous = previousScanLogs;
    }

    lines.add ("previousScanLogCount=" + juce::String (static_cast<int> (previous.size())));

    for (size_t i = 0; i < previous.size(); ++i)
    {
        lines.add ("--- previous scan " + juce::String (static_cast<int> (i + 1)) + " (newest first) ---");
        lines.addArray (previous[i]);
    }

    return lines.joinIntoString ("\n");
}
