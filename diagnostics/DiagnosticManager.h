#pragma once

#include "diagnostics/ProcessFacts.h"
#include "diagnostics/RecentEvents.h"
#include "diagnostics/RecursivePriorityMutex.h"
#include "diagnostics/ReportAssembly.h"
#include "diagnostics/ReportQueue.h"
#include "diagnostics/ReportWriter.h"
#include "diagnostics/RunMarkerWriter.h"
#include "foundation/Clock.h"
#include "foundation/Version.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>

/** The process-wide diagnostics service.

    It owns the Diagnostics folder, remembers what the running process is doing (its
    application state, recent events, memory samples, the last breadcrumb and plug-in
    action), keeps the run marker on disk so that the next start can tell how this run
    ended, and writes the plain-text diagnostic log.

    The program uses the one instance(), which comes with every hook filled by the real
    unit (trace log, standard-error capture, plug-in evidence, previous-run classification,
    crash and termination handlers, exit handler) and lives until the process ends. Tests
    build their own with a manual clock and made-up process facts; such a manager keeps
    empty hooks unless the test sets them. */
class DiagnosticManager
{
public:
    /** The program's version as reports and markers carry it. */
    static constexpr const char* appVersion = quillmoor::versionText;

    struct MemorySample
    {
        juce::String at;
        double rssMb = -1.0;
        int threads = -1;
    };

    /** What the previous run's marker said, kept for support-case bundles. */
    struct PreviousRunBreadcrumbs
    {
        bool available = false;
        juce::String runId, runStartedAt, lastHeartbeatAt, lastUpdatedAt, appVersion, appState, exitClassification;
        bool cleanShutdown = false;
        juce::StringArray recentEvents;
    };

    /** What the previous run left behind, read once at start-up by its owner. */
    struct PreviousRunEvidence
    {
        PreviousRunBreadcrumbs breadcrumbs;
        juce::String lastPluginActionText;
        juce::String instantiationPedal;
        juce::var measurementPedal, editorPedal, pluginFault;

        /** Set by the classification when a report about the previous run's death was due
            but could not be written: its evidence files then stay for the next start. */
        bool keepDeathEvidence = false;
    };

    /** Work of start-up and shutdown that the trace log, the crash and termination
        handlers, the previous-run classification and the report writer do. A hook that
        is not set does nothing; set them before initialise(). */
    struct Hooks
    {
        std::function<void()> ensureTraceLog;
        std::function<void (const juce::File& diagnosticsFolder, bool startWriterThread)> openTraceLog;
        std::function<void()> captureStandardError;
        std::function<void (DiagnosticManager&, PreviousRunEvidence&, const juce::File& productFolder)> readPluginEvidence;
        std::function<void (DiagnosticManager&, PreviousRunEvidence&, bool ownsRunMarker)> classifyPreviousRun;
        std::function<void (DiagnosticManager&)> installCrashHandler;
        std::function<void (const juce::File& terminationSignalFile)> installTerminationHandler;
        std::function<void()> uninstallTerminationHandler;
        std::function<void()> closeTraceLog;
        /** The process exits without a clean shutdown. */
        std::function<void (DiagnosticManager&)> exitWithoutCleanShutdown;
    };

    enum class MarkerWrite
    {
        Queued,
        Immediate
    };

    static DiagnosticManager& instance();

    explicit DiagnosticManager (const quillmoor::Clock& clock = quillmoor::Clock::system(),
                                quillmoor::ProcessFacts& facts = quillmoor::ProcessFacts::system());
    ~DiagnosticManager();

    DiagnosticManager (const DiagnosticManager&) = delete;
    DiagnosticManager& operator= (const DiagnosticManager&) = delete;

    void setHooks (Hooks newHooks);

    //==============================================================================
    // Start-up, state and shutdown

    /** Starts the run in `folder` (an empty path means the product folder's "Diagnostics"):
        decides who owns the run marker, lets the previous run's evidence be read, starts a
        new run id and writes the first marker at once. A run in an explicit folder starts
        no trace writer thread, standard-error capture, crash or termination handler and no
        heartbeat. Later calls do nothing. */
    void initialise (const juce::File& folder);

    /** Changes the application state ("booting", "idle", "quitting"...); with persistNow the
        marker is written, at once for "quitting". The same state or an empty name changes
        nothing. */
    void setAppState (const juce::String& name, bool persistNow);

    /** Ends the run cleanly: stops the heartbeat and the marker writer and rewrites the
        marker with "cleanShutdown": true. May be called again; the service stays usable
        for events. */
    void markCleanShutdown();

    /** Takes a memory sample (resident size, threads; the newest 40 are kept) and queues
        a marker write. */
    void recordMemorySample();

    /** Wall-clock milliseconds since the Unix epoch from the manager's clock. */
    std::int64_t nowMs() const { return now(); }

    bool isInitialised() const noexcept { return initialised; }
    bool isConcurrentRun() const noexcept { return concurrentRun; }
    bool hasCleanShutdown() const noexcept { return cleanShutdown; }
    juce::String getAppState() const { return appState; }
    juce::String getRunId() const { return runId; }
    std::int64_t getRunStartedAtMs() const noexcept { return runStartedAtMs; }
    std::int64_t getOsBootedAtUnixMs() const noexcept { return osBootedAtUnixMs; }
    std::int64_t getProcessStartedAtUnixMs() const noexcept { return processStartedAtUnixMs; }
    bool isDevelopmentBuild() const noexcept { return developmentBuild; }
    juce::String getLastAction() const { return lastAction; }
    juce::var getLastActionDetails() const { return lastActionDetails; }
    std::vector<MemorySample> memorySamplesSnapshot() const;

    juce::File getDiagnosticsDirectory() const { return diagnosticsDirectory; }
    juce::File getCurrentRunFile() const { return currentRunFile; }
    juce::File getLegacyPendingReportFile() const { return legacyPendingReportFile; }
    juce::File getQueueDirectory() const { return queueDirectory; }
    juce::File getNativeCrashFile() const { return nativeCrashFile; }
    juce::File getTerminationSignalFile() const { return terminationSignalFile; }
    juce::File getDiagnosticLogFile() const { return diagnosticLogFile; }
    juce::File getManualRescanJournalFile() const { return manualRescanJournalFile; }
    juce::File getLastPluginActionFile() const { return lastPluginActionFile; }

    const PreviousRunEvidence& previousRunEvidence() const noexcept { return previous; }

    /** The exit hook records when exit() ran without a clean shutdown. */
    void setExitCalledAt (const juce::String& timeText) { exitCalledAt = timeText; }

    /** Report writes go to the writer thread until a clean shutdown or exit turns this off. */
    std::atomic<bool>& asyncWritesEnabled() noexcept { return asyncWrites; }

    /** The count of the latest report queue listing; -1 while none happened. */
    void setQueuedReportCount (int count) noexcept { queuedReportCount = count; }

    //==============================================================================
    // Run marker

    /** The marker object describing this run now. */
    juce::var currentRunState() const;

    void persistRunMarkerState (const juce::var& state, MarkerWrite mode);

    /** For the exit path: a fresh sequence number and a direct write with it. */
    std::uint64_t takeRunMarkerSequence();
    bool writeRunMarkerIfNewer (const juce::var& state, std::uint64_t sequence, int timeoutMs);

    void stopRunMarkerWriter (int timeoutMs, bool flush);

    //==============================================================================
    // Events, breadcrumbs and plug-in actions

    /** Adds an event to the newest 300 (cut to 240 characters). Works before initialise. */
    void noteEvent (const juce::String& text);

    /** The recent events, oldest first. */
    juce::var recentEventsSnapshot() const;

    /** Records a bridge call; repeated calls fold into one entry. Diagnostics methods and
        "app.log" are never recorded. */
    void noteBridgeCall (const juce::String& method);

    /** The function the breadcrumb slot holds while a run is active. */
    static void breadcrumbSinkTrampoline (const juce::String& text);

    /** A breadcrumb from the web interface (or a track arm): becomes the last action, an
        event, a marker write and a diagnostic log line. */
    void recordBreadcrumb (const juce::String& action, const juce::var& details);

    /** Remembers the plug-in the program is about to handle, in memory and in
        "last-plugin-action.json", so that a process killed inside plug-in code says which. */
    void notePluginAction (const juce::String& action, const juce::var& details);

    static juce::String diagnosticPluginIdentifier (const juce::String& identifier);
    static juce::var pluginBreadcrumbDetails (const juce::String& pluginName, const juce::String& pluginFormat,
                                              const juce::String& pluginIdentifier, const juce::String& insertId);
    static juce::var pluginBreadcrumbDetailsForInsert (const juce::var& insert, const juce::String& insertId);

    /** Appends a line to "diagnostic.log". Off the message thread the line is posted to it
        (and lost when the loop is already quitting). */
    void appendDiagnosticLine (const juce::String& text);

    /** The 49152 bytes of the diagnostic log that end at `endOffset` (following a rotation),
        or for a negative offset the last 49152 bytes of the current file. */
    juce::String readDiagnosticTail (std::int64_t endOffset) const;

    /** The breadcrumbs of this run and the previous one, for a support case, with the user's
        home folder and login name taken out. */
    juce::var breadcrumbsForUpload() const;

    /** Marker, diagnostic log tail and queue count as text, for plug-in rescan debug logs. */
    juce::String getDebugContext() const;

    //==============================================================================
    // Reports

    /** A report about the previous run, assembled and written into the queue on this
        thread (its logs are the previous run's). On failure one "failed to persist
        diagnostic report <type>" line is logged. */
    bool createQueuedReport (const juce::String& incidentType, const juce::var& runState, const juce::String& nativeStack,
                             const juce::var& details, const juce::var& extraFields);

    /** Writes a finished report object into the queue (staged: through a ".part" file). */
    bool writeQueuedReport (const juce::var& report, bool staged) const;

    /** A report about the running process: the run state, events and log ends are captured
        now, the details are built and the report assembled and written on the report
        writer thread. `done` gets the outcome on the message thread. False (and done (false)
        at once) before initialise. */
    bool enqueueLiveReport (const juce::String& incidentType, std::function<juce::var()> buildDetails,
                            std::function<void (bool)> done, bool persistMarker);

    bool enqueueReport (const juce::String& incidentType, const juce::var& details, std::function<void (bool)> done = {});

    bool enqueueReportBuiltOnWriter (const juce::String& incidentType, std::function<juce::var()> buildDetails,
                                     std::function<void (bool)> done = {});

    /** A web-content process died: "webkit_renderer_terminated", unless the program is
        quitting (then one event and one log line). `recovery` may be empty. */
    void reportWebProcessTerminated (const juce::String& reason, const juce::String& surface, const juce::String& recovery);

    /** Runs a task on the report writer thread, after the jobs before it. */
    void runOnReportWriter (std::function<void()> task);

    /** Message thread: failure lines and callbacks of finished report jobs. */
    void deliverAsyncReportAnswers();

    /** Waits at most timeoutMs for the report jobs submitted so far. */
    bool waitForReportWrites (int timeoutMs);

    /** Report jobs queued or running. */
    int pendingReportWrites() const noexcept;

    /** The exit path: finishes or abandons the queued report jobs (at most timeoutMs for a
        running one), logging when one did not finish in time. */
    void finishReportWritesAtExit (int timeoutMs);

    //==============================================================================
    // The report queue (bridge worker lanes)

    /** Every valid queued report, oldest first (after waiting at most 2 s for report writes). */
    juce::var getQueuedReports();
    juce::var getQueuedReport (const juce::String& reportId);
    bool acknowledgeQueuedReport (const juce::String& reportId, bool delivered = true);

    /** Counts a failed upload; false before initialise, else the accounting's result object. */
    juce::var reportUploadFailed (const juce::var& params);

    juce::File getQuarantineDirectory() const;
    static bool isQueuedReportFileName (const juce::String& name);

    //==============================================================================
    // Report bounds

    /** The report fitted to the upload budget; the argument is never changed. */
    static juce::var boundQueuedReport (const juce::var& report);
    static juce::var boundReportDetails (const juce::var& details);
    static void noteDropped (juce::var& record, const juce::String& path, const juce::String& unit, std::int64_t count);

    /** Registered with atexit by the first initialise of the process. */
    static void atExitTrampoline();

private:
    juce::var unscrubbedBreadcrumbs() const;
    class Heartbeat;

    quillmoor::diagnostics::ReportSources reportSources() const;
    bool runsReportJobsHere() const noexcept { return cleanShutdown || ! asyncWrites.load(); }

    std::int64_t now() const { return clock.wallMillis(); }
    void migrateLegacyPendingReport();
    void installBreadcrumbSink();

    const quillmoor::Clock& clock;
    quillmoor::ProcessFacts& facts;
    Hooks hooks;

    juce::File diagnosticsDirectory, currentRunFile, legacyPendingReportFile, queueDirectory, nativeCrashFile,
        terminationSignalFile, diagnosticLogFile, manualRescanJournalFile, lastPluginActionFile;

    juce::String runId;
    std::int64_t runStartedAtMs = 0;
    juce::String lastAction;
    juce::var lastActionDetails;
    juce::String lastPluginActionText; // guarded by lock
    PreviousRunEvidence previous;
    juce::String appState { "starting" };
    std::unique_ptr<Heartbeat> heartbeat;
    bool developmentBuild = false;

    mutable quillmoor::RecursivePriorityMutex lock;
    quillmoor::diagnostics::RecentEvents recentEvents; // guarded by lock
    std::deque<MemorySample> memorySamples;            // guarded by lock

    std::int64_t osBootedAtUnixMs = 0;
    std::int64_t processStartedAtUnixMs = 0;
    juce::String exitCalledAt;
    bool cleanShutdown = false;
    bool initialised = false;
    bool concurrentRun = false;
    std::atomic<int> queuedReportCount { -1 };
    std::atomic<bool> asyncWrites { true };

    quillmoor::diagnostics::RunMarkerWriter markerWriter;
    std::unique_ptr<quillmoor::diagnostics::ReportWriter> reportWriter;
    std::unique_ptr<quillmoor::diagnostics::ReportQueue> reportQueue;

    // Lets lines posted to the message thread find out that their manager has gone.
    std::shared_ptr<std::atomic<DiagnosticManager*>> alive;
};
