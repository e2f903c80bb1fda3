/*
 * Takes the program down after a quit, either one stage per `tick()` or in a single blocking call.
 * Both paths wait until pools, session device worker, renders, stream fetchers and plug-in scan
 * have stopped before the engine is released. If workers outlast the bound, or a scan thread or
 * render worker still runs, the engine stays unreleased and `exitWithBusyWorkers` is set instead.
 * `engineReleased` is shared by both paths and keeps the blocking one from repeating a finished
 * teardown.
 */
#include "app/ShutdownTeardown.h"

#include <climits>
#include <iostream>
#include <sstream>

namespace quillmoor
{
namespace
{
/** Milliseconds as the log writes them: the stream's default notation. */
std::string teardownMs (double ms)
{
    // Default notation keeps six significant digits: 10016 prints as 10016, 1234567 as
    // 1.23457e+06.
    std::ostringstream out;
    out << ms;
    return out.str();
}

juce::String teardownJobCounts (const WorkerPoolCounts& c)
{
    std::ostringstream out;
    out << "ioJobs=" << c.io << " networkJobs=" << c.network << " longJobs=" << c.longJobs << " analysisJobs=" << c.analysis
        << " tempoJobs=" << c.tempo;
    return out.str();
}
} // namespace

// The clock is kept by reference and the scan as a plain pointer, so both must outlive this
// object.
ShutdownTeardown::ShutdownTeardown (const Clock& c, Work w, PluginScanControl* s, std::function<void (const juce::String&)> l)
    : clock (c), work (std::move (w)), scan (s), log (std::move (l))
{
}

void ShutdownTeardown::write (const juce::String& line) const
{
    if (log != nullptr)
        log (line);
    else
        std::cout << line << std::endl;
}

WorkerPoolCounts ShutdownTeardown::counts() const
{
    return work.poolCounts != nullptr ? work.poolCounts() : WorkerPoolCounts {};
}

bool ShutdownTeardown::sessionDeviceWorkerRunning() const
{
    return work.sessionDeviceWorkerRunning != nullptr && work.sessionDeviceWorkerRunning();
}

int ShutdownTeardown::liveStreamFetchersRunning() const
{
    return work.liveStreamFetchersRunning != nullptr ? work.liveStreamFetchersRunning() : 0;
}

bool ShutdownTeardown::rendersBusy() const
{
    return work.rendersBusy != nullptr && work.rendersBusy();
}

bool ShutdownTeardown::idleTest() const
{
    return counts().allIdle() && ! sessionDeviceWorkerRunning() && ! rendersBusy() && liveStreamFetchersRunning() == 0;
}

bool ShutdownTeardown::begin()
{
    // The exchange tests and sets in one step, so a second call, or one after `markStarted()` or
    // the synchronous path, changes nothing.
    if (startedFlag.exchange (true))
        return false;

    // Must precede `setStage()`, which subtracts it to get the logged elapsed time.
    teardownStartMs = nowMs();
    write ("[Quillmoor][shutdown] teardown started with main window visible");
    setStage (Stage::CancelAsyncWork, "cancel-async-work");
    return true;
}

void ShutdownTeardown::setStage (Stage newStage, const char* name)
{
    // Entering a stage restarts its clock, so the worker bound counts from the start of the wait,
    // not from the quit. The first waiting line is due 5000 ms later.
    stage = newStage;
    stageStartMs = nowMs();
    nextWaitLogMs = stageStartMs + waitLogIntervalMs;
    write ("[Quillmoor][shutdown] stage=" + juce::String (name) + " elapsedMs=" + teardownMs (stageStartMs - teardownStartMs));
}

void ShutdownTeardown::tick()
{
    switch (stage)
    {
        case Stage::CancelAsyncWork:
            if (work.cancelAsyncWork != nullptr)
                work.cancelAsyncWork();
            if (work.stopWorkerPools != nullptr)
                work.stopWorkerPools();
            // This only requests the stop; `waitForWorkersStep()` polls for its end, so the
            // message loop keeps running in between.
            if (scan != nullptr)
                scan->beginStopScan();
            setStage (Stage::CancelBounce, "cancel-bounce");
            return;

        case Stage::CancelBounce:
            if (work.cancelBounce != nullptr)
                work.cancelBounce();
            setStage (Stage::ClosePluginWindows, "close-plugin-windows");
            return;

        case Stage::ClosePluginWindows:
            if (work.closePluginWindows != nullptr)
                work.closePluginWindows();
            setStage (Stage::WaitForWorkers, "wait-for-workers");
            return;

        case Stage::WaitForWorkers:  waitForWorkersStep(); return;
        case Stage::ReleaseEngine:   releaseEngineStep(); return;

        case Stage::FinalizeWindow:
            if (work.finalizeWindow != nullptr)
                work.finalizeWindow();
            setStage (Stage::Complete, "complete");
            return;

        case Stage::None:
        case Stage::AwaitingUiPaint:
        case Stage::Complete:
            return;
    }
}

void ShutdownTeardown::waitForWorkersStep()
{
    // Work that running jobs queued in the meantime is dropped too.
    if (work.stopWorkerPools != nullptr)
        work.stopWorkerPools();

    const auto now = nowMs();
    const auto jobs = counts();
    const auto fetchers = liveStreamFetchersRunning();
    // The same test as `idleTest()`, spelled out so that the log lines below report the very
    // counts that decided.
    const bool idle = jobs.allIdle() && ! sessionDeviceWorkerRunning() && ! rendersBusy() && fetchers == 0;
    // Polled on every tick, even while workers are busy, so that the scan's stop advances
    // alongside them.
    const bool scanStopped = scan == nullptr || scan->pollStopScan (scanStopGraceMs);

    // The 10000 ms bound covers the workers only; the scan must have stopped in either case. With
    // workers stuck and a scan that stops after 12000 ms, the wait ends at 12000 ms with busy
    // workers. With the scan stopped at 3000 ms and the workers idle at 4000 ms, it ends at 4000
    // ms and the engine is released.
    if ((idle || now - stageStartMs >= workerWaitBoundMs) && scanStopped)
    {
        // A scan thread given up on may still hold the plug-in list and its formats: the
        // engine cannot be released under it.
        if (scan != nullptr && scan->hasAbandonedScanThread())
        {
            endWithBusyWorkers ("[Quillmoor][shutdown] plug-in scan thread still running; ending the process");
            return;
        }

        if (idle)
        {
            setStage (Stage::ReleaseEngine, "release-engine");
            return;
        }

        std::ostringstream line;
        line << "[Quillmoor][shutdown] workers still busy after " << (now - stageStartMs) << " ms; ending the process "
             << teardownJobCounts (jobs) << " hydrationReadJobs=" << jobs.hydrationRead
             << " sessionDeviceWorker=" << (sessionDeviceWorkerRunning() ? "running" : "done")
             << " liveStreamFetchers=" << (fetchers > 0 ? "running" : "done");
        endWithBusyWorkers (line.str());
        return;
    }

    if (now >= nextWaitLogMs)
    {
        write ("[Quillmoor][shutdown] waiting " + teardownJobCounts (jobs) + " pluginScan=" + (scanStopped ? "stopped" : "stopping")
               + " elapsedMs=" + teardownMs (now - teardownStartMs));
        nextWaitLogMs = now + waitLogIntervalMs;
    }
}

void ShutdownTeardown::endWithBusyWorkers (const juce::String& line)
{
    write (line);
    // Set although the engine was not released: it marks the matter as settled, so a later
    // synchronous teardown returns at once and leaves the engine alone.
    engineReleased = true;
    exitWithBusyWorkers = true;
    setStage (Stage::FinalizeWindow, "finalize-window");
}

void ShutdownTeardown::releaseEngineStep()
{
    // A false answer means a render worker still runs, so the engine is left in place and the
    // process ends around it.
    if (work.prepareForEditReplacement != nullptr && ! work.prepareForEditReplacement())
    {
        endWithBusyWorkers ("[Quillmoor][shutdown] bounce render worker still running; ending the process");
        return;
    }

    if (work.releaseEngine != nullptr)
        work.releaseEngine();

    engineReleased = true;
    setStage (Stage::FinalizeWindow, "finalize-window");
}

void ShutdownTeardown::performRemainingTeardownSynchronously (const std::function<void()>& pause)
{
    if (engineReleased)
        return;

    // Keeps a later `begin()` from starting the timed stages as well.
    startedFlag = true;
    const auto waitStart = nowMs();

    // Here the scan gets all the time it needs: its thread is never abandoned.
    bool scanGone = false;
    const auto holds = [this, &scanGone]
    {
        // Polled before the idle test, because `&&` would otherwise skip the poll while workers
        // are busy. The result is kept outside the lambda for the final log line.
        scanGone = scan == nullptr || scan->pollStopScan (INT_MAX);
        return idleTest() && scanGone;
    };

    bool idle = holds();
    // One bound of 10000 ms covers workers and scan together here. Without a `pause` the loop
    // polls continuously.
    while (! idle && nowMs() - waitStart < workerWaitBoundMs)
    {
        if (pause != nullptr)
            pause();
        idle = holds();
    }

    // Checked ahead of the plain idle case, since a scan can count as stopped while its given-up
    // thread still runs.
    if (idle && scan != nullptr && scan->hasAbandonedScanThread())
    {
        write ("[Quillmoor][shutdown] plug-in scan thread still running; ending the process");
        exitWithBusyWorkers = true;
    }
    else if (idle)
    {
        // Plug-in windows close before the engine goes, as in the timed stages, but here only once
        // the workers are idle.
        if (work.closePluginWindows != nullptr)
            work.closePluginWindows();

        if (work.prepareForEditReplacement == nullptr || work.prepareForEditReplacement())
        {
            if (work.releaseEngine != nullptr)
                work.releaseEngine();
        }
        else
        {
            write ("[Quillmoor][shutdown] render worker still running; ending the process");
            exitWithBusyWorkers = true;
        }
    }
    else
    {
        const auto jobs = counts();
        std::ostringstream line;
        line << "[Quillmoor][shutdown] workers still busy after " << (nowMs() - waitStart) << " ms; ending the process "
             << teardownJobCounts (jobs) << " hydrationReadJobs=" << jobs.hydrationRead
             << " pluginScan=" << (scanGone ? "stopped" : "stopping");
        write (line.str());
        exitWithBusyWorkers = true;
    }

    // Set on every outcome, so a second call does nothing; `exitWithBusyWorkers` tells whether the
    // engine was left unreleased.
    engineReleased = true;
}
} // namespace quillmoor
