/*
 * Builds the main window and ties the web page it shows to the native side. Calls from the page
 * enter through handleBridgeMessage, and news goes back through pushToJS and, for some events,
 * pushToSideWindows. The lists are compared as text with what was last sent, stored as snapshots
 * and pushed by reference; these pushes wait while a session loads. The timer steps the wake
 * recovery, drains MIDI input and publishes transport, meters and progress at divided rates. Once
 * the teardown has started, a tick does nothing but advance it. Most of the remaining methods hand
 * a request on to the member that does the work.
 */
#include "app/MainWindow.h"

#include "app/FrontendWebView.h"
#include "app/GtkFileDialogs.h"
#include "app/Menus.h"
#include "app/SideWindowWebViews.h"
#include "app/StartupHooks.h"
#include "app/SystemPowerWatch.h"
#include "app/StaleBridgeRequests.h"
#include "app/QuillmoorWindowChrome.h"

#include "bridge/BridgeReply.h"
#include "bridge/SourceGates.h"
#include "foundation/Folders.h"
#include "render/TemporaryRenders.h"
#include "devices/AudioDropoutMonitor.h"
#include "diagnostics/DiagnosticManager.h"
#include "diagnostics/ProgramLog.h"
#include "engine/QuillmoorPropertyStorage.h"
#include "foundation/BootPhase.h"
#include "foundation/Json.h"
#include "foundation/AppSettings.h"
#include "foundation/ExternalUrl.h"
#include "hydration/HostedInsertRestorer.h"
#include "foundation/Folders.h"
#include "services/FileWriting.h"
#include "services/update/BuiltInFeed.h"
#include "pluginscan/ApplicationDataFolder.h"
#include "pluginscan/PluginFaultHandler.h"

#include <iostream>
#include <sstream>
#include <utility>

namespace quillmoor
{
//==============================================================================
WebBrowserComponent::Options createWebBrowserOptions()
{
    std::cout << "[Quillmoor][startup] managers constructed; building webview options (WebView ctor next)" << std::endl;

    // The listener is registered for the capture phase (the last argument), so it runs before
    // handlers on elements inside the page. preventDefault keeps the browser's own menu away,
    // while the page's handlers still receive the event and can show a menu of their own.
    return WebBrowserComponent::Options()
        .withKeepPageLoadedWhenBrowserIsHidden()
        .withUserScript ("\n    document.addEventListener('contextmenu', function (event) {\n      event.preventDefault();\n    }, true);\n  ");
}

//==============================================================================
/** Holds the main web view and paints the page's background colour behind it. */
class MainWindow::WebViewHost final : public juce::Component
{
public:
    explicit WebViewHost (juce::Component& view) : webView (view)
    {
        // Opaque is a promise to paint the whole area, which paint keeps by filling it with the
        // background colour.
        setOpaque (true);
        webView.setVisible (true);
        addAndMakeVisible (webView);
    }

    void paint (juce::Graphics& g) override { g.fillAll (backgroundColour); }

    // During a live resize the view keeps its old bounds and the background colour shows beside
    // it. Code that clears `suspendLayout` must set the view's bounds itself, as
    // installPlatformResizeHooks and beginWindowResize do, because a further call of resized is
    // not certain to come.
    void resized() override
    {
        if (! suspendLayout)
            webView.setBounds (getLocalBounds());
    }

    // Not owned: createWebView makes the view first and hands it in, so the view has to stay alive
    // as long as this host lays it out.
    juce::Component& webView;
    bool suspendLayout = false;
    juce::Colour backgroundColour { 0xff1a1a1a };
};

namespace
{
// The callbacks keep a reference to `files` and the options keep the address of `clock`, so both
// must outlive the update manager built from them. Downloads run through the file system manager,
// and a cancel finds its transfer by the progress id.
UpdateManager::Options updateOptions (services::FileSystemManager& files, const Clock& clock)
{
    UpdateManager::Options options;
    options.clock = &clock;
    options.download = [&files] (const juce::String& url, const juce::String& destination, const services::DownloadOptions& download)
    {
        return files.downloadFile (url, destination, download);
    };
    options.cancelDownload = [&files] (const juce::String& progressId) { files.transfers().cancel (progressId); };
    options.downloadsFolder = folders::downloadsFolder();
    options.openSettings = [] { return settings::openAppSettings(); };
    options.builtInFeed = { updatefeed::builtInFeedUrl, updatefeed::builtInFeedPublicKey };
    options.installIdFile = folders::productDataFolder().getChildFile (".install-id");
    return options;
}
} // namespace

//==============================================================================
MainWindow::MainWindow (const juce::String& title) : MainWindow (title, Options())
{
}

// `options.clock` and `options.teardownClock` are dereferenced in the member list, so neither may
// be null. The lambdas given to members capture `this` and look up other members when they run,
// not when they are made. With `withWebView` false the window stays off the desktop and gets no
// web view, side windows or power watch; the engine callbacks and the clean-up jobs are set up in
// both cases.
MainWindow::MainWindow (const juce::String& title, Options options)
    : juce::DocumentWindow (title, juce::Colours::black, juce::DocumentWindow::allButtons, options.withWebView),
      engineManager (std::make_unique<settings::QuillmoorPropertyStorage> ("Quillmoor Pro"),
                     EngineManager::Options { options.sessionDriverType, options.clock, options.scanWorkerProgram, options.splitBackend }),
      devices (engineManager, DeviceManager::Options { options.clock, {} }),
      inserts (engineManager, pluginScanner, externalEditorCalls, *options.clock),
      clock (*options.clock),
      projectOpenState (options.projectOpenState),
      measurementGuard (pluginscan::applicationDataFolder(), *options.clock),
      bounces (engineManager, *options.clock, { temprender::directory(), folders::temporaryFolder() },
               // A folder the page names must be one it may write.
               [this] (const juce::File& target) { return fileSystemManager.isAllowedAtomicWriteTarget (target); }),
      measurements (engineManager, *options.clock, &measurementGuard),
      pluginCommands (pluginScanner, measurementGuard,
                      [this] (const juce::String& event, const juce::var& data) { pushChannel.push (event, data); },
                      [this] (bool catalogueStale) { afterPluginScanCompleted (catalogueStale); }),
      startupScan (options.pluginScan != nullptr ? std::move (options.pluginScan)
                                                 : std::make_shared<ScannerStartupScan> (pluginScanner, options.scanPluginsAtStartup)),
      teardown (*options.teardownClock, teardownWork(), startupScan.get()),
      fileSystemManager (*options.clock),
      auth (AuthManager::Files::standard(), createSecretServiceSecrets(), *options.clock),
      updateManager (updateOptions (fileSystemManager, *options.clock), [this] (const juce::var& state) { pushToJS ("updateState", state); }),
      fileDialogProvider (options.fileDialogs),
      fileManagerReveal (options.fileManagerReveal != nullptr ? options.fileManagerReveal
                                                              : std::make_shared<const services::FileManagerReveal>()),
      resourceProvider (bridgeSnapshots, std::move (options.compiledFiles), options.folders),
      pushChannel (bridgeSnapshots, [this] { return teardown.hasStarted(); }),
      online ({ engineManager.getAudioDeviceManager(), engineManager.getFormatManager(),
                [this] (const juce::String& event, const juce::var& data) { pushToJS (event, data); },
                [this] (const juce::String& json) { return storeBridgeSnapshotJson (json); } }),
      commandDispatcher (*this, bridgeSnapshots, &engineManager,
                         [] (const juce::String& method) { DiagnosticManager::instance().noteBridgeCall (method); }),
      creations (inserts, *options.clock,
                 { [this] (const juce::String& event, const juce::var& data) { pushToJS (event, data); },
                   [this] { pushInsertListIfChanged(); },
                   [this] { return isTeardownStarted(); } }),
      pluginCatalog (inserts, pluginScanner, resourceProvider),
      sampleContent (fileSystemManager, [this] (const juce::String& event, const juce::var& data) { pushToJS (event, data); },
                     [this] (const juce::String& event, const juce::var& data)
                     {
                         // Null until createPluginEditorWindows has run, and throughout in a
                         // window without a web view.
                         if (pluginEditorWindows != nullptr)
                             pluginEditorWindows->emitToAll (event, data);
                     }),
      isShowingOverride (std::move (options.isShowingOverride)),
      inFlightRegistry (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName(),
                        // No permission prompt holds file access on this platform.
                        bridge::Platform::other, bridge::BridgeIntake::timeSourceOf (clock)),
      bridgeIntake (*this, bridgeWorkerPools, inFlightRegistry, clock),
      sessionHydration (*this, *options.clock,
                        { options.hydrationDiagnostics, options.renderGate != nullptr ? options.renderGate : &bounceRenderGate,
                          std::make_unique<hydration::HostedInsertRestorer> (inserts) })
{
    asyncRouter.setSessionHydrate ([this] (jobs::AsyncRouter::HydrationDocument request, bridge::Completion reply)
                                   { sessionHydration.begin (request.document, std::move (reply), std::move (request.verdict)); },
                                   [this] { return sessionHydration.documentLimits(); });

    // Inserts waiting for a plug-in whose block was lifted are tried again.
    pluginCommands.onInstantiationUnblocked = [this] { activateUnavailableInserts ({}); };

    // The engine's callbacks are in place before the web view is made further down, so they must
    // not assume that there is a page yet.
    installEngineNotices();
    installTrackListCallbacks();
    installTransportStopCallbacks();
    installMenuAndPowerCallbacks (options.withWebView);

    midiDeviceNotices = std::make_unique<MidiDeviceChangeNotifier> (
        [this]
        {
            using Activity = MidiDeviceChangeNotifier::TransportActivity;
            auto* edit = engineManager.getEdit();
            if (edit == nullptr)
                return Activity::idle;
            auto& transport = edit->getTransport();
            // Recording is asked before playing, so a transport that reports both counts as
            // recording.
            return transport.isRecording() ? Activity::recording : transport.isPlaying() ? Activity::playing : Activity::idle;
        },
        [this] (const MidiDeviceChangeNotifier::Change& change) { pushToJS ("inputDevicesChanged", MidiDeviceChangeNotifier::toVar (change)); },
        options.listMidiInputs);

    // The framework lists MIDI inputs through the ALSA sequencer; without one there is nothing
    // to watch (and every listing would complain).
    if (options.listMidiInputs == nullptr && ! juce::File ("/dev/snd/seq").exists())
    {
        logLine ("[devices] No ALSA sequencer (/dev/snd/seq): MIDI inputs that come or go are not watched");
        // pollMidiDevices takes the null pointer to mean that there is nothing to watch. A device
        // listing passed in the options does not depend on the sequencer and keeps the watch.
        midiDeviceNotices.reset();
    }
    else
    {
        // The time is noted along with the start, so pollMidiDevices lets one whole interval pass
        // before its first poll.
        midiDeviceNotices->startWatching();
        lastMidiDevicePollMs = clock.steadyMillis();
    }

    // The path is read when it is asked for, not now: setProjectOpenState may put another state in
    // place later, or remove it.
    resourceProvider.setPendingProjectPathSource ([this]
    {
        return projectOpenState != nullptr ? projectOpenState->pendingProjectPath : juce::String();
    });

    // A provider from the options wins. Otherwise the window owns one and `fileDialogProvider`
    // points to it, so the rest of the code deals with a single pointer in both cases.
    if (fileDialogProvider == nullptr)
    {
        ownFileDialogs = std::make_unique<GtkFileDialogs> (*this);
        fileDialogProvider = ownFileDialogs.get();
    }

    // Renders left over from earlier runs go once they are an hour old; not a bridge
    // request, so not registered.
    bridgeWorkerPools.addJob (BridgeWorkerPools::localIo, [cutoff = clock.wallMillis() - 3600000]
    {
        temprender::sweepStaleRenders (cutoff);
    });

    // Request files the page wrote for requests of an earlier run.
    bridgeWorkerPools.addJob (BridgeWorkerPools::localIo, [folder = fileSystemManager.appSupportDir().getChildFile ("BridgeRequests"),
                                                           cutoff = std::filesystem::file_time_type::clock::now() - std::chrono::seconds (60)]
    {
        // The cutoff is fixed when the job is queued, 60 seconds in the past. However late the job
        // starts, request files written by this run's page carry a later time than the cutoff.
        sweepStaleBridgeRequests (folder, cutoff);
    });

    // Temporary files of replacing writes that a killed run left beside the documents (the
    // session folders lie two levels below the data folder).
    bridgeWorkerPools.addJob (BridgeWorkerPools::localIo, [appData = fileSystemManager.appDataDir(), appSupport = fileSystemManager.appSupportDir(),
                                                           cutoff = std::filesystem::file_time_type::clock::now() - std::chrono::seconds (60)]
    {
        services::filewriting::sweepStaleTemporaryWrites (appData, cutoff, 3);
        services::filewriting::sweepStaleTemporaryWrites (appSupport, cutoff, 2);
    });

    if (options.withWebView)
    {
        // createWebView opens the boot phase that the mark after it closes. The side windows are
        // made only along with the page, hence the null checks wherever they are used.
        createWebView();
        bootphase::mark ("WebView creation", false);
        createPluginEditorWindows();
        createSideWindowHosts();
    }

    // The previous run's crash evidence is read before the fault handler is installed:
    // installing truncates the fault record and rewrites the module map.
    measurementGuard.evaluateLeftoverMarker();
    pluginfault::install (pluginscan::applicationDataFolder());

    std::cout << "[Quillmoor][startup] webview constructed; MainWindow ctor body" << std::endl;

    if (webViewHost != nullptr)
    {
        // The button list replaces the `allButtons` given to the base class and leaves out the
        // maximise button. The content is set as non-owned because `webViewHost` is a member that
        // deletes the host itself; the destructor detaches it first.
        setUsingNativeTitleBar (true);
        setTitleBarButtonsRequired (juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, false);
        setContentNonOwned (webViewHost.get(), false);
        setResizable (true, true);
    }

    enterPickerWindowMode();

    if (webViewHost != nullptr)
    {
        // The order matters. The seeded bounds give the window a place,
        // updateRestoreBoundsFallback picks the display from those bounds, and only then is the
        // window maximised; the fallback is thus worked out from the window's normal position.
        setResizeLimits (800, 600, 100000, 100000);
        QuillmoorWindowChrome::seedInitialBounds (*this);
        updateRestoreBoundsFallback();
        QuillmoorWindowChrome::maximizeToWorkArea (*this);
        QuillmoorWindowChrome::applyMacNativeControls (*this);
    }
}

// Takes the window down from the outside in. First the sources of new work are cut off: late
// completions, bounded playback, the timer, sleep and wake calls. Then prepareToClose runs while
// the members are still whole, the side windows go, and the bridge lanes are closed before the
// members their jobs use are destroyed.
MainWindow::~MainWindow()
{
    alive.reset(); // completions that arrive from now on find the window gone
    boundedPlayback.cancel();
    stopTimer();
    // The watch is a shared object that lives on after this window, so the window's callbacks are
    // taken out of it.
    SystemPowerWatch::instance().setCallbacks (static_cast<juce::Component*> (this), nullptr, nullptr);
    prepareToClose();
    // Their pages call into this window; each router goes before its host.
    automationWindowRouter.reset();
    automationWindowHost.reset();
    midiEditorWindowRouter.reset();
    midiEditorWindows.reset();
    pluginEditorWindows.reset();
    bridgeIntake.closeLanesToHost(); // before any member a lane job could use goes
    // Detaches `webViewHost`, which the base class merely points to, before the member itself is
    // destroyed.
    clearContentComponent();
}

// The option makers capture `this` plainly, which holds because the destructor resets
// `pluginEditorWindows` while this object is still whole. The two event callbacks go through a
// SafePointer instead and drop an event whose window is gone.
void MainWindow::createPluginEditorWindows()
{
    PluginEditorWindows::Setup setup;
    setup.makeOptions = [this] (const juce::String& insertId, juce::Component::SafePointer<juce::Component> window)
    { return sidewindows::makePluginWindowWebOptions (*this, insertId, window); };
    setup.urlFor = [] (const juce::String& surface, const juce::String& insertId) { return sidewindows::pluginWindowPageUrl (surface, insertId); };
    setup.pedalFile = pluginScanner.getEditorPedalFile();
    setup.crashListFile = pluginscan::applicationDataFolder().getChildFile ("plugin-editor-crash-list.txt");
    setup.clock = &clock;
    pluginEditorWindows = std::make_unique<PluginEditorWindows> (inserts, externalEditorCalls, juce::Component::SafePointer<juce::Component> (this),
                                                                 std::move (setup));
    // Done before an editor can open in this run, so a pedal file found now was left by an earlier
    // one.
    pluginEditorWindows->getCrashGuard().recoverLeftoverPedal();

    const juce::Component::SafePointer<MainWindow> self (this);
    pluginEditorWindows->onAutomationRequest = [self] (const juce::var& event)
    {
        if (self != nullptr)
            self->pushToJS ("insertAutomationRequest", event);
    };
    pluginEditorWindows->onPluginWindowKey = [self] (const juce::var& key)
    {
        if (self != nullptr)
            self->pushToJS ("pluginWindowKey", key);
    };
}

// Makes each host before its router, since the router is given the host as a plain pointer; the
// destructor resets them in the opposite order. The router drives the windows and pushes to the
// main page, while the host reports closing, moving and coming to the front through callbacks that
// pass the news on to the router.
void MainWindow::createSideWindowHosts()
{
    const juce::Component::SafePointer<MainWindow> self (this);
    const juce::Component::SafePointer<juce::Component> owner (this);

    midieditorwindow::MidiEditorWindowHostImpl::Factories factories;
    factories.makeEditorOptions = [this] (juce::Component::SafePointer<juce::Component> window) { return sidewindows::makeMidiEditorWebOptions (*this, window); };
    factories.editorUrlFor = [] (const juce::String& trackId) { return sidewindows::midiEditorPageUrl (trackId); };
    factories.makeToolOptions = [this] (const juce::String& source, juce::Component::SafePointer<juce::Component> window)
    { return sidewindows::makeMidiToolWebOptions (*this, source, window); };
    factories.toolUrlFor = [] (const juce::String& tool, const juce::String& trackId) { return sidewindows::midiToolPageUrl (tool, trackId); };
    midiEditorWindows = std::make_unique<midieditorwindow::MidiEditorWindowHostImpl> (owner, std::move (factories), clock);

    midiEditorWindowRouter = std::make_unique<midieditorwindow::MidiEditorWindowRouter> (
        midiEditorWindows.get(),
        [self] (const juce::String& event, const juce::var& data)
        {
            // The router's events go to the main page; the side windows do not get them from here.
            if (self != nullptr)
                self->pushToJS (event, data);
        },
        [self] (const juce::var& context)
        {
            // Contexts can be large: the pages read them from a snapshot.
            return self != nullptr ? self->storeBridgeSnapshotJson (json::toString (context, json::Layout::compact)) : context;
        });

    midiEditorWindows->onWindowClosed = [self]
    {
        // While ~MainWindow runs, `self` still points here, because a Component clears its weak
        // references in its own destructor. The router check is therefore what keeps a host that
        // is being destroyed from calling a router that has already gone.
        if (self != nullptr && self->midiEditorWindowRouter != nullptr)
            self->midiEditorWindowRouter->windowClosed();
    };
    midiEditorWindows->onToolWindowClosed = [self] (const juce::String& tool)
    {
        if (self != nullptr && self->midiEditorWindowRouter != nullptr)
            self->midiEditorWindowRouter->toolWindowClosed (tool);
    };
    midiEditorWindows->onWindowBoundsChanged = [self] (juce::Rectangle<int> bounds)
    {
        if (self != nullptr && self->midiEditorWindowRouter != nullptr)
            self->midiEditorWindowRouter->windowBoundsChanged (bounds);
    };

    automationWindowHost = std::make_unique<automationwindow::AutomationWindowHostImpl> (
        owner, [this] (juce::Component::SafePointer<juce::Component> window) { return sidewindows::makeAutomationWebOptions (*this, window); },
        sidewindows::automationPageUrl(), clock);
    automationWindowRouter = std::make_unique<automationwindow::AutomationWindowRouter> (automationWindowHost.get(),
                                                                                         [self] (const juce::String& event, const juce::var& data)
                                                                                         {
                                                                                             if (self != nullptr)
                                                                                                 self->pushToJS (event, data);
                                                                                         });
    automationWindowHost->onWindowClosed = [self]
    {
        if (self != nullptr && self->automationWindowRouter != nullptr)
            self->automationWindowRouter->windowClosed();
    };
    automationWindowHost->onFrontmostChanged = [self] (bool frontmost)
    {
        if (self != nullptr && self->automationWindowRouter != nullptr)
            self->automationWindowRouter->frontmostChanged (frontmost);
    };
}

// Plug-in editors are closed directly, while the MIDI editor and the automation window are closed
// through their routers. The null checks are needed because the constructor gets here through
// enterPickerWindowMode even when no side windows were made.
void MainWindow::closePluginEditorWindows()
{
    if (pluginEditorWindows != nullptr)
        pluginEditorWindows->closeAll();
    if (midiEditorWindowRouter != nullptr)
        midiEditorWindowRouter->closeAndNotify();
    if (automationWindowRouter != nullptr)
        automationWindowRouter->closeAndNotify();
}

// Sends an event to the open plug-in editors, the MIDI editor and its open tool windows. Neither
// the main page nor the automation window is reached from here, so a caller that also wants the
// main page pushes there separately.
void MainWindow::pushToSideWindows (const juce::String& event, const juce::var& data)
{
    if (pluginEditorWindows != nullptr)
        for (const auto& insertId : pluginEditorWindows->openInsertIds())
            if (auto* window = pluginEditorWindows->find (insertId))
                window->emitEvent (event, data);

    if (midiEditorWindows != nullptr)
    {
        midiEditorWindows->emitToWindow (event, data);
        if (midiEditorWindowRouter != nullptr)
            for (const auto& tool : midiEditorWindowRouter->getOpenTools())
                midiEditorWindows->emitToToolWindow (tool, event, data);
    }
}

// Finds the view behind a bridge source by testing for its kind: MIDI editor, MIDI tool,
// automation window. A source that matches none of these is taken as an insert id and looked up
// among the plug-in editors. The result is null when the window or its content does not exist, so
// the caller must check it.
WebBrowserComponent* MainWindow::findSideWindowWebView (const juce::String& source)
{
    if (midieditorwindow::isBridgeSource (source))
        return midiEditorWindows != nullptr && midiEditorWindows->getEditorWindow() != nullptr ? midiEditorWindows->getEditorWindow()->getWebView() : nullptr;
    if (midieditorwindow::isToolBridgeSource (source))
    {
        auto* tool = midiEditorWindows != nullptr ? midiEditorWindows->getToolWindow (midieditorwindow::toolOfBridgeSource (source)) : nullptr;
        return tool != nullptr ? tool->getWebView() : nullptr;
    }
    if (automationwindow::isBridgeSource (source))
        return automationWindowHost != nullptr && automationWindowHost->getWindow() != nullptr ? automationWindowHost->getWindow()->getWebView() : nullptr;

    auto* editor = pluginEditorWindows != nullptr ? pluginEditorWindows->find (source) : nullptr;
    return editor != nullptr && editor->getContent() != nullptr ? editor->getContent()->getWebView() : nullptr;
}

// The options for views that load the program's own pages. Files are served through a SafePointer,
// so a view that asks after this window has gone gets no resource instead of reaching a destroyed
// object.
WebBrowserComponent::Options MainWindow::servedWebViewOptions()
{
    const juce::Component::SafePointer<MainWindow> self (this);

    return createWebBrowserOptions()
        .withNativeIntegrationEnabled()
        .withResourceProvider ([self] (const juce::String& path) -> std::optional<WebBrowserComponent::Resource>
                               {
                                   if (self == nullptr)
                                       return std::nullopt;
                                   return self->getResource (path);
                               });
}

// The view is made before its host, which keeps a reference to it, and the push channel gets its
// script evaluator last, when there is a view to run scripts in. The handlers hold a SafePointer,
// since the view may call them late.
void MainWindow::createWebView()
{
    bootphase::mark ("WebView creation", true);
    const juce::Component::SafePointer<MainWindow> self (this);

    // Calls from the main page are passed on with an empty source. The names that
    // findSideWindowWebView resolves belong to the side windows.
    auto options = servedWebViewOptions()
                       .withContentProcessStartedAhead()
                       .withNativeFunction ("quillmoorBridge",
                                            [self] (const juce::Array<juce::var>& args, WebBrowserComponent::NativeFunctionCompletion completion)
                                            {
                                                if (self != nullptr)
                                                    self->handleBridgeMessage (args, std::move (completion), {}, {});
                                            });

    options = options.withNativeFileDragHandler ([self] (const juce::String& phase, const juce::StringArray& paths, int x, int y)
    {
        if (self != nullptr)
            self->handleNativeFileDrag (phase, paths, x, y);
    });

    webView = std::make_unique<FrontendWebView> (options);
    webViewHost = std::make_unique<WebViewHost> (*webView);

    webView->onPageLoaded = [self]
    {
        if (self != nullptr)
            self->handlePageLoaded();
    };
    webView->onWebProcessTerminated = [self] (const juce::String& reason)
    {
        if (self != nullptr)
            self->handleWebProcessTerminated (reason);
    };

    // Both pointers are checked for each script, because a push can arrive when the window or its
    // view is already gone.
    pushChannel.setScriptEvaluator ([self] (const juce::String& script)
    {
        if (self != nullptr && self->webView != nullptr)
            self->webView->evaluateJavascript (script);
    });
}

// Loads the plug-in window page once in a hidden view of 1 by 1 pixel. The stored pointer makes a
// second call return at once, and neither a window without a web view nor one being torn down
// makes such a view. Its options include the resource provider but not the `quillmoorBridge`
// function of the main view.
void MainWindow::prewarmPluginWindowWebContent()
{
    if (prewarmedPluginWebView != nullptr || webViewHost == nullptr || teardown.hasStarted())
        return;

    // The page only needs its files: it never calls the bridge.
    prewarmedPluginWebView = std::make_unique<WebBrowserComponent> (servedWebViewOptions());
    prewarmedPluginWebView->setBounds (0, 0, 1, 1);
    prewarmedPluginWebView->setVisible (false);
    webViewHost->addChildComponent (*prewarmedPluginWebView);
    prewarmedPluginWebView->goToURL (sidewindows::pluginWindowPageUrl ("prewarm", "__plugin-window-prewarm__"));
}

WebBrowserComponent* MainWindow::getPrewarmedPluginWebView() const noexcept
{
    return prewarmedPluginWebView.get();
}

//==============================================================================
void MainWindow::handleBridgeMessage (const juce::Array<juce::var>& args, bridge::Completion completion, const juce::String& source,
                                      bridge::Origin origin)
{
    bridgeIntake.handleBridgeMessage (args, std::move (completion), source, std::move (origin));
}

juce::var MainWindow::dispatchCommand (const juce::String& method, const juce::var& params, const juce::String& source)
{
    return commandDispatcher.dispatchCommand (method, params, source);
}

juce::var MainWindow::prepareBridgeResult (const juce::String& method, const juce::var& result)
{
    return commandDispatcher.prepareBridgeResult (method, result);
}

void MainWindow::installEngineNotices()
{
    // Linux has no per-application microphone permission: access is always granted.
    engineManager.getInputHealth().microphoneAccessQuery = []
    {
        return static_cast<AudioInputHealth::MicrophoneAccess> (microphonepermission::accessStatus());
    };
    engineManager.getInputHealth().microphoneAccessRequest = [] (std::function<void (bool)> completion)
    {
        microphonepermission::request (std::move (completion));
    };

    engineManager.noticeCallback = [this] (const juce::String& code, const juce::String& title, const juce::String& message)
    {
        // Track 0 marks a notice that belongs to the program as a whole and not to a track.
        pushRecordingWarning (0, code, title, message);
    };

    engineManager.trackNoticeCallback = [this] (const juce::String& trackId, const juce::String& code, const juce::String& message)
    {
        // The id arrives as text and goes to the page as a number. Text that does not begin with a
        // number gives 0, the value also used for notices without a track.
        pushRecordingWarning (trackId.getLargeIntValue(), code, {}, message);
    };

    engineManager.getInputHealth().noticeSink = [this] (const AudioInputHealth::Notice& notice)
    {
        pushRecordingWarning (0, notice.code, notice.title, notice.message);
    };

    // Automation handing values back to plug-ins is the host's change, not the user's.
    engineManager.insertChangeRunner = [this] (std::function<void()> change) { inserts.runAsHostChange (change); };
}

void MainWindow::installMenuAndPowerCallbacks (bool watchSystemPower)
{
    const juce::Component::SafePointer<MainWindow> self (this);

    menus::installNativeMenuBar();
    menus::setMenuCommandHandler ([self] (const juce::String& id)
    {
        if (self != nullptr)
            self->pushToJS ("nativeMenuCommand", json::object ({ { "id", id } }));
    });

    // Only a window on the desktop watches the machine's sleep; the watch needs GTK's loop.
    if (watchSystemPower)
        QuillmoorWindowChrome::setSystemPowerCallbacks (*this,
                                                        [self] { if (self != nullptr) self->systemWillSleep(); },
                                                        [self] { if (self != nullptr) self->systemDidWake(); });
}

void MainWindow::systemWillSleep()
{
    onSystemWillSleep();
}

void MainWindow::systemDidWake()
{
    // On the clock the dropout poller reads, so its grace after a wake lines up with its ticks.
    AudioDropoutMonitor::instance().noteWake ("notification", static_cast<double> (clock.steadyMillis()));

    // The audio wake recovery arms only with the session shown and its audio open.
    onSystemDidWake();
}

// Turns a push method into a function that may be called from another thread. The call merely
// posts a message; the window pointer is looked at on the message thread when that message runs. A
// teardown that begins between posting and running therefore still stops the push.
std::function<void()> MainWindow::postedPush (void (MainWindow::*push)())
{
    return [self = juce::Component::SafePointer<MainWindow> (this), push]
    {
        juce::MessageManager::callAsync ([self, push]
        {
            if (self != nullptr && ! self->isTeardownStarted())
                (self.getComponent()->*push)();
        });
    };
}

void MainWindow::installTransportStopCallbacks()
{
    // The engine reports before it stops the transport: a running take is finished first,
    // and the push is posted so the page sees the stopped state.
    installRecordingCallbacks();
}

// Serves two audiences from one reading of the transport. The side windows get the smaller state
// when `pluginWindowTransport` lets it through, and the main page gets the full state when its
// text has changed. The two decisions are independent, so one may be sent without the other.
void MainWindow::pushTransportStateIfChanged()
{
    const auto state = getAuthoritativeTransportState();

    // Plug-in editor and MIDI editor windows draw their own transport from a smaller state,
    // paced by its own rules; they receive EngineManager::getPluginWindowTransportState
    // (state, true) whenever the pace lets one through.
    const auto subsetText = json::toString (EngineManager::getPluginWindowTransportState (state, false));
    // A count-in is not treated as movement, even if the transport already reports that it plays
    // or records.
    const bool moving = ! static_cast<bool> (state.getProperty ("isCountingIn", false))
                        && (static_cast<bool> (state.getProperty ("isPlaying", false)) || static_cast<bool> (state.getProperty ("isRecording", false)));
    const auto positionMs = static_cast<double> (state.getProperty ("position", {}).getProperty ("millis", 0.0));
    const auto nowMs = static_cast<double> (clock.steadyMillis());

    // The text compared is built with `false`, while the windows receive the state built with
    // `true`. noteSent has to record the same text, position and time that shouldSend judged, or
    // the next decision would be measured against something that was not sent.
    if (pluginWindowTransport.shouldSend (subsetText, positionMs, moving, nowMs))
    {
        pluginWindowTransport.noteSent (subsetText, positionMs, nowMs);
        pushToSideWindows ("transportState", EngineManager::getPluginWindowTransportState (state, true));
    }

    // The lambda refers to the local `state`, so it has to run before this method returns; it must
    // not be kept or posted for later.
    transportStatePush.pushIfChanged (json::toString (state), false, [this, &state] (const juce::String&) { pushToJS ("transportState", state); });
}

void MainWindow::pushRecordingWarning (const juce::var& trackId, const juce::String& code, const juce::String& title,
                                       const juce::String& message)
{
    // An empty title is left out of the event altogether instead of being sent as an empty text.
    auto warning = title.isNotEmpty() ? json::object ({ { "trackId", trackId }, { "code", code }, { "title", title }, { "message", message } })
                                      : json::object ({ { "trackId", trackId }, { "code", code }, { "message", message } });
    pushToJS ("recordingWarning", warning);
}

bool MainWindow::tryDispatchAsync (const juce::String& method, const juce::var& params, bridge::Completion reply, const juce::String& source)
{
    return asyncRouter.tryDispatch (method, params, std::move (reply), source);
}

bool MainWindow::deferWhileExternalEditorCallIsActive (std::function<void()> task)
{
    return externalEditorCalls.deferWhileExternalEditorCallIsActive (std::move (task));
}

juce::StringArray MainWindow::midiEditorTrackIds() const
{
    return midiEditorWindowRouter != nullptr ? midiEditorWindowRouter->getTrackIds() : juce::StringArray();
}

bool MainWindow::isMicrophonePermissionPending() const
{
    return false;
}

bool MainWindow::isOffloadableBridgeMethod (const juce::String& method)
{
    return bridge::isOffloadableBridgeMethod (method);
}

void MainWindow::installTrackListCallbacks()
{
    // Input re-assignments and device closes may come from any thread: one push is posted,
    // and the window may be gone or closing by the time it runs.
    engineManager.inputUsingChangedCallback = postedPush (&MainWindow::pushTrackListIfChanged);
    engineManager.trackInputStateChangedCallback = postedPush (&MainWindow::pushTrackListIfChanged);
}

// Compares the whole list as text, and the snapshot is stored inside the callback, so a call that
// finds no change stores nothing. The main page and the side windows then receive the same
// reference. During a session load the method returns before the comparison, so the remembered
// text stays as it was.
void MainWindow::pushTrackListIfChanged()
{
    if (isHydrating())
        return;

    const auto text = json::toString (engineManager.getAllTracks(), json::Layout::multiLine);
    trackListPush.pushIfChanged (text, false, [this] (const juce::String& listText)
    {
        const auto reference = storeBridgeSnapshotJson (listText);
        pushToJS ("trackList", reference);
        pushToSideWindows ("trackList", reference);
    });
}

void MainWindow::afterAutomationHandback()
{
    // A track pan handed back moves the sends that follow it.
    for (const auto& trackId : engineManager.takePendingPanHandbacks())
        sends.onSourceTrackPanChanged (trackId);

    // A parameter the automation handed back changed its plug-in's state: the next save
    // writes it again.
    for (const auto& insertId : engineManager.takePendingInsertHandbacks())
        inserts.getStateBook()->markChanged (insertId);

    // The lists come last: the send list has to be read after the sends have followed their
    // tracks' pans, otherwise the page would be given the old values.
    pushTrackListIfChanged();
    pushSendListIfChanged();
    pushInsertListIfChanged();
}

// Works as pushTrackListIfChanged does, but against its own remembered text. `creations` calls it
// as well, through the callback given to it in the constructor.
void MainWindow::pushInsertListIfChanged()
{
    if (isHydrating())
        return;

    const auto text = json::toString (inserts.getAllInserts(), json::Layout::multiLine);
    insertListPush.pushIfChanged (text, false, [this] (const juce::String& listText)
    {
        const auto reference = storeBridgeSnapshotJson (listText);
        pushToJS ("insertList", reference);
        pushToSideWindows ("insertList", reference);
    });
}

void MainWindow::pushWindowChromeStateIfChanged (bool force)
{
    // The window manager may change either state itself (its own keys and buttons); a
    // state asked of it stands until it has answered.
    const bool fullScreenNow = QuillmoorWindowChrome::isWindowFullScreen (*this);
    if (! fullscreenAsked || *fullscreenAsked == fullScreenNow)
    {
        // Example: toggleFullscreen asks for true while the window manager still reports false, so
        // this branch is skipped and the stored true stands. Once the report is true as well, the
        // request is cleared and `fullscreen` follows the window manager again.
        fullscreenAsked.reset();
        fullscreen = fullScreenNow;
    }

    // A full-screen window is reported as not maximised, so the page sees at most one of the two
    // as true.
    const auto state = json::object ({ { "fullscreen", fullscreen }, { "maximized", ! fullscreen && QuillmoorWindowChrome::isWindowMaximized (*this) } });
    windowChromePush.pushIfChanged (json::toString (state, json::Layout::multiLine), force,
                                    [this, &state] (const juce::String&) { pushToJS ("windowChromeState", state); });
}

void MainWindow::followManagedWindowGeometry()
{
    const auto now = clock.steadyMillis();
    if (now - lastManagedGeometryCheckMs < managedGeometryCheckIntervalMs)
        return;

    // The time is noted before the check and whatever its result, so a window that needs no change
    // is also looked at just once per interval.
    lastManagedGeometryCheckMs = now;
    if (QuillmoorWindowChrome::followManagedGeometry (*this))
        logLine ("[Quillmoor][window] took the size the window manager gave the window: " + getScreenBounds().toString());
}

//==============================================================================
void MainWindow::pollMidiDevices()
{
    const auto now = clock.steadyMillis();
    if (midiDeviceNotices == nullptr || now - lastMidiDevicePollMs < midiDevicePollIntervalMs)
        return;

    lastMidiDevicePollMs = now;

    // A keyboard plugged in is usable at once, and an armed MIDI track reconnects to it.
    if (midiDeviceNotices->poll())
    {
        // The engine's device list is renewed before the assignments are refreshed; in the
        // opposite order they would be matched against a list without the new keyboard.
        engineManager.getEngine().getDeviceManager().rescanMidiDeviceList();
        engineManager.refreshInputDevicesAndAssignments();
    }
}

//==============================================================================
void MainWindow::timerCallback()
{
    // Once the quit teardown has begun, each tick runs its next stage and nothing is published.
    if (isTeardownStarted())
    {
        teardown.tick();
        return;
    }

    if (auto* edit = engineManager.getEdit())
    {
        // A running transport ends the hold on the playback graph at once, even when the session
        // load that took it is still going on. The bulk edit is looked at on the same tick, while
        // the Edit is known to exist.
        auto& transport = edit->getTransport();
        if (engineManager.hasHydrationGraphHold() && (transport.isPlaying() || transport.isRecording()))
            engineManager.endHydrationGraphHold ("transport started", true);

        closeBulkEditIfDue();
    }

    // A load's hold outlives it only until the next tick.
    if (! isHydrating() && engineManager.hasHydrationGraphHold())
        engineManager.endHydrationGraphHold ("hydration complete", true);

    // While the page is told of a device restart, or the device reopens, nothing else
    // is published.
    wakeRecovery.step();
    // The graph holds, a due bulk edit and the recovery itself have been dealt with above; what
    // follows is skipped until the recovery allows publishing again.
    if (wakeRecovery.blocksPublishing())
        return;

    // While a scan runs, placeholders waiting for it are tried as soon as it reaches them.
    sessionHydration.getReactivation().checkWhileScanning();

    // These are called on each tick and limit themselves: the geometry and MIDI device checks
    // measure the time since they last ran, and the others act when something has changed or
    // arrived. The counters further down divide the ticks instead.
    pushWindowChromeStateIfChanged (false);
    followManagedWindowGeometry();
    drainMidiInput();
    pollMidiDevices();
    followEditChanges();
    publishLoopRangeEnd();

    // The transport is polled on every tick while a recording counts in, else every 12th.
    if (transportTicks.fire (engineManager.isCountingIn() ? 1 : 12))
        pushTransportStateIfChanged();

    // The takes grow on the page every 4th tick while recording.
    if (recordingManager.isTakeActive() && liveTakeTicks.fire (4))
        pushRegionListWithLiveTakes();

    // The meters go out on every second tick (32 ms), never while a session loads.
    if (! isHydrating() && meterTicks.fire (2))
        meterFramePublisher.publish (meterManager.getMeterLevels(), [this] (const juce::String& event, const juce::var& data) { pushToJS (event, data); });

    // Preview state (every 4th tick) and the ended fetchers of closed live streams.
    online.tick();

    // Six ticks of 16 ms put about 96 ms between two progress events.
    if (bounceTicks.fire (6))
        publishBounceProgress();
}

// Stem progress is asked for only when there is no mix event, so it waits for as long as a mix has
// something to report.
void MainWindow::publishBounceProgress()
{
    // At most one of the two per tick; the end of a bounce is its reply.
    if (const auto mix = bounces.mixProgressEvent(); ! mix.isVoid())
        pushToJS ("bounceMixProgress", mix);
    else if (const auto stem = bounces.stemProgressEvent(); ! stem.isVoid())
        pushToJS ("bounceProgress", stem);
}

void MainWindow::forgetCommittedSession()
{
    sessionHydration.forgetCommittedSession();
}

void MainWindow::followEditChanges()
{
    // While a session loads, its own edits are no change: the check waits, and the load's
    // completion sets the baseline. Afterwards the baseline follows the Edit; the page hears
    // of a change only from the plug-in editor poll, which compares against it once plug-in
    // editors are hosted, not of every edit it made itself.
    auto* edit = engineManager.getEdit();
    if (edit == nullptr || isHydrating())
        return;

    // The Edit gives its last change as hexadecimal text; as a number ("ff" is 255) it can be
    // stored and compared directly. The Edit's generation goes along with it, because a marker by
    // itself does not tell which Edit it came from.
    const auto marker = edit->getLastSignificantChange().getHexValue64();
    editChangeWatch.takeChange (marker, engineManager.getEditGeneration());

    // A knob turned in a plug-in's own editor is an edit of the session.
    if (pluginEditorWindows != nullptr && pluginEditorWindows->pollEditorChanges (marker))
        pushToJS ("nativeSessionStateChanged", juce::var (new juce::DynamicObject()));
}

void MainWindow::setEditChangeBaseline (std::int64_t marker)
{
    editChangeWatch.rebaseline (marker, engineManager.getEditGeneration());
}

//==============================================================================
void MainWindow::activateUnavailableInserts (const juce::StringArray& insertIds)
{
    sessionHydration.getReactivation().activateUnavailableInserts (insertIds);
}

// Makes the Edit's present state the baseline, so changes made up to this point do not count as
// new ones. Without an Edit the earlier baseline stays.
void MainWindow::takeEditChangeBaseline()
{
    if (auto* edit = engineManager.getEdit())
        setEditChangeBaseline (edit->getLastSignificantChange().getHexValue64());
}

bool MainWindow::adoptProjectFolders (const juce::File& projectFile, const juce::File& legacySource)
{
    // An existing session file, or a new one inside a folder the program already writes to.
    const bool existingSession = resourceProvider.allowFolderOfSessionFile (projectFile);
    // A refused file returns here, before the legacy folder or a write root has been added.
    if (! existingSession && ! fileSystemManager.isAllowedAtomicWriteTarget (projectFile))
        return false;

    // The result is ignored on purpose: the project is adopted whether or not the legacy source
    // leads to a folder that can be allowed.
    resourceProvider.allowFolderOfSessionFile (legacySource);
    // The root is the file's parent folder, so the permission covers what lies beside the project
    // file too, not just the file itself.
    fileSystemManager.registerAllowedWriteRoot (projectFile.getParentDirectory().getFullPathName());
    return true;
}

void MainWindow::projectFileChanged (const juce::File& projectFile)
{
    engineManager.editFile = projectFile;
    // The wave inputs are enabled only while an audio device is open.
    if (engineManager.getAudioDeviceManager().getCurrentAudioDevice() != nullptr)
        engineManager.enableAllWaveInputDevices();
}

// Once the teardown has begun the job is dropped without being run, so a caller must not wait for
// its result. The pool's stop flag is not handed on to the job, which means that a job that has
// started runs to its own end.
void MainWindow::submitHydrateReadJob (std::function<void()> job)
{
    if (! isTeardownStarted())
        hydrateReadPool.addJob ([job = std::move (job)] (const std::atomic<bool>&) { job(); });
}

bool MainWindow::isWindowShowing() const
{
    // An override given in the options decides alone; the window's real visibility is then not
    // asked.
    if (isShowingOverride)
        return isShowingOverride();

    return isShowing() && ! isMinimised();
}

void MainWindow::flushHydrationPaintPresentation()
{
    if (auto* view = const_cast<MainWindow*> (this)->getWebView())
        view->flushPendingPresentation();
}

// No value means that there is no web view to count frames, which is different from a view that
// has drawn 0 of them. The const_cast is there because getWebView is not a const method; the count
// is merely read.
std::optional<std::uint64_t> MainWindow::hydrationFramesDrawn() const
{
    if (auto* view = const_cast<MainWindow*> (this)->getWebView())
        return view->getFramesDrawn();

    return std::nullopt;
}

// Forgets what was last sent for the five lists, so the next push of each has nothing to match and
// goes out even if the content is the same. The remembered transport and window chrome states are
// kept.
void MainWindow::forgetPushedListTexts()
{
    trackListPush.clear();
    regions.resetRegionListPush();
    sendListPush.clear();
    insertListPush.clear();
    markerListPush.clear();
}

//==============================================================================
void MainWindow::beginSessionHydrate (const juce::var& document, bridge::Completion reply)
{
    sessionHydration.begin (document, std::move (reply));
}

void MainWindow::finishSessionHydrate (std::shared_ptr<SessionHydrationRun> run)
{
    sessionHydration.finish (std::move (run));
}

void MainWindow::pushHydrationProgress (const juce::String& phase, int current, int total, const juce::String& pluginName, int paintToken,
                                        bool namesPlugin)
{
    sessionHydration.pushHydrationProgress (phase, current, total, pluginName, paintToken, namesPlugin);
}

void MainWindow::completeHydration (const juce::String& reason)
{
    sessionHydration.getCompletion().complete (reason);
}

void MainWindow::clearHydrationListDedupCaches()
{
    sessionHydration.getCompletion().clearListDedupCaches();
}

void MainWindow::emitCoherentHydrationSnapshot()
{
    sessionHydration.getCompletion().emitCoherentSnapshot();
}

void MainWindow::replaceHydrationRun (std::shared_ptr<SessionHydrationRun> run)
{
    sessionHydration.replaceRun (std::move (run));
}

void MainWindow::publishLoopRangeEnd()
{
    auto* edit = engineManager.getEdit();
    const auto& range = engineManager.getRememberedLoopRangeTicks();
    const bool active = edit != nullptr && range.has_value() && (edit->getTransport().isPlaying() || edit->getTransport().isRecording());
    // The position is converted to ticks because the remembered range is kept in ticks; without an
    // active range a plain 0 takes its place.
    const auto position = active ? engineManager.timeToTicks (edit->getTransport().getPosition()) : 0.0;

    // The detector is called on inactive ticks too, so it also sees the transport stop or the
    // range disappear. Further down `edit` and `range` are used without a check, which rests on
    // reachedEnd answering false for an inactive range.
    if (! loopRangeEnd.reachedEnd (active, position, active ? range->second : 0.0))
        return;

    // With looping off a remembered range is only a range: playback runs on past its end.
    // A loop pass and a recording report the end (the recorder ends its take there).
    auto& transport = edit->getTransport();
    const bool wasRecording = transport.isRecording();
    const bool willLoop = transport.looping.get();
    if (! willLoop && ! wasRecording)
        return;

    // Sent before the take is finished, so the page learns of the range end ahead of the changes
    // that finishing the take brings.
    pushToJS ("selectionEnd", json::object ({ { "wasRecording", wasRecording }, { "willLoop", willLoop } }));

    // A take ends at the range end when the range does not loop.
    if (wasRecording && ! willLoop)
    {
        // The take is finished first, then the position moves, and the push comes last to show the
        // result. For a range from 960 to 4800 ticks, the take ends when the detector reports 4800
        // and the playhead returns to 960.
        finalizeRecordingStop();
        engineManager.seekToTicks (range->first);
        pushTransportStateIfChanged();
    }
}

void MainWindow::closeBulkEditIfDue()
{
    if (! engineManager.hasOpenBulkEdit())
        return;

    // A bulk edit the page forgot to close must not hold back the playback graph for
    // long, and never while the transport runs.
    constexpr std::int64_t forgottenAfterMs = 10000;
    // The Edit is used without a check: timerCallback calls this method only when there is one.
    const auto& transport = engineManager.getEdit()->getTransport();
    // With the last activity at 50000 ms, the edit is still left open at 60000 and is closed from
    // 60001 on. The activity time has to come from the same wall clock for the difference to mean
    // anything.
    if (transport.isPlaying() || transport.isRecording() || clock.wallMillis() - engineManager.getBulkEditLastActivityMs() > forgottenAfterMs)
        engineManager.endBulkEdit();
}

void MainWindow::drainMidiInput()
{
    // Copied out first, so the ring is free again before anything is pushed.
    std::vector<MidiInputTap::Event> events;
    auto& tap = engineManager.getMidiInputTap();
    while (const auto event = tap.pop())
        events.push_back (*event);

    // Collects whether a note in this batch started a take, so the pushes at the end go out once
    // for the whole batch and not for each note.
    bool startedTake = false;
    const bool listening = recordingManager.isRetrospectiveListening();
    // One reading serves the whole batch. `now - event.timeMs` is an event's age, for example 20
    // for a note that came in 20 ms ago, and the position it was played at is found from that. The
    // event times must therefore be on this same counter.
    const auto now = juce::Time::getMillisecondCounterHiRes();
    for (const auto& event : events)
    {
        // Played while not recording: kept at the position it was played at, for a later capture.
        if (event.fromHardware && listening)
            recordingManager.bufferRetrospective (event, recordingManager.retrospectivePositionTicks (now - event.timeMs));

        // Other messages, such as controllers, may have been buffered for a later capture above,
        // but they go no further than this.
        if (event.kind != MidiInputTap::Event::noteOn && event.kind != MidiInputTap::Event::noteOff)
            continue;

        const bool on = event.kind == MidiInputTap::Event::noteOn;

        // A hardware note-on starts a take that waits for its first note; its release ends
        // the take's start note.
        if (event.fromHardware && on && recordingManager.isWaitingForNote())
            startedTake = recordingManager.startWaitingTakeWithNote (event.number, event.value, event.channel) || startedTake;
        else if (event.fromHardware && ! on)
            recordingManager.releaseStartNote (event.number, event.channel);

        // Notes that did not come from hardware are reported as well, since `fromHardware` is not
        // looked at here. A note-off is sent with velocity 0, so its release velocity is not
        // passed on.
        pushToJS ("midiInput", json::object ({ { "type", on ? "noteOn" : "noteOff" },
                                               { "pitch", static_cast<int> (event.number) },
                                               { "velocity", on ? static_cast<int> (event.value) : 0 },
                                               { "channel", static_cast<int> (event.channel) } }));
    }

    // The lists and the transport are pushed at once, so the new take shows without waiting for
    // its turn in timerCallback.
    if (startedTake)
    {
        pushTransportStateIfChanged();
        pushRegionListWithLiveTakes();
    }
}

void MainWindow::onSystemWillSleep()
{
    wakeRecovery.systemWillSleep();
}

void MainWindow::onSystemDidWake()
{
    // Mode 1 is set by enterDaw and mode 0 by enterPickerWindowMode; a wake in mode 0, or with the
    // session's audio closed, passes false.
    wakeRecovery.systemDidWake (sessionWindowMode == 1 && engineManager.isSessionAudioOpen());
}

void MainWindow::finishPostWakeAudioRecovery (const juce::String& error)
{
    wakeRecovery.finish (error);
}

// Healthy means that the current device has called back recently, not just that a device is open.
// A device that stayed open through the sleep but went silent is thus told apart from a working
// one.
bool MainWindow::EngineWakeDevices::isOutputHealthy()
{
    return engine.hasRecentAudioOutputCallback (engine.getAudioDeviceManager().getCurrentAudioDevice());
}

juce::String MainWindow::EngineWakeDevices::reopen()
{
    return engine.reopenAudioDevice (0.0, "system wake: the audio callback did not resume");
}

bool MainWindow::EngineWakeDevices::areInputsReady()
{
    return engine.areMidiInputsReady();
}

void MainWindow::pushRegionListIfChanged()
{
    if (isHydrating())
        return;

    // The region manager keeps the comparison itself instead of a text held by this window.
    // nextRegionListPush is called only once a difference has been found.
    if (! regions.regionListDiffersFromLastPush())
        return;

    pushToJS ("regionListV2", storeBridgeSnapshotJson (regions.nextRegionListPush().json));
    // The page now holds the list without live takes, so the text remembered for the live list no
    // longer describes what it shows.
    lastLiveRegionListText = {};
}

// Answers an edit with the region as it is now, by snapshot reference. The text is taken from the
// region list's elements; if the id is not there, the clip is serialised with its full MIDI
// content. When neither gives a text, the plain result goes back. A void result is passed on
// unchanged, without a lookup.
juce::var MainWindow::regionEditReply (const juce::String& regionId, const juce::var& result)
{
    if (result.isVoid())
        return result;

    juce::String text;
    for (const auto& element : regions.getRegionListElements())
        if (element.id == regionId)
            text = element.text;

    if (text.isEmpty())
        if (auto* clip = regions.findClipByItemId (regionId))
            text = json::toString (regions.serializeRegionAs (*clip, RegionManager::MidiContent::full), json::Layout::compact);

    return text.isNotEmpty() ? storeBridgeSnapshotJson (text) : result;
}

void MainWindow::pushToJS (const juce::String& event, const juce::var& data)
{
    pushChannel.push (event, data);
}

juce::var MainWindow::storeBridgeSnapshotJson (const juce::String& json)
{
    return bridgeSnapshots.store (json);
}

// Goes to the main page alone, as the send list does; the track and insert lists reach the side
// windows too.
void MainWindow::pushMarkerListIfChanged()
{
    if (isHydrating())
        return;

    markerListPush.pushIfChanged (json::toString (markers.getAllMarkers()), false,
                                  [this] (const juce::String& text) { pushToJS ("markerList", storeBridgeSnapshotJson (text)); });
}

void MainWindow::pushSendListIfChanged()
{
    if (isHydrating())
        return;

    sendListPush.pushIfChanged (json::toString (sends.getAllSends()), false,
                                [this] (const juce::String& text) { pushToJS ("sendList", storeBridgeSnapshotJson (text)); });
}

// Empties the store whose references storeBridgeSnapshotJson gives out, so it belongs at a point
// where no page still has to read one of them.
void MainWindow::dropBridgeSnapshots()
{
    bridgeSnapshots.clear();
}

std::optional<WebBrowserComponent::Resource> MainWindow::getResource (const juce::String& path) const
{
    return resourceProvider.getResource (path);
}

const char* MainWindow::getMimeForExtension (const juce::String& extension)
{
    return ResourceProvider::getMimeForExtension (extension);
}

WebBrowserComponent* MainWindow::getWebView() noexcept
{
    return webView.get();
}

void MainWindow::setProjectOpenState (ProjectOpenState* state)
{
    projectOpenState = state;
}

void MainWindow::loadFrontend()
{
    if (webView == nullptr)
        return;

    // Set on the first load and then kept. A retry comes back through this whole function, so it
    // clears the in-flight requests again before it navigates, but does not start the update
    // checks a second time.
    if (webView->onLoadRetry == nullptr)
        webView->onLoadRetry = [this] { loadFrontend(); };

    // Cleared before the navigation, so that requests of the new page meet a registry without
    // those of the old one.
    inFlightRegistry.resetForNewPage();
    webView->goToURL (WebBrowserComponent::getResourceProviderRoot());

    // Once per run, 1500 ms after the first load (on the window's clock): the first update
    // check, then one a day.
    if (! std::exchange (updaterStartScheduled, true))
        updateManager.startBackgroundChecks (1500);
}

// Tries at once and then again every 100 ms until the fix takes hold. With `attempts` 10 that is
// one try now and up to ten more, about one second in all; with 0 there is a single try. Each
// later try first checks that the window still exists and is not being torn down.
void MainWindow::applyWebViewBackgroundFix (int attempts)
{
    if (webViewHost == nullptr)
        return;

    if (QuillmoorWindowChrome::applyWebViewBackgroundFix (*this, webViewHost->backgroundColour))
    {
        // A later change of colour applies the fix again, but the line is logged only the first
        // time.
        if (! std::exchange (backgroundFixLogged, true))
            std::cout << "[Quillmoor][webview] native background fix applied" << std::endl;
        return;
    }

    if (attempts < 1)
        return;

    juce::Timer::callAfterDelay (100, [self = juce::Component::SafePointer<MainWindow> (this), attempts]
    {
        if (self != nullptr && ! self->isTeardownStarted())
            self->applyWebViewBackgroundFix (attempts - 1);
    });
}

// Works out where the window should go when it leaves the maximised state, from the display it is
// on now or else from the primary one. The user area is used because it leaves out panels and
// docks. Off the desktop, or without a display, the earlier fallback stays.
void MainWindow::updateRestoreBoundsFallback()
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    if (displays.displays.isEmpty() || ! isOnDesktop())
        return;

    const auto* display = displays.getDisplayForRect (getScreenBounds());
    if (display == nullptr)
        display = displays.getPrimaryDisplay();

    if (display != nullptr)
        QuillmoorWindowChrome::setRestoreBoundsFallback (*this, QuillmoorWindowChrome::restoreBoundsWithin (display->userArea));
}

// Holds the web view's layout still between the start and the end of a live resize. The result is
// false when there is no view to hold, or else whatever setLiveResizeCallbacks returns.
bool MainWindow::installPlatformResizeHooks()
{
    if (webViewHost == nullptr)
        return false;

    const juce::Component::SafePointer<MainWindow> self (this);
    return QuillmoorWindowChrome::setLiveResizeCallbacks (*this,
        [self]
        {
            if (self != nullptr && self->webViewHost != nullptr)
                self->webViewHost->suspendLayout = true;
        },
        [self]
        {
            // The exchange clears the flag and tells whether it was set, so an end without a
            // start, or one after beginWindowResize has already cleared it, does nothing more.
            if (self == nullptr || self->webViewHost == nullptr || ! std::exchange (self->webViewHost->suspendLayout, false))
                return;

            // Set by hand, because the host's own resized calls were skipped while the layout was
            // suspended.
            self->webView->setBounds (self->webViewHost->getLocalBounds());
        });
}

// The quit goes through the application object, so closing the window takes the same way as a quit
// asked for by the system; the window asks for it directly only when there is no such object.
// closeWindow, which the page can call, ends up here too.
void MainWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
    else
        requestQuit();
}

//==============================================================================
int MainWindow::audioRecoveryStage() const
{
    return wakeRecovery.getState();
}

void MainWindow::markRecoveryUiReady()
{
    wakeRecovery.markUiReady();
}

bool MainWindow::toggleFullscreen()
{
    const bool wanted = ! fullscreen;
    // Both values are set before the window manager is asked, since its answer comes later. The
    // forced push then reports the wanted state at once, and pushWindowChromeStateIfChanged keeps
    // it until the window manager agrees.
    fullscreenAsked = wanted;
    fullscreen = wanted;
    QuillmoorWindowChrome::setWindowFullScreen (*this, wanted);
    pushWindowChromeStateIfChanged (true);
    return wanted;
}

void MainWindow::beginWindowDrag()
{
    // A window in full screen is not dragged.
    if (! fullscreen)
        QuillmoorWindowChrome::beginMacWindowDrag (*this);
}

void MainWindow::beginWindowResize()
{
    if (fullscreen || webViewHost == nullptr)
        return;

    // Lifts a suspension that may be left from an earlier live resize and fits the view to its
    // host, so the new resize starts from a correct layout.
    webViewHost->suspendLayout = false;
    webView->setBounds (webViewHost->getLocalBounds());
}

void MainWindow::minimiseWindow()
{
    // The chrome is told before the window goes, and a held paint step is released here already,
    // without waiting for the notice in minimisationStateChanged.
    QuillmoorWindowChrome::windowWillMinimise (*this);
    releaseHeldPaintStep();
    minimiseButtonPressed();
}

void MainWindow::minimisationStateChanged (bool isNowMinimised)
{
    juce::DocumentWindow::minimisationStateChanged (isNowMinimised);

    // Covers a minimise that did not come through minimiseWindow, such as one by the window
    // manager's own button. After minimiseWindow the step is normally free already, and
    // releaseHeldPaintStep then does nothing.
    if (isNowMinimised)
        releaseHeldPaintStep();
}

void MainWindow::releaseHeldPaintStep()
{
    // A hidden or minimised window paints nothing: a step held for the page's paint goes on.
    if (sessionHydration.getPaintWait().isHolding())
        sessionHydration.getPaintWait().releaseHeld (HydrationPaintWait::Release::windowHidden);
}

// In full screen this just leaves full screen, without switching the maximised state in the same
// call. On the desktop the window manager is asked to switch it, and off the desktop the
// framework's own maximise is used.
void MainWindow::toggleMaximize()
{
    if (fullscreen)
    {
        // The request now holds false, which is not the same as being empty: it stands until the
        // window manager reports that the window has left full screen.
        fullscreenAsked = fullscreen = false;
        QuillmoorWindowChrome::setWindowFullScreen (*this, false);
    }
    else if (isOnDesktop())
    {
        QuillmoorWindowChrome::setWindowMaximized (*this, ! QuillmoorWindowChrome::isWindowMaximized (*this));
    }
    else
    {
        maximiseButtonPressed();
    }

    pushWindowChromeStateIfChanged (true);
}

void MainWindow::closeWindow()
{
    closeButtonPressed();
}

void MainWindow::cancelQuit()
{
    // A quit that has been confirmed can no longer be called off.
    if (! quitConfirmed)
        quitPending = false;
}

void MainWindow::enterDaw()
{
    // A repeated call changes nothing and pushes nothing.
    if (sessionWindowMode == 1)
        return;

    sessionWindowMode = 1;
    pushWindowChromeStateIfChanged (true);
}

void MainWindow::enterPicker()
{
    enterPickerWindowMode();
}

// Mode 0 means that no session is shown, so the windows that belong to one are closed. The
// constructor calls this too, to set the starting mode.
void MainWindow::enterPickerWindowMode()
{
    sessionWindowMode = 0;
    closePluginEditorWindows();
}

void MainWindow::frontendReady()
{
    // The exchange keeps the log line to the first report, while the notices are armed on each
    // one, for instance after the page has been loaded again.
    if (! frontendReadyFlag.exchange (true))
        std::cout << "[Quillmoor][lifecycle] frontend reported ready" << std::endl;

    // The page can show notices now: those held back since start-up go out.
    engineManager.armTrackInputNotices();
}

void MainWindow::setSplashStatus (const juce::String& message)
{
    if (splashStatus != nullptr)
        splashStatus (message);
}

void MainWindow::setNativeBackground (juce::uint32 argb)
{
    if (webViewHost == nullptr)
        return;

    // The host is repainted only for a new colour, but the native fix below is asked for on each
    // call, since an earlier attempt may not have succeeded yet.
    if (webViewHost->backgroundColour != juce::Colour (argb))
    {
        webViewHost->backgroundColour = juce::Colour (argb);
        webViewHost->repaint();
    }

    applyWebViewBackgroundFix (10);
}

void MainWindow::setDocumentEdited (bool edited)
{
    QuillmoorWindowChrome::setWindowDocumentEdited (*this, edited);
}

void MainWindow::setMenuModel (const juce::var& model)
{
    menus::setMenuModel (model);
}

juce::String MainWindow::resourceProviderRoot() const
{
    return WebBrowserComponent::getResourceProviderRoot();
}

juce::String MainWindow::takeStartupProjectPath()
{
    if (projectOpenState == nullptr)
        return {};

    // Notes that the page has asked, even when there is no path. The path itself is left in place,
    // so a second call returns it again.
    projectOpenState->startupPathRequested = true;
    return projectOpenState->pendingProjectPath;
}

bool MainWindow::mirrorLocalStorage (const juce::var& params)
{
    return localStorage.apply (params);
}

juce::String MainWindow::clipboardText()
{
    return juce::SystemClipboard::getTextFromClipboard();
}

void MainWindow::copyTextToClipboard (const juce::String& text)
{
    juce::SystemClipboard::copyTextToClipboard (text);
}

void MainWindow::openExternalUrl (const juce::String& url)
{
    // A failure is logged without the address, so the link's text does not end up in the log.
    if (! desktop::openExternalUrl (url))
        std::cout << "[Quillmoor][ui] could not open a link in the browser" << std::endl;
}

juce::Array<juce::var> MainWindow::takeStartupNotices()
{
    return pluginCommands.takeStartupNotices();
}

void MainWindow::setInAppOverlays (const juce::var& params)
{
    // Stays empty without a web view, and the side windows are then told that no overlay is open.
    juce::Array<InAppOverlay> overlays;
    if (webView != nullptr)
    {
        overlays = inAppOverlaysInWebView (params, { webView->getWidth(), webView->getHeight() });
        // The rectangles are relative to the web view up to here; the side windows compare them
        // with their own place on the screen, so they are turned into screen coordinates.
        for (auto& overlay : overlays)
            overlay.area = webView->localAreaToGlobal (overlay.area);
    }
    inAppOverlays = overlays;
    if (pluginEditorWindows != nullptr)
        pluginEditorWindows->setInAppOverlays (inAppOverlays);
    if (midiEditorWindows != nullptr)
        midiEditorWindows->setInAppOverlays (inAppOverlays);
    if (automationWindowHost != nullptr)
        automationWindowHost->setInAppOverlays (inAppOverlays);

    // A report without "modal" counts as false and so ends the modal state.
    const bool modal = static_cast<bool> (params.getProperty ("modal", false));
    // The editor window notes whether it was in front before the main window comes forward.
    if (midiEditorWindows != nullptr)
        midiEditorWindows->setOwnerModalOpen (modal);
    // Every report of a modal brings the window forward, not only the first: a window the
    // user raised while the page showed it, or a report lost on the way, leaves the dialog
    // behind otherwise.
    if (modal && isShowing())
        toFront (true);
}

void MainWindow::resetMeterFramePublisher()
{
    meterFramePublisher.reset();
}

std::optional<juce::var> MainWindow::dispatchPluginCommand (const juce::String& method, const juce::var& params)
{
    return pluginCommands.handle (method, params);
}

services::FileSystemManager* MainWindow::fileSystem()
{
    return &fileSystemManager;
}

services::FileDialogProvider* MainWindow::fileDialogs()
{
    return fileDialogProvider;
}

void MainWindow::allowChosenLocalPath (const juce::File& chosen)
{
    resourceProvider.allowFolderChosenInFileDialog (chosen);
}

void MainWindow::queueLaneJob (const juce::String& laneMethod, std::function<void()> job)
{
    const auto lane = BridgeWorkerPools::laneFor (laneMethod);
    // The request id is read now, on the calling side, while the request is still the current one;
    // by the time the job runs another may have taken its place. laneJob wraps the job with that
    // id and the lane's name.
    bridgeWorkerPools.addJob (lane, inFlightRegistry.laneJob (bridgeIntake.currentBridgeRequestId(), BridgeWorkerPools::laneName (lane), std::move (job)));
}

void MainWindow::revealInFileManager (const juce::File& file)
{
    fileManagerReveal->reveal (file);
}

//==============================================================================
NamedThreadPool& MainWindow::poolForLane (const juce::String& laneName)
{
    // Analysis and tempo work have pools of their own, apart from the bridge's worker pools.
    if (laneName == "analysis")
        return analysisPool;

    if (laneName == "tempo")
        return tempoPool;

    if (laneName == "network")
        return bridgeWorkerPools.pool (BridgeWorkerPools::network);

    if (laneName == "longJobs")
        return bridgeWorkerPools.pool (BridgeWorkerPools::longJobs);

    // A name that matches none of the above falls back to the local file pool, so a misspelt lane
    // name does not fail but runs there.
    return bridgeWorkerPools.pool (BridgeWorkerPools::localIo);
}

juce::String MainWindow::currentInFlightRequestId() const
{
    return bridgeIntake.currentBridgeRequestId();
}

EngineManager* MainWindow::deviceEngine()
{
    return &engineManager;
}

jobs::BulkEditState* MainWindow::bulkEdit()
{
    return &engineBulkEdit;
}

bool MainWindow::isAllowedBridgeRequestResourceFile (const juce::File& file) const
{
    // The namespace has to be written out: the member of the same name hides the free function,
    // and an unqualified call would look no further than the class.
    return quillmoor::isAllowedBridgeRequestResourceFile (file, fileSystemManager.appSupportDir().getChildFile ("BridgeRequests"));
}

bool MainWindow::isAllowedHydrationResourceFile (const juce::File& file) const
{
    return quillmoor::isAllowedHydrationResourceFile (file, fileSystemManager.appSupportDir().getChildFile ("Hydration"));
}

void MainWindow::replaceSelectedMidiFiles (const juce::StringArray& paths)
{
    resourceProvider.replaceSelectedMidiFiles (paths);
}

juce::String MainWindow::laneNameOf (const juce::String& method)
{
    return jobs::AsyncRouter::laneNameOf (method);
}

void MainWindow::pushRegionJobProgress (const juce::String& jobId, const juce::String& state, double fraction)
{
    asyncRouter.pushRegionJobProgress (jobId, state, fraction);
}

// May be called from a worker thread. It takes a SafePointer instead of being a call on the window
// itself, and that pointer is looked at only in the posted message, where the window may turn out
// to be gone or closing.
void MainWindow::pushRegionJobProgressFromWorker (juce::Component::SafePointer<MainWindow> window, const juce::String& jobId,
                                                  const char* state, double fraction)
{
    // Without a job id the page could not tell whose progress it is, so nothing is posted.
    if (jobId.isEmpty())
        return;

    // `state` is copied into a String now, because the characters behind the pointer need not
    // exist any more when the message runs; a null pointer becomes an empty text.
    juce::MessageManager::callAsync ([window, jobId, state = juce::String (state != nullptr ? state : ""), fraction]
    {
        if (window != nullptr && ! window->isTeardownStarted())
            window->pushRegionJobProgress (jobId, state, fraction);
    });
}
} // namespace quillmoor
