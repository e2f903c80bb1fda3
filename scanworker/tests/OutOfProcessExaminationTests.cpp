// Plug-in files examined in the scan worker program through the engine's coordinator: what
// each kind of file and each kind of misbehaving worker gives, on a manual clock.

#include "ScanWorkerTestSupport.h"

using namespace scanworkertests;

namespace
{
juce::String bundle (const char* name)
{
    return quillmoor::testing::testPluginBundle (name).getFullPathName();
}

juce::File testProgramFile (const char* name)
{
    return quillmoor::testing::testProgram (name);
}
} // namespace

// The same bundle scanned inside this process is the reference: the worker's description has to
// give the same identifier string, or a plug-in would be known by two identities depending on
// where it was examined.
TEST (OutOfProcessExamination, GoodFilesShareOneWorkerAndDescribeWhatTheProgramWould)
{
    const auto folder = quillmoor::testing::makeTempFolder ("good");
    WorkerRig rig;
    juce::VST3PluginFormat vst3;

    juce::OwnedArray<juce::PluginDescription> found;
    EXPECT_EQ (examineNow (rig, vst3, bundle ("QM Test Effect"), &found), std::make_pair (true, 0));
    ASSERT_EQ (found.size(), 1);

    juce::OwnedArray<juce::PluginDescription> inProcess;
    vst3.findAllTypesForFile (inProcess, bundle ("QM Test Effect"));
    ASSERT_EQ (inProcess.size(), 1);
    EXPECT_EQ (found[0]->createIdentifierString(), inProcess[0]->createIdentifierString());
    EXPECT_EQ (found[0]->numInputChannels, 4);

    // The copies have paths of their own, so each counts as a further file to examine. With the
    // first bundle that makes three examinations before the launches are counted.
    for (const auto* name : { "Copy One", "Copy Two" })
        EXPECT_EQ (examineNow (rig, vst3, renamedBundleCopy (quillmoor::testing::testPluginBundle ("QM Test Effect"), folder, name).getFullPathName()),
                   std::make_pair (true, 0));

    EXPECT_EQ (rig.manager().getNumScanWorkerLaunches(), 1) << "three good files, one worker";

    // Emptied so that the check below speaks of NoFactory alone and not of the effect found
    // earlier.
    found.clear();
    // A file that holds no types still gives (true, 0), the same pair as a good plug-in; only the
    // empty list tells them apart.
    EXPECT_EQ (examineNow (rig, vst3, bundle ("NoFactory"), &found), std::make_pair (true, 0)) << "an answer with no types";
    EXPECT_TRUE (found.isEmpty());
}

// Two launches are the first attempt and its single retry. Afterwards no worker may be left,
// neither running (pid 0) nor as an unreaped child.
TEST (OutOfProcessExamination, ACrashIsRetriedOnceAndTheProgramStaysUp)
{
    WorkerRig rig;
    juce::VST3PluginFormat vst3;

    EXPECT_EQ (examineNow (rig, vst3, bundle ("Crash")), std::make_pair (false, 2));
    EXPECT_EQ (rig.manager().getNumScanWorkerLaunches(), 2);
    EXPECT_EQ (rig.manager().getScanWorkerPid(), 0);
    EXPECT_EQ (zombieChildren(), 0);
}

// NoFactory and Hang share the first worker and the last file gets the second, so the count of 2
// also shows that a time-out, unlike a crash, is not retried; a retry would make it 3.
TEST (OutOfProcessExamination, AHangIsKilledAfterTheReplyTimeOutAndTheNextFileGetsANewWorker)
{
    WorkerRig rig;
    juce::VST3PluginFormat vst3;
    EXPECT_EQ (examineNow (rig, vst3, bundle ("NoFactory")), std::make_pair (true, 0));

    Examination hang (rig, vst3, bundle ("Hang"));
    // The pid has to be read while the worker is busy with Hang, because it is needed after the
    // kill to check that this very process is gone.
    rig.waitForPoll();
    const auto pid = rig.manager().getScanWorkerPid();
    ASSERT_GT (pid, 0);

    // Only the manual clock moves, so the reply time-out passes without the test really waiting
    // that long.
    rig.advanceWhileWaiting (30001);
    hang.finish();
    EXPECT_FALSE (hang.answered);
    EXPECT_EQ (rig.manager().lastScanOutcome.load(), 1);
    EXPECT_TRUE (processIsGone (pid)) << "killed and reaped at once";

    EXPECT_EQ (examineNow (rig, vst3, bundle ("NoFactory")), std::make_pair (true, 0));
    EXPECT_EQ (rig.manager().getNumScanWorkerLaunches(), 2);
    EXPECT_EQ (zombieChildren(), 0);
}

// However the worker fails to talk sense, the outcome is the same 3, which keeps these cases apart
// from a crash while examining (2) and a time-out (1).
TEST (OutOfProcessExamination, WorkersThatAnswerNonsenseOrLeaveEarlyGiveUnavailable)
{
    struct Case
    {
        const char* name;
        juce::File worker;
        const char* script;
    };

    const Case cases[] = {
        { "exits at once", testProgramFile ("qm_scan_worker_exits"), "" },
        { "dies before READY", testProgramFile ("qm_scan_worker_script"), "dieBeforeReady" },
        { "a frame that is not XML", testProgramFile ("qm_scan_worker_script"), "badFrame" },
        { "another request's id", testProgramFile ("qm_scan_worker_script"), "wrongId" },
        { "a frame of 17 MiB", testProgramFile ("qm_scan_worker_script"), "hugeFrame" },
    };

    juce::VST3PluginFormat vst3;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ::setenv ("QM_SCRIPTED_WORKER", c.script, 1);
        // The script name is already in the environment here, so the worker inherits it whenever
        // it is launched. A new rig for each case keeps launches and pids from carrying over.
        WorkerRig rig (c.worker);
        EXPECT_EQ (examineNow (rig, vst3, bundle ("QM Test Effect")), std::make_pair (false, 3));
        EXPECT_EQ (rig.manager().getScanWorkerPid(), 0) << "killed";
        EXPECT_EQ (zombieChildren(), 0);
    }

    ::unsetenv ("QM_SCRIPTED_WORKER");
}

// The worker is a true copy of the scanner without its execute bits, so the start fails on
// permission and not because the file is absent.
TEST (OutOfProcessExamination, AWorkerThatCannotStartExaminesNothingInTheProgram)
{
    const auto folder = quillmoor::testing::makeTempFolder ("notexec");
    const auto worker = folder.getChildFile ("Quillmoor Plugin Scanner");
    ASSERT_TRUE (scannerProgram().copyFileTo (worker));
    ASSERT_EQ (::chmod (worker.getFullPathName().toRawUTF8(), 0644), 0);

    WorkerRig rig (worker);
    juce::VST3PluginFormat vst3;
    EXPECT_EQ (examineNow (rig, vst3, bundle ("QM Test Effect")), std::make_pair (false, 3));
    // Examining this bundle in the test's own process would bring the test down, so getting past
    // this line shows that there is no fallback to scanning in the program.
    EXPECT_EQ (examineNow (rig, vst3, bundle ("Crash")), std::make_pair (false, 3)) << "and this process is still here";
    // Attempts that never produced a process are not counted, so two examinations still leave 0.
    EXPECT_EQ (rig.manager().getNumScanWorkerLaunches(), 0);
}

// The clock is never advanced here, so finish() can return only because of the abort and not
// through the reply time-out.
TEST (OutOfProcessExamination, AnAbortEndsTheWaitAtTheNextPoll)
{
    WorkerRig rig;
    juce::VST3PluginFormat vst3;
    Examination hang (rig, vst3, bundle ("Hang"));
    rig.waitForPoll();
    const auto pid = rig.manager().getScanWorkerPid();

    rig.manager().abortCurrentScan();
    hang.finish();
    EXPECT_EQ (rig.manager().lastScanOutcome.load(), 4);
    EXPECT_TRUE (processIsGone (pid));
}

// Both cases go on to the full time-out, yet must end with 5. The same advance without a jump
// gives 1 in the hang test, so the difference comes from the jump alone.
TEST (OutOfProcessExamination, ASleepOrAClockChangeWhileWaitingCountsAsInterrupted)
{
    struct Case
    {
        const char* name;
        std::function<void (quillmoor::ManualClock&)> jump;
    };

    // The second case moves the wall clock by 3500 and leaves the monotonic one as it was, so
    // watching a single clock would not pass both.
    const Case cases[] = {
        { "the monotonic clock jumps", [] (quillmoor::ManualClock& c) { c.advance (3500); } },
        { "only the wall clock jumps", [] (quillmoor::ManualClock& c) { c.setWallMillis (c.wallMillis() + 3500); } },
    };

    juce::VST3PluginFormat vst3;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        WorkerRig rig;
        Examination hang (rig, vst3, bundle ("Hang"));
        rig.waitForPoll();

        c.jump (rig.clock);
        // Polls must happen after the jump and before the clock moves on, so that the jump is seen
        // by itself and not merged into the long advance.
        rig.waitForPoll();
        rig.waitForPoll();
        rig.advanceWhileWaiting (30001);
        hang.finish();
        EXPECT_EQ (rig.manager().lastScanOutcome.load(), 5);
    }
}

TEST (OutOfProcessExamination, LV2IsExaminedInTheProgramWithoutAWorker)
{
    WorkerRig rig;
    rig.manager().refreshLV2Folders (juce::FileSearchPath (quillmoor::testing::testLv2Folder().getFullPathName()));
    juce::AudioPluginFormat* lv2 = nullptr;

    // The format has to be the manager's own instance, the one refreshLV2Folders() was meant for.
    // The pointer stays null if LV2 is not in the list, which the assertion below catches before
    // it is dereferenced.
    for (auto* f : rig.manager().getFormatManager().getFormats())
        if (f->getName() == "LV2")
            lv2 = f;

    ASSERT_NE (lv2, nullptr);
    juce::OwnedArray<juce::PluginDescription> found;
    EXPECT_EQ (examineNow (rig, *lv2, quillmoor::testing::testEffectUri, &found), std::make_pair (true, 0));
    EXPECT_EQ (found.size(), 1);
    EXPECT_EQ (rig.manager().getNumScanWorkerLaunches(), 0);
}

// Opening a FIFO for reading blocks until a writer opens it, and nobody does. The worker therefore
// gets stuck loading the binary, before any plug-in code runs, and only the time-out can end the
// examination.
TEST (OutOfProcessExamination, ABundleWhoseBinaryIsAFifoTimesOut)
{
    const auto folder = quillmoor::testing::makeTempFolder ("fifo");
    const auto binary = folder.getChildFile ("Pipe.vst3/Contents/x86_64-linux/Pipe.so");
    ASSERT_TRUE (binary.getParentDirectory().createDirectory());
    ASSERT_EQ (::mkfifo (binary.getFullPathName().toRawUTF8(), 0644), 0);

    WorkerRig rig;
    juce::VST3PluginFormat vst3;
    Examination pipe (rig, vst3, folder.getChildFile ("Pipe.vst3").getFullPathName());
    rig.waitForPoll();
    rig.advanceWhileWaiting (30001);
    pipe.finish();
    EXPECT_FALSE (pipe.answered);
    EXPECT_EQ (rig.manager().lastScanOutcome.load(), 1);
    EXPECT_EQ (zombieChildren(), 0);
}

TEST (OutOfProcessExamination, TheProgramItselfServesAsAWorkerWithoutADisplay)
{
    // Kept so that it can be put back for later tests in this process; an unset variable reads as
    // empty and is then left unset. The rig lives in the inner scope, so its worker inherits an
    // environment without a display.
    const juce::String display = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
    ::unsetenv ("DISPLAY");
    {
        WorkerRig rig (quillmoor::testing::buildFolder().getChildFile ("bin/Quillmoor Pro"));
        juce::VST3PluginFormat vst3;
        EXPECT_EQ (examineNow (rig, vst3, bundle ("QM Test Effect")), std::make_pair (true, 0));
    }
    if (display.isNotEmpty())
        ::setenv ("DISPLAY", display.toRawUTF8(), 1);
}
