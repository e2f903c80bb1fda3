/*
 * Works out how the previous run ended by testing what it left in a fixed order, where the first
 * match wins: a valid termination record, a native crash file, then a marker without a clean
 * shutdown. classify reads the marker once and passes it on; the memory, boot and time helpers
 * answer with empty text, -1 or "unknown" when a field is missing. A local lambda adds the shared
 * evidence to each of these reports and records a failure to queue it. An unfinished rescan is
 * reported first; once queued, it holds back only the last of the three tests.
 */
#include "diagnostics/PreviousRunClassifier.h"

#include "diagnostics/DiagnosticFiles.h"
#include "diagnostics/TerminationHandler.h"
#include "foundation/Json.h"
#include "foundation/UntrustedFile.h"

#include <cmath>

namespace quillmoor::previousrun
{
namespace
{
namespace dx = quillmoor::diagnostics;

constexpr std::size_t maxMarkerBytes = 4 * 1024 * 1024;
constexpr std::size_t maxEvidenceBytes = 4 * 1024 * 1024;
constexpr int maxStackChars = 32768;
constexpr int maxBreadcrumbEvents = 300;
constexpr int maxBreadcrumbEventChars = 280;
// The budget for all events together. Events of the full 280 ASCII characters reach it after 175,
// well before the limit of 300 events.
constexpr std::size_t maxBreadcrumbBytes = 49152;
constexpr std::int64_t restartToleranceMs = 60000;

class NoCrashReports final : public CrashReportSource
{
public:
    juce::File folder() const override { return {}; }
};

/** A text file another run left; empty when it is missing, not a file, too large or unreadable. */
juce::String readEvidenceText (const juce::File& file)
{
    const auto read = untrusted::readFile (file, maxEvidenceBytes);
    return read.ok() ? juce::String::fromUTF8 (read.bytes.data(), static_cast<int> (read.bytes.size())) : juce::String();
}

juce::String bounded (const juce::String& text)
{
    return text.length() > maxStackChars ? text.substring (0, maxStackChars) + "\n[truncated]" : text;
}

juce::String textOr (const juce::var& object, const char* key, const juce::String& fallback)
{
    // The fallback stands in for an absent property only; one that is present but empty gives
    // empty text.
    return object.hasProperty (key) ? object[key].toString() : fallback;
}

std::int64_t lastSeenAt (const juce::var& marker)
{
    return std::max (dx::parseTimeText (marker["lastHeartbeatAt"].toString()), dx::parseTimeText (marker["lastUpdatedAt"].toString()));
}

/** An event's time: its text up to the first blank. */
std::int64_t eventTime (const juce::String& event)
{
    return dx::parseTimeText (event.upToFirstOccurrenceOf (" ", false, false));
}

juce::String oneDecimal (double value)
{
    const auto rounded = std::round (value * 10.0) / 10.0;
    return juce::String (rounded, 1);
}

//==============================================================================
DiagnosticManager::PreviousRunBreadcrumbs breadcrumbsOf (const juce::var& marker)
{
    DiagnosticManager::PreviousRunBreadcrumbs crumbs;

    // A development build's marker gives no breadcrumbs even when the current program is a
    // development build; classify is more lenient there and still considers such a marker.
    if (marker.getDynamicObject() == nullptr || static_cast<bool> (marker.getProperty ("developmentBuild", false)))
        return crumbs;

    crumbs.available = true;
    crumbs.runId = textOr (marker, "runId", {});
    crumbs.runStartedAt = textOr (marker, "startedAt", {});
    crumbs.lastHeartbeatAt = textOr (marker, "lastHeartbeatAt", {});
    crumbs.lastUpdatedAt = textOr (marker, "lastUpdatedAt", {});
    crumbs.appVersion = textOr (marker, "appVersion", "unknown");
    crumbs.appState = textOr (marker, "appState", "unknown");
    crumbs.cleanShutdown = static_cast<bool> (marker.getProperty ("cleanShutdown", false));
    crumbs.exitClassification = crumbs.cleanShutdown ? juce::String ("clean_shutdown") : lifecycleClassification (crumbs.appState);

    // The newest events that fit, oldest first.
    if (const auto* events = marker["recentEvents"].getArray())
    {
        std::size_t bytes = 0;

        // Going backwards and inserting at the front keeps an unbroken stretch that ends with the
        // newest event. The first event that would exceed the byte budget ends the walk, even if a
        // shorter, older one would still fit.
        for (int i = events->size() - 1; i >= 0 && crumbs.recentEvents.size() < maxBreadcrumbEvents; --i)
        {
            const auto text = events->getReference (i).toString().substring (0, maxBreadcrumbEventChars);
            bytes += text.getNumBytesAsUTF8();

            if (bytes > maxBreadcrumbBytes)
                break;

            crumbs.recentEvents.insert (0, text);
        }
    }

    return crumbs;
}

/** The previous run's evidence appended to a report's details. */
void addPreviousRunEvidence (juce::DynamicObject& details, const juce::var& marker, const DiagnosticManager::PreviousRunEvidence& evidence,
                             std::int64_t thisBootUnixMs)
{
    details.setProperty ("previousRunAppVersion", textOr (marker, "appVersion", "unknown"));
    details.setProperty ("osRestartedSinceRun", osRestartedSince (marker, thisBootUnixMs));

    const auto exitCalledAt = marker["exitCalledAt"].toString();
    details.setProperty ("exitPath", exitCalledAt.isNotEmpty() ? "exit_without_clean_shutdown" : "no_exit_recorded");

    if (exitCalledAt.isNotEmpty())
        details.setProperty ("exitCalledAt", exitCalledAt);

    // The action file of the same run is fresher than the marker's copy.
    auto pluginAction = marker["lastPluginAction"];

    // The run ids must agree, or an action left by some other run would be blamed on this one.
    // Text that does not parse leaves the marker's copy in place.
    if (const auto parsed = json::parse (evidence.lastPluginActionText, json::Limits { 64, 100000 });
        parsed.ok() && parsed.value.getDynamicObject() != nullptr && parsed.value["runId"].toString() == marker["runId"].toString())
        pluginAction = parsed.value;

    if (pluginAction.getDynamicObject() != nullptr)
        details.setProperty ("lastPluginAction", pluginAction);

    if (evidence.instantiationPedal.isNotEmpty())
        details.setProperty ("pluginInstantiatePedal", evidence.instantiationPedal);

    if (evidence.measurementPedal.getDynamicObject() != nullptr)
        details.setProperty ("measurementPluginPedal", evidence.measurementPedal);

    if (evidence.editorPedal.isArray())
        details.setProperty ("pluginEditorPedal", evidence.editorPedal);

    if (evidence.pluginFault.getDynamicObject() != nullptr)
        details.setProperty ("pluginFault", evidence.pluginFault);
}

/** The fields every previous-run report carries besides its details. */
juce::var evidenceFields (const juce::var& marker, const CrashReportSource& crashReports)
{
    auto* fields = new juce::DynamicObject();
    // The var takes over the new object at once, so both returns below hand back a valid object,
    // with no fields when there is no marker.
    juce::var result (fields);

    if (marker.getDynamicObject() == nullptr)
        return result;

    fields->setProperty ("appState", textOr (marker, "appState", "unknown"));
    fields->setProperty ("recentEvents", marker["recentEvents"]);

    juce::StringArray trend;

    if (const auto* samples = marker["memorySamples"].getArray())
        for (const auto& sample : *samples)
            trend.add (sample["at"].toString() + " rss=" + oneDecimal (sample.hasProperty ("rssMb") ? static_cast<double> (sample["rssMb"]) : -1.0)
                       + "MB threads=" + juce::String (sample.hasProperty ("threads") ? static_cast<int> (sample["threads"]) : -1));

    double peak = -1.0;
    // Called for the peak alone; classify asks again for the verdict.
    classifyMemoryTrend (marker["memorySamples"], peak);
    fields->setProperty ("memoryTrend", trend.joinIntoString ("\n"));
    fields->setProperty ("peakRssMb", peak);
    fields->setProperty ("runDurationSeconds", secondsBetween (marker["startedAt"].toString(), marker["lastHeartbeatAt"].toString()));

    // Without a start time there is no telling which crash reports are older than the run, so none
    // is looked up.
    if (const auto startedAt = dx::parseTimeText (marker["startedAt"].toString()); startedAt > 0)
        fields->setProperty ("osCrashReport", osCrashReportText (crashReports.folder(), startedAt));

    return result;
}

bool journalHasProblems (const juce::String& journal)
{
    return journal.contains ("\nerror=") || journal.contains ("\nproblem=") || journal.contains ("state=pluginFailed")
           || journal.contains ("state=completedWithProblems");
}
} // namespace

const CrashReportSource& CrashReportSource::none()
{
    static const NoCrashReports source;
    return source;
}

//==============================================================================
void classify (DiagnosticManager& manager, DiagnosticManager::PreviousRunEvidence& evidence, bool ownsRunMarker,
               const CrashReportSource& crashReports)
{
    // P1: the previous marker; a development build's is not considered.
    juce::var marker;

    // Without ownership the marker stays void: the breadcrumbs come out unavailable and classify
    // returns before it looks at any other file.
    if (ownsRunMarker)
        if (const auto read = untrusted::readJson (manager.getCurrentRunFile(), maxMarkerBytes, json::Limits { 64, 200000 }); read.ok())
            marker = read.value;

    const bool markerIsObject = marker.getDynamicObject() != nullptr;
    // A missing or unreadable marker has no developmentBuild property and is therefore still
    // considered, so a signal or crash file is reported even without it.
    const bool considered = ownsRunMarker
                            && (manager.isDevelopmentBuild() || ! static_cast<bool> (marker.getProperty ("developmentBuild", false)));
    // Without a marker to consider the run counts as clean, since there is nothing to show that it
    // ended badly. This affects only P8.
    const bool previousClean = markerIsObject && considered ? static_cast<bool> (marker.getProperty ("cleanShutdown", false)) : true;

    // P2: breadcrumbs for support cases.
    evidence.breadcrumbs = breadcrumbsOf (marker);

    if (! ownsRunMarker)
        return;

    // P4: a manual rescan that did not finish.
    bool scanReported = false;

    if (const auto journalFile = manager.getManualRescanJournalFile(); dx::existsAsFile (journalFile))
    {
        const auto journal = readEvidenceText (journalFile);
        auto* details = new juce::DynamicObject();
        juce::var detailsValue (details);
        details->setProperty ("scanDebugLog", journal);
        details->setProperty ("recoveredAfterRestart", true);
        details->setProperty ("journalFileName", journalFile.getFileName());

        scanReported = manager.createQueuedReport (journalHasProblems (journal) ? "plugin_scan_abnormality" : "plugin_scan_interrupted",
                                                   marker, {}, detailsValue, juce::var());

        // Deleted only once queued; a failed attempt leaves the journal for another start to
        // report.
        if (scanReported)
            journalFile.deleteFile();
    }

    // P5
    const auto extraFields = evidenceFields (marker, crashReports);
    const auto thisBoot = manager.getOsBootedAtUnixMs();

    // The var takes ownership of details first, so callers must pass a fresh heap object and fill
    // it before the call. A report that cannot be queued sets keepDeathEvidence; the signal and
    // crash files are not deleted here.
    auto report = [&] (const juce::String& incidentType, const juce::String& nativeStack, juce::DynamicObject* details)
    {
        juce::var detailsValue (details);
        addPreviousRunEvidence (*details, marker, evidence, thisBoot);

        if (! manager.createQueuedReport (incidentType, marker, nativeStack, detailsValue, extraFields))
            evidence.keepDeathEvidence = true;
    };

    // P6: a termination signal.
    if (considered && dx::existsAsFile (manager.getTerminationSignalFile()))
    {
        const auto record = termination::readRecord (readEvidenceText (manager.getTerminationSignalFile()));

        // An invalid record falls through, so a native crash or an unclean end can still be
        // reported.
        if (record.valid)
        {
            auto* details = new juce::DynamicObject();
            details->setProperty ("signal", record.signal);
            details->setProperty ("signalNumber", record.signalNumber);
            details->setProperty ("senderPid", record.senderPid);
            // A sender of 0 is excluded, as a marker without a processId also reads as 0 and the
            // two would match.
            details->setProperty ("senderName", record.senderName);
            // A signal the program raised itself (an abort) names its own process.
            details->setProperty ("senderIsSelf", record.senderPid > 0 && record.senderPid == static_cast<int> (marker.getProperty ("processId", 0)));
            details->setProperty ("capturedAt", dx::timeText (record.capturedAtUnixMs));
            details->setProperty ("exitClassification", lifecycleClassification (textOr (marker, "appState", "unknown")));
            report (termination::incidentTypeFor (record.signal), bounded (record.backtrace), details);
            return;
        }
    }

    // P7: a native crash.
    if (considered && dx::existsAsFile (manager.getNativeCrashFile()))
    {
        report ("native_process_crash", bounded (readEvidenceText (manager.getNativeCrashFile())), new juce::DynamicObject());
        return;
    }

    // P8: an end without a clean shutdown.
    if (scanReported || previousClean)
        return;

    const auto classification = lifecycleClassification (textOr (marker, "appState", "unknown"));
    double peak = -1.0;
    const auto trend = classifyMemoryTrend (marker["memorySamples"], peak);
    // Memory is judged before the session: a likely memory kill is not put down to a restart,
    // while "high_flat_memory" still lets session evidence win.
    const auto sessionEvidence = trend == "likely_oom_kill" ? juce::String() : osSessionEvidence (marker, thisBoot);

    auto* details = new juce::DynamicObject();

    if (sessionEvidence.isNotEmpty())
    {
        details->setProperty ("exitClassification", "os_session_ended");
        details->setProperty ("osSessionEndEvidence", sessionEvidence);
        details->setProperty ("lifecycleClassification", classification);
        report ("os_session_ended", {}, details);
        manager.appendDiagnosticLine ("previous run ended with the OS session (" + sessionEvidence + ")");
        return;
    }

    // A memory verdict replaces the state-based one here; the latter stays available under
    // lifecycleClassification. For instance "high_flat_memory" may stand beside
    // "died_while_running".
    details->setProperty ("exitClassification", trend.isNotEmpty() ? trend : classification);
    details->setProperty ("lifecycleClassification", classification);
    report ("abnormal_process_exit", {}, details);
}

//==============================================================================
juce::String lifecycleClassification (const juce::String& appState)
{
    if (appState == "quitting")
        return "died_during_shutdown";

    if (appState == "booting" || appState == "scanning_plugins")
        return "died_during_boot";

    if (appState == "hydrating_session")
        return "died_during_session_load";

    return "died_while_running";
}

juce::String classifyMemoryTrend (const juce::var& samples, double& peakOut)
{
    peakOut = -1.0;
    const auto* list = samples.getArray();

    if (list == nullptr || list->isEmpty())
        return {};

    double minimum = 0.0, last = 0.0;
    int count = 0;

    for (const auto& sample : *list)
    {
        const auto rssMb = sample.hasProperty ("rssMb") ? static_cast<double> (sample["rssMb"]) : -1.0;

        if (rssMb < 0.0)
            continue;

        peakOut = std::max (peakOut, rssMb);
        // The first usable sample sets the minimum; otherwise the starting 0.0 would always win
        // and a flat, high run would look like a climb.
        minimum = count == 0 ? rssMb : std::min (minimum, rssMb);
        last = rssMb;
        ++count;
    }

    if (peakOut <= 2048.0)
        return {};

    // With a peak of 3000 MB the threshold is 2700. Samples 1000, 3000, 2900 end high after a
    // climb: "likely_oom_kill". Samples 2800, 3000, 2900 never fall below it: "high_flat_memory".
    // Samples 1000, 3000, 1500 end low and give no verdict.
    const auto threshold = peakOut * 0.9;

    if (last < threshold)
        return {};

    // A single sample cannot show flat use, so it counts as a likely kill.
    return count < 2 || minimum < threshold ? "likely_oom_kill" : "high_flat_memory";
}

juce::String osRestartedSince (const juce::var& marker, std::int64_t thisBootUnixMs)
{
    const auto markerBoot = static_cast<std::int64_t> (static_cast<juce::int64> (marker.getProperty ("osBootedAtUnixMs", 0)));

    if (markerBoot < 1 || thisBootUnixMs < 1)
        return "unknown";

    // Readings of one and the same boot can differ when the wall clock is adjusted, hence the
    // tolerance; a difference of exactly 60000 ms still gives "no".
    return std::abs (markerBoot - thisBootUnixMs) > restartToleranceMs ? "yes" : "no";
}

juce::String osSessionEvidence (const juce::var& marker, std::int64_t thisBootUnixMs)
{
    if (marker.getDynamicObject() == nullptr || osRestartedSince (marker, thisBootUnixMs) != "yes")
        return {};

    // A boot up to 5 s before the last sign of life also passes, which allows for small clock
    // differences. Last seen at 12:00:00, a boot at 12:04:00 passes (240000 ms) and one at
    // 12:06:00 does not (360000 ms).
    const auto lastSeen = lastSeenAt (marker);

    // The machine booted no more than 300 s after the last sign of life.
    if (lastSeen < 1 || thisBootUnixMs < 1 || thisBootUnixMs - lastSeen < -5000 || thisBootUnixMs - lastSeen > 300000)
        return {};

    const auto appState = marker["appState"].toString();
    const auto* events = marker["recentEvents"].getArray();

    if (events == nullptr || events->isEmpty())
        return {};

    if (appState == "quitting")
    {
        // Searched from the end, so the newest quit event with a readable time decides; earlier
        // ones are not tried once it is found.
        for (int i = events->size() - 1; i >= 0; --i)
        {
            const auto text = events->getReference (i).toString();
            const auto quitAt = eventTime (text);

            if (text.fromFirstOccurrenceOf (" ", false, false) != "state quitting" || quitAt <= 0)
                continue;

            // The last sign of life must come within a minute after the quit began; a program that
            // lived on longer gives no evidence of a restart.
            if (lastSeen < quitAt || lastSeen > quitAt + 60000)
                return {};

            // Only what was logged after the quit counts, so a renderer line from an earlier quit
            // cannot serve as proof.
            for (int j = i + 1; j < events->size(); ++j)
                if (events->getReference (j).toString().contains ("renderer exited while quitting (not reported)"))
                    return "quit_then_os_restart";

            return {};
        }

        return {};
    }

    if (appState == "idle")
    {
        std::int64_t latest = 0;

        for (const auto& event : *events)
            latest = std::max (latest, eventTime (event.toString()));

        // The run must have kept giving signs of life for at least 30 minutes after its last
        // event: an event at 10:00 and a heartbeat at 10:30 pass, one at 10:29 does not. With no
        // readable event time, latest stays below 1 and the test fails.
        return latest >= 1 && lastSeen - latest >= 1800000 ? "idle_then_os_restart" : juce::String();
    }

    return {};
}

double secondsBetween (const juce::String& from, const juce::String& to)
{
    const auto a = dx::parseTimeText (from);
    const auto b = dx::parseTimeText (to);

    if (a < 1 || b < 1)
        return -1.0;

    return std::max (0.0, static_cast<double> (b - a) / 1000.0);
}

juce::String osCrashReportText (const juce::File& folder, std::int64_t runStartedAtUnixMs)
{
    if (folder == juce::File() || ! folder.isDirectory())
        return {};

    const auto threshold = runStartedAtUnixMs - 60000;
    juce::File candidate;
    std::int64_t candidateTime = 0;

    // ".ips" reports first: on equal times the first one listed stays.
    for (auto* pattern : { "Quillmoor Pro*.ips", "Quillmoor Pro*.crash" })
    {
        auto files = folder.findChildFiles (juce::File::findFiles, false, pattern);
        // The folder listing has no promised order, so sorting is what makes the choice between
        // equal times repeatable.
        files.sort();

        for (const auto& file : files)
        {
            const auto modified = file.getLastModificationTime().toMilliseconds();

            // Strictly later is needed to replace a candidate, so a ".crash" report wins over an
            // ".ips" one only if it is newer.
            if (modified >= threshold && (candidate == juce::File() || modified > candidateTime))
            {
                candidate = file;
                candidateTime = modified;
            }
        }
    }

    if (candidate == juce::File())
        return {};

    juce::FileInputStream in (candidate);

    if (! in.openedOk())
        return {};

    juce::MemoryBlock bytes;
    in.readIntoMemoryBlock (bytes, 32768);
    return "file: " + candidate.getFileName() + "\n" + juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), static_cast<int> (bytes.getSize()));
}
} // namespace quillmoor::previousrun
