#include "app/MainWindow.h"

#include "app/FrontendWebView.h"
#include "app/StaleBridgeRequests.h"

#include "bridge/BridgeReply.h"
#include "render/TemporaryRenders.h"
#include "diagnostics/DiagnosticManager.h"
#include "diagnostics/ProgramLog.h"
#include "engine/QuillmoorPropertyStorage.h"
#include "foundation/BootPhase.h"
#include "foundation/Json.h"
#include "foundation/ExternalUrl.h"
#include "pluginscan/ApplicationDataFolder.h"
#include "pluginscan/PluginFaultHandler.h"

#include <iostream>
#include <sstream>

namespace quillmoor
{
//==============================================================================
WebBrowserComponent::Options createWebBrowserOptions()
{
    std::cout << "[Quillmoor][startup] managers constructed; building webview options (WebView ctor next)" << std::endl;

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
        setOpaque (true);
        webView.setVisible (true);
        addAndMakeVisible (webView);
    }

    void paint (juce::Graphics& g) override { g.fillAll (backgroundColour); }

    void resized() override
    {
        if (! suspendLayout)
            webView.setBounds (getLocalBounds());
    }

    juce::Component& webView;
    bool suspendLayout = false;
    juce::Colour backgroundColour { 0xff1a1a1a };
};

//==============================================================================
MainWindow::MainWindow (const juce::String& title) : MainWindow (title, Options())
{
}

MainWindow::MainWindow (const juce::String& title, Options options)
    : juce::DocumentWindow (title, juce::Colours::black, juce::DocumentWindow::allButtons, options.withWebView),
      engineManager (std::make_unique<settings::QuillmoorPropertyStorage> ("Quillmoor Pro"),
                     EngineManager::Options { options.sessionDriverType, options.clock }),
      clock (*options.clock),
      projectOpenState (options.projectOpenState),
      measurementGuard (pluginscan::applicationDataFolder()),
      pluginCommands (pluginScanner, measurementGuard,
                      [this] (const juce::String& event, const juce::var& data) { pushChannel.push (event, data); }),
      teardown (Clock::system(), teardownWork(), &scanControl),
      fileSystemManager (*options.clock),
      fileDialogProvider (options.fileDialogs),
      fileManagerReveal (options.fileManagerReveal != nullptr ? options.fileManagerReveal
                                                              : std::make_shared<const services::FileManagerReveal>()),
      resourceProvider (bridgeSnapshots, std::move (options.compiledFiles), options.folders),
      pushChannel (bridgeSnapshots, [this] { return teardown.hasStarted(); }),
      commandDispatcher (*this, bridgeSnapshots, &engineManager,
                         [] (const juce::String& method) { DiagnosticManager::instance().noteBridgeCall (method); }),
      inFlightRegistry (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName(),
                        // No permission prompt holds file access on this platform.
                        bridge::Platform::other, bridge::BridgeIntake::timeSourceOf (clock)),
      bridgeIntake (*this, bridgeWorkerPools, inFlightRegistry, clock)
{
    installEngineNotices();
    installTrackListCallbacks();
    installTransportStopCallbacks();

    resourceProvider.setPendingProjectPathSource ([this]
    {
        return projectOpenState != nullptr ? projectOpenState->pendingProjectPath : juce::String();
    });

    if (fileDialogProvider == nullptr)
    {
        ownFileDialogs = std::make_unique<services::NativeFileDialogProvider> (this);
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
        sweepStaleBridgeRequests (folder, cutoff);
    });

    if (options.withWebView)
    {
        createWebView();
        bootphase::mark ("WebView creation", false);
    }

    // The previous run's crash evidence is read before the fault handler is installed:
    // installing truncates the fault record and rewrites the module map.
    measurementGuard.evaluateLeftoverMarker();
    pluginfault::install (pluginscan::applicationDataFolder());

    std::cout << "[Quillmoor][startup] webview constructed; MainWindow ctor body" << std::endl;

    if (webViewHost != nullptr)
    {
        setUsingNativeTitleBar (true);
        setTitleBarButtonsRequired (juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, false);
        setContentNonOwned (webViewHost.get(), false);
        setResizable (true, true);
    }

    enterPickerWindowMode();

    if (webViewHost != nullptr)
    {
        setResizeLimits (800, 600, 100000, 100000);
        if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
            setBounds (display->userArea);
        else
            centreWithSize (1280, 800);
    }
}

MainWindow::~MainWindow()
{
    prepareToClose();
    bridgeIntake.closeLanesToHost(); // before any member a lane job could use goes
    clearContentComponent();
}

void MainWindow::createWebView()
{
    bootphase::mark ("WebView creation", true);
    const juce::Component::SafePointer<MainWindow> self (this);

    auto options = createWebBrowserOptions()
                       .withNativeIntegrationEnabled()
                       .withResourceProvider ([self] (const juce::String& path) -> std::optional<WebBrowserComponent::Resource>
                                              {
                                                  if (self == nullptr)
                                                      return std::nullopt;
                                                  return self->getResource (path);
                                              })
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

    pushChannel.setScriptEvaluator ([self] (const juce::String& script)
    {
        if (self != nullptr && self->webView != nullptr)
            self->webView->evaluateJavascript (script);
    });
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
    // Linux has no per-application microphone permission: neither microphone hook is set.
    engineManager.noticeCallback = [this] (const juce::String& code, const juce::String& title, const juce::String& message)
    {
        pushRecordingWarning (0, code, title, message);
    };

    engineManager.trackNoticeCallback = [this] (const juce::String& trackId, const juce::String& code, const juce::String& message)
    {
        pushRecordingWarning (trackId.getLargeIntValue(), code, {}, message);
    };

    engineManager.getInputHealth().noticeSink = [this] (const AudioInputHealth::Notice& notice)
    {
        pushRecordingWarning (0, notice.code, notice.title, notice.message);
    };
}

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
    // The engine reports before it stops the transport; the push is posted so the page sees
    // the stopped state. No recorder exists yet whose recording would need finishing.
    engineManager.sampleRateBlockStopCallback = postedPush (&MainWindow::pushTransportStateIfChanged);
    engineManager.inputStallStopCallback = postedPush (&MainWindow::pushTransportStateIfChanged);
}

juce::var MainWindow::getAuthoritativeTransportState() const
{
    return engineManager.getTransportState();
}

void MainWindow::pushTransportStateIfChanged()
{
    const auto state = getAuthoritativeTransportState();
    transportStatePush.pushIfChanged (json::toString (state), false, [this, &state] (const juce::String&) { pushToJS ("transportState", state); });
}

void MainWindow::pushRecordingWarning (const juce::var& trackId, const juce::String& code, const juce::String& title,
                                       const juce::String& message)
{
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
    return {}; // no MIDI editor window is open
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

void MainWindow::pushTrackListIfChanged()
{
    const auto text = json::toString (engineManager.getAllTracks(), json::Layout::multiLine);
    trackListPush.pushIfChanged (text, false, [this] (const juce::String& listText)
    {
        pushToJS ("trackList", storeBridgeSnapshotJson (listText));
    });
}

void MainWindow::pushRegionListIfChanged()
{
    if (! regions.regionListDiffersFromLastPush())
        return;

    pushToJS ("regionListV2", storeBridgeSnapshotJson (regions.nextRegionListPush().json));
}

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

void MainWindow::pushMarkerListIfChanged()
{
    markerListPush.pushIfChanged (json::toString (markers.getAllMarkers()), false,
                                  [this] (const juce::String& text) { pushToJS ("markerList", storeBridgeSnapshotJson (text)); });
}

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

//==============================================================================
void MainWindow::timerCallback()
{
}

void MainWindow::loadFrontend()
{
    if (webView == nullptr)
        return;

    if (webView->onLoadRetry == nullptr)
        webView->onLoadRetry = [this] { loadFrontend(); };

    inFlightRegistry.resetForNewPage();
    webView->goToURL (WebBrowserComponent::getResourceProviderRoot());
}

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
    return recoveryStage;
}

void MainWindow::markRecoveryUiReady()
{
    recoveryUiReady = true;
}

bool MainWindow::toggleFullscreen()
{
    fullscreen = ! fullscreen;
    setFullScreen (fullscreen);
    return fullscreen;
}

void MainWindow::beginWindowDrag()
{
    // The native title bar moves the window; the page's drag area has nothing to start.
}

void MainWindow::beginWindowResize()
{
    if (fullscreen || webViewHost == nullptr)
        return;

    webViewHost->suspendLayout = false;
    webView->setBounds (webViewHost->getLocalBounds());
}

void MainWindow::minimiseWindow()
{
    minimiseButtonPressed();
}

void MainWindow::toggleMaximize()
{
    if (fullscreen)
    {
        fullscreen = false;
        setFullScreen (false);
        return;
    }

    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (getScreenBounds());
    if (display == nullptr)
    {
        maximiseButtonPressed();
        return;
    }

    const auto area = display->userArea;
    const auto bounds = getBounds();
    const bool fillsArea = std::abs (bounds.getX() - area.getX()) <= 2 && std::abs (bounds.getY() - area.getY()) <= 2
                           && std::abs (bounds.getWidth() - area.getWidth()) <= 2 && std::abs (bounds.getHeight() - area.getHeight()) <= 2;

    if (fillsArea)
        setBounds (area.withSizeKeepingCentre (juce::roundToInt (area.getWidth() * 0.82), juce::roundToInt (area.getHeight() * 0.82)));
    else
        setBounds (area);
}

void MainWindow::closeWindow()
{
    closeButtonPressed();
}

void MainWindow::cancelQuit()
{
    if (! quitConfirmed)
        quitPending = false;
}

void MainWindow::enterDaw()
{
    sessionWindowMode = 1;
}

void MainWindow::enterPicker()
{
    enterPickerWindowMode();
}

void MainWindow::enterPickerWindowMode()
{
    sessionWindowMode = 0;
}

void MainWindow::frontendReady()
{
    if (! frontendReadyFlag.exchange (true))
        std::cout << "[Quillmoor][lifecycle] frontend reported ready" << std::endl;
}

void MainWindow::setSplashStatus (const juce::String& message)
{
    if (splashStatus != nullptr)
        splashStatus (message);
}

void MainWindow::setNativeBackground (juce::uint32 argb)
{
    if (webViewHost == nullptr || webViewHost->backgroundColour == juce::Colour (argb))
        return;

    webViewHost->backgroundColour = juce::Colour (argb);
    webViewHost->repaint();
}

void MainWindow::setDocumentEdited (bool edited)
{
    documentEdited = edited;
}

juce::String MainWindow::resourceProviderRoot() const
{
    return WebBrowserComponent::getResourceProviderRoot();
}

juce::String MainWindow::takeStartupProjectPath()
{
    if (projectOpenState == nullptr)
        return {};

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
    if (! desktop::openExternalUrl (url))
        std::cout << "[Quillmoor][ui] could not open a link in the browser" << std::endl;
}

juce::Array<juce::var> MainWindow::takeStartupNotices()
{
    return pluginCommands.takeStartupNotices();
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
    bridgeWorkerPools.addJob (lane, inFlightRegistry.laneJob (bridgeIntake.currentBridgeRequestId(), BridgeWorkerPools::laneName (lane), std::move (job)));
}

void MainWindow::revealInFileManager (const juce::File& file)
{
    fileManagerReveal->reveal (file);
}

//==============================================================================
NamedThreadPool& MainWindow::poolForLane (const juce::String& laneName)
{
    if (laneName == "analysis")
        return analysisPool;

    if (laneName == "tempo")
        return tempoPool;

    if (laneName == "network")
        return bridgeWorkerPools.pool (BridgeWorkerPools::network);

    if (laneName == "longJobs")
        return bridgeWorkerPools.pool (BridgeWorkerPools::longJobs);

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

void MainWindow::pushRegionJobProgressFromWorker (juce::Component::SafePointer<MainWindow> window, const juce::String& jobId,
                                                  const char* state, double fraction)
{
    if (jobId.isEmpty())
        return;

    juce::MessageManager::callAsync ([window, jobId, state = juce::String (state != nullptr ? state : ""), fraction]
    {
        if (window != nullptr && ! window->isTeardownStarted())
            window->pushRegionJobProgress (jobId, state, fraction);
    });
}
} // namespace quillmoor
