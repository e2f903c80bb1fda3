#pragma once

#include "app/PluginScanControl.h"
#include "foundation/Clock.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

namespace quillmoor
{
/** Jobs queued or running in each of the six worker pools. */
struct WorkerPoolCounts
{
    int io = 0, network = 0, longJobs = 0, analysis = 0, tempo = 0, hydrationRead = 0;
    /** 1 while the sample instrument store loads, installs or stops its threads. */
    int sampleContent = 0;

    bool allIdle() const noexcept { return io + network + longJobs + analysis + tempo + hydrationRead + sampleContent == 0; }
};

/** The ordered teardown after a confirmed quit: one stage per tick of the main window's
    16 ms timer, so the message loop keeps running and the window stays visible while
    audio, plug-in windows and worker threads are let go. Workers that do not stop in time
    never hold up the exit: the teardown then decides that the process ends without
    running destructors (`exitWithBusyWorkers`).

    The window hands in what each stage does; everything runs on the message thread. */
class ShutdownTeardown
{
public:
    enum class Stage
    {
        None,
        AwaitingUiPaint,
        CancelAsyncWork,
        CancelBounce,
        ClosePluginWindows,
        WaitForWorkers,
        ReleaseEngine,
        FinalizeWindow,
        Complete
    };

    /** The window's side of each stage. Unset functions do nothing (and busy tests answer
        idle). */
    struct Work
    {
        std::function<void()> cancelAsyncWork;       ///< callbacks, previews, notes, device prepares
        std::function<void()> stopWorkerPools;       ///< drops queued jobs and signals running ones
        std::function<void()> cancelBounce;
        std::function<void()> closePluginWindows;
        std::function<WorkerPoolCounts()> poolCounts;
        std::function<bool()> sessionDeviceWorkerRunning;
        std::function<int()> liveStreamFetchersRunning; ///< closed streams whose threads still run
        std::function<bool()> rendersBusy;           ///< a bounce or measurement render runs or awaits its reap
        std::function<bool()> prepareForEditReplacement; ///< false: a render worker still runs
        std::function<void()> releaseEngine;
        std::function<void()> finalizeWindow;        ///< prepareToClose and the end of the message loop
    };

    /** Worker stages wait this long before the process ends with busy workers. */
    static constexpr double workerWaitBoundMs = 10000.0;
    /** A running plug-in scan is abandoned this long after its stop began. */
    static constexpr int scanStopGraceMs = 30000;
    static constexpr double waitLogIntervalMs = 5000.0;

    /** `scan` may be null (no scanner: the scan counts as stopped). `log` receives each
        line; standard output when empty. */
    ShutdownTeardown (const Clock& clock, Work work, PluginScanControl* scan, std::function<void (const juce::String&)> log = {});

    /** Starts the timed teardown once; false when it had already started. */
    bool begin();

    /** One tick of the main window's timer: runs the current stage's step. */
    void tick();

    /** Enters a stage and writes its "stage=" line. */
    void setStage (Stage stage, const char* name);

    /** The handshake's stage before the teardown (not logged). */
    void markAwaitingUiPaint() noexcept { stage = Stage::AwaitingUiPaint; }

    /** Marks the teardown started without the timed stages (the synchronous path). */
    void markStarted() noexcept { startedFlag = true; }

    /** The synchronous worker wait of an unprepared close: polls the idle test (with the
        scan given all the time it needs) until it holds or the bound has run out, calling
        `pause` between polls. Sets `engineReleased`; on success `prepareForEditReplacement`
        and the engine release run here too. */
    void performRemainingTeardownSynchronously (const std::function<void()>& pause);

    Stage currentStage() const noexcept { return stage; }
    bool hasStarted() const noexcept { return startedFlag.load(); }
    const std::atomic<bool>& startedFlagRef() const noexcept { return startedFlag; }
    bool isEngineReleased() const noexcept { return engineReleased; }
    bool shouldExitWithBusyWorkers() const noexcept { return exitWithBusyWorkers; }

private:
    double nowMs() const { return static_cast<double> (clock.steadyMillis()); }
    void write (const juce::String& line) const;
    WorkerPoolCounts counts() const;
    bool sessionDeviceWorkerRunning() const;
    int liveStreamFetchersRunning() const;
    bool rendersBusy() const;
    bool idleTest() const;
    void waitForWorkersStep();
    void releaseEngineStep();
    void endWithBusyWorkers (const juce::String& line);

    const Clock& clock;
    Work work;
    PluginScanControl* scan;
    std::function<void (const juce::String&)> log;

    Stage stage = Stage::None;
    std::atomic<bool> startedFlag { false };
    double teardownStartMs = 0, stageStartMs = 0, nextWaitLogMs = 0;
    bool engineReleased = false;
    bool exitWithBusyWorkers = false;
};
} // namespace quillmoor
