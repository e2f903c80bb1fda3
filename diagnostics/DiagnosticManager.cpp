/*
 * Keeps the diagnostic state of one program run and saves it to a run marker file, from which the
 * next start can tell how the run ended. initialise() collects the previous run's evidence before
 * the new marker replaces it, and then starts recording. Actions, state changes and heartbeats
 * each produce a fresh marker, until markCleanShutdown() or the exit handler writes the last one.
 * Reports take a snapshot on the calling thread and are assembled by the report writer. One
 * recursive mutex guards recent events, memory samples and the last plugin action; the other run
 * fields are outside it.
 */
#include "diagnostics/DiagnosticManager.h"

#include "diagnostics/BreadcrumbSink.h"
#include "diagnostics/DefaultHooks.h"
#include "diagnostics/DiagnosticFiles.h"
#include "diagnostics/DiagnosticLog.h"
#include "diagnostics/PluginIdentity.h"
#include "diagnostics/PersonalText.h"
#include "diagnostics/ReportBounding.h"
#include "diagnostics/ReportQueueFiles.h"
#include "diagnostics/ReportTrimming.h"
#include "diagnostics/RunMarkerOwner.h"
#include "foundation/Folders.h"
#include "foundation/Json.h"
#include "foundation/SessionLog.h"

#include <cmath>
#include <cstdlib>
#include <mutex>

namespace dx = quillmoor::diagnostics;

namespace
{
constexpr int heartbeatPeriodMs = 15000;
// At one sample per heartbeat of 15000 ms, 40 samples cover about the last ten minutes.
constexpr std::size_t maxMemorySamples = 40;
constexpr int maxBreadcrumbActionChars = 160;

/** The manager whose run is active: the breadcrumb sink and the exit hook reach it. */
std::atomic<DiagnosticManager*> runningManager { nullptr };

// Hooks are optional: one that was not set is skipped, so a manager without setHooks() still runs,
// just without the units behind them.
template <typename Function, typename... Args>
void callHook (const Function& hook, Args&&... args)
{
    if (hook)
        hook (std::forward<Args> (args)...);
}
} // namespace

// Ticks on the message thread. Each tick takes a memory sample, which also renews the marker's
// heartbeat time; the age of that time shows how long a dead run had been alive.
class DiagnosticManager::Heartbeat final : public juce::Timer
{
public:
    explicit Heartbeat (DiagnosticManager& m) : manager (m) {}
    // A juce::Timer must be stopped in the derived destructor, before the object its callback uses
    // is gone.
    ~Heartbeat() override { stopTimer(); }

    void timerCallback() override { manager.recordMemorySample(); }

private:
    DiagnosticManager& manager;
};

DiagnosticManager& DiagnosticManager::instance()
{
    // The program's service comes with every hook filled, so no start-up can forget one.
    // It is never destroyed: the exit handler, a report writer job that outlived it and the
    // threads still printing while the process ends may all reach it.
    static auto* manager = []
    {
        auto* created = new DiagnosticManager();
        // The hooks are set before the first caller gets the manager, because initialise() already
        // calls several of them.
        created->setHooks (dx::defaultHooks());
        return created;
    }();
    return *manager;
}

// "alive" is a shared pointer cell that callbacks copy and that the destructor sets to null. A
// callback that arrives late then finds null there instead of a dangling manager.
DiagnosticManager::DiagnosticManager (const quillmoor::Clock& c, quillmoor::ProcessFacts& f)
    : clock (c), facts (f), alive (std::make_shared<std::atomic<DiagnosticManager*>> (this))
{
    reportWriter = std::make_unique<dx::ReportWriter> (
        [target = alive] (const juce::String& line)
        {
            if (auto* manager = target->load())
                manager->appendDiagnosticLine (line);
        },
        [target = alive, this]
        {
            // Answers are posted to the message thread as long as there is a message manager and
            // asyncWrites is on. Once shutdown has switched it off, markCleanShutdown() delivers
            // them itself.
            if (asyncWrites.load() && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
                juce::MessageManager::callAsync ([target]
                                                 {
                                                     if (auto* manager = target->load())
                                                         manager->deliverAsyncReportAnswers();
                                                 });
        });

    // The queue reaches the manager through these functions alone. Its reports are written as
    // staged ones, and the operating system and processor names are looked up once, here.
    dx::ReportQueue::Service service;
    service.noteEvent = [this] (const juce::String& text) { noteEvent (text); };
    service.appendDiagnosticLine = [this] (const juce::String& text) { appendDiagnosticLine (text); };
    service.writeStaged = [this] (const juce::var& report) { return writeQueuedReport (report, true); };
    service.waitForReportWrites = [this] (int timeoutMs) { reportWriter->waitForSubmitted (timeoutMs); };
    service.pendingReportWrites = [this] { return reportWriter->pendingWrites(); };
    service.operatingSystem = facts.operatingSystem();
    service.cpuModel = facts.cpuBrand();
    reportQueue = std::make_unique<dx::ReportQueue> (std::move (service));
}

DiagnosticManager::~DiagnosticManager()
{
    // Cleared first, so callbacks that look from now on find no manager.
    alive->store (nullptr);

    auto* self = this;

    // Gives up the running slot just when this manager holds it. If another manager was
    // initialised later and took the slot, that one and its breadcrumb sink stay in place.
    if (runningManager.compare_exchange_strong (self, nullptr))
    {
        auto sink = &DiagnosticManager::breadcrumbSinkTrampoline;
        // Empties the slot only if it still holds this class's function, so a different sink
        // installed meanwhile is kept.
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
    // A second call changes nothing, even with another folder.
    if (initialised)
        return;

    callHook (hooks.ensureTraceLog);

    // A folder given by the caller serves as diagnostics folder and product folder alike. It also
    // leaves out what affects the whole process: standard-error capture, the trace writer, the
    // crash and termination handlers and the heartbeat.
    const bool customFolder = folder != juce::File();
    diagnosticsDirectory = customFolder ? folder : quillmoor::folders::productDataFolder().getChildFile ("Diagnostics");
    diagnosticsDirectory.createDirectory();
    const auto productFolder = customFolder ? diagnosticsDirectory : diagnosticsDirectory.getParentDirectory();

    // Negative values are stored as 0 here and for the process start below.
    osBootedAtUnixMs = std::max (facts.bootTimeUnixMs(), std::int64_t { 0 });
    const auto pid = facts.currentProcessId();
    processStartedAtUnixMs = pid >= 1 ? std::max (facts.processStartedAtUnixMs (pid), std::int64_t { 0 }) : 0;

    developmentBuild = false;
    // Decided before the marker and evidence files are opened or deleted, since those files may
    // belong to the other process.
    concurrentRun = dx::anotherLiveProcessOwnsRunMarker (diagnosticsDirectory, now(), facts);
    // A second live process gets its own marker and evidence files, such as
    // "current-run-concurrent.json", so it does not overwrite those of the first. The diagnostic
    // log and the report queue keep their usual names.
    const juce::String suffix = concurrentRun ? "-concurrent" : "";
    currentRunFile = diagnosticsDirectory.getChildFile ("current-run" + suffix + ".json");

    if (! concurrentRun)
    {
        // Left by an earlier run that was itself the second process.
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
    reportQueue->setFolder (queueDirectory);
    nativeCrashFile = diagnosticsDirectory.getChildFile ("native-crash" + suffix + ".txt");
    terminationSignalFile = diagnosticsDirectory.getChildFile ("termination-signal" + suffix + ".txt");

    previous = {};

    if (! concurrentRun)
        callHook (hooks.readPluginEvidence, *this, previous, productFolder);

    lastPluginActionFile = diagnosticsDirectory.getChildFile ("last-plugin-action" + suffix + ".json");

    // Read now, because the file is deleted further down and overwritten by the next
    // notePluginAction().
    if (! concurrentRun && dx::existsAsFile (lastPluginActionFile))
        previous.lastPluginActionText = dx::readTextFile (lastPluginActionFile);

    diagnosticLogFile = diagnosticsDirectory.getChildFile ("diagnostic.log");
    manualRescanJournalFile = diagnosticsDirectory.getChildFile ("manual-plugin-rescan-in-progress.log");

    // Needs the queue folder and the log path set above, as it writes to both.
    migrateLegacyPendingReport();
    // Must run while the previous run's marker is still on disk. The first recordMemorySample()
    // below queues a marker that replaces it.
    callHook (hooks.classifyPreviousRun, *this, previous, ! concurrentRun);

    // Evidence whose report could not be written stays for the next start.
    if (! concurrentRun && ! previous.keepDeathEvidence)
    {
        // These files have served their purpose. If they stayed, the next start would take them
        // for evidence about this run.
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
        // Events noted so far are dropped here, so the note about another live process has to come
        // after this block.
        std::lock_guard<quillmoor::RecursivePriorityMutex> guard (lock);
        lastPluginActionText.clear();
        recentEvents.clear();
        memorySamples.clear();
    }

    markerWriter.setTarget (currentRunFile);
    // Must be set before recordMemorySample(), which returns at once on a manager that is not
    // initialised and would then write no first marker.
    initialised = true;
    // From here on the exit handler and the breadcrumb sink reach this manager.
    runningManager = this;

    recordMemorySample();
    appendDiagnosticLine ("app.starting run=" + runId);

    // Registered after the first marker write: every static object that writing a marker
    // needs (the framework's string pool among them) then exists already, and exit
    // destroys it only after this handler has run.
    static std::once_flag exitHandlerRegistered;
    // Registered once per process, however many managers are initialised; the handler looks up the
    // running one when it is called.
    std::call_once (exitHandlerRegistered, [] { std::atexit (&DiagnosticManager::atExitTrampoline); });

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
    if (! dx::existsAsFile (legacyPendingReportFile))
        return;

    // An unreadable file is handed on as void; the queue writer refuses it and the file
    // stays for the next start.
    if (writeQueuedReport (dx::readJsonFile (legacyPendingReportFile), false))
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
    // Setting the state it already has adds no event and writes no marker.
    if (! initialised || name.isEmpty() || name == appState)
        return;

    appState = name;
    noteEvent ("state " + name);

    // The process may end soon after "quitting", so that state does not wait in the queue like the
    // others.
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
    // Megabytes with one decimal: 123456789 bytes are 117.737, stored as 117.7. A negative byte
    // count means the size is unknown and is stored as -1.
    sample.rssMb = bytes < 0 ? -1.0 : std::round (static_cast<double> (bytes) / 1048576.0 * 10.0) / 10.0;
    sample.threads = facts.threadCount();

    {
        std::lock_guard<quillmoor::RecursivePriorityMutex> guard (lock);
        memorySamples.push_back (std::move (sample));

        // The oldest samples go first.
        while (memorySamples.size() > maxMemorySamples)
            memorySamples.pop_front();
    }

    // Done after the lock is released; currentRunState() takes it again for the parts it needs.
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

    // From here on the report writer posts no more answers to the message thread. The wait lets
    // submitted reports finish, and the answers are then delivered directly, so callers still hear
    // about them before the shutdown goes on.
    asyncWrites.exchange (false);
    reportWriter->waitForSubmitted (2000);
    deliverAsyncReportAnswers();

    // Setting the flag also turns the exit handler into a no-op. The old value keeps a second call
    // from logging the shutdown line again.
    const bool wasClean = std::exchange (cleanShutdown, true);
    // The heartbeat must end before the final marker is written, because each tick queues a state
    // that says cleanShutdown is false.
    heartbeat.reset();
    callHook (hooks.uninstallTerminationHandler);
    quillmoor::breadcrumbSinkSlot().exchange (nullptr);
    // Stopping with flush lets a state still waiting reach the file, since the rewrite below
    // starts from what the file holds.
    stopRunMarkerWriter (2000, true);

    lastAction = "app.clean_shutdown";
    appState = "quitting";

    // Keys this rewrite does not set (memory samples, the last heartbeat) stay as the
    // last marker write left them.
    auto marker = dx::readJsonFile (currentRunFile);

    // A missing or damaged marker reads as void. The clean end is then recorded in a new object
    // that holds just the keys set below.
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

    // Closed last, so that anything the steps above print can still reach the trace.
    callHook (hooks.closeTraceLog);
}

void DiagnosticManager::atExitTrampoline()
{
    // Does nothing when no manager is running, or when the run has already been marked clean.
    auto* manager = runningManager.load();

    if (manager != nullptr && manager->initialised && ! manager->cleanShutdown)
        callHook (manager->hooks.exitWithoutCleanShutdown, *manager);
}

//==============================================================================
juce::var DiagnosticManager::currentRunState() const
{
    juce::String pluginActionText;

    {
        // The text is copied under the lock and parsed after it, so other threads noting events do
        // not wait for the parser.
        std::lock_guard<quillmoor::RecursivePriorityMutex> guard (lock);
        pluginActionText = lastPluginActionText;
    }

    auto* state = new juce::DynamicObject();
    juce::var result (state);

    state->setProperty ("runId", runId);
    state->setProperty ("developmentBuild", developmentBuild);
    // Fixed to false: markCleanShutdown() is the one place that writes true. A run that dies at
    // any other moment therefore leaves a marker that says it did not end cleanly.
    state->setProperty ("cleanShutdown", false);
    state->setProperty ("lastAction", lastAction);
    state->setProperty ("lastActionDetails", lastActionDetails);

    if (pluginActionText.isNotEmpty())
    {
        juce::var parsed;
        // Text that does not parse is stored as void, so the key still shows that a plugin action
        // took place.
        state->setProperty ("lastPluginAction", juce::JSON::parse (pluginActionText, parsed).wasOk() ? parsed : juce::var());
    }

    state->setProperty ("startedAt", dx::timeText (runStartedAtMs));
    state->setProperty ("appVersion", appVersion);
    state->setProperty ("osBootedAtUnixMs", static_cast<juce::int64> (osBootedAtUnixMs));
    state->setProperty ("processId", facts.currentProcessId());
    state->setProperty ("processStartedAtUnixMs", static_cast<juce::int64> (processStartedAtUnixMs));

    // Present only when exit() ran without a clean shutdown, which sets a run that ended itself
    // apart from one that was killed.
    if (exitCalledAt.isNotEmpty())
        state->setProperty ("exitCalledAt", exitCalledAt);

    state->setProperty ("appState", appState);
    // Each new state counts as a sign of life, not just those made by the heartbeat timer.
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

    // Locked because the breadcrumb sink can call this from whichever thread logs a line.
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
    // Calls that deal with diagnostics or logging are left out, since they would push the useful
    // events out of the list.
    if (method.isEmpty() || method.startsWith ("diagnostics.") || method == "app.log")
        return;

    std::lock_guard<quillmoor::RecursivePriorityMutex> guard (lock);
    recentEvents.noteBridgeCall (method, now());
}

void DiagnosticManager::breadcrumbSinkTrampoline (const juce::String& text)
{
    // Without a running manager the event goes to the program's own service, which is created here
    // if it does not exist yet.
    auto* manager = runningManager.load();
    (manager != nullptr ? *manager : instance()).noteEvent (text);
}

void DiagnosticManager::recordBreadcrumb (const juce::String& action, const juce::var& details)
{
    if (! initialised || action.isEmpty())
        return;

    // Cut once and used for the marker, the event and the log line, so all three show the same
    // text. The last action is set before currentRunState(), which copies it into the marker.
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

    // A missing property, or details that are no object at all, gives an empty text here, so the
    // event is still noted.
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
        // Kept as text instead of an object, so currentRunState() parses a copy of its own and
        // shares nothing with the caller's details.
        lastPluginActionText = juce::String::fromUTF8 (line.data(), static_cast<int> (line.size()));
    }

    // Written at once and not through the marker queue: if the plugin brings the process down
    // next, the action is already in the file for the next start to read.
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
    // Without a message manager there is no thread to hand the line to, and it is written where it
    // was called.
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

    // The time is taken here, so a line from another thread carries the moment it was written, not
    // the moment it was sent.
    dx::diagnosticlog::appendLine (diagnosticLogFile, diagnosticsDirectory.getChildFile ("diagnostic.previous.log"), text, now());
}

juce::String DiagnosticManager::readDiagnosticTail (std::int64_t endOffset) const
{
    // A negative offset asks for the newest lines. Zero or more is a log size noted earlier, and
    // the text that ended there is returned even if the log has been rotated once since then.
    if (endOffset >= 0)
        return dx::diagnosticlog::readTailEndingAt (diagnosticLogFile, diagnosticsDirectory.getChildFile ("diagnostic.previous.log"),
                                                    endOffset, dx::diagnosticlog::tailBytes);

    return dx::diagnosticlog::readNewest (diagnosticLogFile, dx::diagnosticlog::tailBytes);
}

juce::var DiagnosticManager::breadcrumbsForUpload() const
{
    // The bundle is built from raw event and state texts, so it must pass through the scrubbing
    // before it is handed out for upload.
    return dx::scrubPersonalValues (unscrubbedBreadcrumbs());
}

juce::var DiagnosticManager::unscrubbedBreadcrumbs() const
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

    // The key "previousRun" is present in either case; it is void when nothing is known about that
    // run.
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

    // The number is the one noted by the last getQueuedReports() and is not counted anew; it is
    // negative until that has been called.
    const auto count = queuedReportCount.load();
    lines.add ("queuedReportCount=" + (count < 0 ? juce::String ("not listed yet") : juce::String (count) + " (at the last upload pass)"));
    return lines.joinIntoString ("\n");
}

//==============================================================================
dx::ReportSources DiagnosticManager::reportSources() const
{
    dx::ReportSources sources;
    sources.diagnosticLog = diagnosticLogFile;
    sources.previousDiagnosticLog = diagnosticsDirectory.getChildFile ("diagnostic.previous.log");
    sources.sessionLog = quillmoor::sessionLogFileSlot();
    sources.operatingSystem = facts.operatingSystem();
    sources.cpuModel = facts.cpuBrand();
    return sources;
}

bool DiagnosticManager::writeQueuedReport (const juce::var& report, bool staged) const
{
    return dx::writeQueuedReport (queueDirectory, report, staged, now());
}

// Writes a report about the previous run straight away, on the calling thread, and not as a staged
// one. The caller learns from the result whether it may let go of the evidence.
bool DiagnosticManager::createQueuedReport (const juce::String& incidentType, const juce::var& runState, const juce::String& nativeStack,
                                            const juce::var& details, const juce::var& extraFields)
{
    dx::ReportRequest request;
    request.incidentType = incidentType;
    request.runState = runState;
    request.nativeStack = nativeStack;
    request.details = details;
    request.extraFields = extraFields;
    request.previousRun = true;

    if (writeQueuedReport (dx::assembleReport (reportSources(), request), false))
        return true;

    appendDiagnosticLine ("failed to persist diagnostic report " + incidentType);
    return false;
}

// Captures what may change, such as the run state, the events and the log sizes, on the calling
// thread, and leaves building and writing the report to a job. True means the job was submitted,
// not that the report is on disk; "done" is for that answer. Before initialise() it calls "done"
// with false right here and returns false.
bool DiagnosticManager::enqueueLiveReport (const juce::String& incidentType, std::function<juce::var()> buildDetails,
                                           std::function<void (bool)> done, bool persistMarker)
{
    if (! initialised)
    {
        if (done)
            done (false);

        return false;
    }

    const auto runState = currentRunState();

    if (persistMarker)
        persistRunMarkerState (runState, MarkerWrite::Queued);

    auto* extra = new juce::DynamicObject();
    juce::var extraFields (extra);
    extra->setProperty ("appState", appState);
    extra->setProperty ("recentEvents", recentEventsSnapshot());

    const auto startedAt = dx::parseTimeText (dx::timeText (runStartedAtMs));
    const auto nowAt = dx::parseTimeText (dx::timeText (now()));
    // A start at 10000 ms and an end at 12500 ms give 2.5 seconds. A clock that was set back gives
    // 0, and -1 means that one of the times is not usable.
    extra->setProperty ("runDurationSeconds", startedAt <= 0 || nowAt <= 0 ? -1.0 : std::max (0.0, static_cast<double> (nowAt - startedAt) / 1000.0));

    auto sizeOf = [] (const juce::File& file) { return dx::existsAsFile (file) ? file.getSize() : std::int64_t { 0 }; };

    dx::ReportRequest request;
    request.incidentType = incidentType;
    request.extraFields = extraFields;
    request.occurredAt = dx::timeText (now());
    // The log sizes at this moment mark where the report's log excerpts should end, so lines added
    // while the job waits do not count as part of the incident.
    request.logEnds = { sizeOf (diagnosticLogFile), sizeOf (quillmoor::sessionLogFileSlot()) };

    // The marker object is copied through its text, so the writer thread shares nothing with
    // the message thread.
    const auto stateText = quillmoor::json::write (runState, quillmoor::json::Layout::singleLine);
    auto sources = reportSources();

    dx::ReportWriter::Job job;
    job.label = incidentType;
    // Moved, not copied, so "done" must not be used below this line.
    job.done = std::move (done);
    job.work = [this, request, stateText, sources, buildDetails = std::move (buildDetails)]() mutable
    {
        // Runs as part of the job, so slow details do not hold up the caller.
        request.details = buildDetails ? buildDetails() : juce::var();
        request.runState = juce::JSON::parse (juce::String::fromUTF8 (stateText.data(), static_cast<int> (stateText.size())));
        return writeQueuedReport (dx::assembleReport (sources, request), true);
    };

    reportWriter->submit (std::move (job), runsReportJobsHere());
    return true;
}

bool DiagnosticManager::enqueueReport (const juce::String& incidentType, const juce::var& details, std::function<void (bool)> done)
{
    // The deep copy lets the caller go on changing its own object while the job reads this one.
    return enqueueLiveReport (incidentType, [copy = details.clone()] { return copy; }, std::move (done), true);
}

// For details that are costly to collect. The function is called later, on the writer, so it must
// own or share what it uses and not refer to locals of the caller.
bool DiagnosticManager::enqueueReportBuiltOnWriter (const juce::String& incidentType, std::function<juce::var()> buildDetails,
                                                    std::function<void (bool)> done)
{
    return enqueueLiveReport (incidentType, std::move (buildDetails), std::move (done), true);
}

void DiagnosticManager::reportWebProcessTerminated (const juce::String& reason, const juce::String& surface, const juce::String& recovery)
{
    // The web process also ends during a normal shutdown, so that case leaves an event and a log
    // line but no report.
    if (appState == "quitting")
    {
        noteEvent ("renderer exited while quitting (not reported): " + reason + " surface=" + surface
                   + (recovery.isNotEmpty() ? " recovery=" + recovery : juce::String()));
        appendDiagnosticLine ("renderer exited while quitting (not reported): " + reason);
        return;
    }

    auto* details = new juce::DynamicObject();
    juce::var detailsValue (details);
    details->setProperty ("reason", reason.isNotEmpty() ? reason : juce::String ("unknown"));
    details->setProperty ("surface", surface);

    // The key is left out when no recovery was given, so an empty value does not appear in the
    // report.
    if (recovery.isNotEmpty())
        details->setProperty ("recovery", recovery);

    details->setProperty ("toolkit", "WebKitGTK");
    enqueueReport ("webkit_renderer_terminated", detailsValue);
}

void DiagnosticManager::runOnReportWriter (std::function<void()> task)
{
    dx::ReportWriter::Job job;
    job.work = [task = std::move (task)]
    {
        task();
        // A task has no result of its own, so the job counts as successful once it returns.
        return true;
    };

    reportWriter->submit (std::move (job), runsReportJobsHere());
}

void DiagnosticManager::deliverAsyncReportAnswers()
{
    reportWriter->deliverAnswers();
}

bool DiagnosticManager::waitForReportWrites (int timeoutMs)
{
    return reportWriter->waitForSubmitted (timeoutMs);
}

int DiagnosticManager::pendingReportWrites() const noexcept
{
    return reportWriter->pendingWrites();
}

void DiagnosticManager::finishReportWritesAtExit (int timeoutMs)
{
    // The message loop can no longer be relied on during exit(), so no further answers are posted
    // to it.
    asyncWrites.exchange (false);

    if (! reportWriter->finishAtExit (timeoutMs))
        appendDiagnosticLine ("exit(): the report writer did not finish its job in time; reports it had not started are not written");
}

//==============================================================================
juce::var DiagnosticManager::getQueuedReports()
{
    auto reports = reportQueue->getQueuedReports (now());
    // Remembers the count for getDebugContext(), which does not list the queue itself.
    setQueuedReportCount (reportQueue->queuedReportCount());
    return reports;
}

juce::var DiagnosticManager::getQueuedReport (const juce::String& reportId)
{
    return reportQueue->getQueuedReport (reportId);
}

bool DiagnosticManager::acknowledgeQueuedReport (const juce::String& reportId, bool delivered)
{
    return reportQueue->acknowledgeQueuedReport (reportId, delivered);
}

juce::var DiagnosticManager::reportUploadFailed (const juce::var& params)
{
    // Before initialise() the queue has no folder yet, so the call is answered with false and
    // changes nothing.
    if (! initialised)
        return false;

    return reportQueue->reportUploadFailed (params, now());
}

juce::File DiagnosticManager::getQuarantineDirectory() const
{
    return reportQueue->getQuarantineDirectory();
}

bool DiagnosticManager::isQueuedReportFileName (const juce::String& name)
{
    return dx::isQueuedReportFileName (name);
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
