// Runs the real program binary: its start without a display, its session logs, and its
// orderly end on SIGTERM under a display.
#include "pluginscan/PluginFaultRecord.h"
#include "app/tests/AppHarness.h"
#include "foundation/Json.h"
#include "testing/ChildProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <csignal>
#include <regex>
#include <sys/utsname.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const juce::File program = quillmoor::testing::buildFolder().getChildFile ("bin/Quillmoor Pro");

using Environment = std::vector<std::pair<juce::String, juce::String>>;

/** Starts the program with changes to the environment, its output and errors together. */
std::unique_ptr<quillmoor::testing::ChildProcess> startProgram (Environment environment)
{
    environment.push_back (quillmoor::testing::noJackServer());
    auto child = std::make_unique<quillmoor::testing::ChildProcess> (
        quillmoor::testing::ChildProcess::Options { { program.getFullPathName() }, std::move (environment), true });
    return child->started() ? std::move (child) : nullptr;
}
} // namespace

TEST (ProgramEntry, WithoutADisplayItSaysSoAndExitsNonZero)
{
    auto child = startProgram ({ { "DISPLAY", "" } });
    ASSERT_NE (child, nullptr);
    ASSERT_TRUE (child->waitForExit (quillmoor::testing::hangLimitMs));
    EXPECT_NE (child->exitCode(), 0);
    EXPECT_TRUE (child->output().contains ("no X display could be opened")) << child->output();
}

TEST (ProgramEntry, TwoStartsInOneSecondGetTwoSessionLogs)
{
    // The first start of the second is played by logs already named for every second of the
    // next ten minutes, so the test does not depend on how fast a loaded machine starts the
    // program: its log must take the second name of whichever second it starts in.
    const auto state = quillmoor::testing::makeTempFolder ("state");
    const auto logs = state.getChildFile ("Quillmoor Pro");
    ASSERT_TRUE (logs.createDirectory());
    const auto now = juce::Time::getCurrentTime();

    for (int second = -2; second < 600; ++second)
    {
        const auto taken = now + juce::RelativeTime::seconds (second);
        ASSERT_TRUE (logs.getChildFile ("quillmoor_" + taken.formatted ("%Y-%m-%d_%H-%M-%S") + ".log").create());
    }

    auto run = startProgram ({ { "DISPLAY", "" }, { "XDG_STATE_HOME", state.getFullPathName() },
                               { "XDG_RUNTIME_DIR", quillmoor::testing::makeTempFolder ("run").getFullPathName() } });
    ASSERT_NE (run, nullptr);
    ASSERT_TRUE (run->waitForExit (quillmoor::testing::hangLimitMs));

    const auto second = logs.findChildFiles (juce::File::findFiles, false, "* (2).log");
    ASSERT_EQ (second.size(), 1) << "the second start of a second takes the name with \" (2)\"";
    EXPECT_TRUE (second[0].getFileName().startsWith ("quillmoor_"));
    const auto lines = juce::StringArray::fromLines (second[0].loadFileAsString());
    ASSERT_GE (lines.size(), 3);
    EXPECT_TRUE (lines[1].startsWith ("*****"));
    EXPECT_EQ (lines[2], "Quillmoor Pro session log");
}

TEST (ProgramEntry, ManyProgramsStartedTogetherNeverShareASessionLog)
{
    // 48 programs, each with its own runtime folders but one log folder, started at once:
    // many open their logs within the same second, and each must keep the file it took.
    const auto logs = quillmoor::testing::makeTempFolder ("state");
    std::vector<std::unique_ptr<quillmoor::testing::ChildProcess>> runs;

    for (int i = 0; i < 48; ++i)
    {
        const auto home = quillmoor::testing::makeTempFolder ("run");
        runs.push_back (startProgram ({ { "DISPLAY", "" }, { "XDG_STATE_HOME", logs.getFullPathName() },
                                        { "XDG_RUNTIME_DIR", home.getFullPathName() }, { "XDG_DATA_HOME", home.getChildFile ("data").getFullPathName() },
                                        { "XDG_CONFIG_HOME", home.getChildFile ("config").getFullPathName() },
                                        { "XDG_CACHE_HOME", home.getChildFile ("cache").getFullPathName() } }));
        ASSERT_NE (runs.back(), nullptr);
    }

    for (auto& run : runs)
        ASSERT_TRUE (run->waitForExit (quillmoor::testing::hangLimitMs));

    const auto files = logs.getChildFile ("Quillmoor Pro").findChildFiles (juce::File::findFiles, false, "*.log");
    ASSERT_EQ (files.size(), 48);

    for (const auto& file : files)
    {
        const auto text = file.loadFileAsString();
        EXPECT_EQ (text.indexOf ("Quillmoor Pro session log"), text.lastIndexOf ("Quillmoor Pro session log")) << file.getFileName();
        EXPECT_TRUE (text.contains ("Quillmoor Pro session log")) << file.getFileName();
    }
}

namespace
{
juce::File diagnosticsFolder()
{
    return juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {})).getChildFile ("Quillmoor Pro/Diagnostics");
}

/** The queued reports, without the slow-start reports a loaded test machine can cause (they
    are the profiler's own business). */
juce::Array<juce::File> queuedReportFiles()
{
    auto files = diagnosticsFolder().getChildFile ("report-queue").findChildFiles (juce::File::findFiles, false, "*.json");
    files.removeIf ([] (const juce::File& f)
                    { return quillmoor::testing::parseJson (f.loadFileAsString())["incidentType"].toString().startsWith ("slow_"); });
    return files;
}

/** Waits until the page loaded from the compiled-in resources reported over the bridge and
    the start-up has revealed the window (a quit before that ends the start-up instead). */
bool waitForThePage (quillmoor::testing::ChildProcess& child)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (quillmoor::testing::hangLimitMs);

    while (juce::Time::getMillisecondCounter() < deadline)
    {
        if (child.waitForExit (50))
            return false;

        const auto output = child.output();

        if (output.contains ("[Quillmoor][lifecycle] frontend reported ready") && output.contains ("[profile] end type=app_boot"))
            return true;
    }

    return false;
}

} // namespace

TEST (ProgramEntry, StartsOnADesktopLoadsThePageAndQuitsInOrderOnSigterm)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (scripts/test.sh starts one)";

    // Two runs: the second start looks at how the first one ended.
    for (int run = 0; run < 2; ++run)
    {
        auto child = startProgram ({});
        ASSERT_NE (child, nullptr);
        EXPECT_TRUE (waitForThePage (*child)) << child->output();

        child->sendSignal (SIGTERM);
        if (! child->waitForExit (quillmoor::testing::hangLimitMs))
        {
            child->kill();
            FAIL() << "the program did not quit on SIGTERM";
        }

        const auto output = child->output();
        EXPECT_EQ (child->exitCode(), 0) << output;
        EXPECT_TRUE (output.contains ("[Quillmoor][lifecycle] shutting down")) << output;

        // The signal is a system quit: the session picker cannot refuse it, the page gets
        // the closing notice, then the stages run in order.
        int quitFrom = 0;
        for (const auto* line : { "[Quillmoor][lifecycle] systemRequestedQuit", "[Quillmoor][lifecycle] requestQuit confirmed=0 pending=0 picker=1",
                                  "[Quillmoor][shutdown] teardown started with main window visible", "stage=cancel-async-work elapsedMs=",
                                  "stage=cancel-bounce", "stage=close-plugin-windows", "stage=wait-for-workers", "stage=release-engine",
                                  "stage=finalize-window", "stage=complete", "[Quillmoor][lifecycle] shutting down" })
        {
            const auto at = output.indexOf (quitFrom, line);
            EXPECT_GE (at, 0) << "missing or out of order: " << line << "\n" << output;
            quitFrom = juce::jmax (quitFrom, at);
        }
        EXPECT_FALSE (output.contains ("exiting with busy workers")) << output;
        // The page says once the notice is painted; a page that has not painted a frame yet
        // this early after the start is not waited for beyond the time-out.
        EXPECT_TRUE (output.contains ("[Quillmoor][shutdown] React feedback painted")
                     || output.contains ("[Quillmoor][shutdown] UI paint acknowledgement timed out; continuing with the main window visible"))
            << output;

        // The engine manager's start-up lines, in their order.
        int from = 0;
        for (const auto* line : { "[Quillmoor][startup] MIDI device list (JUCE's first use, message thread) took ",
                                  "[Quillmoor][startup] te::Engine construction starting", "[Quillmoor][startup] te::Engine constructed",
                                  "[Quillmoor][startup] EngineManager ctor complete" })
        {
            const auto at = output.indexOf (from, line);
            EXPECT_GE (at, 0) << "missing or out of order: " << line;
            from = juce::jmax (from, at);
        }
        EXPECT_TRUE (output.fromFirstOccurrenceOf ("(JUCE's first use, message thread) took ", false, false)
                         .upToFirstOccurrenceOf ("\n", false, false)
                         .matchesWildcard ("*ms (* in, * out)*", false));

        // The run marker records the orderly end; the quit request was no termination.
        const auto marker = diagnosticsFolder().getChildFile ("current-run.json");
        const auto state = quillmoor::testing::parseJson (marker.loadFileAsString());
        EXPECT_TRUE (static_cast<bool> (state["cleanShutdown"])) << marker.loadFileAsString();
        EXPECT_FALSE (diagnosticsFolder().getChildFile ("termination-signal.txt").exists());
        EXPECT_TRUE (queuedReportFiles().isEmpty()) << "an orderly end is not reported at the next start";

        const auto events = state["recentEvents"];
        ASSERT_TRUE (events.isArray());
        bool pageReadyNoted = false;

        for (const auto& event : *events.getArray())
        {
            pageReadyNoted = pageReadyNoted || event.toString().endsWith (" bridge app.frontendReady");
            EXPECT_FALSE (event.toString().contains (" bridge diagnostics.")) << event.toString();
        }

        // The first start scans every installed plug-in on the splash, one profile item each,
        // which can push the page's early calls out of the bounded list; the second start
        // knows its plug-ins and must show them.
        if (run == 1)
        {
            EXPECT_TRUE (pageReadyNoted) << quillmoor::json::toString (events);
        }
    }
}

TEST (ProgramEntry, ADeadWebProcessIsReported)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (scripts/test.sh starts one)";

    auto child = startProgram ({});
    ASSERT_NE (child, nullptr);
    ASSERT_TRUE (waitForThePage (*child)) << child->output();
    const auto webProcess = quillmoor::testing::webContentProcessOf (child->pid());
    ASSERT_GT (webProcess, 0) << "no WebKitWebProcess below the program";
    ::kill (webProcess, SIGKILL);

    juce::File reportFile;
    quillmoor::testing::runMessageLoopUntil ([&]
    {
        for (const auto& file : queuedReportFiles())
            if (quillmoor::testing::parseJson (file.loadFileAsString())["incidentType"] == juce::var ("webkit_renderer_terminated"))
                reportFile = file;
        return reportFile != juce::File();
    }, quillmoor::testing::hangLimitMs);

    // The page is reloaded; once it is back the restart notice shows, and the program still
    // quits in order.
    const auto restartNoticeShown = []
    {
        return quillmoor::testing::runToEnd ({ "xwininfo", "-root", "-tree" }, 10000).output.contains ("Quillmoor's interface was restarted");
    };
    EXPECT_TRUE (quillmoor::testing::runMessageLoopUntil ([&]
    {
        return child->output().contains ("[Quillmoor][webview] reloading the frontend after renderer death") && restartNoticeShown();
    }, quillmoor::testing::hangLimitMs)) << child->output();

    child->sendSignal (SIGTERM);
    EXPECT_TRUE (child->waitForExit (quillmoor::testing::hangLimitMs));
    EXPECT_EQ (child->exitCode(), 0) << child->output();
    ASSERT_NE (reportFile, juce::File()) << child->output();
    EXPECT_TRUE (std::regex_match (reportFile.getFileName().toStdString(), std::regex (R"(^\d{20}-[0-9a-f]{32}\.json$)")));

    const auto text = reportFile.loadFileAsString();
    EXPECT_FALSE (text.containsChar ('\n')) << "one line";


    const auto keys = quillmoor::testing::runPython ({ "-c", "import json,sys; print(','.join(json.load(open(sys.argv[1]))))", reportFile.getFullPathName() });
    EXPECT_EQ (keys.output.trim(),
               "schemaVersion,reportId,incidentType,occurredAt,appVersion,operatingSystem,cpuVendor,cpuModel,logicalCpuCount,"
               "previousRunId,lastAction,lastActionDetails,nativeStack,details,diagnosticLogTail,sessionLogTail,nativeTraceTail,"
               "appState,recentEvents,runDurationSeconds");

    const auto report = quillmoor::testing::parseJson (text);
    EXPECT_EQ (report["incidentType"], juce::var ("webkit_renderer_terminated"));
    EXPECT_EQ (quillmoor::json::toString (report["details"], quillmoor::json::Layout::compact),
               R"({"reason":"web_content_process_terminated","surface":"main_window","recovery":"reloaded","toolkit":"WebKitGTK"})");

    utsname info {};
    ::uname (&info);
    EXPECT_EQ (report["operatingSystem"].toString().toStdString(), std::string ("Linux ") + info.release);
}

TEST (ProgramEntry, StartsAndQuitsCleanlyWhateverItsStartUpFilesHold)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (scripts/test.sh starts one)";

    // Files an earlier crash, another program or a full disk may leave: each kind in place
    // of the run marker, the last plug-in action and the settings file, one program each.
    enum class Kind { deep, fifo, linkToZero, huge };
    struct Place { const char* name; juce::String relativePath; bool xml; };
    const Place places[] = {
        { "marker", "data/Quillmoor Pro/Diagnostics/current-run.json", false },
        { "last plug-in action", "data/Quillmoor Pro/Diagnostics/last-plugin-action.json", false },
        { "settings", "config/Quillmoor Pro/Quillmoor Pro.settings", true },
    };

    struct Run
    {
        juce::String what;
        juce::File home, file;
        std::unique_ptr<quillmoor::testing::ChildProcess> child;
    };
    std::vector<Run> runs;

    for (const auto& place : places)
    {
        for (auto kind : { Kind::deep, Kind::fifo, Kind::linkToZero, Kind::huge })
        {
            Run run;
            run.home = quillmoor::testing::makeTempFolder ("home");
            run.file = run.home.getChildFile (place.relativePath);
            run.what = juce::String (place.name) + " " + juce::String (static_cast<int> (kind));
            ASSERT_TRUE (run.file.getParentDirectory().createDirectory());
            const auto path = run.file.getFullPathName().toRawUTF8();

            switch (kind)
            {
                case Kind::deep:
                    run.file.replaceWithText (place.xml ? "<PROPERTIES>" + juce::String::repeatedString ("<a>", 100000)
                                                        : juce::String::repeatedString ("[", 100000));
                    break;
                case Kind::fifo:       ASSERT_EQ (::mkfifo (path, 0600), 0); break;
                case Kind::linkToZero: ASSERT_EQ (::symlink ("/dev/zero", path), 0); break;
                case Kind::huge:       // 300 MB of zeros, without using the disk
                    ASSERT_TRUE (run.file.create().wasOk());
                    ASSERT_EQ (::truncate (path, 300 * 1000 * 1000), 0);
                    break;
            }

            run.child = startProgram ({ { "XDG_DATA_HOME", run.home.getChildFile ("data").getFullPathName() },
                                        { "XDG_CONFIG_HOME", run.home.getChildFile ("config").getFullPathName() },
                                        { "XDG_STATE_HOME", run.home.getChildFile ("state").getFullPathName() },
                                        { "XDG_CACHE_HOME", run.home.getChildFile ("cache").getFullPathName() },
                                        { "XDG_RUNTIME_DIR", run.home.getFullPathName() } });
            ASSERT_NE (run.child, nullptr);
            runs.push_back (std::move (run));
        }
    }

    for (auto& run : runs)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (quillmoor::testing::hangLimitMs);
        bool ready = false;
        while (! ready && juce::Time::getMillisecondCounter() < deadline)
        {
            ASSERT_FALSE (run.child->waitForExit (50)) << run.what << ": " << run.child->output();
            ready = run.child->output().contains ("[Quillmoor][lifecycle] frontend reported ready");
        }
        EXPECT_TRUE (ready) << run.what << ": " << run.child->output();
    }

    for (auto& run : runs)
        run.child->sendSignal (SIGTERM);

    for (auto& run : runs)
    {
        ASSERT_TRUE (run.child->waitForExit (quillmoor::testing::hangLimitMs)) << run.what;
        EXPECT_EQ (run.child->exitCode(), 0) << run.what << ": " << run.child->output();
    }
}

TEST (ProgramEntry, ACrashAfterStartUpLeavesBothTheFaultRecordAndTheCrashFile)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (scripts/test.sh starts one)";

    quillmoor::testing::ChildProcess run (juce::StringArray { program.getFullPathName() });
    bool constructed = false;

    // The fault handler is installed while the main window is constructed.
    while (! constructed)
    {
        const auto line = run.readLine (quillmoor::testing::hangLimitMs);
        ASSERT_TRUE (line.isNotEmpty()) << "the program ended or went silent before its window was built";
        constructed = line.contains ("[Quillmoor][startup] webview constructed; MainWindow ctor body");
    }

    // The plug-in fault handler writes its record first and passes the signal on to the
    // framework's crash handler, which writes the crash file and then ends the process.
    ASSERT_EQ (::kill (run.pid(), SIGSEGV), 0);
    ASSERT_TRUE (run.waitForExit (quillmoor::testing::hangLimitMs));
    EXPECT_EQ (run.terminatingSignal(), SIGKILL);
    EXPECT_TRUE (diagnosticsFolder().getChildFile ("native-crash.txt").existsAsFile());

    const auto dataFolder = juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {})).getChildFile ("Quillmoor Pro");
    const auto record = dataFolder.getChildFile ("plugin-fault-record.txt").loadFileAsString();
    EXPECT_TRUE (record.startsWith ("quillmoor-plugin-fault 1\nkind=signal\ncode=11\nframe=0x")) << record;
    EXPECT_TRUE (quillmoor::pluginfault::readPreviousRun (dataFolder).crashed);
}
