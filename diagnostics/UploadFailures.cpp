// Accounting of failed uploads: part of ReportQueue.
#include "diagnostics/ReportQueue.h"

#include "diagnostics/DiagnosticFiles.h"
#include "foundation/Json.h"

#include <mutex>

namespace quillmoor::diagnostics
{
namespace
{
// One hour: failures that follow the last counted one sooner than this do not raise the count.
constexpr std::int64_t countingIntervalMs = 3600000;
constexpr int repeatedFailureCount = 10;
// Three days, measured from the first counted failure.
constexpr std::int64_t repeatedFailureSpanMs = 259200000;

// Zeros mean that no failure has been counted yet.
struct Attempts
{
    int counted = 0;
    std::int64_t first = 0, last = 0;
};

// Content that is not an object, or lacks a key, reads as zeros, so counting starts afresh.
Attempts readAttempts (const juce::File& file)
{
    const auto content = readQueueJson (file);
    auto number = [&content] (const char* key) { return static_cast<std::int64_t> (static_cast<juce::int64> (content.getProperty (key, 0))); };
    return { static_cast<int> (number ("countedFailures")), number ("firstCountedAtMs"), number ("lastCountedAtMs") };
}
} // namespace

// The lock is held for the whole accounting, including the notice callback and the event note, so
// the queue files and counters change as one step.
juce::var ReportQueue::reportUploadFailed (const juce::var& params, std::int64_t nowMs)
{
    const auto reportId = params.getProperty ("reportId", "").toString();

    std::lock_guard<quillmoor::RecursivePriorityMutex> guard (lock);
    const auto result = recordUploadFailure (reportId, params, nowMs, [this, nowMs] (const juce::var& record) { queueQuarantineNotice (record, nowMs); });

    if (static_cast<bool> (result["quarantined"]))
        service.noteEvent ("diagnostic report " + reportId + " quarantined: " + result["reason"].toString());

    return result;
}

// Counts a failed upload and, when a reason is found, moves the report from the queue to the
// quarantine folder. The result starts as "not found, not quarantined" and is updated along the
// way, so each early return hands back a usable answer. resultValue owns the object behind the raw
// pointer.
juce::var ReportQueue::recordUploadFailure (const juce::String& reportId, const juce::var& params, std::int64_t nowMs, const Notice& notice)
{
    auto* result = new juce::DynamicObject();
    juce::var resultValue (result);
    result->setProperty ("found", false);
    result->setProperty ("quarantined", false);
    result->setProperty ("countedFailures", 0);

    const auto file = findQueuedReportFile (queueFolder, reportId);

    if (! existsAsFile (file))
        return resultValue;

    result->setProperty ("found", true);
    const auto kind = params.getProperty ("kind", "").toString();
    const auto status = params.getProperty ("status", 0);
    // The counters live beside the report, as in "a.json.attempts" for "a.json"; the sweep at the
    // end relies on that name.
    const auto attemptsFile = file.getSiblingFile (file.getFileName() + ".attempts");
    auto attempts = readAttempts (attemptsFile);
    juce::String reason;

    // These kinds lead to quarantine at once, without raising the count or waiting for the time
    // span.
    if (kind == "rejected" || kind == "too_large")
    {
        reason = kind;
    }
    else
    {
        // With the first failure at minute 0, one at minute 30 is not counted and one at minute 60
        // makes the count 2.
        if (attempts.counted == 0 || nowMs - attempts.last >= countingIntervalMs)
        {
            ++attempts.counted;
            attempts.last = nowMs;

            if (attempts.first == 0)
                attempts.first = nowMs;
        }

        // Written even when the count did not change, so that the latest status is kept.
        auto* record = new juce::DynamicObject();
        juce::var recordValue (record);
        record->setProperty ("countedFailures", attempts.counted);
        record->setProperty ("firstCountedAtMs", static_cast<juce::int64> (attempts.first));
        record->setProperty ("lastCountedAtMs", static_cast<juce::int64> (attempts.last));
        record->setProperty ("lastStatus", status);
        replaceFileContent (attemptsFile, json::write (recordValue, json::Layout::singleLine));

        // Both limits are needed: ten counted failures can be reached after nine hours, but the
        // report stays queued until three days have passed since the first.
        if (attempts.counted >= repeatedFailureCount && nowMs - attempts.first >= repeatedFailureSpanMs)
            reason = "server_error_repeated";
    }

    result->setProperty ("countedFailures", attempts.counted);

    const auto quarantineFolder = getQuarantineDirectory();

    // Without a reason or a usable quarantine folder the report stays in the queue.
    if (reason.isEmpty() || quarantineFolder == juce::File() || ! quarantineFolder.createDirectory())
        return resultValue;

    const auto content = readQueueJson (file);
    // Only computed here and stored after the move, so a failed attempt does not raise the total.
    const auto total = readQuarantinedTotal (quarantineFolder) + 1;

    auto* record = new juce::DynamicObject();
    juce::var recordValue (record);
    record->setProperty ("reportId", reportId);
    // A report that does not read as an object can still be quarantined, with an empty incident
    // type.
    record->setProperty ("incidentType", content.getDynamicObject() != nullptr ? content["incidentType"].toString() : juce::String());
    record->setProperty ("fileName", file.getFileName());
    record->setProperty ("quarantinedAt", timeText (nowMs));
    record->setProperty ("reason", reason);
    record->setProperty ("httpStatus", status);
    record->setProperty ("answer", params.getProperty ("answer", "").toString().substring (0, 500));
    record->setProperty ("failedEvent", params.getProperty ("failedEvent", "").toString().substring (0, 200));
    record->setProperty ("failedPayloadIndex", params.getProperty ("failedPayloadIndex", -1));
    record->setProperty ("trimmed", static_cast<bool> (params.getProperty ("trimmed", false)));
    record->setProperty ("countedFailures", attempts.counted);
    record->setProperty ("quarantinedTotal", static_cast<juce::int64> (total));

    const auto target = quarantineFolder.getChildFile (file.getFileName());
    const auto reasonFile = quarantineFolder.getChildFile (file.getFileName() + ".reason");

    // The reason is written before the move, so a report does not reach quarantine without one; if
    // writing fails, the report stays queued.
    if (! replaceFileContent (reasonFile, json::write (recordValue, json::Layout::singleLine)))
        return resultValue;

    // Clears the way for the move when a file of the same name is already in quarantine.
    target.deleteFile();

    if (! file.moveFileTo (target))
    {
        // Takes the reason back, since the report it describes is still in the queue.
        reasonFile.deleteFile();
        return resultValue;
    }

    // After the move, so that a failed move reports no quarantine.
    notice (recordValue);

    // Dropped only now, because a report that stayed queued still needs its count.
    attemptsFile.deleteFile();
    replaceFileContent (quarantineFolder.getChildFile ("quarantined-total.txt"), std::to_string (total));
    result->setProperty ("quarantined", true);
    result->setProperty ("reason", reason);
    pruneQuarantine (quarantineFolder, nowMs);

    // Removes counters whose report has gone. Taking off the last extension turns
    // "a.json.attempts" into "a.json", the report to look for.
    for (const auto& orphan : queueFolder.findChildFiles (juce::File::findFiles, false, "*.json.attempts"))
        if (! existsAsFile (orphan.getSiblingFile (orphan.getFileNameWithoutExtension())))
            orphan.deleteFile();

    return resultValue;
}
} // namespace quillmoor::diagnostics
