// The staged teardown after a confirmed quit, driven tick by tick on a manual clock with
// pools and a plug-in scanner that stay busy as long as a test wants.
#include "app/ShutdownTeardown.h"

#include <gtest/gtest.h>

namespace
{
using quillmoor::ShutdownTeardown;
using Stage = ShutdownTeardown::Stage;

/** A scanner whose thread ends when the test says so, or is abandoned after the grace. */
struct FakeScan final : quillmoor::PluginScanControl
{
    // Keeps a reference to the clock, so the clock must outlive the scanner; `TeardownRig`
    // declares its clock first for this reason.
    explicit FakeScan (const quillmoor::ManualClock& c) : clock (c) {}

    bool hasPluginCache() const override { return true; }
    bool isScanRunning() const override { return threadRunning; }
    // The first request fixes the start of the grace. Repeated requests leave `stopBeganMs` alone,
    // otherwise a caller asking on each tick would keep pushing the deadline back.
    void beginStopScan() override
    {
        if (stopBeganMs < 0)
            stopBeganMs = clock.steadyMillis();
    }
    // True means that the wait is over, either because the thread has ended or because it was
    // given up. The running check comes first, so an idle scanner is not marked abandoned however
    // late it is polled. The bound is inclusive: an elapsed time equal to `graceMs` abandons the
    // thread.
    bool pollStopScan (int graceMs) override
    {
        if (! threadRunning)
            return true;
        if (clock.steadyMillis() - stopBeganMs < graceMs)
            return false;
        abandoned = true; // left running, never killed
        return true;
    }
    bool hasAbandonedScanThread() const override { return abandoned; }

    const quillmoor::ManualClock& clock;
    bool threadRunning = false, abandoned = false;
    // -1 stands for "not asked yet", because 0 is a valid time on the manual clock and the tests
    // do begin there.
    std::int64_t stopBeganMs = -1;
};

// Joins a teardown to a clock, scanner and pools that the test controls. `lines` collects what the
// teardown logs and `calls` the order of its callbacks, so a test can also prove that a step did
// not run.
struct TeardownRig
{
    quillmoor::ManualClock clock;
    FakeScan scan { clock };
    quillmoor::WorkerPoolCounts busy;
    bool renderWorkerRunning = false;
    juce::StringArray lines, calls;
    // Declared last because members are initialised in declaration order: the clock, the scanner
    // and both string lists must exist before the teardown can use them. Its callbacks capture
    // `this`, so a rig must stay where it was built and not be copied or moved.
    ShutdownTeardown teardown { clock, work(), &scan, [this] (const juce::String& line) { lines.add (line); } };

    // The callbacks read `busy` and `renderWorkerRunning` when they are called, not when the rig
    // is built, so a test can set these fields afterwards.
    ShutdownTeardown::Work work()
    {
        ShutdownTeardown::Work w;
        w.cancelAsyncWork = [this] { calls.add ("cancelAsyncWork"); };
        w.cancelBounce = [this] { calls.add ("cancelBounce"); };
        w.closePluginWindows = [this] { calls.add ("closePluginWindows"); };
        w.poolCounts = [this] { return busy; };
        // Records the call even when it refuses. False stands for a render worker that is still
        // running, which makes the teardown skip `releaseEngine`.
        w.prepareForEditReplacement = [this] { calls.add ("prepareForEditReplacement"); return ! renderWorkerRunning; };
        w.releaseEngine = [this] { calls.add ("releaseEngine"); };
        w.finalizeWindow = [this] { calls.add ("finalizeWindow"); };
        return w;
    }

    /** Ticks 16 ms apart until "complete" or `maxTicks`. */
    void runToCompletion (int maxTicks = 2000)
    {
        // The tick comes before the advance, so the first one sees the time the test left on the
        // clock. The default limit covers 2000 * 16 = 32000 ms and keeps a teardown that gets
        // stuck from hanging the test.
        for (int i = 0; i < maxTicks && teardown.currentStage() != Stage::Complete; ++i)
        {
            teardown.tick();
            clock.advance (16);
        }
    }

    juce::StringArray stageNames() const
    {
        juce::StringArray names;
        // From "stage=cancel-bounce elapsedMs=16" this keeps "cancel-bounce". Progress and error
        // lines have no " stage=" and drop out.
        for (const auto& line : lines)
            if (line.contains (" stage="))
                names.add (line.fromFirstOccurrenceOf ("stage=", false, false).upToFirstOccurrenceOf (" ", false, false));
        return names;
    }

    // Gives the first match only, or an empty string when there is none, which tests use to show
    // that a line was not logged. Repeated lines have to be counted separately.
    juce::String lineStartingWith (const juce::String& start) const
    {
        for (const auto& line : lines)
            if (line.startsWith (start))
                return line;
        return {};
    }
};
} // namespace

TEST (ShutdownTeardown, IdleWorkersGoThroughEveryStageOnePerTickAndReleaseTheEngine)
{
    TeardownRig rig;
    EXPECT_TRUE (rig.teardown.begin());
    EXPECT_FALSE (rig.teardown.begin()) << "a second start is ignored";
    EXPECT_EQ (rig.lines[0], "[Quillmoor][shutdown] teardown started with main window visible");
    // `begin()` itself enters the first stage, so two lines exist before any tick and the first
    // tick adds the third.
    EXPECT_EQ (rig.lines[1], "[Quillmoor][shutdown] stage=cancel-async-work elapsedMs=0");

    rig.clock.advance (16);
    rig.teardown.tick();
    EXPECT_EQ (rig.teardown.currentStage(), Stage::CancelBounce) << "one stage per tick";
    EXPECT_EQ (rig.lines.size(), 3);
    EXPECT_EQ (rig.lines[2], "[Quillmoor][shutdown] stage=cancel-bounce elapsedMs=16");
    EXPECT_GE (rig.scan.stopBeganMs, 0) << "the scan was asked to stop";

    rig.runToCompletion();
    EXPECT_EQ (rig.stageNames().joinIntoString (","),
               "cancel-async-work,cancel-bounce,close-plugin-windows,wait-for-workers,release-engine,finalize-window,complete");
    EXPECT_EQ (rig.calls.joinIntoString (","), "cancelAsyncWork,cancelBounce,closePluginWindows,prepareForEditReplacement,releaseEngine,finalizeWindow");
    EXPECT_TRUE (rig.teardown.isEngineReleased());
    EXPECT_FALSE (rig.teardown.shouldExitWithBusyWorkers());

    const auto linesAtEnd = rig.lines.size();
    rig.teardown.tick();
    EXPECT_EQ (rig.lines.size(), linesAtEnd) << "\"complete\" does nothing";
}

TEST (ShutdownTeardown, BusyWorkersAreWaitedForTenSecondsWithProgressLinesThenTheProcessEndsWithoutRelease)
{
    TeardownRig rig;
    rig.busy.longJobs = 1;
    rig.busy.hydrationRead = 2;
    rig.teardown.begin();
    // `begin()` is already in the first stage, so three ticks reach the fourth. The clock stands
    // still meanwhile, which lets the advances below add up to exactly 5000 and 10000 ms of
    // waiting.
    for (int i = 0; i < 3; ++i)
        rig.teardown.tick(); // to "wait-for-workers" at steady time 0 of the rig
    ASSERT_EQ (rig.teardown.currentStage(), Stage::WaitForWorkers);

    rig.clock.advance (4999);
    rig.teardown.tick();
    EXPECT_EQ (rig.lineStartingWith ("[Quillmoor][shutdown] waiting"), "");

    rig.clock.advance (1);
    rig.teardown.tick();
    EXPECT_EQ (rig.lineStartingWith ("[Quillmoor][shutdown] waiting"),
               "[Quillmoor][shutdown] waiting ioJobs=0 networkJobs=0 longJobs=1 analysisJobs=0 tempoJobs=0 pluginScan=stopped elapsedMs=5000");

    rig.clock.advance (4999);
    rig.teardown.tick();
    EXPECT_EQ (rig.teardown.currentStage(), Stage::WaitForWorkers);

    // 4999 + 1 + 4999 + 1 = 10000 ms, the first moment at which the wait gives up. A second
    // progress line would also fall due here, hence the count.
    rig.clock.advance (1);
    rig.teardown.tick();
    int waitingLines = 0;
    for (const auto& line : rig.lines)
        waitingLines += line.startsWith ("[Quillmoor][shutdown] waiting") ? 1 : 0;
    EXPECT_EQ (waitingLines, 1) << "at 10000 ms the stage ends instead";
    EXPECT_EQ (rig.lineStartingWith ("[Quillmoor][shutdown] workers still busy"),
               "[Quillmoor][shutdown] workers still busy after 10000 ms; ending the process ioJobs=0 networkJobs=0 longJobs=1 analysisJobs=0 "
               "tempoJobs=0 hydrationReadJobs=2 sessionDeviceWorker=done liveStreamFetchers=done");
    EXPECT_EQ (rig.teardown.currentStage(), Stage::FinalizeWindow);
    EXPECT_TRUE (rig.teardown.shouldExitWithBusyWorkers());
    // True although `releaseEngine` was not called: it tells that the release step is settled, not
    // that the engine was let go.
    EXPECT_TRUE (rig.teardown.isEngineReleased());

    rig.runToCompletion();
    EXPECT_FALSE (rig.calls.contains ("releaseEngine")) << "the process ends without the engine";
    EXPECT_TRUE (rig.calls.contains ("finalizeWindow"));
}

TEST (ShutdownTeardown, AScanThreadThatWillNotStopIsWaitedForThenTakesTheBusyExit)
{
    // Idle pools, but the scan thread keeps running: the ten-second bound does not end the
    // wait, only the scanner's grace does; the abandoned thread must not see the engine go.
    TeardownRig rig;
    rig.scan.threadRunning = true;
    rig.teardown.begin();
    for (int i = 0; i < 3; ++i)
        rig.teardown.tick();

    // The stop was requested at time 0, so this is 20000 ms into a grace that has to be longer
    // than that for the stage to hold.
    rig.clock.advance (20000);
    rig.teardown.tick();
    EXPECT_EQ (rig.teardown.currentStage(), Stage::WaitForWorkers);
    EXPECT_TRUE (rig.lineStartingWith ("[Quillmoor][shutdown] waiting").contains ("pluginScan=stopping"));

    // Advances by the remainder, so the elapsed time equals the grace exactly and the next poll
    // abandons the thread.
    rig.clock.advance (ShutdownTeardown::scanStopGraceMs - 20000);
    rig.teardown.tick();
    EXPECT_TRUE (rig.scan.abandoned);
    EXPECT_EQ (rig.lineStartingWith ("[Quillmoor][shutdown] plug-in scan thread still running"),
               "[Quillmoor][shutdown] plug-in scan thread still running; ending the process");
    EXPECT_TRUE (rig.teardown.shouldExitWithBusyWorkers());

    rig.runToCompletion();
    EXPECT_FALSE (rig.calls.contains ("prepareForEditReplacement"));
    EXPECT_FALSE (rig.calls.contains ("releaseEngine"));
}

TEST (ShutdownTeardown, ARenderWorkerStillRunningAtReleaseEndsTheProcessWithoutRelease)
{
    TeardownRig rig;
    rig.renderWorkerRunning = true;
    rig.teardown.begin();
    rig.runToCompletion();

    EXPECT_NE (rig.lineStartingWith ("[Quillmoor][shutdown] bounce render worker still running; ending the process"), "");
    EXPECT_TRUE (rig.teardown.shouldExitWithBusyWorkers());
    EXPECT_FALSE (rig.calls.contains ("releaseEngine"));
    // The text after "release-engine," is empty if that stage was not logged, so this also proves
    // that the stage was entered before the teardown moved on to the window.
    EXPECT_EQ (rig.stageNames().joinIntoString (",").fromFirstOccurrenceOf ("release-engine,", false, false), "finalize-window,complete");
}

TEST (ShutdownTeardown, TheSynchronousCloseWaitsWithinItsBound)
{
    // `released` expects the `releaseEngine` callback to have run. `line` is a part of the log to
    // look for, or null when the case checks none.
    struct Case
    {
        const char* name;
        bool poolStaysBusy, scanRunning, renderWorkerRunning;
        bool released, busyExit;
        const char* line;
    };
    const Case cases[] = {
        { "idle", false, false, false, true, false, nullptr },
        { "busy pool", true, false, false, false, true,
          "[Quillmoor][shutdown] workers still busy after 10000 ms; ending the process ioJobs=1 networkJobs=0 longJobs=0 analysisJobs=0 "
          "tempoJobs=0 hydrationReadJobs=0 pluginScan=stopped" },
        { "scan never stops (never abandoned here)", false, true, false, false, true, "pluginScan=stopping" },
        { "render worker", false, false, true, false, true, "[Quillmoor][shutdown] render worker still running; ending the process" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TeardownRig rig;
        rig.busy.io = c.poolStaysBusy ? 1 : 0;
        rig.scan.threadRunning = c.scanRunning;
        rig.renderWorkerRunning = c.renderWorkerRunning;

        int pauses = 0;
        // Runs without a `begin()` before it. The pause callback is what moves the manual clock;
        // without the advance the wait could not reach its bound.
        rig.teardown.performRemainingTeardownSynchronously ([&] { ++pauses; rig.clock.advance (5); });

        EXPECT_TRUE (rig.teardown.isEngineReleased());
        EXPECT_EQ (rig.calls.contains ("releaseEngine"), c.released);
        EXPECT_EQ (rig.teardown.shouldExitWithBusyWorkers(), c.busyExit);
        // The synchronous wait ends at 10000 ms, before the scanner's grace has passed, so the
        // scan case takes the busy exit with its thread not marked abandoned.
        EXPECT_FALSE (rig.scan.abandoned);
        if (c.line != nullptr)
        {
            EXPECT_TRUE (rig.lines.joinIntoString ("\n").contains (c.line)) << rig.lines.joinIntoString ("\n");
        }
        // A busy pool or scan uses the whole bound, 2000 pauses * 5 ms = 10000 ms. A running
        // render worker is not waited for at all.
        EXPECT_EQ (pauses, c.poolStaysBusy || c.scanRunning ? 2000 : 0);

        const auto callsBefore = rig.calls.size();
        // No pause callback is given, although the pool or scan is still busy in two of the cases:
        // the second call must return before it waits again.
        rig.teardown.performRemainingTeardownSynchronously ({});
        EXPECT_EQ (rig.calls.size(), callsBefore) << "a second close does nothing";
    }
}
