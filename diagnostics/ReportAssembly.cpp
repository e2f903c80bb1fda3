/*
 * Gathers machine facts, the last run state, the caller's details and the ends of three logs into
 * one object that describes an incident. The previousRun flag decides which session and trace
 * files are read, and end offsets fixed at capture keep lines written later out of the diagnostic
 * and session tails. The caller's extra fields go in last and so win over fixed keys of the same
 * name.
 */
#include "diagnostics/ReportAssembly.h"

#include "diagnostics/DiagnosticFiles.h"
#include "diagnostics/DiagnosticLog.h"
#include "diagnostics/DiagnosticManager.h"
#include "diagnostics/NativeTraceLog.h"

#include <mutex>

namespace quillmoor::diagnostics
{
namespace
{
constexpr int sessionTailBytes = 24576;

juce::String nativeTraceTail (bool previousRun)
{
    auto& log = NativeTraceLog::instance();
    juce::File folder;

    {
        // The lock covers only the draining and the fetching of the folder. The files are read
        // after it is released, so disk access does not hold up other users of the lock.
        std::lock_guard<quillmoor::RecursivePriorityMutex> guard (log.getLock());

        if (! previousRun)
            log.drainAll();

        folder = log.getFolder();
    }

    if (folder == juce::File())
        return {};

    if (previousRun)
        return NativeTraceLog::readTail (folder.getChildFile ("native-trace.last-run.log"),
                                         folder.getChildFile ("native-trace.last-run.previous.log"));

    return NativeTraceLog::readTail (folder.getChildFile ("native-trace.log"), folder.getChildFile ("native-trace.previous.log"));
}
} // namespace

juce::String sessionLogTail (const juce::File& currentLog, bool previousRun, std::int64_t endOffset)
{
    if (currentLog == juce::File())
        return {};

    if (previousRun)
    {
        juce::File newest;

        // The newest log is chosen by file name, not by modification time, so the names must sort
        // in the order of the runs. The current log is excluded by its full path.
        for (const auto& entry : currentLog.getParentDirectory().findChildFiles (juce::File::findFiles, false, "quillmoor_*.log"))
            if (entry.getFullPathName() != currentLog.getFullPathName()
                && (newest == juce::File() || entry.getFileName().compare (newest.getFileName()) > 0))
                newest = entry;

        return newest == juce::File() ? juce::String() : diagnosticlog::readNewest (newest, sessionTailBytes);
    }

    // Only a negative offset counts as unset; 0 is a real end position.
    if (endOffset < 0)
        return diagnosticlog::readNewest (currentLog, sessionTailBytes);

    return diagnosticlog::readTailEndingAt (currentLog, {}, endOffset, sessionTailBytes);
}

juce::var assembleReport (const ReportSources& sources, const ReportRequest& request)
{
    auto* report = new juce::DynamicObject();
    // The var shares ownership of the object from here on, so the raw pointer stays valid as long
    // as result lives.
    juce::var result (report);

    report->setProperty ("schemaVersion", 3);
    report->setProperty ("reportId", juce::Uuid().toString());
    report->setProperty ("incidentType", request.incidentType);
    report->setProperty ("occurredAt", request.occurredAt.isNotEmpty() ? request.occurredAt : timeText (juce::Time::currentTimeMillis()));
    report->setProperty ("appVersion", DiagnosticManager::appVersion);
    report->setProperty ("operatingSystem", sources.operatingSystem);
    report->setProperty ("cpuVendor", juce::SystemStats::getCpuVendor());
    report->setProperty ("cpuModel", sources.cpuModel);
    report->setProperty ("logicalCpuCount", juce::SystemStats::getNumCpus());

    const auto& state = request.runState;
    // A run state that is not an object, such as a void one, gives an empty run id, the action
    // "unknown" and void action details.
    const bool hasState = state.getDynamicObject() != nullptr;
    report->setProperty ("previousRunId", hasState ? state.getProperty ("runId", "").toString() : juce::String());
    report->setProperty ("lastAction", hasState ? state.getProperty ("lastAction", "unknown").toString() : juce::String ("unknown"));
    report->setProperty ("lastActionDetails", hasState ? state.getProperty ("lastActionDetails", juce::var()) : juce::var());

    report->setProperty ("nativeStack", request.nativeStack);
    report->setProperty ("details", request.details);

    // Only the read with a fixed end is also given the previous diagnostic log; the open-ended
    // read uses the current log alone.
    const auto diagnosticTail = request.logEnds.diagnosticLogEnd >= 0
                                    ? diagnosticlog::readTailEndingAt (sources.diagnosticLog, sources.previousDiagnosticLog,
                                                                       request.logEnds.diagnosticLogEnd, diagnosticlog::tailBytes)
                                    : diagnosticlog::readNewest (sources.diagnosticLog, diagnosticlog::tailBytes);
    report->setProperty ("diagnosticLogTail", diagnosticTail);
    report->setProperty ("sessionLogTail", sessionLogTail (sources.sessionLog, request.previousRun, request.logEnds.sessionLogEnd));
    report->setProperty ("nativeTraceTail", nativeTraceTail (request.previousRun));

    // An extra field with a fixed key keeps that key's place and takes the new value.
    if (auto* extra = request.extraFields.getDynamicObject())
        for (const auto& property : extra->getProperties())
            report->setProperty (property.name, property.value);

    return result;
}
} // namespace quillmoor::diagnostics
