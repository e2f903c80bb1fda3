/*
 * Checks the three records a scan leaves: the bounded line log, the text assembled from it for
 * debugging, and the journal file of a manual rescan. The journal is begun, rewritten as the state
 * changes, marked when something goes wrong and then finished, which turns a troubled one into a
 * report for the sink. The sink's answer decides whether the journal file may be deleted. Time
 * comes from a manual clock and local time is forced to UTC, so that whole texts can be compared.
 */
#include "pluginscan/tests/PluginScannerTestSupport.h"

#include "pluginscan/BoundedScanLog.h"

#include <cstdlib>
#include <ctime>

using namespace quillmoor::pluginscan;
using namespace quillmoor::pluginscan::testsupport;

namespace
{
juce::String numbered (int i) { return "line " + juce::String (i); }

juce::StringArray numberedRange (int first, int last)
{
    juce::StringArray lines;

    for (int i = first; i <= last; ++i)
        lines.add (numbered (i));

    return lines;
}

/** Runs the test body with local time as UTC, so that time texts are exact. */
class UtcTime
{
public:
    UtcTime()
    {
        // The value is copied into a string, because the pointer from getenv may no longer be
        // valid after the setenv below.
        if (const auto* tz = std::getenv ("TZ"))
            previous = tz;

        ::setenv ("TZ", "UTC", 1);
        ::tzset();
    }

    ~UtcTime()
    {
        // An unset TZ has to be removed again and not set to an empty text. The tzset afterwards
        // makes the C library take up the restored zone.
        if (previous)
            ::setenv ("TZ", previous->c_str(), 1);
        else
            ::unsetenv ("TZ");

        ::tzset();
    }

private:
    std::optional<std::string> previous;
};

class PluginScannerLogs : public ScannerTest
{
protected:
    std::unique_ptr<PluginScanner> makeScannerWithSink()
    {
        PluginScanner::Options options;
        options.clock = &clock;
        options.previousRunEndedCleanly = [] { return std::optional<bool> (true); };
        // This sink builds the report and answers before it returns, so a test can inspect reports
        // straight after finishing a journal.
        options.reportSink = [this] (const juce::String& kind, std::function<juce::var()> build, std::function<void (bool)> done)
        {
            reports.push_back ({ kind, build() });
            done (sinkStores);
        };
        return std::make_unique<PluginScanner> (engine, std::move (options));
    }

    struct Report
    {
        juce::String kind;
        juce::var body;
    };

    UtcTime utc;
    quillmoor::ManualClock clock { 1'767'225'600'000 };   // 2026-01-01T00:00:00.000Z
    std::vector<Report> reports;
    // This is the answer the sink gives. With false the journal must survive.
    bool sinkStores = true;
};
} // namespace

TEST (BoundedScanLogTest, OverflowKeepsTheFirstAndLatestLinesAndRescuesFailures)
{
    struct Case
    {
        int lines;
        int failureLine;   // 0 for none
        juce::StringArray expected;
    };

    auto dropped100 = numberedRange (1, 500);
    dropped100.addArray ({ "linesDropped=100", "failureLinesKept=0 failureLinesDropped=0" });
    dropped100.addArray (numberedRange (601, 2100));

    auto rescued = numberedRange (1, 500);
    rescued.addArray ({ "linesDropped=99", "failureLinesKept=1 failureLinesDropped=0", numbered (550) });
    rescued.addArray (numberedRange (601, 2100));

    // At 2,000 lines both parts are exactly full and nothing is lost, so no summary lines may
    // appear.
    const Case cases[] = {
        { 2100, 0, dropped100 },
        { 2100, 550, rescued },
        { 2000, 0, numberedRange (1, 2000) },
        { 3, 0, numberedRange (1, 3) },
    };

    for (const auto& c : cases)
    {
        BoundedScanLog log (500, 1500, 500, 1024);

        for (int i = 1; i <= c.lines; ++i)
            log.add (numbered (i), i == c.failureLine);

        EXPECT_EQ (log.render(), c.expected) << c.lines << " lines, failure line " << c.failureLine;
    }
}

TEST (BoundedScanLogTest, FailureLinesBeyondTheirLimitAreCountedAndClearKeepsTheLimits)
{
    BoundedScanLog log (1, 2, 1, 1024);

    for (int i = 1; i <= 6; ++i)
        log.add (numbered (i), true);

    EXPECT_EQ (log.render(), juce::StringArray ({ "line 1", "linesDropped=2", "failureLinesKept=1 failureLinesDropped=2", "line 2",
                                                  "line 5", "line 6" }));
    log.clear();
    EXPECT_TRUE (log.isEmpty());
    log.add ("a", false);
    log.add ("b", false);
    EXPECT_EQ (log.render(), juce::StringArray ("a", "b"));
}

TEST (BoundedScanLogTest, LongLinesAreCutOnACharacterBoundary)
{
    // The limit is 1,024 bytes, not characters. For the 3-byte character 341 fit in 1,023 bytes,
    // and of the 1,200 bytes 177 are cut. The last case is exactly at the limit and gets no
    // suffix.
    const struct
    {
        juce::juce_wchar character;
        int count;
        int keptCharacters;
        int droppedBytes;
    } cases[] = {
        { 0x00e9, 515, 512, 6 },    // 2-byte characters, 1030 bytes
        { 0x20ac, 400, 341, 177 },  // 3-byte characters: byte 1025 lies inside one
        { 'a', 1024, 1024, 0 },
    };

    for (const auto& c : cases)
    {
        BoundedScanLog log (500, 1500, 500, 1024);
        log.add (juce::String::repeatedString (juce::String::charToString (c.character), c.count), false);
        const auto kept = juce::String::repeatedString (juce::String::charToString (c.character), c.keptCharacters);
        EXPECT_EQ (log.render()[0], c.droppedBytes > 0 ? kept + " ...truncatedBytes=" + juce::String (c.droppedBytes) : kept);
    }
}

TEST_F (PluginScannerLogs, ScanLogsRotateAndMostLinesAreEchoed)
{
    const auto scanner = makeScannerWithSink();

    ::testing::internal::CaptureStdout();

    // Five scans are one more than the log can hold, as it keeps the current one and three earlier
    // ones. Scan 1 must therefore be missing below.
    for (int scan = 1; scan <= 5; ++scan)
    {
        scanner->startNewScanLog();
        scanner->addScanLogHeaderLine ("schemaVersion=2");
        scanner->appendScanDebugLine ("scan=" + juce::String (scan));
    }

    // Candidate and up-to-date lines go into the log but are not echoed to standard output, and
    // the same holds for header lines.
    scanner->appendScanDebugLine ("candidate=/x/A.vst3");
    scanner->appendScanDebugLine ("skipUpToDate=/x/B.vst3");
    const auto output = ::testing::internal::GetCapturedStdout();

    EXPECT_NE (output.find ("[PluginScanner] scanLog scan=5\n"), std::string::npos);
    EXPECT_EQ (output.find ("schemaVersion"), std::string::npos);
    EXPECT_EQ (output.find ("candidate="), std::string::npos);
    EXPECT_EQ (output.find ("skipUpToDate="), std::string::npos);

    const auto log = scanner->getRescanDebugLog();
    EXPECT_TRUE (log.startsWith ("schemaVersion=2\nscan=5\ncandidate=/x/A.vst3\nskipUpToDate=/x/B.vst3\nsnapshotAt=")) << log;
    EXPECT_TRUE (log.endsWith ("previousScanLogCount=3\n--- previous scan 1 (newest first) ---\nschemaVersion=2\nscan=4\n"
                               "--- previous scan 2 (newest first) ---\nschemaVersion=2\nscan=3\n"
                               "--- previous scan 3 (newest first) ---\nschemaVersion=2\nscan=2"))
        << log;
}

TEST_F (PluginScannerLogs, TheJournalFollowsAManualRescanAndBecomesAReport)
{
    const auto scanner = makeScannerWithSink();
    const auto journal = scanner->getManualRescanJournalFile();
    scanner->beginManualRescanJournal();

    // The clock is not advanced in this test, so every time in the journal equals this one text.
    const auto t = clock.wallMillis();
    const auto at = juce::Time (t).toISO8601 (true);
    EXPECT_EQ (at, "2026-01-01T00:00:00.000Z");
    scanner->setCurrentPlugin ("VST3", "/x/A.vst3", "A");
    scanner->writeManualRescanJournal ("scanningPlugin", "VST3", "/x/A.vst3", at, "");

    const auto text = journal.loadFileAsString();
    // The scan id differs from run to run, so its form is checked first and the value found is
    // then used in the expected text.
    const auto scanId = text.fromFirstOccurrenceOf ("scanId=", false, false).upToFirstOccurrenceOf ("\r\n", false, false);
    EXPECT_TRUE (scanId.length() == 32 && scanId.containsOnly ("0123456789abcdef")) << scanId;
    EXPECT_EQ (text, "schemaVersion=3\r\nscanId=" + scanId + "\r\nscanStartedAt=" + at + "\r\nsnapshotAt=" + at
                         + "\r\nstate=scanningPlugin\r\nproblemCount=0\r\ncurrentPluginFormat=VST3\r\n"
                           "currentPluginIdentifier=/x/A.vst3\r\ncurrentPluginStartedAt=" + at + "\r\n");

    // An empty identifier means no plug-in is being examined, and the lines about the current
    // plug-in are left out.
    scanner->writeManualRescanJournal ("enumeratingPluginFiles", "VST3", "", "", "");
    EXPECT_FALSE (journal.loadFileAsString().contains ("currentPluginFormat="));

    // Marking rewrites the journal at once, so the problem is on disk even if the program dies
    // before the rescan ends. The reason appears both in the problem list and as the closing error
    // line.
    scanner->markManualRescanAbnormal ("pluginScanFailed elapsedMs=12 id=/x/A.vst3");
    const auto marked = journal.loadFileAsString();
    EXPECT_TRUE (marked.contains ("\r\nstate=pluginFailed\r\nproblemCount=1\r\nproblem=pluginScanFailed elapsedMs=12 id=/x/A.vst3\r\n"));
    EXPECT_TRUE (marked.endsWith ("\r\nerror=pluginScanFailed elapsedMs=12 id=/x/A.vst3\r\n"));
    EXPECT_TRUE (scanner->getRescanDebugLog().contains ("abnormality at=" + at + " reason=pluginScanFailed elapsedMs=12 id=/x/A.vst3"));

    // Finishing changes the state to completedWithProblems before the report is built, and the
    // sink's positive answer lets the journal be deleted.
    scanner->finishManualRescanJournal();
    ASSERT_EQ (reports.size(), 1u);
    EXPECT_EQ (reports[0].kind, "plugin_scan_abnormality");
    EXPECT_TRUE (reports[0].body["scanDebugLog"].toString().contains ("state=completedWithProblems\r\nproblemCount=1\r\n"));
    // The scan ended in the process that began it, so the report is not one recovered after a
    // restart.
    EXPECT_FALSE (static_cast<bool> (reports[0].body["recoveredAfterRestart"]));
    EXPECT_EQ (reports[0].body["journalFileName"].toString(), "manual-plugin-rescan-in-progress.log");
    EXPECT_FALSE (journal.exists());
}

TEST_F (PluginScannerLogs, AJournalStaysWhenTheReportIsNotStoredOrANewRescanBegan)
{
    const auto scanner = makeScannerWithSink();
    const auto journal = scanner->getManualRescanJournalFile();

    // A healthy rescan leaves nothing.
    scanner->beginManualRescanJournal();
    scanner->finishManualRescanJournal();
    EXPECT_FALSE (journal.exists());
    EXPECT_TRUE (reports.empty());

    sinkStores = false;
    scanner->beginManualRescanJournal();
    scanner->markManualRescanAbnormal ("scanCancelledBeforeCompletion");
    scanner->finishManualRescanJournal();
    EXPECT_TRUE (journal.existsAsFile()) << "kept for the next start";

    // The report is stored only after the next manual rescan began: that one keeps its journal.
    std::function<void (bool)> pendingDone;
    PluginScanner::Options options;
    options.clock = &clock;
    // This sink keeps the answer for later, so the test can choose the moment at which the report
    // counts as stored.
    options.reportSink = [&] (const juce::String&, std::function<juce::var()>, std::function<void (bool)> done) { pendingDone = done; };
    const auto second = std::make_unique<PluginScanner> (engine, std::move (options));
    second->beginManualRescanJournal();
    second->markManualRescanAbnormal ("scanCancelledBeforeCompletion");
    second->finishManualRescanJournal();
    // A new rescan uses the same journal file before the old report is answered.
    second->beginManualRescanJournal();
    ASSERT_TRUE (pendingDone != nullptr);
    // The late answer belongs to the earlier rescan. Deleting on it would take away the record of
    // the one now running.
    pendingDone (true);
    EXPECT_TRUE (journal.existsAsFile());
}

TEST_F (PluginScannerLogs, TheProgramsSinkAnswersNotStoredAtOnce)
{
    const auto scanner = makeScanner();
    scanner->beginManualRescanJournal();
    scanner->markManualRescanAbnormal ("scanCancelledBeforeCompletion");
    scanner->finishManualRescanJournal();
    EXPECT_TRUE (scanner->getManualRescanJournalFile().existsAsFile());
}

TEST_F (PluginScannerLogs, TheDebugLogOfAScannerThatNeverScanned)
{
    // The blocklist is read when the scanner is constructed, so it has to be written beforehand.
    writeText ("plugin-crash-blocklist.txt", "/p/Blocked.vst3");
    const auto pedal = data.getChildFile ("plugin-scan-deadmanspedal.txt");
    // The pedal is in UTF-16 with a mark, and its entry must still appear in the log as plain
    // text.
    ASSERT_TRUE (pedal.replaceWithText ("/x/A.vst3\n", true, true, nullptr));   // UTF-16 with a byte order mark

    const auto scanner = makeScannerWithSink();
    // The time moves on before the log is made. The snapshot time shows the five seconds, while
    // the elapsed values stay 0 because no phase or plug-in was started.
    clock.advance (5000);
    const auto log = scanner->getRescanDebugLog();

    EXPECT_TRUE (log.startsWith ("snapshotAt=2026-01-01T00:00:05.000Z\nisScanning=0\npreparedTotalToScan=0\nscannedCount=0\n"
                                 "lastReportedPluginName=\ncurrentScanPhase=\ncurrentScanPhaseStartedAt=\ncurrentScanPhaseElapsedMs=0\n"
                                 "currentPluginFormat=\ncurrentPluginIdentifier=\ncurrentPluginStartedAt=\ncurrentPluginElapsedMs=0\n"
                                 "deadMansPedalPath=" + pedal.getFullPathName() + "\ndeadMansPedalExists=1\n"
                                 "deadMansPedalEntry=/x/A.vst3\nscanBlockedCount=0\ninstantiationBlockedCount=1\n"
                                 "instantiationBlocked=/p/Blocked.vst3\nknownPluginCount=0\npreviousScanLogCount=0"))
        << log;
    // With no earlier scans the log stops at the count and adds no section for them.
    EXPECT_TRUE (log.endsWith ("previousScanLogCount=0"));
}
