#include "diagnostics/ReportQueue.h"

#include "diagnostics/DiagnosticFiles.h"
#include "diagnostics/DiagnosticManager.h"
#include "foundation/Json.h"
#include "foundation/UntrustedFile.h"

#include <algorithm>
#include <mutex>

namespace quillmoor::diagnostics
{
namespace
{
constexpr std::size_t maxQueueFileBytes = 16 * 1024 * 1024;
constexpr std::int64_t unreadableAgeMs = 60000;
constexpr std::int64_t interruptedWriteAgeMs = 600000;
constexpr int maxQuarantined = 20;
constexpr std::int64_t maxQuarantineBytes = 10485760;
constexpr std::int64_t maxQuarantineAgeMs = 2592000000;

using Guard = std::lock_guard<quillmoor::RecursivePriorityMutex>;

std::int64_t ageOf (const juce::File& file, std::int64_t nowMs)
{
    return file.exists() ? nowMs - file.getLastModificationTime().toMilliseconds() : nowMs;
}

/** Queue files sorted by full path, ignoring case: oldest first. */
juce::Array<juce::File> queueNamedFiles (const juce::File& folder)
{
    auto files = folder.findChildFiles (juce::File::findFiles, false, "*.json");
    files.removeIf ([] (const juce::File& f) { return ! isQueuedReportFileName (f.getFileName()); });

    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
               { return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0; });
    return files;
}

juce::String embeddedReportId (const juce::String& queueName)
{
    return queueName.substring (21, queueName.length() - 5);
}

bool writeRecordFile (const juce::File& file, const juce::var& record)
{
    return replaceFileContent (file, json::write (record, json::Layout::singleLine));
}

void writeQuarantinedTotal (const juce::File& quarantineFolder, std::int64_t total)
{
    replaceFileContent (quarantineFolder.getChildFile ("quarantined-total.txt"), std::to_string (total));
}

juce::var propertyOr (const juce::var& record, const char* key, const juce::var& fallback)
{
    return record.hasProperty (key) ? record[key] : fallback;
}
} // namespace

//==============================================================================
bool isQueuedReportFileName (const juce::String& name)
{
    if (name.length() < 27 || ! name.endsWith (".json") || name[20] != '-')
        return false;

    for (int i = 0; i < 20; ++i)
        if (! juce::CharacterFunctions::isDigit (name[i]))
            return false;

    return true;
}

juce::var readQueueJson (const juce::File& file)
{
    auto read = untrusted::readJson (file, maxQueueFileBytes);
    return read.ok() ? read.value : juce::var();
}

juce::File findQueuedReportFile (const juce::File& queueFolder, const juce::String& reportId)
{
    if (reportId.isEmpty() || queueFolder == juce::File() || ! queueFolder.isDirectory())
        return {};

    const auto files = queueNamedFiles (queueFolder);

    for (const auto& file : files)
        if (file.getFileName().substring (21) == reportId + ".json")
            return file;

    // An id the file name cannot carry as it is: only such files are opened.
    auto isPlainAscii = [] (const juce::String& text)
    {
        for (auto c : text)
            if (c < 0x21 || c > 0x7e)
                return false;

        return true;
    };

    for (const auto& file : files)
        if (! isPlainAscii (embeddedReportId (file.getFileName())))
            if (const auto content = readQueueJson (file); content.getDynamicObject() != nullptr && content["reportId"].toString() == reportId)
                return file;

    return {};
}

std::int64_t readQuarantinedTotal (const juce::File& quarantineFolder)
{
    const auto read = untrusted::readFile (quarantineFolder.getChildFile ("quarantined-total.txt"), 64);

    if (! read.ok())
        return 0;

    const auto text = juce::String (read.bytes).trim();
    return text.containsOnly ("0123456789") && text.isNotEmpty() ? text.getLargeIntValue() : 0;
}

void pruneQuarantine (const juce::File& quarantineFolder, std::int64_t nowMs)
{
    if (! quarantineFolder.isDirectory())
        return;

    struct Entry
    {
        juce::File file, reason;
        std::int64_t time = 0, bytes = 0;
    };

    std::vector<Entry> entries;

    for (const auto& file : quarantineFolder.findChildFiles (juce::File::findFiles, false, "*.json"))
    {
        Entry entry { file, file.getSiblingFile (file.getFileName() + ".reason") };

        if (existsAsFile (entry.reason))
            entry.time = parseTimeText (readQueueJson (entry.reason)["quarantinedAt"].toString());

        if (entry.time < 1)
            entry.time = std::max<std::int64_t> (0, file.getLastModificationTime().toMilliseconds());

        entry.bytes = file.getSize() + (existsAsFile (entry.reason) ? entry.reason.getSize() : 0);
        entries.push_back (entry);
    }

    std::sort (entries.begin(), entries.end(), [] (const Entry& a, const Entry& b) { return a.time > b.time; });

    int keptCount = 0;
    std::int64_t keptBytes = 0;

    for (const auto& entry : entries)
    {
        if (keptCount < maxQuarantined && keptBytes + entry.bytes <= maxQuarantineBytes && nowMs - entry.time <= maxQuarantineAgeMs)
        {
            ++keptCount;
            keptBytes += entry.bytes;
            continue;
        }

        entry.file.deleteFile();
        entry.reason.deleteFile();
    }

    for (const auto& reason : quarantineFolder.findChildFiles (juce::File::findFiles, false, "*.json.reason"))
        if (! existsAsFile (reason.getSiblingFile (reason.getFileNameWithoutExtension())))
            reason.deleteFile();
}

//==============================================================================
ReportQueue::ReportQueue (Service s) : service (std::move (s))
{
}

void ReportQueue::setFolder (const juce::File& folder)
{
    Guard guard (lock);
    queueFolder = folder;
}

juce::File ReportQueue::getQueueDirectory() const
{
    Guard guard (lock);
    return queueFolder;
}

juce::File ReportQueue::getQuarantineDirectory() const
{
    Guard guard (lock);

    if (queueFolder == juce::File())
        return {};

    return queueFolder.getSiblingFile (queueFolder.getFileName().replace ("report-queue", "report-quarantine"));
}

juce::var ReportQueue::getQueuedReports (std::int64_t nowMs)
{
    if (service.waitForReportWrites)
        service.waitForReportWrites (2000);

    Guard guard (lock);
    juce::Array<juce::var> reports;
    auto notice = [this, nowMs] (const juce::var& record) { queueQuarantineNotice (record, nowMs); };

    if (queueFolder == juce::File() || ! queueFolder.isDirectory())
    {
        count = 0;
        return reports;
    }

    const auto files = queueNamedFiles (queueFolder);
    count = files.size();

    for (const auto& file : files)
    {
        const auto content = readQueueJson (file);

        if (content.getDynamicObject() != nullptr && content["reportId"].toString().isNotEmpty())
        {
            reports.add (content);
            continue;
        }

        // A writer may still be finishing a young file.
        if (ageOf (file, nowMs) < unreadableAgeMs || skipList.contains (file.getFileName()))
            continue;

        const auto detail = content.getDynamicObject() != nullptr ? "no_report_id" : "not_json";

        if (quarantineUnreadableFile (file, file.getFileName(), detail, nowMs, notice))
            service.noteEvent ("unreadable diagnostic report " + file.getFileName() + " quarantined");
        else
            skipList.add (file.getFileName());
    }

    if (! service.pendingReportWrites || service.pendingReportWrites() == 0)
    {
        auto leftovers = queueFolder.findChildFiles (juce::File::findFiles, false, "*.json.part");
        leftovers.addArray (queueFolder.findChildFiles (juce::File::findFiles, false, "*_temp*.json"));

        for (const auto& file : leftovers)
        {
            const auto name = file.getFileName();
            const auto target = name.endsWith (".json.part") ? name.dropLastCharacters (5)
                                                             : name.substring (1).upToLastOccurrenceOf ("_temp", false, false) + ".json";

            if (! isQueuedReportFileName (target) || ageOf (file, nowMs) < interruptedWriteAgeMs || skipList.contains (name))
                continue;

            if (quarantineUnreadableFile (file, target, "interrupted_write", nowMs, notice))
                service.noteEvent ("interrupted diagnostic report write " + name + " quarantined");
            else
                skipList.add (name);
        }
    }

    return reports;
}

bool ReportQueue::quarantineUnreadableFile (const juce::File& file, const juce::String& queueName, const juce::String& detail,
                                            std::int64_t nowMs, const Notice& notice)
{
    const auto quarantineFolder = getQuarantineDirectory();

    if (file == juce::File() || ! file.existsAsFile() || quarantineFolder == juce::File() || ! quarantineFolder.createDirectory())
        return false;

    const auto content = readQueueJson (file);
    const auto total = readQuarantinedTotal (quarantineFolder) + 1;

    auto* record = new juce::DynamicObject();
    juce::var recordValue (record);
    record->setProperty ("reportId", isQueuedReportFileName (queueName) ? embeddedReportId (queueName) : juce::String());
    record->setProperty ("incidentType", content.getDynamicObject() != nullptr ? content["incidentType"].toString().substring (0, 200) : juce::String());
    record->setProperty ("fileName", file.getFileName().substring (0, 200));
    record->setProperty ("fileBytes", static_cast<juce::int64> (std::max<std::int64_t> (0, file.getSize())));
    record->setProperty ("quarantinedAt", timeText (nowMs));
    record->setProperty ("reason", "unreadable");
    record->setProperty ("detail", detail);
    record->setProperty ("httpStatus", 0);
    record->setProperty ("countedFailures", 0);
    record->setProperty ("quarantinedTotal", static_cast<juce::int64> (total));

    auto target = quarantineFolder.getChildFile (queueName);

    if (target.exists())
        target = quarantineFolder.getNonexistentChildFile (queueName.dropLastCharacters (5), ".json", true);

    const auto reason = target.getSiblingFile (target.getFileName() + ".reason");

    if (! writeRecordFile (reason, recordValue))
        return false;

    if (! file.moveFileTo (target))
    {
        reason.deleteFile();
        return false;
    }

    // The notice follows the move: a failed move must not report a quarantine that did not
    // happen (the reason file already records one if the process dies right here).
    notice (recordValue);

    file.getSiblingFile (file.getFileName() + ".attempts").deleteFile();
    writeQuarantinedTotal (quarantineFolder, total);
    pruneQuarantine (quarantineFolder, nowMs);
    return true;
}

juce::var ReportQueue::getQueuedReport (const juce::String& reportId)
{
    Guard guard (lock);
    const auto content = readQueueJson (findQueuedReportFile (queueFolder, reportId));

    if (content.getDynamicObject() != nullptr && content["reportId"].toString() == reportId)
        return content;

    return {};
}

bool ReportQueue::acknowledgeQueuedReport (const juce::String& reportId, bool delivered)
{
    if (reportId.isEmpty())
        return false;

    Guard guard (lock);
    const auto file = findQueuedReportFile (queueFolder, reportId);
    const auto content = readQueueJson (file);

    if (content.getDynamicObject() == nullptr || content["reportId"].toString() != reportId || ! file.deleteFile())
        return false;

    file.getSiblingFile (file.getFileName() + ".attempts").deleteFile();
    service.appendDiagnosticLine ("report " + reportId + (delivered ? " delivered" : " discarded by the user"));
    return true;
}

void ReportQueue::queueQuarantineNotice (const juce::var& record, std::int64_t nowMs)
{
    if (record["incidentType"].toString() == "diagnostic_report_quarantined" || ! service.writeStaged)
        return;

    auto* details = new juce::DynamicObject();
    details->setProperty ("quarantinedReportId", propertyOr (record, "reportId", ""));
    details->setProperty ("quarantinedIncidentType", propertyOr (record, "incidentType", ""));
    details->setProperty ("reason", propertyOr (record, "reason", ""));
    details->setProperty ("httpStatus", propertyOr (record, "httpStatus", 0));
    details->setProperty ("failedEvent", propertyOr (record, "failedEvent", ""));
    details->setProperty ("countedFailures", propertyOr (record, "countedFailures", 0));
    details->setProperty ("trimmed", propertyOr (record, "trimmed", false));
    details->setProperty ("quarantinedTotal", propertyOr (record, "quarantinedTotal", 0));

    if (record.hasProperty ("detail"))
    {
        details->setProperty ("detail", record["detail"]);
        details->setProperty ("quarantinedFileName", propertyOr (record, "fileName", ""));
        details->setProperty ("quarantinedFileBytes", propertyOr (record, "fileBytes", 0));
    }

    auto* report = new juce::DynamicObject();
    juce::var reportValue (report);
    report->setProperty ("schemaVersion", 3);
    report->setProperty ("reportId", juce::Uuid().toString());
    report->setProperty ("incidentType", "diagnostic_report_quarantined");
    report->setProperty ("occurredAt", timeText (nowMs));
    report->setProperty ("appVersion", DiagnosticManager::appVersion);
    report->setProperty ("operatingSystem", service.operatingSystem);
    report->setProperty ("cpuVendor", juce::SystemStats::getCpuVendor());
    report->setProperty ("cpuModel", service.cpuModel);
    report->setProperty ("logicalCpuCount", juce::SystemStats::getNumCpus());
    report->setProperty ("details", juce::var (details));
    service.writeStaged (reportValue);
}
} // namespace quillmoor::diagnostics
