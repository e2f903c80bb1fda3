#pragma once

#include "app/AudioWakeRecovery.h"
#include "devices/split/AlsaSplitBackend.h"
#include "app/BounceRenderGate.h"
#include "app/InAppOverlays.h"
#include "app/PluginEditorWindows.h"
#include "app/SideWindowHosts.h"
#include "pluginwindows/MidiEditorWindowRouter.h"
#include "pluginwindows/InsertTelemetryHub.h"
#include "app/LocalStorageMirror.h"
#include "app/NativeFileDrop.h"
#include "app/PluginCatalogPublisher.h"
#include "app/PluginScanControl.h"
#include "app/ScannerStartupScan.h"
#include "app/StartupPluginScan.h"
#include "app/ProjectOpenState.h"
#include "app/RendererRecoveryPolicy.h"
#include "app/ResourceProvider.h"
#include "app/ShutdownTeardown.h"
#include "app/webview/WebBrowserComponent.h"
#include "bridge/BridgeIntake.h"
#include "bridge/BridgeSnapshotStore.h"
#include "bridge/BridgeWorkerPools.h"
#include "bridge/ChangedTextPush.h"
#include "bridge/EditChangeWatch.h"
#include "bridge/ExternalEditorCalls.h"
#include "bridge/InFlightRegistry.h"
#include "bridge/LoopRangeEndWatch.h"
#include "bridge/MeterFramePublisher.h"
#include "bridge/PluginWindowTransportPace.h"
#include "bridge/PushChannel.h"
#include "bridge/TickCadence.h"
#include "commands/CommandDispatcher.h"
#include "commands/InsertCreations.h"
#include "app/SampleContentWiring.h"
#include "commands/PluginCommands.h"
#include "jobs/AsyncRouter.h"
#include "jobs/EngineBulkEdit.h"
#include "diagnostics/ProgramLog.h"
#include "devices/DeviceManager.h"
#include "devices/LatencyCalibrator.h"
#include "devices/MidiDeviceChangeNotifier.h"
#include "engine/EngineManager.h"
#include "hydration/SessionHydration.h"
#include "inserts/InsertManager.h"
#include "regions/RegionManager.h"
#include "recording/RecordingManager.h"
#include "foundation/Clock.h"
#include "mix/BoundedPlayback.h"
#include "mix/MarkerManager.h"
#include "mix/MeterManager.h"
#include "mix/SendManager.h"
#include "pluginscan/MeasurementPluginGuard.h"
#include "pluginscan/PluginScanner.h"
#include "regions/RegionJobs.h"
#include "render/BounceManager.h"
#include "render/LoudnessRenderer.h"
#include "services/FileDialogs.h"
#include "services/FileManagerReveal.h"
#include "services/FileSystemManager.h"
#include "services/OnlineServices.h"
#include "services/auth/AuthManager.h"
#include "services/update/UpdateManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>

namespace quillmoor
{
class FrontendWebView;

/** The base options of every web view of the program: page kept loaded while hidden,
    and the page's own context menu suppressed. */
WebBrowserComponent::Options createWebBrowserOptions();

/** The one top-level window: it hosts the web view that shows the whole user interface,
    owns the bridge (intake, lanes, registry, snapshots, pushes) and the stores the
    resource provider serves, and answers the page's commands. */
class MainWindow final : public juce::DocumentWindow,
                         public juce::Timer,
                         private bridge::BridgeHost,
                         private commands::CommandHost,
                         private jobs::RouterHost,
                         private hydration::HydrationHost
{
public:
    struct Options
    {
        /** Put on the desktop with its web view. Off for a window that only carries the
            bridge (no display needed). */
        bool withWebView = true;

        /** The clock of request start times and slow-request reports, and the engine
            manager's clock. */
        const Clock* clock = &Clock::system();

        /** The clock of the quit teardown's waits (the bounded wait for busy workers). */
        const Clock* teardownClock = &Clock::system();

        /** The driver type the session's audio devices open on. */
        juce::String sessionDriverType = "CoreAudio (Split I/O)";

        /** The hardware layer of the split input/output driver type (ALSA); none registers
            no device type at construction. */
        std::function<std::shared_ptr<split::Backend>()> splitBackend = [] { return std::make_shared<split::AlsaSplitBackend>(); };

        /** Where the MIDI inputs are listed for the device notices; none for the framework's list. */
        MidiDeviceChangeNotifier::ListDevices listMidiInputs;

        /** The compiled-in web application the provider serves. */
        std::vector<CompiledFile> compiledFiles = compiledFrontendFiles();

        /** Folders the resource provider trusts. */
        ResourceProvider::Folders folders = ResourceProvider::Folders::standard();

        /** The application's project record (not owned; may be null). */
        ProjectOpenState* projectOpenState = nullptr;

        /** Where native file dialogs open (not owned); null for the desktop's own. */
        services::FileDialogProvider* fileDialogs = nullptr;

        /** How files are shown in the file manager; null for the desktop's own. */
        std::shared_ptr<const services::FileManagerReveal> fileManagerReveal;

        /** The plug-in scan the start-up runs and the teardown stops; without one, the
            scan over the window's own plug-in scanner. */
        std::shared_ptr<StartupPluginScan> pluginScan;

        /** Whether that scan over the window's scanner looks for plug-ins at start-up (the
            test harness leaves it out unless asked: every start would scan the machine). */
        bool scanPluginsAtStartup = true;

        /** The plug-in scan worker program; none means the one beside the program. */
        juce::File scanWorkerProgram;

        /** What a session load asks of the offline renders (not owned); null for the
            program's own. */
        hydration::RenderGate* renderGate = nullptr;

        /** Where a session load records its profile and log lines (not owned); null for
            the process-wide profiler and the program log. */
        hydration::HydrationDiagnostics* hydrationDiagnostics = nullptr;

        /** Whether the window counts as showing and not minimised; empty for the window's
            own state. A window without a display can say it is shown. */
        std::function<bool()> isShowingOverride;
    };

    class WebViewHost;

    explicit MainWindow (const juce::String& title);
    MainWindow (const juce::String& title, Options options);
    ~MainWindow() override;

    //==============================================================================
    /** Every bridge request of every web view enters here (message thread). */
    void handleBridgeMessage (const juce::Array<juce::var>& args, bridge::Completion completion, const juce::String& source,
                              bridge::Origin origin);

    /** Sends an event to the page in the main view. */
    void pushToJS (const juce::String& event, const juce::var& data) override;

    /** Stores a JSON text for the page to read; returns its snapshot reference. */
    juce::var storeBridgeSnapshotJson (const juce::String& json) override;

    /** The base options with native integration, serving this window's resources (the
        resource provider answers nothing once the window is gone). */
    WebBrowserComponent::Options servedWebViewOptions();

    /** The resource provider of every web view. */
    std::optional<WebBrowserComponent::Resource> getResource (const juce::String& path) const;

    static const char* getMimeForExtension (const juce::String& extension);

    static bool isOffloadableBridgeMethod (const juce::String& method);

    juce::var dispatchCommand (const juce::String& method, const juce::var& params, const juce::String& source) override;
    juce::var prepareBridgeResult (const juce::String& method, const juce::var& result) override;

    /** (Re)loads the page into the main view. */
    void loadFrontend();

    /** Once per run: a hidden 1x1 plug-in window page in a view of its own (no bridge), so
        that the first plug-in window opens without a cold web view. Nothing once the view
        exists, without a main view, or once the teardown has started. */
    void prewarmPluginWindowWebContent();
    WebBrowserComponent* getPrewarmedPluginWebView() const noexcept;

    //==============================================================================
    // The start-up's plug-in scan (message thread)

    /** The scan the start-up runs. */
    StartupPluginScan* getStartupPluginScan() noexcept { return startupScan.get(); }

    /** Takes over a scan the splash started: its progress and completion then reach the
        page. False when the scan has already ended. */
    bool adoptSplashPluginScan();

    /** Starts the prepared scan once the window is shown, reporting to the page. */
    void runBackgroundPluginScan();

    /** What follows every completed plug-in scan (the background scan's and the page's),
        after "pluginScanComplete" was pushed: the parts of the window that depend on the
        list of installed plug-ins catch up. `catalogueStale` is false only after the scan
        that follows an unblock. */
    void afterPluginScanCompleted (bool catalogueStale);

    /** Drops the bridge snapshots before a new Edit replaces the current one (the
        sequence keeps counting). */
    void dropBridgeSnapshots();

    /** Finishes the teardown synchronously when the timed stages have not: the bridge
        stops for good, workers are waited for (10000 ms at most) and the engine is
        released. Always leaves the window hidden; safe to call twice. */
    void prepareToClose();

    //==============================================================================
    // Quitting (message thread)

    using ShutdownStage = ShutdownTeardown::Stage;

    /** Starts the quit handshake: the page is asked unless it cannot answer (session
        picker shown, web content lost), in which case the quit is confirmed at once. */
    void requestQuit();

    /** Starts the timed teardown, one stage per 16 ms tick (once). */
    void beginShutdownTeardown();

    void setShutdownStage (ShutdownStage stage, const char* name) { teardown.setStage (stage, name); }
    ShutdownStage getShutdownStage() const noexcept { return teardown.currentStage(); }

    /** The process must end without destroying the window: workers did not stop. */
    bool shouldExitWithBusyWorkers() const noexcept { return teardown.shouldExitWithBusyWorkers(); }
    bool isQuitPending() const noexcept { return quitPending; }
    /** The 16 ms tick the start-up starts once the first Edit exists: keeps the page in
        step with native state that changes without a request (window chrome, MIDI played
        on a keyboard, the transport), closes a forgotten bulk edit and drives the audio
        wake recovery. */
    void timerCallback() override;

    bool isQuitConfirmed() const noexcept { return quitConfirmed; }

    /** Releases everything tied to the current edit before it is replaced; false when a
        render worker still runs and the edit must not be replaced now. */
    bool prepareForEditReplacement() override;

    /** The main window is never hidden during start-up: always false. */
    bool revealBootCloakedWindow (const juce::String& reason);

    //==============================================================================
    // Window glue around the web view

    /** Gives the native window and its web view the host's background colour; when the
        web view is not there yet, tries again after 100 ms, `attempts` more times. */
    void applyWebViewBackgroundFix (int attempts);

    /** The bounds the window returns to when it leaves the maximised state: 0.82 of its
        display's user area, centred. */
    void updateRestoreBoundsFallback();

    /** While the user drags a window edge the web view keeps its size; it is laid out once
        when the drag ends. */
    bool installPlatformResizeHooks();

    //==============================================================================
    // Web content process deaths

    /** The main view's web content process died. */
    void handleWebProcessTerminated (const juce::String& reason);

    /** A page finished loading in the main view. */
    void handlePageLoaded();

    /** The question after repeated deaths: reload again or quit. */
    void askAfterRepeatedRendererDeaths();

    /** The drag handler of the main view's native file drags. */
    void handleNativeFileDrag (const juce::String& phase, const juce::StringArray& paths, int x, int y);

    /** The window's one asynchronous message box (null when none is shown). */
    juce::AlertWindow* getShutdownMessageBox() const noexcept { return shutdownMessageBox.get(); }

    /** The project record handed over by the application object. */
    void setProjectOpenState (ProjectOpenState* state);

    //==============================================================================
    /** Shows a start-up status text on the splash while it is set. */
    std::function<void (const juce::String&)> splashStatus;

    bool isFrontendReady() const noexcept { return frontendReadyFlag.load(); }
    bool isTeardownStarted() const override { return teardown.hasStarted(); }

    ResourceProvider& getResourceProvider() noexcept { return resourceProvider; }
    LocalStorageMirror& getLocalStorageMirror() noexcept { return localStorage; }
    bridge::ExternalEditorCalls& getExternalEditorCalls() noexcept { return externalEditorCalls; }
    bridge::InFlightRegistry& getInFlightRegistry() noexcept override { return inFlightRegistry; }
    bridge::BridgeIntake& getBridgeIntake() noexcept { return bridgeIntake; }
    WebBrowserComponent* getWebView() noexcept;
    services::FileSystemManager& getFileSystemManager() noexcept { return fileSystemManager; }
    bridge::PushChannel& getPushChannel() noexcept { return pushChannel; }
    jobs::AsyncRouter& getAsyncRouter() noexcept { return asyncRouter; }
    BridgeWorkerPools& getBridgeWorkerPools() noexcept { return bridgeWorkerPools; }
    MarkerManager& getMarkerManager() noexcept { return markers; }
    OnlineServices& getOnlineServices() noexcept { return online; }
    AuthManager& getAuthManager() noexcept { return auth; }
    UpdateManager& getUpdateManager() noexcept { return updateManager; }

    /** Pushes "markerList" (a snapshot reference to the list's text) when the list's text
        differs from the one last pushed. */
    void pushMarkerListIfChanged() override;

    /** Pushes "sendList" (a snapshot reference to the list's text) when the list's text
        differs from the one last pushed. */
    void pushSendListIfChanged() override;
    SendManager& getSendManager() noexcept { return sends; }

    //==============================================================================
    /** The registry lane name of a method's worker lane ("network", "longJobs", "localIo"). */
    static juce::String laneNameOf (const juce::String& method);

    /** Pushes "regionJobProgress"; nothing for an empty job id. Message thread. */
    void pushRegionJobProgress (const juce::String& jobId, const juce::String& state, double fraction);

    /** The same from any thread; dropped when the window is gone or closing. */
    static void pushRegionJobProgressFromWorker (juce::Component::SafePointer<MainWindow> window, const juce::String& jobId,
                                                 const char* state, double fraction);
    EngineManager& getEngineManager() noexcept { return engineManager; }
    RegionManager& getRegionManager() noexcept { return regions; }

    //==============================================================================
    // Timeline recording (message thread)

    RecordingManager& getRecordingManager() noexcept { return recordingManager; }

    /** Stops the take and turns each armed track's recording into regions, trying a track
        whose clip the engine has not added yet again every 100 ms (20 more times); then one
        "recordingComplete" per armed track and the final peaks of the new audio clips on a
        worker. Ignored while an earlier stop is still being finalised. */
    void finalizeRecordingStop() override;

    /** The region-list push with one live region per recording track: the peak buckets
        since the last push, or the notes so far. An ordinary push when no take runs. */
    void pushRegionListWithLiveTakes() override;

    /** The region shift of a stop in milliseconds (moves new audio clips earlier); the
        latency calibrator's unless a test replaces it, none means 0. */
    std::function<double()> recordLatencyAdjustmentMs;

    //==============================================================================
    // State pushes when changed (message thread)

    /** Pushes "trackList" with a snapshot reference to the track list's JSON text when
        that text differs from the one last pushed. */
    void pushTrackListIfChanged() override;

    /** Pushes "regionListV2" (a snapshot reference to a delta or a full list) when the
        region list differs from the one last pushed. */
    void pushRegionListIfChanged() override;

    /** The engine's transport state with the recorder's recording flag (while there is
        no recorder, the engine's own). */
    juce::var getAuthoritativeTransportState() const override;

    /** Pushes "transportState" to the page when the state's text changed since the last
        push, and paces the plug-in windows' smaller transport state. */
    void pushTransportStateIfChanged() override;

    /** The follow-up of every automation change: the engine manager's hand-back lists are
        taken and the track list is pushed when it changed. */
    void afterAutomationHandback() override;

    /** Pushes "windowChromeState" {"fullscreen", "maximized"} when it changed, or always
        when forced. */
    void pushWindowChromeStateIfChanged (bool force) override;
    /** The main window keeps the size the window manager gave it while maximised or full screen. */
    void followManagedWindowGeometry();

    //==============================================================================
    // The publishing loop (16 ms, message thread)

    /** Ends an audio wake recovery; an empty error means it succeeded. */
    void finishPostWakeAudioRecovery (const juce::String& error);

    /** The system's sleep and wake: a wake starts watching the audio output, but only in
        the workspace with the session's audio open; sleep drops any recovery. */
    void onSystemWillSleep();
    void onSystemDidWake();

    AudioWakeRecovery& getAudioWakeRecovery() noexcept { return wakeRecovery; }
    bridge::MeterFramePublisher& getMeterFramePublisher() noexcept { return meterFramePublisher; }
    MeterManager& getMeterManager() noexcept { return meterManager; }
    BoundedPlayback& getBoundedPlayback() noexcept { return boundedPlayback; }
    BounceManager& getBounceManager() noexcept { return bounces; }
    LoudnessRenderer& getLoudnessRenderer() noexcept { return measurements; }
    measurementguard::MeasurementPluginGuard& getMeasurementGuard() noexcept { return measurementGuard; }

    /** The page's in-app overlays, in screen coordinates, as last set. */
    const juce::Array<InAppOverlay>& getInAppOverlays() const noexcept { return inAppOverlays; }

    //==============================================================================
    // Session loading (message thread)

    using SessionHydrationRun = hydration::SessionHydrationRun;
    using HydrationWatchdogTimer = hydration::HydrationWatchdogTimer;

    /** Opens a session document ("session.hydrate"); `reply` is called exactly once. */
    void beginSessionHydrate (const juce::var& document, bridge::Completion reply);

    /** Ends the insert restore of a run and replies. */
    void finishSessionHydrate (std::shared_ptr<SessionHydrationRun> run);

    /** One "hydrationProgress" push carrying the current hydration generation. */
    void pushHydrationProgress (const juce::String& phase, int current, int total, const juce::String& pluginName = {},
                                int paintToken = 0, bool namesPlugin = false);

    /** Leaves the hydrating state and pushes every list in full. */
    void completeHydration (const juce::String& reason);

    /** Forgets the texts last pushed of every list: each next push is full. */
    void clearHydrationListDedupCaches();

    /** Pushes the track, region, send and marker lists and the transport state. */
    void emitCoherentHydrationSnapshot();

    /** Makes `run` the run being restored (empty for none). */
    void replaceHydrationRun (std::shared_ptr<SessionHydrationRun> run);

    /** True from a load's start until it completes or the session is reset. */
    bool isHydrating() const override { return sessionHydration.getState().hydrating; }

    hydration::SessionHydration& getSessionHydration() noexcept { return sessionHydration; }
    HydrationWatchdogTimer& getHydrationWatchdog() noexcept { return sessionHydration.getWatchdog(); }

    /** The Edit's change marker the publishing loop compares against. */
    std::int64_t getEditChangeBaseline() const noexcept { return editChangeWatch.getBaseline(); }

    //==============================================================================
    // Inserts (message thread)

    InsertManager& getInsertManager() noexcept { return inserts; }

    InsertTelemetryHub& getInsertTelemetry() noexcept { return insertTelemetry; }

    /** The open insert editor windows; null without a display. */
    PluginEditorWindows* getPluginEditorWindows() noexcept { return pluginEditorWindows.get(); }

    /** The detached MIDI editor's windows and the automation window; null without a display. */
    midieditorwindow::MidiEditorWindowHostImpl* getMidiEditorWindows() noexcept { return midiEditorWindows.get(); }
    automationwindow::AutomationWindowHostImpl* getAutomationWindow() noexcept { return automationWindowHost.get(); }

    /** The web view of a side window's page by its bridge source (an insert id, the MIDI
        editor's or a tool's or the automation window's source); null when it is not open. */
    WebBrowserComponent* findSideWindowWebView (const juce::String& source);
    commands::InsertCreations& getInsertCreations() noexcept { return creations; }
    PluginCatalogPublisher& getPluginCatalogPublisher() noexcept { return pluginCatalog; }

    /** Pushes "insertList" (a snapshot reference to the list's text) when the list's text
        differs from the one last pushed; nothing while a session loads. */
    void pushInsertListIfChanged() override;

    /** Tries the placeholders of the open session again after the plug-in list changed
        (every one for an empty list). */
    void activateUnavailableInserts (const juce::StringArray& insertIds);

    /** Brings the page's last frame to the screen now: a held session-load step goes on only
        once the page's announcement is really visible. */
    void flushHydrationPaintPresentation() override;
    std::optional<std::uint64_t> hydrationFramesDrawn() const override;

    /** The window is showing and not minimised (or says so for a test). */
    bool isWindowShowing() const override;

    //==============================================================================
    void closeButtonPressed() override;
    void visibilityChanged() override;
    void minimisationStateChanged (bool isNowMinimised) override;

private:
    // BridgeHost
    bool tryDispatchAsync (const juce::String& method, const juce::var& params, bridge::Completion reply, const juce::String& source) override;
    bool deferWhileExternalEditorCallIsActive (std::function<void()> task) override;
    juce::StringArray midiEditorTrackIds() const override;
    bool isMicrophonePermissionPending() const override;

    // RouterHost
    NamedThreadPool& poolForLane (const juce::String& laneName) override;
    juce::String currentInFlightRequestId() const override;
    jobs::BulkEditState* bulkEdit() override;
    EngineManager* deviceEngine() override;
    DeviceManager* deviceService() override { return &devices; }
    LatencyCalibrator* latencyCalibrator() override { return &latencyCalibration; }
    const Clock& wallClock() const override { return clock; }
    bool isAllowedBridgeRequestResourceFile (const juce::File& file) const override;
    bool isAllowedHydrationResourceFile (const juce::File& file) const override;
    void replaceSelectedMidiFiles (const juce::StringArray& paths) override;
    bool isAllowedPageOutput (const juce::File& file) const override { return fileSystemManager.isAllowedAtomicWriteTarget (file); }

    // CommandHost
    int audioRecoveryStage() const override;
    void markRecoveryUiReady() override;
    bool toggleFullscreen() override;
    void beginWindowDrag() override;
    void beginWindowResize() override;
    void minimiseWindow() override;
    void toggleMaximize() override;
    void closeWindow() override;
    void confirmQuit() override;
    void cancelQuit() override;
    void acknowledgeShutdownUiReady() override;
    void enterDaw() override;
    void enterPicker() override;
    void frontendReady() override;
    void setSplashStatus (const juce::String& message) override;
    void setNativeBackground (juce::uint32 argb) override;
    void setDocumentEdited (bool edited) override;
    void setMenuModel (const juce::var& model) override;
    juce::String resourceProviderRoot() const override;
    juce::String takeStartupProjectPath() override;
    bool mirrorLocalStorage (const juce::var& params) override;
    juce::String clipboardText() override;
    void copyTextToClipboard (const juce::String& text) override;
    void openExternalUrl (const juce::String& url) override;
    juce::Array<juce::var> takeStartupNotices() override;
    void setInAppOverlays (const juce::var& params) override;
    void resetMeterFramePublisher() override;
    std::optional<juce::var> dispatchPluginCommand (const juce::String& method, const juce::var& params) override;
    RegionManager* regionManager() override { return &regions; }
    RecordingManager* recorder() override { return &recordingManager; }
    void resetRecordingProgress() override
    {
        finalizingRecording = false;
        livePeaksSent.clear();
    }
    ::PluginScanner* getPluginScanner() override { return &pluginScanner; }
    juce::var regionEditReply (const juce::String& regionId, const juce::var& result) override;
    RegionJobRegistry* regionJobs() override { return &regionJobRegistry; }
    MarkerManager* markerManager() override { return &markers; }
    SendManager* sendManager() override { return &sends; }
    MeterManager* meters() override { return &meterManager; }
    BoundedPlayback* audition() override { return &boundedPlayback; }
    services::FileSystemManager* fileSystem() override;
    services::FileDialogProvider* fileDialogs() override;
    void allowChosenLocalPath (const juce::File& chosen) override;
    void queueLaneJob (const juce::String& laneMethod, std::function<void()> job) override;
    void revealInFileManager (const juce::File& file) override;
    commands::SessionControl* sessionControl() override { return &sessionHydration; }
    InsertManager* insertManager() override { return &inserts; }
    commands::PluginWindowTarget* pluginWindows() override { return pluginEditorWindows.get(); }
    midieditorwindow::MidiEditorWindowRouter* midiEditorRouter() override { return midiEditorWindowRouter.get(); }
    automationwindow::AutomationWindowRouter* automationRouter() override { return automationWindowRouter.get(); }
    InsertTelemetryHub* telemetryHub() override { return &insertTelemetry; }
    commands::InsertCreations* insertCreations() override { return &creations; }
    juce::var pluginCatalogPage() override { return pluginCatalog.refreshAndDescribe(); }
    bool storeParameterSchema (const juce::String& path, const juce::String& json) override { return resourceProvider.addParameterSchema (path, json); }

    OnlineServices* onlineServices() override { return &online; }
    AuthManager* signIn() override { return &auth; }
    UpdateManager* updates() override { return &updateManager; }
    std::weak_ptr<const bool> lifetime() const override { return alive; }

    // RouterHost: external plug-in state and the project path
    InsertManager* routerInserts() override { return &inserts; }
    bool hasHydrationRun() const override { return sessionHydration.getState().currentHydrationRun != nullptr; }
    void takeEditChangeBaseline() override;
    bool adoptProjectFolders (const juce::File& projectFile, const juce::File& legacySource) override;
    void projectFileChanged (const juce::File& projectFile) override;

    BounceManager* bounceManager() override { return &bounces; }
    LoudnessRenderer* loudnessRenderer() override { return &measurements; }
    EngineManager* sessionEngine() override { return &engineManager; }
    void forgetCommittedSession() override;

    // HydrationHost
    EngineManager& hydrationEngine() override { return engineManager; }
    RegionManager& hydrationRegions() override { return regions; }
    MarkerManager& hydrationMarkers() override { return markers; }
    void forgetPushedListTexts() override;
    void setEditChangeBaseline (std::int64_t marker) override;
    InsertManager* hydrationInserts() override { return &inserts; }
    void submitHydrateReadJob (std::function<void()> job) override;
    void followEditChanges();

    void createWebView();
    void createPluginEditorWindows();
    void createSideWindowHosts();
    /** Closes every side window: the plug-in editor windows, then the MIDI editor's windows,
        then the automation window (each router tells the main page). */
    void closePluginEditorWindows();
    /** Sends an event to the page of every open side window (plug-in and MIDI windows). */
    void pushToSideWindows (const juce::String& event, const juce::var& data);
    ShutdownTeardown::Work teardownWork();
    void clearWebViewCallbacks();
    void stopWorkerPoolsForShutdown();
    WorkerPoolCounts workerPoolCounts() const;
    void showMessageBox (const juce::String& title, const juce::String& message, const juce::StringArray& buttons,
                         std::function<void (int)> answer);
    void enterPickerWindowMode();
    void installEngineNotices();
    void releaseHeldPaintStep();
    void installTrackListCallbacks();
    void installTransportStopCallbacks();
    void installRecordingCallbacks();
    struct RecordingFinalisation;
    void runFinalisationAttempt (std::shared_ptr<RecordingFinalisation>, int attemptsLeft);
    void completeFinalisation (RecordingFinalisation&);
    /** A callback for any thread that posts `push` to the message thread, where it runs
        unless the window is gone or its teardown has begun. */
    std::function<void()> postedPush (void (MainWindow::*push)());
    void pushRecordingWarning (const juce::var& trackId, const juce::String& code, const juce::String& title, const juce::String& message);
    void closeBulkEditIfDue();
    void drainMidiInput();
    void publishLoopRangeEnd();
    void publishBounceProgress();
    StartupPluginScan::Progress backgroundScanProgressReporter();
    std::function<void()> backgroundScanCompletionReporter();

    /** The engine manager's devices as the wake recovery sees them. */
    struct EngineWakeDevices final : AudioWakeRecovery::Devices
    {
        explicit EngineWakeDevices (EngineManager& e) : engine (e) {}
        bool isOutputHealthy() override;
        juce::String reopen() override;
        bool areInputsReady() override;
        EngineManager& engine;
    };
    void installMenuAndPowerCallbacks (bool watchSystemPower);
    void systemWillSleep();
    void systemDidWake();

    // Expires with the window: completions posted from other threads test it.
    std::shared_ptr<const bool> alive = std::make_shared<const bool> (true);

    // First: every other manager takes the engine manager (or its engine).
    EngineManager engineManager;

    // The page's audio and MIDI device service.
    DeviceManager devices;

    // The region jobs the page can cancel by job id; message thread only.
    RegionJobRegistry regionJobRegistry;

    // The region model of the live Edit and the registry of the files its regions play.
    RegionManager regions { engineManager, regionJobRegistry };

    // The session's timeline markers (not part of the Edit).
    MarkerManager markers { engineManager };
    bridge::ChangedTextPush markerListPush;

    // Knows the installed plug-ins and the blocked ones; reads the previous run's crash
    // evidence before the measurement guard and the fault handler touch it.
    PluginScanner pluginScanner { engineManager.getEngine() };

    // The aux sends of the live Edit (all their state lives on the Edit).
    SendManager sends { engineManager };
    bridge::ChangedTextPush sendListPush;

    // The inserts of every track and the master; the external editor calls they wait for
    // are counted by the bridge's own record, declared further down (only kept here).
    InsertManager inserts;
    bridge::ChangedTextPush insertListPush;

    const Clock& clock;

    // The level meters of every track and the master, read by the publishing loop.
    MeterManager meterManager { engineManager };
    ProjectOpenState* projectOpenState = nullptr;

    // Blocks plug-ins that crashed a measurement from later measurements.
    measurementguard::MeasurementPluginGuard measurementGuard;

    // The one audition of a timeline range at a time.
    BoundedPlayback boundedPlayback { engineManager, clock };

    // The round-trip latency measurement and the region shift of recorded takes, against the
    // latency the engine aligns recorded input with.
    // MIDI inputs that come or go while the transport runs become "inputDevicesChanged"; the
    // list is read every second of the window's clock.
    std::unique_ptr<MidiDeviceChangeNotifier> midiDeviceNotices;
    std::int64_t lastMidiDevicePollMs = 0;
    static constexpr std::int64_t midiDevicePollIntervalMs = 1000;
    std::int64_t lastManagedGeometryCheckMs = 0;
    static constexpr std::int64_t managedGeometryCheckIntervalMs = 250;
    void pollMidiDevices();

    LatencyCalibrator latencyCalibration { engineManager.getAudioDeviceManager(), clock, [this]
    {
        auto& callback = engineManager.getEngine().getDeviceManager().getEngineCallback();
        return std::pair { callback.getInputLatencyAtStart(), callback.getOutputLatencyAtStart() };
    } };

    // Timeline recording: the recorder, whether a stop is being finalised, the live peak
    // buckets each recording track has sent, and the last list text with live takes pushed.
    RecordingManager recordingManager { engineManager, clock };
    bool finalizingRecording = false;
    std::map<std::int64_t, int> livePeaksSent;
    juce::String lastLiveRegionListText;
    bridge::TickCadence liveTakeTicks;

    // The bounces of the live Edit, one render at a time, and what a session load asks of them.
    BounceManager bounces;
    BounceRenderGate bounceRenderGate { bounces };

    // The track measurements, each on a private copy of the session.
    LoudnessRenderer measurements;
    commands::PluginCommands pluginCommands;

    // The plug-in scanner as the teardown stops it, and the scan the start-up runs, which
    // the teardown then stops instead.
    std::shared_ptr<StartupPluginScan> startupScan;

    // The staged teardown after a confirmed quit, one stage per tick of the 16 ms loop.
    ShutdownTeardown teardown;

    // Page, window and quit state.
    std::atomic<bool> frontendReadyFlag { false };
    bool fullscreen = false;
    std::optional<bool> fullscreenAsked; // asked of the window manager, not yet seen done
    int sessionWindowMode = 0; // 0: session picker, 1: workspace
    bool quitPending = false;   // "appQuitRequested" pushed, the page has not answered
    bool quitConfirmed = false;
    bool closePrepared = false;
    bool webContentLost = false;          // a death since the last finished page load
    bool showRestartNoticeOnLoad = false;
    RendererRecoveryPolicy rendererRecovery;
    std::unique_ptr<juce::AlertWindow> shutdownMessageBox;
    bool resizeHooksInstalled = false;
    bool backgroundFixLogged = false;
    juce::Array<InAppOverlay> inAppOverlays;

    // The file service and the native dialogs of the "fs." commands, and the sign-in.
    services::FileSystemManager fileSystemManager;
    AuthManager auth;

    // Update checks against the signed feed, and the package download; the first check
    // is scheduled by the first page load.
    UpdateManager updateManager;
    bool updaterStartScheduled = false;
    std::unique_ptr<services::FileDialogProvider> ownFileDialogs;
    services::FileDialogProvider* fileDialogProvider = nullptr;
    std::shared_ptr<const services::FileManagerReveal> fileManagerReveal;

    // Stores the resource provider serves, and the page's storage mirror.
    bridge::BridgeSnapshotStore bridgeSnapshots;
    ResourceProvider resourceProvider;
    LocalStorageMirror localStorage;

    bridge::PushChannel pushChannel;

    // Previews of files and live streams, and the live streams themselves.
    OnlineServices online;

    bridge::ChangedTextPush trackListPush;
    bridge::ChangedTextPush transportStatePush;
    bridge::ChangedTextPush windowChromePush;

    // Publishing loop state.
    bridge::MeterFramePublisher meterFramePublisher { [this] (std::optional<juce::String> frame)
                                                      { resourceProvider.setLatestMeterFrame (std::move (frame)); } };
    bridge::TickCadence transportTicks;
    bridge::TickCadence meterTicks;
    bridge::TickCadence bounceTicks;
    bridge::LoopRangeEndWatch loopRangeEnd;
    bridge::PluginWindowTransportPace pluginWindowTransport;
    EngineWakeDevices wakeDevices { engineManager };
    AudioWakeRecovery wakeRecovery { wakeDevices, clock,
                                     [this] (const juce::String& event, const juce::var& data) { pushToJS (event, data); },
                                     [] (const juce::String& line) { logLine (line); } };

    commands::CommandDispatcher commandDispatcher;
    bridge::ExternalEditorCalls externalEditorCalls;

    // The queued "inserts.create" requests and the published plug-in catalog.
    commands::InsertCreations creations;
    PluginCatalogPublisher pluginCatalog;
    // The built-in samplers' content: store, downloads and status pushes.
    SampleContentWiring sampleContent;
    std::function<bool()> isShowingOverride;

    std::unique_ptr<FrontendWebView> webView;
    std::unique_ptr<WebViewHost> webViewHost;
    std::unique_ptr<WebBrowserComponent> prewarmedPluginWebView; // a child of the host

    // The insert editor windows (only with a display); they go before the inserts do.
    std::unique_ptr<PluginEditorWindows> pluginEditorWindows;

    // The detached MIDI editor and the automation window; each host outlives its router.
    std::unique_ptr<midieditorwindow::MidiEditorWindowHostImpl> midiEditorWindows;
    std::unique_ptr<midieditorwindow::MidiEditorWindowRouter> midiEditorWindowRouter;
    std::unique_ptr<automationwindow::AutomationWindowHostImpl> automationWindowHost;
    std::unique_ptr<automationwindow::AutomationWindowRouter> automationWindowRouter;

    // The live readings of built-in inserts for the main page and the editor windows.
    InsertTelemetryHub insertTelemetry {
        [this] (const juce::String& insertId) { return dynamic_cast<QuillmoorPlugin*> (inserts.findPluginById (insertId)); },
        [this] (const juce::String& source, const juce::var& payload)
        {
            if (source.isEmpty())
                pushToJS ("insertTelemetry", payload);
            else if (auto* window = pluginEditorWindows != nullptr ? pluginEditorWindows->find (source) : nullptr)
                window->emitEvent ("insertTelemetry", payload);
        },
        [this] (const juce::String& source) { return source.isEmpty() || (pluginEditorWindows != nullptr && pluginEditorWindows->isOpen (source)); }
    };

    bridge::InFlightRegistry inFlightRegistry;
    bridge::BridgeIntake bridgeIntake;
    jobs::EngineBulkEdit engineBulkEdit { engineManager };
    jobs::AsyncRouter asyncRouter { *this };

    // Session loading: the run, its completion and watchdog, and the session commands.
    hydration::SessionHydration sessionHydration;
    bridge::EditChangeWatch editChangeWatch;

    // Last: destroyed first, after the teardown drained them. The three bridge lanes
    // ("Quillmoor IO", "QM Network", "QM Long Jobs"), then the pools of the session
    // hydration's reads, the analysis jobs and the tempo jobs.
    BridgeWorkerPools bridgeWorkerPools;
    NamedThreadPool hydrateReadPool { "QM Hydrate Read" };
    NamedThreadPool analysisPool { "QM Analysis" };
    NamedThreadPool tempoPool { "Quillmoor Tempo" };

    JUCE_DECLARE_NON_COPYABLE (MainWindow)
};
} // namespace quillmoor
