// The main window's quit handshake and staged teardown, the edit replacement clean-up,
// recovery from deaths of the web content process, and native file drops.
#include "app/MainWindow.h"

#include "app/FrontendWebView.h"
#include "app/QuillmoorWindowChrome.h"

#include "diagnostics/DiagnosticManager.h"
#include "diagnostics/ProgramLog.h"

#include <iostream>

namespace quillmoor
{
namespace
{
// Turns a flag into the 1 or 0 printed in the lifecycle log line.
const char* lifecycleFlag (bool value)
{
    return value ? "1" : "0";
}
} // namespace

//==============================================================================
void MainWindow::requestQuit()
{
    std::cout << "[Quillmoor][lifecycle] requestQuit confirmed=" << lifecycleFlag (quitConfirmed) << " pending=" << lifecycleFlag (quitPending)
              << " picker=" << lifecycleFlag (sessionWindowMode == 0) << std::endl;

    // Repeated requests stop here. While pending, the page already holds the question and must not
    // be asked twice; once confirmed, shutdown is already under way.
    if (quitConfirmed || quitPending)
        return;

    if (DiagnosticManager::instance().isInitialised())
        DiagnosticManager::instance().setAppState ("quitting", true);

    // Nobody on the page can answer: no session is open, or its content process died.
    if (sessionWindowMode == 0 || webContentLost)
    {
        confirmQuit();
        return;
    }

    // From here the quit waits for an answer. If the page dies first, handleWebProcessTerminated
    // sees this flag and confirms in its place.
    quitPending = true;
    pushToJS ("appQuitRequested", juce::var());
}

// Commits to closing, at most once. The teardown does not start here for a visible window: it
// waits for the page to paint its closing message, or for the timeout below.
void MainWindow::confirmQuit()
{
    if (quitConfirmed)
        return;

    quitPending = false;
    quitConfirmed = true;
    // Takes down any open dialog. An answer to the renderer dialog that still arrives finds
    // quitConfirmed set and does nothing.
    shutdownMessageBox.reset();
    // Must come before the push and the timer, because the acknowledgement and the timeout both
    // act only in this stage.
    teardown.markAwaitingUiPaint();

    // A hidden window has no feedback to show, so there is no paint to wait for.
    if (! isVisible())
    {
        beginShutdownTeardown();
        return;
    }

    pushToJS ("appShutdownRequested", json::object ({ { "title", "Closing Quillmoor Pro" },
                                                      { "message", "Tearing down audio, plugins, and windows..." } }));

    // Fallback for a page that never acknowledges. If the acknowledgement came after 200 ms, the
    // stage has moved on and this call at 1500 ms does nothing; the SafePointer covers a window
    // destroyed meanwhile.
    juce::Timer::callAfterDelay (1500, [self = juce::Component::SafePointer<MainWindow> (this)]
    {
        if (self == nullptr || self->getShutdownStage() != ShutdownStage::AwaitingUiPaint)
            return;

        std::cerr << "[Quillmoor][shutdown] UI paint acknowledgement timed out; continuing with the main window visible" << std::endl;
        self->beginShutdownTeardown();
    });
}

void MainWindow::acknowledgeShutdownUiReady()
{
    // A late or repeated acknowledgement, for example one arriving after the timeout, is ignored.
    if (getShutdownStage() != ShutdownStage::AwaitingUiPaint)
        return;

    std::cout << "[Quillmoor][shutdown] React feedback painted" << std::endl;
    beginShutdownTeardown();
}

void MainWindow::beginShutdownTeardown()
{
    if (! teardown.begin())
        return;

    // One stage per tick of the window's 16 ms loop (started here too, should the quit come
    // before the loop's first start).
    startTimer (16);
}

// Supplies the steps of the staged teardown as callbacks; their order is decided by the teardown
// object, not by their order here. They capture this directly, so they must not be called after
// the window is gone.
ShutdownTeardown::Work MainWindow::teardownWork()
{
    ShutdownTeardown::Work work;

    work.cancelAsyncWork = [this]
    {
        // Goes first so that a page load or process death can no longer call back into the window
        // while the services below stop.
        clearWebViewCallbacks();
        online.stopForShutdown();
        updateManager.stopBackgroundChecks();
        engineManager.virtualMidiAllNotesOff();
        engineManager.abandonSessionAudioPrepares();
        sampleContent.beginShutdown();
    };
    work.stopWorkerPools = [this] { stopWorkerPoolsForShutdown(); };
    work.cancelBounce = [this]
    {
        measurements.cancel (true);
        bounces.cancelActiveRenderAsync();
    };
    // Cancelling only asks the renders to end. This tells the teardown when both bounces and
    // measurements have really become idle.
    work.rendersBusy = [this] { return ! bounces.isIdle() || ! measurements.isIdle(); };
    work.closePluginWindows = [this]
    {
        closePluginEditorWindows();
        insertTelemetry.clearAll();
        prewarmedPluginWebView.reset();
    };
    work.poolCounts = [this] { return workerPoolCounts(); };
    // Clears away fetchers that have exited before counting, so repeated calls see the number fall
    // as the remaining ones finish.
    work.liveStreamFetchersRunning = [this]
    {
        auto& streams = online.getLiveStreams();
        streams.destroyExitedFetchers();
        return streams.getNumRetiredFetchers();
    };
    work.prepareForEditReplacement = [this] { return prepareForEditReplacement(); };
    work.releaseEngine = [this] { engineManager.prepareToShutdown(); };
    // prepareToClose runs before the dispatch loop is told to stop. The message manager is looked
    // up without creating one, so closing never brings a new one into being.
    work.finalizeWindow = [this]
    {
        prepareToClose();
        if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr && juce::JUCEApplicationBase::getInstance() != nullptr)
            mm->stopDispatchLoop();
    };
    return work;
}

void MainWindow::clearWebViewCallbacks()
{
    if (webView == nullptr)
        return;

    webView->onPageLoaded = nullptr;
    webView->onLoadRetry = nullptr;
    webView->onWebProcessTerminated = nullptr;
}

void MainWindow::stopWorkerPoolsForShutdown()
{
    // Queued jobs go, running ones are asked to end; nothing is waited for here.
    bridgeWorkerPools.stopForShutdown (&fileSystemManager.transfers());

    for (auto* pool : { &analysisPool, &tempoPool, &hydrateReadPool })
    {
        pool->removeQueuedJobs();
        pool->signalRunningJobToExit();
    }
}

// The values are positional and must stay in the order of the fields in WorkerPoolCounts. The last
// is a busy flag given as 1 or 0, not a number of jobs.
WorkerPoolCounts MainWindow::workerPoolCounts() const
{
    return { bridgeWorkerPools.getNumJobs (BridgeWorkerPools::localIo), bridgeWorkerPools.getNumJobs (BridgeWorkerPools::network),
             bridgeWorkerPools.getNumJobs (BridgeWorkerPools::longJobs), analysisPool.getNumJobs(), tempoPool.getNumJobs(),
             hydrateReadPool.getNumJobs(), sampleContent.isBusy() ? 1 : 0 };
}

// Shared end of both ways to close. After a staged teardown that released the engine, only the
// timer stop and the hiding remain; otherwise everything is torn down here first. Later calls
// return at once.
void MainWindow::prepareToClose()
{
    if (closePrepared)
        return;

    if (! teardown.isEngineReleased())
    {
        // Closed without the quit handshake: the whole teardown, synchronously.
        teardown.markStarted();
        clearWebViewCallbacks();
        online.stopForShutdown();
        updateManager.stopBackgroundChecks();
        stopWorkerPoolsForShutdown();
        engineManager.abandonSessionAudioPrepares();
        sampleContent.beginShutdown();
        startupScan->beginStopScan();
        // The staged teardown advances on this timer. It stops before the wait below, which can
        // dispatch messages, so that a tick cannot run stages in the middle of the synchronous
        // teardown.
        stopTimer();
        engineManager.virtualMidiAllNotesOff();
        measurements.cancel (true);
        bounces.cancelActiveRenderAsync();
        teardown.performRemainingTeardownSynchronously ([this]
        {
            // A render's reap ends by a posted message.
            if (! bounces.isIdle() || ! measurements.isIdle())
                juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            // Gives worker threads time to finish between checks, instead of spinning.
            juce::Thread::sleep (5);
        });
    }

    stopTimer();
    setVisible (false);
    closePrepared = true;
}

//==============================================================================
bool MainWindow::prepareForEditReplacement()
{
    // A cancelled bounce whose worker does not stop in time keeps the edit where it is.
    bounces.cancelActiveRenderAsync();
    // This check comes before the other steps, so a false result leaves the take, meters, plugin
    // windows and caches untouched.
    if (! bounces.waitForHandleReaper (BounceManager::workerWaitLimitMs))
        return false;

    bounces.endSessionReplacementHold();
    boundedPlayback.cancel();

    // A take of the Edit being replaced is kept as the engine recorded it; its collectors
    // leave the Edit's inputs first.
    if (recordingManager.isTakeActive())
        recordingManager.stopRecording (false);
    // Done whether or not a take was running.
    recordingManager.detachLivePeakSources();
    measurements.cancel (true);
    regionJobRegistry.cancelAll();
    regions.prepareForEditReplacement();
    meterManager.releaseAllClients();
    closePluginEditorWindows();
    insertTelemetry.clearAll();
    inserts.getStateBook()->clear();
    resourceProvider.dropParameterSchemas();
    bridgeSnapshots.clear(); // the sequence keeps counting
    meterFramePublisher.reset();
    return true;
}

bool MainWindow::revealBootCloakedWindow (const juce::String&)
{
    return false;
}

void MainWindow::visibilityChanged()
{
    juce::DocumentWindow::visibilityChanged();

    // Runs before the early return below, so hiding the window also releases a held paint step.
    if (! isWindowShowing())
        releaseHeldPaintStep();

    if (! isVisible() || webViewHost == nullptr)
        return;

    QuillmoorWindowChrome::applyMacNativeControls (*this);
    applyWebViewBackgroundFix (10);

    // Tried again each time the window is shown until the installation succeeds, then left alone.
    if (! resizeHooksInstalled)
        resizeHooksInstalled = installPlatformResizeHooks();

    updateRestoreBoundsFallback();

    // The session picker always fills the work area; a session window keeps the bounds
    // the user gave it.
    if (sessionWindowMode == 0)
    {
        // The order matters: the restore bounds are updated after seeding and before maximizing,
        // while the window still has its normal size.
        setResizeLimits (800, 600, 100000, 100000);
        QuillmoorWindowChrome::seedInitialBounds (*this);
        updateRestoreBoundsFallback();
        QuillmoorWindowChrome::maximizeToWorkArea (*this);
    }

    pushWindowChromeStateIfChanged (true);
}

//==============================================================================
void MainWindow::handleWebProcessTerminated (const juce::String& reason)
{
    // Set on every path, so a later requestQuit confirms directly instead of asking a dead page.
    // handlePageLoaded clears it.
    webContentLost = true;
    regionJobRegistry.cancelAll();

    auto& diagnostics = DiagnosticManager::instance();

    if (teardown.hasStarted() || quitConfirmed)
    {
        diagnostics.reportWebProcessTerminated (reason, "main_window", "none_shutting_down");
        return;
    }

    if (quitPending)
    {
        // The page was asked and can no longer answer.
        diagnostics.reportWebProcessTerminated (reason, "main_window", "quit");
        confirmQuit();
        return;
    }

    // Playback stops with the page that showed it; a take running then is kept.
    if (recordingManager.isTakeActive())
        finalizeRecordingStop();

    // The engine stops before the transport state is pushed, so the pushed state reflects the
    // stop.
    engineManager.stop();
    pushTransportStateIfChanged();

    // Asked once per death and kept, so the report and the branch below agree.
    const bool reload = rendererRecovery.shouldReload (clock.wallMillis());
    diagnostics.reportWebProcessTerminated (reason, "main_window", reload ? "reloaded" : "gave_up");

    if (reload)
    {
        logLine ("[Quillmoor][webview] reloading the frontend after renderer death");
        // Set before loading, because handlePageLoaded reads it to decide whether to show the
        // notice.
        showRestartNoticeOnLoad = true;
        loadFrontend();
        return;
    }

    logLine ("[Quillmoor][webview] renderer died repeatedly; asking the user");
    askAfterRepeatedRendererDeaths();
}

void MainWindow::askAfterRepeatedRendererDeaths()
{
    showMessageBox ("Quillmoor's interface keeps stopping",
                    "The Quillmoor interface stopped unexpectedly several times in a row. You can try reloading it again, or quit and reopen Quillmoor Pro.",
                    { "Reload", "Quit" },
                    [self = juce::Component::SafePointer<MainWindow> (this)] (int result)
                    {
                        logLine ("[Quillmoor][webview] repeated-renderer-death dialog: result " + juce::String (result));

                        if (self == nullptr || self->teardown.hasStarted() || self->quitConfirmed)
                            return;

                        if (result == 1)
                        {
                            // The user chose to try again, so the record of earlier deaths is
                            // dropped before the reload.
                            self->rendererRecovery.forget();
                            self->showRestartNoticeOnLoad = true;
                            self->loadFrontend();
                            return;
                        }

                        // Posted so that this modal callback returns first: with the page lost,
                        // requestQuit goes straight on to confirmQuit. The window may vanish
                        // before the message runs, hence the second check.
                        juce::MessageManager::callAsync ([self]
                        {
                            if (self != nullptr)
                                self->requestQuit();
                        });
                    });
}

void MainWindow::handlePageLoaded()
{
    // Copied before the flag is cleared, so the notice appears once per recovery and not on later
    // page loads.
    const bool notice = showRestartNoticeOnLoad;
    webContentLost = false;
    showRestartNoticeOnLoad = false;

    if (notice)
        showMessageBox ("Quillmoor's interface was restarted",
                        "The Quillmoor interface stopped unexpectedly and has been reloaded. Playback and recording were stopped. "
                        "Changes made since your last save may not have been kept, so check your session after reopening it.",
                        { "OK" }, [] (int) {});
}

void MainWindow::showMessageBox (const juce::String& title, const juce::String& message, const juce::StringArray& buttons,
                                 std::function<void (int)> answer)
{
    // A new box replaces the one shown before.
    shutdownMessageBox = std::make_unique<juce::AlertWindow> (title, message, juce::MessageBoxIconType::WarningIcon,
                                                              isOnDesktop() ? this : nullptr);

    // Two buttons answer 1 and 0, the first taking Return and the last Escape.
    for (int i = 0; i < buttons.size(); ++i)
    {
        // With "Reload" and "Quit", i = 0 gives 1 and i = 1 gives 0. With any other number of
        // buttons each answers 0, so a caller that must tell answers apart needs exactly two.
        const int result = buttons.size() == 2 ? 1 - i : 0;
        const auto key = i == 0 ? juce::KeyPress (juce::KeyPress::returnKey) : juce::KeyPress (juce::KeyPress::escapeKey);
        // A lone button takes Escape as well as Return.
        shutdownMessageBox->addButton (buttons[i], result, key, buttons.size() == 1 ? juce::KeyPress (juce::KeyPress::escapeKey) : juce::KeyPress());
    }

    // An answered box goes away: the framework only ends its modal state.
    auto* box = shutdownMessageBox.get();
    // The final false keeps the framework from deleting the box, which shutdownMessageBox owns.
    shutdownMessageBox->enterModalState (true, juce::ModalCallbackFunction::create (
        [self = juce::Component::SafePointer<MainWindow> (this), box, answer = std::move (answer)] (int result)
        {
            // The pointer is only compared, never followed. If a newer box has replaced this one,
            // the late callback leaves the newer one open.
            if (self != nullptr && self->shutdownMessageBox.get() == box)
                self->shutdownMessageBox.reset();

            // Called even when the window is gone, so each answer must check its own SafePointer.
            // It runs after the reset, so a box opened by the answer is not removed here.
            answer (result);
        }), false);
}

void MainWindow::handleNativeFileDrag (const juce::String& phase, const juce::StringArray& paths, int x, int y)
{
    // Built anew for each call, so this object carries nothing from one drag phase to the next.
    const NativeFileDrop drop ([this] (const juce::String& event, const juce::var& data) { pushToJS (event, data); },
                               [this] (const juce::String& path) { resourceProvider.addSelectedMidiFile (path); });
    drop.handle (phase, paths, x, y);
}
} // namespace quillmoor
