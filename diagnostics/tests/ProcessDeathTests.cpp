// Deaths in real child processes: the crash child starts a run in this test's data folder
// and then crashes, aborts, hangs, exits or is killed; the files it leaves are checked here.
#include "diagnostics/TerminationHandler.h"

#include "diagnostics/DiagnosticFiles.h"
#include "diagnostics/ProcessFacts.h"
#include "DiagnosticsTestSupport.h"
#include "foundation/Folders.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>

namespace qt = quillmoor::testing;
namespace diagnostics = quillmoor::diagnostics;

namespace
{
// The child finds this folder by itself, so the tests work only while both sides resolve the same
// product data folder. A child started with "--folder" writes elsewhere.
juce::File diagnosticsFolder()
{
    return quillmoor::folders::productDataFolder().getChildFile ("Diagnostics");
}

/** Reads lines until one contains `text`; that line, or empty on time-out or end. */
juce::String readLineContaining (qt::ChildProcess& child, const juce::String& text, int timeoutMs = 10000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);

    // Reads in slices of 100 ms so that the deadline is noticed while the child is silent. Lines
    // that do not match are used up, so a caller that waits for several texts must ask for them in
    // the order they are printed.
    while (juce::Time::getMillisecondCounter() < deadline)
        if (const auto line = child.readLine (100); line.contains (text))
            return line;

    return {};
}

/** Starts the crash child in `mode` and waits for its first tick. */
std::unique_ptr<qt::ChildProcess> startChild (const juce::String& mode, juce::StringArray extra = {})
{
    juce::StringArray arguments { qt::crashChildProgram().getFullPathName(), mode };
    arguments.addArray (extra);
    auto child = std::make_unique<qt::ChildProcess> (arguments);

    // A child that could not be started gives a null pointer, which is why the tests assert on the
    // result before they use it.
    if (! child->started())
        return {};

    // The tick shows that the run is under way before a test kills the child or reads its files. A
    // missing tick marks the test as failed, but the child is returned all the same.
    EXPECT_TRUE (readLineContaining (*child, "tick 1").isNotEmpty()) << "the child never ticked";
    return child;
}

/** Waits until the ticks stop for a whole second, as a watchdog would. */
void waitUntilTheTicksStop (qt::ChildProcess& child)
{
    // An empty result ends the loop, whether the child was quiet for a second or its output has
    // ended.
    while (child.readLine (1000).isNotEmpty()) {}
}

/** The signal that ended the child (0 when it exited by itself). */
int killedBy (qt::ChildProcess& child)
{
    // A child still running at the time limit also gives 0, so a test that expects a signal fails
    // on a hang instead of waiting for ever.
    return child.waitForExit (quillmoor::testing::hangLimitMs) ? child.terminatingSignal() : 0;
}

/** True when the child exited by itself. */
bool exitedNormally (qt::ChildProcess& child)
{
    // False for a time-out as well as for a signal. The exit code is not looked at, so a test that
    // cares must check it itself.
    return child.waitForExit (quillmoor::testing::hangLimitMs) && child.terminatingSignal() == 0;
}

juce::StringArray headerLines (const juce::File& file)
{
    // Cuts at the first blank line made of plain LF, the line end of the termination record; the
    // crash file uses CR LF and cannot be split this way. Without a blank line the whole text
    // counts as header.
    const auto text = file.loadFileAsString();
    return juce::StringArray::fromLines (text.upToFirstOccurrenceOf ("\n\n", false, false));
}

bool fileSoonContains (const juce::File& file, const juce::String& text)
{
    // Loads the whole file again at each try, because the child may store a line in the trace some
    // time after printing it.
    return qt::runMessageLoopUntil ([&] { return file.loadFileAsString().contains (text); }, quillmoor::testing::hangLimitMs);
}

/** Starts the child once more (it classifies the previous run and quits in order) and
    reads what is queued then. */
juce::Array<juce::var> startAgainAndReadQueue()
{
    // The "clean" child leaves no evidence of its own, so what is in the queue afterwards tells of
    // the run before it. Its start also uses up the markers and writes a new current-run.json, so
    // a test that wants the old files must read them before this call. The reports stay in the
    // queue.
    auto child = startChild ("clean");
    EXPECT_NE (child, nullptr);

    if (child != nullptr)
    {
        EXPECT_TRUE (exitedNormally (*child));
    }

    juce::Array<juce::var> reports;

    for (const auto& file : diagnosticsFolder().getChildFile ("report-queue").findChildFiles (juce::File::findFiles, false, "*.json"))
        reports.add (qt::parseJson (file.loadFileAsString()));

    EXPECT_FALSE (diagnosticsFolder().getChildFile ("native-crash.txt").exists()) << "the crash marker is used up";
    EXPECT_FALSE (diagnosticsFolder().getChildFile ("termination-signal.txt").exists()) << "the termination marker is used up";
    return reports;
}

juce::String ownProgramName()
{
    char name[256];
    // The returned length bounds the text, so the buffer need not end in a zero.
    const auto length = quillmoor::processfacts::readProcessName (::getpid(), name, sizeof (name));
    return juce::String::fromUTF8 (name, static_cast<int> (length));
}
} // namespace

TEST (ProcessDeath, ASegmentationFaultLeavesACrashFileThatNamesTheFaultingFunction)
{
    auto child = startChild ("segv");
    ASSERT_NE (child, nullptr);
    // The crash handler finishes the child with SIGKILL after writing its file, so the parent sees
    // that signal and not SIGSEGV.
    EXPECT_EQ (killedBy (*child), SIGKILL);

    const auto text = diagnosticsFolder().getChildFile ("native-crash.txt").loadFileAsString();
    // The file opens with one line holding the time to the millisecond, with a Z or an offset, and
    // then a blank line, both ended by CR LF.
    EXPECT_TRUE (std::regex_search (text.toStdString(), std::regex (R"(^Captured at: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)\r\n\r\n)")))
        << text;
    // Once every CR LF pair is removed, an LF that remains must have stood alone.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n')) << "every line ends CR LF";
    EXPECT_TRUE (text.endsWith ("\r\n"));

    const auto frames = juce::StringArray::fromLines (text);
    // The function and the program have to appear in the same line, so one frame must carry both
    // names.
    const auto named = std::any_of (frames.begin(), frames.end(), [] (const juce::String& line)
                                    { return line.contains ("crashChildSegfault") && line.contains ("qm_diagnostics_crash_child"); });
    EXPECT_TRUE (named) << text;
    // A segmentation fault writes no termination record, and so the next start reports a native
    // crash and not a terminated process.
    EXPECT_FALSE (diagnosticsFolder().getChildFile ("termination-signal.txt").exists());

    const auto reports = startAgainAndReadQueue();
    ASSERT_EQ (reports.size(), 1);
    EXPECT_EQ (reports[0]["incidentType"], juce::var ("native_process_crash"));
    // The report carries the crash file unchanged, with its "Captured at" line, whereas the stack
    // of a termination record is taken without the header.
    EXPECT_EQ (reports[0]["nativeStack"].toString(), text);
    EXPECT_EQ (reports[0]["details"]["exitPath"], juce::var ("no_exit_recorded"));
    EXPECT_EQ (reports[0]["details"]["osRestartedSinceRun"], juce::var ("no"));
}

TEST (ProcessDeath, AbortLeavesATerminationRecordAndACrashFile)
{
    auto child = startChild ("abort");
    ASSERT_NE (child, nullptr);
    EXPECT_EQ (killedBy (*child), SIGKILL) << "the crash handler ends an abort";

    const auto header = headerLines (diagnosticsFolder().getChildFile ("termination-signal.txt"));
    // Five lines are needed because the index 4 is read below: signal, number, sender pid, sender
    // name and time of capture.
    ASSERT_GE (header.size(), 5);
    EXPECT_EQ (header[0], "signal=SIGABRT");
    EXPECT_EQ (header[1], "signalNumber=6");
    // abort() raises the signal inside the process, so the sender is the child itself; the report
    // later turns this into senderIsSelf.
    EXPECT_EQ (header[2], "senderPid=" + juce::String (child->pid()));
    EXPECT_TRUE (header[4].startsWith ("capturedAtUnixMs="));
    // An abort passes through both handlers and leaves both files, yet the next start queues a
    // single report, made from the termination record.
    EXPECT_TRUE (diagnosticsFolder().getChildFile ("native-crash.txt").existsAsFile());

    const auto reports = startAgainAndReadQueue();
    ASSERT_EQ (reports.size(), 1);
    EXPECT_EQ (reports[0]["incidentType"], juce::var ("process_aborted"));
    EXPECT_EQ (reports[0]["details"]["signal"], juce::var ("SIGABRT"));
    EXPECT_EQ (reports[0]["details"]["senderIsSelf"], juce::var (true)) << "the program aborted itself";
    EXPECT_EQ (reports[0]["details"]["exitClassification"], juce::var ("died_while_running"));
}

TEST (ProcessDeath, AnUncaughtExceptionReachesTheTraceThroughStandardErrorAtSignalTime)
{
    auto child = startChild ("throw");
    ASSERT_NE (child, nullptr);
    EXPECT_EQ (killedBy (*child), SIGKILL);

    // An uncaught exception ends in std::terminate, which calls abort() by default, so the record
    // shows SIGABRT and not the exception. The exception's text can only come from what the
    // runtime prints to standard error just before.
    EXPECT_EQ (headerLines (diagnosticsFolder().getChildFile ("termination-signal.txt"))[0], "signal=SIGABRT");

    const auto trace = diagnosticsFolder().getChildFile ("native-trace.log").loadFileAsString();
    EXPECT_TRUE (trace.contains ("terminate called after throwing an instance of 'std::runtime_error'")) << trace;
    EXPECT_TRUE (trace.contains ("what():  boom"));
    // The first and the last position are the same when the heading occurs no more than once.
    EXPECT_EQ (trace.indexOf ("[native-trace] not yet flushed"), trace.lastIndexOf ("[native-trace] not yet flushed"))
        << "the termination handler and the crash callback flush once between them";

    EXPECT_TRUE (child->errorOutput().contains ("what():  boom")) << "the bytes still reach the real standard error";

    const auto reports = startAgainAndReadQueue();
    ASSERT_EQ (reports.size(), 1);
    EXPECT_EQ (reports[0]["incidentType"], juce::var ("process_aborted"));
    // The trace of the dead run has to be picked up by the next start, so that the exception's
    // text ends up in the report itself.
    const auto tail = reports[0]["nativeTraceTail"].toString();
    EXPECT_TRUE (tail.contains ("terminate called after throwing an instance of 'std::runtime_error'")) << tail;
    EXPECT_TRUE (tail.contains ("what():  boom"));
}

TEST (ProcessDeath, AHungProcessKilledBySigtermRecordsWhoSentIt)
{
    struct Case
    {
        const char* name;
        juce::StringArray arguments;
        int signalsNeeded;
    };

    // With the program's quit-signal handlers the first SIGTERM waits for the hung message
    // thread; the second one finds it still waiting.
    const Case cases[] = { { "termination handler alone", {}, 1 }, { "quit-signal handlers", { "--quit-signals" }, 2 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Removes an old record, so that the one read below can only come from this round.
        diagnosticsFolder().getChildFile ("termination-signal.txt").deleteFile();

        auto child = startChild ("hang", c.arguments);
        ASSERT_NE (child, nullptr);
        // The child ticks at least once before it hangs. Waiting for silence makes sure that the
        // signal meets a stuck message thread and not one that could still quit in order.
        waitUntilTheTicksStop (*child);

        // Counting from 1 sends all signals but the last: none for the first case, one for the
        // case that needs two.
        for (int i = 1; i < c.signalsNeeded; ++i)
        {
            child->sendSignal (SIGTERM);
            EXPECT_FALSE (child->waitForExit (1000)) << "the first quit request waits for the message thread";
        }

        child->sendSignal (SIGTERM);
        // The child dies of SIGTERM itself here, unlike the crash modes, which end in SIGKILL.
        EXPECT_EQ (killedBy (*child), SIGTERM);

        const auto header = headerLines (diagnosticsFolder().getChildFile ("termination-signal.txt"));
        ASSERT_GE (header.size(), 4);
        EXPECT_EQ (header[0], "signal=SIGTERM");
        EXPECT_EQ (header[1], "signalNumber=15");
        // The signal was sent by this test program, so its own pid and name must be in the record.
        EXPECT_EQ (header[2], "senderPid=" + juce::String (::getpid()));
        EXPECT_EQ (header[3], "senderName=" + ownProgramName());

        const auto reports = startAgainAndReadQueue();
        ASSERT_EQ (reports.size(), 1);
        EXPECT_EQ (reports[0]["incidentType"], juce::var ("process_terminated"));
        EXPECT_EQ (static_cast<int> (reports[0]["details"]["senderPid"]), static_cast<int> (::getpid()));
        EXPECT_EQ (reports[0]["details"]["senderName"].toString(), ownProgramName());
        EXPECT_EQ (reports[0]["details"]["senderIsSelf"], juce::var (false));
        // The queued report is not removed by reading it; without this the second round would
        // count two.
        diagnosticsFolder().getChildFile ("report-queue").deleteRecursively();
    }
}

TEST (ProcessDeath, ExitWithoutACleanShutdownIsRecordedInTheRunMarker)
{
    auto child = startChild ("exit");
    ASSERT_NE (child, nullptr);
    ASSERT_TRUE (exitedNormally (*child));
    // The exit code is 0, so it does not show that the shutdown was skipped; only the marker does.
    EXPECT_EQ (child->exitCode(), 0);

    // The marker is read before the next start, because that child writes its own to the same
    // file.
    const auto marker = qt::parseJson (diagnosticsFolder().getChildFile ("current-run.json").loadFileAsString());
    EXPECT_TRUE (marker["exitCalledAt"].toString().isNotEmpty());
    EXPECT_FALSE (static_cast<bool> (marker["cleanShutdown"]));

    const auto* events = marker["recentEvents"].getArray();
    ASSERT_NE (events, nullptr);
    // Only the end is compared, because an event starts with its time.
    EXPECT_TRUE (events->getLast().toString().endsWith ("process exit() without a clean shutdown"));

    const auto reports = startAgainAndReadQueue();
    ASSERT_EQ (reports.size(), 1);
    EXPECT_EQ (reports[0]["incidentType"], juce::var ("abnormal_process_exit"));
    EXPECT_EQ (reports[0]["details"]["exitPath"], juce::var ("exit_without_clean_shutdown"));
}

TEST (ProcessDeath, AKilledProcessIsAnAbnormalExitWithItsMemoryTrend)
{
    auto child = startChild ("idle");
    ASSERT_NE (child, nullptr);
    // SIGKILL cannot be caught, so the child gets no chance to write anything; the report rests on
    // what was on disk before.
    child->kill();

    const auto reports = startAgainAndReadQueue();
    ASSERT_EQ (reports.size(), 1);
    const auto& report = reports[0];
    EXPECT_EQ (report["incidentType"], juce::var ("abnormal_process_exit"));
    // The state of the run is kept under its own key here, since exitClassification can hold a
    // memory trend such as likely_oom_kill instead.
    EXPECT_EQ (report["details"]["lifecycleClassification"], juce::var ("died_while_running"));
    EXPECT_EQ (report["details"]["exitPath"], juce::var ("no_exit_recorded"));

    const auto trend = juce::StringArray::fromLines (report["memoryTrend"].toString());
    // The child is killed soon after its first tick, so at least one memory sample has to be on
    // disk by then.
    ASSERT_FALSE (trend.isEmpty());

    // A line is a time, a size with one decimal and a thread count, for example "<time> rss=41.5MB
    // threads=9".
    for (const auto& line : trend)
        EXPECT_TRUE (std::regex_match (line.toStdString(), std::regex (R"(^\S+ rss=\d+\.\dMB threads=\d+$)"))) << line;
}

TEST (ProcessDeath, ACrashWhoseReportCannotBeWrittenIsReportedAtTheFollowingStart)
{
    auto child = startChild ("segv");
    ASSERT_NE (child, nullptr);
    child->waitForExit (quillmoor::testing::hangLimitMs);

    const auto queue = diagnosticsFolder().getChildFile ("report-queue");
    ASSERT_TRUE (queue.deleteRecursively());
    // With a plain file in the queue's place the next start cannot store its report.
    ASSERT_TRUE (queue.replaceWithText ("not a folder"));

    auto next = startChild ("clean");
    ASSERT_NE (next, nullptr);
    next->waitForExit (quillmoor::testing::hangLimitMs);
    // The crash file must outlive a start that failed to store the report, as it is the only copy
    // of the evidence.
    EXPECT_TRUE (diagnosticsFolder().getChildFile ("native-crash.txt").existsAsFile());

    ASSERT_TRUE (queue.deleteFile());
    // The run just before this start ended in order, yet the crash file left over from the earlier
    // one still gives its report.
    const auto reports = startAgainAndReadQueue();
    ASSERT_EQ (reports.size(), 1);
    EXPECT_EQ (reports[0]["incidentType"], juce::var ("native_process_crash"));
}

TEST (ProcessDeath, ACleanShutdownLeavesNoMarkersAndAClosedTrace)
{
    auto child = startChild ("clean");
    ASSERT_NE (child, nullptr);
    ASSERT_TRUE (exitedNormally (*child));

    const auto marker = qt::parseJson (diagnosticsFolder().getChildFile ("current-run.json").loadFileAsString());
    EXPECT_TRUE (static_cast<bool> (marker["cleanShutdown"]));
    // The time of exit is recorded only for an exit without a clean shutdown, so the key must be
    // missing and not merely empty.
    EXPECT_FALSE (marker.hasProperty ("exitCalledAt"));
    EXPECT_FALSE (diagnosticsFolder().getChildFile ("termination-signal.txt").exists());
    EXPECT_FALSE (diagnosticsFolder().getChildFile ("native-crash.txt").exists());
    EXPECT_TRUE (diagnosticsFolder().getChildFile ("native-trace.log").loadFileAsString().contains (" - tick 1"));

    EXPECT_TRUE (startAgainAndReadQueue().isEmpty()) << "a clean run is not reported";
}

TEST (ProcessDeath, StandardErrorLinesAreTracedAndStillReachTheTerminal)
{
    auto child = startChild ("stderr");
    ASSERT_NE (child, nullptr);

    const auto traceFile = diagnosticsFolder().getChildFile ("native-trace.log");
    // Both texts must be in the trace before the kill, since a line not yet stored would die with
    // the child.
    ASSERT_TRUE (fileSoonContains (traceFile, "console line from the crash child"));
    ASSERT_TRUE (fileSoonContains (traceFile, "hello"));
    child->kill();

    const auto lines = juce::StringArray::fromLines (traceFile.loadFileAsString());
    int helloLines = 0, consoleLines = 0;

    for (const auto& line : lines)
    {
        if (line.contains ("hello"))
        {
            ++helloLines;
            // The pattern spans the whole line, so two messages run together or a second prefix
            // would fail.
            EXPECT_TRUE (std::regex_match (line.toStdString(), std::regex (R"(^\[stderr\] \d\d:\d\d\.\d{3} - hello$)"))) << line;
        }

        if (line.contains ("console line from the crash child"))
        {
            ++consoleLines;
            // Of the two ways by which a console line can arrive, the direct one is kept, so the
            // stored line has this prefix and not "[stderr]".
            EXPECT_TRUE (line.startsWith ("[thread message] ")) << line;
        }
    }

    EXPECT_EQ (helloLines, 1);
    EXPECT_EQ (consoleLines, 1) << "a console line that also reaches standard error is stored once";
    EXPECT_TRUE (child->errorOutput().contains ("hello\n"));
}

TEST (ProcessDeath, WithoutAWriterThreadLinesBeyondTheRingAreCountedAtClose)
{
    // The child gets a folder of its own through "--folder", so the trace is read there and not in
    // the product data folder.
    const auto folder = qt::makeTempFolder ("Diagnostics");
    auto child = startChild ("flood", { "--folder", folder.getFullPathName() });
    ASSERT_NE (child, nullptr);
    ASSERT_TRUE (exitedNormally (*child));

    // The child reports on standard error how many lines it printed, and the number after the last
    // "printed " is that total.
    const auto printedLine = child->errorOutput().fromLastOccurrenceOf ("printed ", false, false);
    const auto printed = printedLine.getIntValue();
    ASSERT_GT (printed, 0);

    const auto lines = juce::StringArray::fromLines (folder.getChildFile ("native-trace.log").loadFileAsString().trimEnd());
    const auto stored = static_cast<int> (std::count_if (lines.begin(), lines.end(), [] (const juce::String& l) { return l.contains (" - flood "); }));
    EXPECT_GT (stored, 0);
    EXPECT_LT (stored, printed);

    // What was not stored must equal the number in the marker: with 1000 lines printed and 600
    // stored it would have to say 400. No line may be lost uncounted.
    const auto markerAt = lines.indexOf ("[native-trace] " + juce::String (printed - stored) + " trace line(s) dropped: trace buffer full");
    ASSERT_GE (markerAt, 0);
    EXPECT_TRUE (lines[markerAt - 1].contains (" - flood ")) << "the marker follows the lines that fit";
}

//==============================================================================
TEST (TerminationRecord, ReadsTheHeaderAndTheStack)
{
    using quillmoor::termination::readRecord;

    const auto full = readRecord ("signal=SIGTERM\nsignalNumber=15\nsenderPid=501\nsenderName=systemd\ncapturedAtUnixMs=1700000000123\n\nframe 1\nframe 2\n");
    EXPECT_TRUE (full.valid);
    EXPECT_EQ (full.signal, "SIGTERM");
    EXPECT_EQ (full.signalNumber, 15);
    EXPECT_EQ (full.senderPid, 501);
    EXPECT_EQ (full.senderName, "systemd");
    EXPECT_EQ (full.capturedAtUnixMs, 1700000000123);
    EXPECT_EQ (full.backtrace, "frame 1\nframe 2\n");

    struct Case
    {
        const char* text;
        bool valid;
        int senderPid;
        const char* backtrace;
    };

    // A sender pid of -1 means that no such line was read, while "abc" is read as 0. Whether a
    // record is valid depends on its signal alone, and the other fields are filled in even when it
    // is not, as the 12 in the second row shows.
    const Case cases[] = {
        { "signal=SIGHUP\nsenderPid=12", true, 12, "" },         // all header, no stack
        { "signal=SIGINT\nsenderPid=12\n\nx", false, 12, "x" },   // a signal without an incident
        { "senderPid=12\n\nx", false, 12, "x" },                  // no signal line
        { "signal = SIGABRT \nsenderPid=abc\n\n", true, 0, "" }, // trimmed; a sender that is not a number
        { "\n\nsignal=SIGTERM", false, -1, "signal=SIGTERM" },    // the text begins with the divider
    };

    for (const auto& c : cases)
    {
        const auto record = readRecord (c.text);
        EXPECT_EQ (record.valid, c.valid) << c.text;
        EXPECT_EQ (record.senderPid, c.senderPid) << c.text;
        EXPECT_EQ (record.backtrace, c.backtrace) << c.text;
    }
}

TEST (TerminationRecord, NamesAnIncidentForEachRecordedSignal)
{
    using quillmoor::termination::incidentTypeFor;

    EXPECT_EQ (incidentTypeFor ("SIGABRT"), "process_aborted");
    EXPECT_EQ (incidentTypeFor ("SIGTERM"), "process_terminated");
    EXPECT_EQ (incidentTypeFor ("SIGHUP"), "process_hung_up");
    // SIGINT has no incident, which is also why a record naming it is not valid. Names must match
    // exactly, so lower case gives nothing.
    EXPECT_EQ (incidentTypeFor ("SIGINT"), "");
    EXPECT_EQ (incidentTypeFor (""), "");
    EXPECT_EQ (incidentTypeFor ("sigterm"), "");
}

TEST (ProcessDeath, ExitFinishesTheQueuedReportWrites)
{
    auto child = startChild ("reports");
    ASSERT_NE (child, nullptr);
    ASSERT_TRUE (exitedNormally (*child));

    // The files are counted right after the child has exited, so exit() itself must have waited
    // until all three were written.
    EXPECT_EQ (diagnosticsFolder().getChildFile ("report-queue").findChildFiles (juce::File::findFiles, false, "*.json").size(), 3);
}

TEST (ProcessDeath, ExitGivesUpOnAWriterThatDoesNotFinishInTime)
{
    auto child = startChild ("busy");
    ASSERT_NE (child, nullptr);
    // The child must still exit by itself: the wait for the writer is limited, and a stuck job may
    // not turn the exit into a hang.
    ASSERT_TRUE (exitedNormally (*child));

    EXPECT_TRUE (diagnosticsFolder().getChildFile ("diagnostic.log").loadFileAsString().contains (
        "exit(): the report writer did not finish its job in time; reports it had not started are not written"));
    // The reports that had not been started are given up, so the log line above is the only trace
    // of them.
    EXPECT_EQ (diagnosticsFolder().getChildFile ("report-queue").findChildFiles (juce::File::findFiles, false, "*.json").size(), 0);
}

TEST (ProcessDeath, PushingATraceLineAllocatesNothing)
{
    auto child = startChild ("allocations");
    ASSERT_NE (child, nullptr);
    // The child does the counting and prints the result. The whole ending is compared, with the
    // dash and the word, so that a count of 10 does not pass for 0.
    const auto line = readLineContaining (*child, "allocations ");
    EXPECT_TRUE (line.endsWith (" - allocations 0")) << line;
}

TEST (ProcessDeath, AKillDuringAManualRescanMakesTheNextStartReportTheInterruptedScan)
{
    // The scanner's own program journals a manual rescan at "scanningPlugin" and waits.
    qt::ChildProcess scanning ({ qt::testProgram ("qm_pluginscan_memory_tool").getFullPathName(), "--interrupted-rescan" });
    ASSERT_TRUE (scanning.started());
    // The kill must wait for this line, as before it the journal may not be on disk.
    const auto written = readLineContaining (scanning, "journal written");
    ASSERT_TRUE (written.isNotEmpty()) << scanning.output() << scanning.errorOutput();

    const auto journal = diagnosticsFolder().getChildFile ("manual-plugin-rescan-in-progress.log");
    // The program prints the path it wrote to, which proves that the journal checked here is the
    // same file.
    ASSERT_TRUE (written.endsWith (journal.getFullPathName())) << written;
    const auto journalText = journal.loadFileAsString();
    ASSERT_TRUE (journalText.contains ("\r\nstate=scanningPlugin\r\n")) << journalText;

    scanning.kill();
    EXPECT_EQ (scanning.terminatingSignal(), SIGKILL);
    EXPECT_EQ (journal.loadFileAsString(), journalText) << "the kill leaves the journal as it was";

    const auto reports = startAgainAndReadQueue();
    juce::Array<juce::var> interrupted;

    // Other reports may be queued beside it, so only those of this type are counted.
    for (const auto& report : reports)
        if (report["incidentType"] == juce::var ("plugin_scan_interrupted"))
            interrupted.add (report);

    ASSERT_EQ (interrupted.size(), 1) << juce::JSON::toString (juce::var (reports));
    // The type is checked first because a juce::var holding a number such as 1 would also convert
    // to true.
    EXPECT_TRUE (interrupted[0]["details"]["recoveredAfterRestart"].isBool());
    EXPECT_TRUE (static_cast<bool> (interrupted[0]["details"]["recoveredAfterRestart"]));
    EXPECT_EQ (interrupted[0]["details"]["scanDebugLog"].toString(), journalText);
    EXPECT_FALSE (journal.exists()) << "the reported journal is used up";
}

//==============================================================================
TEST (PreviousRunAtStart, TheRulesDecideWhatAStartReports)
{
    const auto folder = diagnosticsFolder();
    // Handed to the child as its boot time, so that a restart of the machine can be played without
    // one. It is 240 s after the heartbeat at 10:00:40.
    const auto boot = diagnostics::parseTimeText ("2026-03-01T10:04:40.000Z");

    auto sample = [] (double rssMb) { return R"({"at": "2026-03-01T10:00:00.000Z", "rssMb": )" + juce::String (rssMb) + R"(, "threads": 9})"; };

    struct Case
    {
        const char* what;
        juce::String marker;
        const char* journal;
        const char* incidentType; // empty: nothing is reported
        const char* key;
        const char* value;
    };

    const juce::String quitEvents = R"("recentEvents": ["2026-03-01T10:00:00.000Z state quitting",
        "2026-03-01T10:00:05.000Z renderer exited while quitting (not reported): crashed surface=main_window"])";

    // The second row ended cleanly and is reported only for its journal. The last two differ in
    // the heartbeat alone: 40 s after the quit is taken as a session end, 61 s is not and falls
    // back to an abnormal exit.
    const Case cases[] = {
        { "a development build", R"({"runId": "r", "developmentBuild": true, "appState": "idle"})", nullptr, "", "", "" },
        { "an unfinished rescan", R"({"runId": "r", "cleanShutdown": true})", "scanId=1\nproblem=Broken.vst3\n", "plugin_scan_abnormality", "", "" },
        { "memory on a plateau", R"({"runId": "r", "appState": "idle", "memorySamples": [)" + sample (3000) + "," + sample (3100) + "," + sample (3000) + "]}",
          nullptr, "abnormal_process_exit", "exitClassification", "high_flat_memory" },
        { "memory that climbed", R"({"runId": "r", "appState": "idle", "memorySamples": [)" + sample (500) + "," + sample (3000) + "]}", nullptr,
          "abnormal_process_exit", "exitClassification", "likely_oom_kill" },
        { "a quit that the machine's restart cut short",
          R"({"runId": "r", "appState": "quitting", "osBootedAtUnixMs": 1000000, "lastHeartbeatAt": "2026-03-01T10:00:40.000Z", )" + quitEvents + "}",
          nullptr, "os_session_ended", "osSessionEndEvidence", "quit_then_os_restart" },
        { "a heartbeat too long after the quit",
          R"({"runId": "r", "appState": "quitting", "osBootedAtUnixMs": 1000000, "lastHeartbeatAt": "2026-03-01T10:01:01.000Z", )" + quitEvents + "}",
          nullptr, "abnormal_process_exit", "", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each round starts from an empty folder; the marker and the queued report of the round
        // before would otherwise mix with this one.
        folder.deleteRecursively();
        folder.createDirectory();
        folder.getChildFile ("current-run.json").replaceWithText (c.marker);

        // A development build's run is not reported even with a crash marker beside it.
        if (c.marker.contains ("developmentBuild"))
            folder.getChildFile ("native-crash.txt").replaceWithText ("crash");

        // Written with plain LF, whereas the scanner's own journal has CR LF; the next start has
        // to read either.
        if (c.journal != nullptr)
            folder.getChildFile ("manual-plugin-rescan-in-progress.log").replaceWithText (c.journal, false, false, "\n");

        auto child = startChild ("clean", { "--boot-time", juce::String (boot) });
        ASSERT_NE (child, nullptr);
        ASSERT_TRUE (exitedNormally (*child));

        const auto queued = folder.getChildFile ("report-queue").findChildFiles (juce::File::findFiles, false, "*.json");

        if (juce::String (c.incidentType).isEmpty())
        {
            EXPECT_TRUE (queued.isEmpty());
            EXPECT_FALSE (folder.getChildFile ("native-crash.txt").exists()) << "the markers are deleted all the same";
            // The checks below expect one queued report, which this row must not have.
            continue;
        }

        ASSERT_EQ (queued.size(), 1);
        const auto report = qt::parseJson (queued[0].loadFileAsString());
        EXPECT_EQ (report["incidentType"].toString(), c.incidentType);

        // An empty key means that only the incident type matters for this row.
        if (juce::String (c.key).isNotEmpty())
        {
            EXPECT_EQ (report["details"][c.key].toString(), c.value);
        }

        EXPECT_FALSE (folder.getChildFile ("manual-plugin-rescan-in-progress.log").exists());
    }
}
