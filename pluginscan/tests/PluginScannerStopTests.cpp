/*
 * Checks how a scan is cancelled, stopped or abandoned, and what a full rescan puts back when it
 * is cut short. The stop tests hold the scan thread inside a BlockingFormat through events in a
 * shared control block, and move time with a manual clock, so a hang lasts exactly as long as the
 * test wants. A poll returns true once the scan has ended or its time is up; in the second case
 * the thread is abandoned with its formats kept alive. The remaining tests call the bookkeeping
 * methods directly, without a scan thread.
 */
#include "pluginscan/tests/PluginScannerTestSupport.h"

using namespace quillmoor::pluginscan::testsupport;

namespace
{
class PluginScannerStop : public ScannerTest
{
protected:
    std::unique_ptr<PluginScanner> makeScannerWithClock (int destructorWaitMs = 30000)
    {
        PluginScanner::Options options;
        // Time limits given to pollStopScan run on this clock, so they pass only when a test
        // advances it.
        options.clock = &clock;
        options.destructorWaitMs = destructorWaitMs;
        options.formatFactory = blockingFormats (control);
        return std::make_unique<PluginScanner> (engine, std::move (options));
    }

    /** A scan the page starts, held in its examination. */
    void startHeldScan (PluginScanner& scanner)
    {
        // This event stays signalled once set, so it is reset before the start; otherwise the
        // examination would run straight through.
        control->releaseExamination.reset();
        scanner.startIncrementalScanAsync ({}, {}, false, false);
        // Returns once the scan thread is inside findAllTypesForFile. The wait also consumes the
        // signal, so a later wait sees the next examination and not this one.
        control->examining.wait (-1);
    }

    quillmoor::ManualClock clock;
    // Shared with the formats, so that a test can still read the destroyed flag after the format
    // itself has gone.
    std::shared_ptr<BlockingFormat::Control> control = std::make_shared<BlockingFormat::Control>();
};
} // namespace

TEST_F (PluginScannerStop, CancelAnswersByTheScanUnderWay)
{
    // Declared before the scanner so that it outlives it, because the callback below holds a
    // reference to it.
    int aborts = 0;
    engine.getPluginManager().abortCurrentScan = [&] { ++aborts; };
    const auto scanner = makeScannerWithClock();
    EXPECT_EQ (PluginScanner::userCancelResultName (scanner->cancelScanForUser()), "no_scan");

    ::testing::internal::CaptureStdout();
    startHeldScan (*scanner);
    bool secondCompleted = false;
    // The first scan is still held here, so this start has to be ignored; its completion would
    // otherwise set the flag.
    scanner->startIncrementalScanAsync ({}, [&] { secondCompleted = true; }, false, false);

    EXPECT_EQ (PluginScanner::userCancelResultName (scanner->cancelScanForUser()), "cancelling");
    // Asking again gives the same answer but must not send a second abort, which the count below
    // confirms.
    EXPECT_EQ (PluginScanner::userCancelResultName (scanner->cancelScanForUser()), "cancelling");
    const auto output = ::testing::internal::GetCapturedStdout();
    // The date can be fixed in the text because the stamp comes from the manual clock.
    EXPECT_NE (output.find ("[PluginScanner] scanLog cancelRequestedByUser at=2023-11-14T"), std::string::npos) << output;
    EXPECT_EQ (aborts, 1) << "one abort per scan";

    // The user's cancel has already sent the abort, so stopping the same scan adds none.
    scanner->beginStopScan();
    EXPECT_EQ (aborts, 1);

    control->releaseExamination.signal();
    EXPECT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return scanner->pollStopScan (30000); }));
    EXPECT_FALSE (secondCompleted) << "a start while a scan ran was ignored";

    // A scan the application started is not the user's to cancel.
    control->releaseExamination.reset();
    // The blocking format offers one candidate and reports that it needs rescanning, so it is
    // counted again although the earlier scan examined it.
    ASSERT_EQ (scanner->prepareIncrementalScanOffMessageThread (false, {}), 1);
    scanner->runPreparedScan ({}, {}, {});
    control->examining.wait (-1);
    EXPECT_EQ (PluginScanner::userCancelResultName (scanner->cancelScanForUser()), "not_cancellable");
    control->releaseExamination.signal();
    EXPECT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return ! scanner->isScanInProgress(); }));
    EXPECT_EQ (PluginScanner::userCancelResultName (scanner->cancelScanForUser()), "no_scan");
}

TEST_F (PluginScannerStop, APollAbandonsAHungExaminationWithoutFreeingIt)
{
    auto scanner = makeScannerWithClock();
    startHeldScan (*scanner);

    // The first poll starts the wait. At 29999 ms the limit of 30000 has not been reached, so the
    // second poll still answers false.
    EXPECT_FALSE (scanner->pollStopScan (30000));
    clock.advance (29999);
    EXPECT_FALSE (scanner->pollStopScan (30000));

    ::testing::internal::CaptureStderr();
    // A limit of 0 is already used up, so this poll gives up on the thread. The "0s" in the
    // message is that limit, not the 29.999 s that went by on the clock.
    EXPECT_TRUE (scanner->pollStopScan (0));
    EXPECT_EQ (::testing::internal::GetCapturedStderr(),
               "[PluginScanner] scan thread failed to exit after 0s; leaking it (never kill a thread holding pluginListLock)\n");
    EXPECT_TRUE (scanner->hasAbandonedScanThread());
    EXPECT_FALSE (control->destroyed.load()) << "its format is kept while the thread may use it";

    // The examination resumes, takes the list again and ends; the scanner then goes.
    control->releaseExamination.signal();
    // With the examination released the thread can finish, so the destructor can join it and free
    // the format, unlike in the test below where it stays held.
    scanner.reset();
    EXPECT_TRUE (control->destroyed.load());
}

TEST_F (PluginScannerStop, TheDestructorEndsTheProcessRatherThanFreeUnderARunningThread)
{
    // The threadsafe style runs the test afresh in a new process, which suits code that has other
    // threads running.
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    // Nothing releases the examination, so the destructor runs out of its 50 ms, logged as 0s. The
    // exit code must be 0: if the destructor returned, abort would end the process by a signal and
    // fail the check.
    EXPECT_EXIT (
        {
            auto scanner = makeScannerWithClock (50);
            startHeldScan (*scanner);
            scanner.reset();
            std::abort();   // never reached
        },
        ::testing::ExitedWithCode (0), "scan thread failed to exit after 0s; leaking it");
}

TEST_F (PluginScannerStop, APreparationCountsLikeARunningScan)
{
    auto scanner = makeScannerWithClock();
    control->holdSearch = true;
    control->releaseSearch.reset();
    bool polled = false;

    // The callback runs repeatedly while the search is held on another thread; it must not block,
    // since it is also what releases the search.
    const auto total = scanner->prepareIncrementalScanOffMessageThread (false, [&]
    {
        // A wait of 0 only looks at the event. The polled flag is needed because that look
        // consumes the signal, and the steps below must run once.
        if (polled || ! control->searching.wait (0))
            return;

        polled = true;
        // The first poll starts the wait, and advancing by the full 1000 ms makes the next one
        // reach the limit.
        EXPECT_FALSE (scanner->pollStopScan (1000));
        clock.advance (1000);
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE (scanner->pollStopScan (1000));
        ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE (scanner->hasAbandonedScanThread());
        EXPECT_FALSE (control->destroyed.load()) << "the preparation keeps its formats";
        control->releaseSearch.signal();
    });

    EXPECT_TRUE (polled);
    // Being abandoned does not cut the preparation short: once released it still returns its one
    // candidate.
    EXPECT_EQ (total, 1);
    scanner.reset();
    EXPECT_TRUE (control->destroyed.load()) << "destroyed once the preparation ended and the scanner went";
}

TEST_F (PluginScannerStop, TheLastResultCapsFilesDoneAtTheTotal)
{
    const auto scanner = makeScannerWithClock();
    // The total comes first: 3 files done out of 1 is reported as 1 of 1.
    scanner->setScanCounts (1, 3);
    EXPECT_EQ (juce::JSON::toString (scanner->getLastScanResult(), true), "{\"cancelled\": false, \"filesDone\": 1, \"filesTotal\": 1}");
}

TEST_F (PluginScannerStop, TheSkippedFilesReportUsesNamesOrFiles)
{
    const auto scanner = makeScannerWithClock();
    scanner->addKnownFailureSkip ("/p/F1.vst3", "A");
    // Without a name the report puts the file in both places.
    scanner->addKnownFailureSkip ("/p/F2.vst3", "");

    juce::StringArray calls;
    scanner->reportFilesSkippedAsKnownFailures ([&] (const juce::String& name, const juce::String& file, double ms, const juce::String& outcome)
                                                { calls.add (name + "," + file + "," + juce::String (ms, 1) + "," + outcome); });
    EXPECT_EQ (calls, juce::StringArray ("A,/p/F1.vst3,0.0,skipped_known_bad", "/p/F2.vst3,/p/F2.vst3,0.0,skipped_known_bad"));
    // An empty callback is allowed and must not be called.
    scanner->reportFilesSkippedAsKnownFailures ({});
}

TEST_F (PluginScannerStop, ACancelledFullRescanRestoresWhatItDidNotReach)
{
    const auto scanner = makeScannerWithClock();
    auto& list = engine.getPluginManager().knownPluginList;
    const auto f1 = describePlugin ("VST3", "/p/F1.vst3", "One", 1);
    list.addType (f1);
    list.addType (describePlugin ("VST3", "/p/F2.vst3", "Two", 2));
    list.addType (describePlugin ("VST3", "/p/F3.vst3", "Three", 3));
    list.addToBlacklist ("/p/R.vst3");

    // Empties the list for the rescan but keeps the old types aside, where the snapshot still
    // finds them.
    scanner->startRescanCarryover();
    EXPECT_EQ (list.getNumTypes(), 0);
    EXPECT_EQ (scanner->getPluginTypesSnapshot().size(), 3) << "carried-over descriptions stay on offer";

    list.addType (f1);
    // Marks F1 as reached, so only F2 and F3 are left to restore, which is the 2 in the log line.
    scanner->dropAwaitingRescan ("/p/F1.vst3");
    list.addToBlacklist ("/p/R.vst3");

    ::testing::internal::CaptureStdout();
    scanner->finishRescanCarryover (false);
    EXPECT_NE (::testing::internal::GetCapturedStdout().find ("[PluginScanner] scanLog restoredUnscannedAfterCancel=2\n"), std::string::npos);

    EXPECT_EQ (idsOf (list.getTypes()), juce::StringArray ("/p/F1.vst3", "/p/F2.vst3", "/p/F3.vst3"));
    int blacklisted = 0;
    const auto xml = list.createXml();

    // R was refused both before and during the rescan, so the entries are counted to show that
    // restoring leaves exactly one.
    for (auto* child : xml->getChildWithTagNameIterator ("BLACKLISTED"))
        blacklisted += child->getStringAttribute ("id") == "/p/R.vst3" ? 1 : 0;

    EXPECT_EQ (blacklisted, 1);
}

TEST_F (PluginScannerStop, AnExaminedBundleDropsItsBinariesAndACompletedRescanRestoresNothing)
{
    const auto scanner = makeScannerWithClock();
    auto& list = engine.getPluginManager().knownPluginList;
    list.addType (describePlugin ("VST3", "/p/B.vst3/Contents/x86_64-linux/B.vst3", "Inner", 1));
    // This path starts with the same characters as the bundle but lies in another folder, so a
    // bare prefix comparison would wrongly drop it.
    list.addType (describePlugin ("VST3", "/p/B.vst3-old/Contents/x86_64-linux/B.vst3", "Prefix", 2));
    scanner->startRescanCarryover();

    scanner->dropAwaitingRescan ("/p/B.vst3");
    scanner->finishRescanCarryover (false);
    EXPECT_EQ (idsOf (list.getTypes()), juce::StringArray ("/p/B.vst3-old/Contents/x86_64-linux/B.vst3"));

    scanner->startRescanCarryover();
    ::testing::internal::CaptureStdout();
    // True means the rescan completed, so whatever is still set aside is taken as gone and is not
    // put back.
    scanner->finishRescanCarryover (true);
    EXPECT_EQ (::testing::internal::GetCapturedStdout().find ("restoredUnscannedAfterCancel"), std::string::npos);
    EXPECT_EQ (list.getNumTypes(), 0);
    EXPECT_TRUE (scanner->getPluginTypesSnapshot().isEmpty()) << "republished";
}
