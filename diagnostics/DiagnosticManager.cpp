#include "diagnostics/DiagnosticManager.h"

#include "diagnostics/BreadcrumbSink.h"
#include "diagnostics/DiagnosticFiles.h"
#include "diagnostics/DiagnosticLog.h"
#include "diagnostics/PluginIdentity.h"
#include "diagnostics/ReportBounding.h"
#include "diagnostics/ReportTrimming.h"
#include "diagnostics/RunMarkerOwner.h"
#include "foundation/Folders.h"
#include "foundation/Json.h"

#include <cmath>
#include <cstdlib>
#include <mutex>

namespace dx = quillmoor::diagnostics;

namespace
{
constexpr int heartbeatPeriodMs = 15000;
constexpr std::size_t maxMemorySamples = 40;
constexpr int maxBreadcrumbActionChars = 160;

/** The manager whose run is active: the breadcrumb sink and the exit hook reach it. */
std::atomic<DiagnosticManager*> runningManager { nullptr };

template <typename Function, typename... Args>
void callHook (const Function& hook, Args&&... args)
{
    if (hook)
        hook (std::forward<Args> (args)...);
}
} // namespace

class DiagnosticManager::Heartbeat final : public juce::Timer
{
public:
    explicit Heartbeat (DiagnosticManager& m) : manager (m) {}
    ~Heartbeat() override { stopTimer(); }

    void timerCallback() override { manager.recordMemorySample(); }

private:
    DiagnosticManager& manager;
};

DiagnosticManager& DiagnosticManager::instance()
{
    static DiagnosticManager manager;
    return manager;
}

DiagnosticManager::DiagnosticManager (const quillmoor::Clock& c, quillmoor::ProcessFacts& f)
    : clock (c), facts (f), alive (std::make_shared<std::atomic<DiagnosticManager*>> (this))
{
}

DiagnosticManager::~DiagnosticManager()
{
    alive->store (nullptr);

    auto* self = this;

    if (runningManager.compare_exchange_strong (self, nullptr))
    {
        auto sink = &DiagnosticManager::breadcrumbSinkTrampoline;
        quillmoor::breadcrumbSinkSlot().compare_exchange_strong (sink, nullptr);
    }
}

void DiagnosticManager::setHooks (Hooks newHooks)
{
    hooks = std::move (newHooks);
}

//==============================================================================
void DiagnosticManager::initialise (const juce::File& folder)
{
    if (initialised)
        return;

    callHook (hooks.ensureTraceLog);

    const bool customFolder = folder != juce::File();
    diagnosticsDirectory = customFolder ? folder : quillmoor::folders::productDataFolder().getChildFile ("Diagnostics");
    diagnosticsDirectory.createDirectory();
    const auto productFolder = customFolder ? diagnosticsDirectory : diagnosticsDirectory.getParentDirectory();

    osBootedAtUnixMs = std::max (facts.bootTimeUnixMs(), std::int64_t { 0 });
    const auto pid = facts.currentProcessId();
    processStartedAtUnixMs = pid >= 1 ? std::max (facts.processStartedAtUnixMs (pid), std::int64_t { 0 }) : 0;

    developmentBuild = false;
    concurrentRun = dx::anotherLiveProcessOwnsRunMarker (diagnosticsDirectory, now(), facts);
    const juce::String suffix = concurrentRun ? "-concurrent" : "";
    currentRunFile = diagnosticsDirectory.getChildFile ("current-run" + suffix + ".json");

    if (! concurrentRun)
    {
        for (auto* name : { "current-run-concurrent.json", "native-crash-concurrent.txt",
                            "termination-signal-concurrent.txt", "last-plugin-action-concurrent.json" })
            diagnosticsDirectory.getChildFile (name).deleteFile();

        callHook (hooks.openTraceLog, diagnosticsDirectory, ! customFolder);

        if (! customFolder)
            callHook (hooks.captureStandardError);
    }

    legacyPendingReportFile = diagnosticsDirectory.getChildFile ("pending-report.json");
    queueDirectory = diagnosticsDirectory.getChildFile ("report-queue");
    queueDirectory.createDirectory();
    nativeCrashFile = diagnosticsDirectory.getChildFile ("native-crash" + suffix + ".txt");
    terminationSignalFile = diagnosticsDirectory.getChildFile ("termination-signal" + suffix + ".txt");

    previous = {};

    if (! concurrentRun)
        callHook (hooks.readPluginEvidence, *this, previous, productFolder);

    lastPluginActionFile = diagnosticsDirectory.getChildFile ("last-plugin-action" + suffix + ".json");

    if (! concurrentRun && dx::existsAsFile (lastPluginActionFile))
        previous.lastPluginActionText = dx::readTextFile (lastPluginActionFile);

    diagnosticLogFile = diagnosticsDirectory.getChildFile ("diagnostic.log");
    manualRescanJournalFile = diagnosticsDirectory.getChildFile ("manual-plugin-rescan-in-progress.log");

    migrateLegacyPendingReport();
    callHook (hooks.classifyPreviousRun, *this, previous, ! concurrentRun);

    if (! concurrentRun)
    {
        nativeCrashFile.deleteFile();
        terminationSignalFile.deleteFile();
        lastPluginActionFile.deleteFile();
    }

    runId = juce::Uuid().toString();
    runStartedAtMs = now();
    cleanShutdown = false;
    exitCalledAt.clear();
    lastAction = "app.starting";
    lastActionDetails = juce::var();
    appState = "booting";

    {
        std::lock_guard<quillmoor::RecursivePriorityMutex> guard (lock);
        lastPluginActionText.clear();
        recentEvents.clear();
        memorySamples.clear();
    }

    markerWriter.setTarget (currentRunFile);
    initialised = true;
    runningManager = this;

    static std::once_flag exitHandlerRegistered;
    std::call_once (exitHandlerRegistered, [] { std::atexit (&DiagnosticManager::atExitTrampoline); });

    recordMemorySample();
    appendDiagnosticLine ("app.starting run=" + runId);

    if (concurrentRun)
    {
        noteEvent ("another live process owns current-run.json; its run was not reported");
        appendDiagnosticLine ("another live process owns current-run.json (not reported as a dead run)");
    }

    installBreadcrumbSink();

    if (! customFolder)
    {
        callHook (hooks.installCrashHandler, *this);
        callHook (hooks.installTerminationHandler, terminationSignalFile);

        if (heartbeat == nullptr)
        {
            heartbeat = std::make_unique<Heartbeat> (*this);
            heartbeat->startTimer (heartbeatPeriodMs);
        }
    }
}

void DiagnosticManager::migrateLegacyPendingReport()
{
    if (! dx::existsAsFile (legacyPendingReportFile) || ! hooks.writeQueuedReport)
        return;

    // An unreadable file is handed on as void; the queue writer refuses it and the file
    // stays for the next start.
    if (hooks.writeQueuedReport (dx::readJsonFile (legacyPendingReportFile)))
    {
        legacyPendingReportFile.deleteFile();
        appendDiagnosticLine ("migrated legacy pending diagnostic report");
    }
}

void DiagnosticManager::installBreadcrumbSink()
{
    quillmoor::breadcrumbSinkSlot().exchange (&DiagnosticManager::breadcrumbSinkTrampoline);
}

void DiagnosticManager::setAppState (const juce::String& name, bool persistNow)
{
    if (! initialised || name.isEmpty() || name == appState)
        return;

    appState = name;
    noteEvent ("state " + name);

    if (persistNow)
        persistRunMarkerState (currentRunState(), name == "quitting" ? MarkerWrite::Immediate : MarkerWrite::Queued);
}

void DiagnosticManager::recordMemorySample()
{
    if (! initialised)
        return;

    const auto bytes = facts.residentBytes();
    MemorySample sample;
    sample.at = dx::timeText (now());
    sample.rssMb = bytes < 0 ? -1.0 : std::round (static_cast<double> (bytes) / 1048576.0 * 10.0) / 10.0;
    sample.threads = facts.threadCount();

    {
        std::lock_guard<quillmoor::RecursivePriorityMutex> guard (lock);
        memorySamples.push_back (std::move (sample));

        while (memorySamples.size() > maxMemorySamples)
            memorySamples.pop_front();
    }

    persistRunMarkerState (currentRunState(), MarkerWrite::Queued);
}

std::vector<DiagnosticManager::MemorySample> DiagnosticManager::memorySamplesSnapshot() const
{
    std::lock_guard<quillmoor::RecursivePriorityMutex> guard (lock);
    return { memorySamples.begin(), memorySamples.end() };
}

void DiagnosticManager::markCleanShutdown()
{
    if (! initialised)
        return;

    asyncWrites.exchange (false);
    callHook (hooks.finishReportWrites, *this, 2000);

    const bool wasClean = std::exchange (cleanShutdown, true);
    heartbeat.reset();
    callHook (hooks.uninstallTerminationHandler);
    quillmoor::breadcrumbSinkSlot().exchange (nullptr);
    stopRunMarkerWriter (2000, true);

    lastAction = "app.clean_shutdown";
    appState = "quitting";

    // Keys this rewrite does not set (memory samples, the last heartbeat) stay as the
    // last marker write left them.
    auto marker = dx::readJsonFile (currentRunFile);

    if (marker.getDynamicObject() == nullptr)
        marker = juce::var (new juce::DynamicObject());

    auto* object = marker.getDynamicObject();
    object->setProperty ("cleanShutdown", true);
    object->setProperty ("lastAction", lastAction);
    object->setProperty ("appState", appState);
    object->setProperty ("recentEvents", recentEventsSnapshot());
    object->setProperty ("lastUpdatedAt", dx::timeText (now()));

    // A writer thread that did not stop in time may still be inside a write of an older
    // state: the clean marker waits for it and, with the newest number, can never be
    // replaced by it. Only a write that holds the file for 2000 ms is raced.
    if (! markerWriter.writeIfNewer (marker, markerWriter.takeSequenceNumber(), 2000))
        dx::replaceFileContent (currentRunFile, dx::RunMarkerWriter::markerText (marker));

    if (! wasClean)
        appendDiagnosticLine ("app.clean_shutdown run=" + runId);

    callHook (hooks.closeTraceLog);
}

void DiagnosticManager::atExitTrampoline()
{
    auto* manager = runningManager.load();

    if (manager != nullptr && manager->initialised && ! manager->cleanShutdown)
        callHook (manager->hooks.exitWithoutCleanShutdown, *manager);
}

//==============================================================================
juce::var DiagnosticManager::currentRunState() const
{
    juce::String pluginActionText;

    {
        std::lock_guard<quillmoor::RecursivePriorityMutex> guard (lock);
        pluginActionText = lastPluginActionText;
    }

    auto* state = new juce::DynamicObject();
    juce::var result (state);

    state->setProperty ("runId", runId);
    state->setProperty ("developmentBuild", developmentBuild);
    state->setProperty ("cleanShutdown", false);
    state->setProperty ("lastAction", lastAction);
    state->setProperty ("lastActionDetails", lastActionDetails);

    if (pluginActionText.isNotEmpty())
    {
        juce::var parsed;
        state->setProperty ("lastPluginAction", juce::JSON::parse (pluginActionText, parsed).wasOk() ? parsed : juce::var());
    }

    state->setProperty ("startedAt", dx::timeText (runStartedAtMs));
    state->setProperty ("appVersion", appVersion);
    state->setProperty ("osBootedAtUnixMs", static_cast<juce::int64> (osBootedAtUnixMs));
    state->setProperty ("processId", facts.currentProcessId());
    state->setProperty ("processStartedAtUnixMs", static_cast<juce::int64> (processStartedAtUnixMs));

    if (exitCalledAt.isNotEmpty())
        state->setProperty ("exitCalledAt", exitCalledAt);

    state->setProperty ("appState", appState);
    state->setProperty ("lastHeartbeatAt", dx::timeText (now()));
    state->setProperty ("recentEvents", recentEventsSnapshot());

    juce::Array<juce::var> samples;

    {
        std::lock_guard<quillmoor::RecursivePriorityMutex> guard (lock);

        for (const auto& sample : memorySamples)
        {
            auto* entry = new juce::DynamicObject();
            entry->setProperty ("at", sample.at);
            entry->setProperty ("rssMb", sample.rssMb);
            entry->setProperty ("threads", sample.threads);
            samples.add (juce::var (entry));
        }
    }

    state->setProperty ("memorySamples", samples);
    state->setProperty ("lastUpdatedAt", dx::timeText (now()));
    return result;
}

void DiagnosticManager::persistRunMarkerState (const juce::var& state, MarkerWrite mode)
{
    markerWriter.persist (state, mode == MarkerWrite::Immediate ? dx::RunMarkerWriter::Mode::immediate
                                                                : dx::RunMarkerWriter::Mode::queued);
}

std::uint64_t DiagnosticManager::takeRunMarkerSequence()
{
    return markerWriter.takeSequenceNumber();
}

bool DiagnosticManager::writeRunMarkerIfNewer (const juce::var& state, std::uint64_t sequence, int timeoutMs)
{
    return markerWriter.writeIfNewer (state, sequence, timeoutMs);
}

void DiagnosticManager::stopRunMarkerWriter (int timeoutMs, bool flush)
{
    markerWriter.stop (timeoutMs, flush);
}

//==============================================================================
void DiagnosticManager::noteEvent (const juce::String& text)
{
    if (text.isEmpty())
        return;

    std::lock_guard<quillmoor::RecursivePriorityMutex> guard (lock);
    recentEvents.note (text, now());
}

juce::var DiagnosticManager::recentEventsSnapshot() const
{
    std::lock_guard<quillmoor::RecursivePriorityMutex> guard (lock);
    return recentEvents.snapshot();
}

void DiagnosticManager::noteBridgeCall (const juce::String& method)
{
    if (method.isEmpty() || method.startsWith ("diagnostics.") || method == "app.log")
        return;

    std::lock_guard<quillmoor::RecursivePriorityMutex> guard (lock);
    recentEvents.noteBridgeCall (method, now());
}

void DiagnosticManager::breadcrumbSinkTrampoline (const juce::String& text)
{
    auto* manager = runningManager.load();
    (manager != nullptr ? *manager : instance()).noteEvent (text);
}

void DiagnosticManager::recordBreadcrumb (const juce::String& action, const juce::var& details)
{
    if (! initialised || action.isEmpty())
        return;

    const auto cut = dx::truncatedText (action, maxBreadcrumbActionChars);
    lastAction = cut;
    lastActionDetails = details;
    noteEvent ("action " + cut);
    persistRunMarkerState (currentRunState(), MarkerWrite::Queued);
    appendDiagnosticLine (cut);
}

void DiagnosticManager::notePluginAction (const juce::String& action, const juce::var& details)
{
    if (! initialised || action.isEmpty())
        return;

    auto text = [&] (const char* key) { return details.getProperty (key, {}).toString(); };
    noteEvent ("action " + action + " " + text ("pluginName") + " (" + text ("pluginFormat") + ") " + text ("pluginIdentifier"));

    auto* record = new juce::DynamicObject();
    juce::var recordValue (record);
    record->setProperty ("runId", runId);
    record->setProperty ("action", action);
    record->setProperty ("at", dx::timeText (now()));
    record->setProperty ("details", details);
    const auto line = quillmoor::json::write (recordValue, quillmoor::json::Layout::singleLine);

    {
        std::lock_guard<quillmoor::RecursivePriorityMutex> guard (lock);
        lastPluginActionText = juce::String::fromUTF8 (line.data(), static_cast<int> (line.size()));
    }

    dx::replaceFileContent (lastPluginActionFile, line);
}

juce::String DiagnosticManager::diagnosticPluginIdentifier (const juce::String& identifier)
{
    return dx::diagnosticPluginIdentifier (identifier);
}

juce::var DiagnosticManager::pluginBreadcrumbDetails (const juce::String& pluginName, const juce::String& pluginFormat,
                                                      const juce::String& pluginIdentifier, const juce::String& insertId)
{
    return dx::pluginBreadcrumbDetails (pluginName, pluginFormat, pluginIdentifier, insertId);
}

juce::var DiagnosticManager::pluginBreadcrumbDetailsForInsert (const juce::var& insert, const juce::String& insertId)
{
    return dx::pluginBreadcrumbDetailsForInsert (insert, insertId);
}

void DiagnosticManager::appendDiagnosticLine (const juce::String& text)
{
    if (auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
        messageManager != nullptr && ! messageManager->isThisTheMessageThread())
    {
        // One writer for the file: lines from other threads are written on the message
        // thread, in the order they arrive there.
        juce::MessageManager::callAsync ([target = alive, text]
                                         {
                                             if (auto* manager = target->load())
                                                 manager->appendDiagnosticLine (text);
                                         });
        return;
    }

    dx::diagnosticlog::appendLine (diagnosticLogFile, diagnosticsDirectory.getChildFile ("diagnostic.previous.log"), text, now());
}

juce::String DiagnosticManager::readDiagnosticTail (std::int64_t endOffset) const
{
    if (endOffset >= 0)
        return dx::diagnosticlog::readTailEndingAt (diagnosticLogFile, diagnosticsDirectory.getChildFile ("diagnostic.previous.log"),
                                                    endOffset, dx::diagnosticlog::tailBytes);

    return dx::diagnosticlog::readNewest (diagnosticLogFile, dx::diagnosticlog::tailBytes);
}

juce::var DiagnosticManager::breadcrumbsForUpload() const
{
    auto* bundle = new juce::DynamicObject();
    juce::var result (bundle);
    bundle->setProperty ("schema", 2);
    bundle->setProperty ("runId", runId);
    bundle->setProperty ("runStartedAt", dx::timeText (runStartedAtMs));
    bundle->setProperty ("capturedAt", dx::timeText (now()));
    bundle->setProperty ("appVersion", appVersion);
    bundle->setProperty ("events", recentEventsSnapshot());

    const auto& crumbs = previous.breadcrumbs;

    if (! crumbs.available)
    {
        bundle->setProperty ("previousRun", juce::var());
        return result;
    }

    auto* run = new juce::DynamicObject();
    run->setProperty ("runId", crumbs.runId);
    run->setProperty ("startedAt", crumbs.runStartedAt);
    run->setProperty ("lastHeartbeatAt", crumbs.lastHeartbeatAt);
    run->setProperty ("lastUpdatedAt", crumbs.lastUpdatedAt);
    run->setProperty ("appVersion", crumbs.appVersion);
    run->setProperty ("appState", crumbs.appState);
    run->setProperty ("cleanShutdown", crumbs.cleanShutdown);
    run->setProperty ("exitClassification", crumbs.exitClassification);

    juce::Array<juce::var> events;

    for (const auto& event : crumbs.recentEvents)
        events.add (event);

    run->setProperty ("events", events);
    bundle->setProperty ("previousRun", juce::var (run));
    return result;
}

juce::String DiagnosticManager::getDebugContext() const
{
    juce::StringArray lines;
    lines.add ("currentRunFile=" + currentRunFile.getFullPathName());
    lines.add ("currentRun=" + (dx::existsAsFile (currentRunFile) ? dx::readTextFile (currentRunFile).trim() : juce::String ("missing")));
    lines.add ("diagnosticLogTailBegin");
    lines.add (readDiagnosticTail (-1));
    lines.add ("diagnosticLogTailEnd");

    const auto count = queuedReportCount.load();
    lines.add ("queuedReportCount=" + (count < 0 ? juce::String ("not listed yet") : juce::String (count) + " (at the last upload pass)"));
    return lines.joinIntoString ("\n");
}

//==============================================================================
juce::var DiagnosticManager::boundQueuedReport (const juce::var& report)
{
    return dx::boundQueuedReport (report);
}

juce::var DiagnosticManager::boundReportDetails (const juce::var& details)
{
    return dx::boundReportDetails (details);
}

void DiagnosticManager::noteDropped (juce::var& record, const juce::String& path, const juce::String& unit, std::int64_t count)
{
    dx::noteDropped (record, path, unit, count);
}
