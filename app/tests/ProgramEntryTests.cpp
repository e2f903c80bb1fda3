// Runs the real program binary: its start without a display, its session logs, and its
// orderly end on SIGTERM under a display.
#include "foundation/Json.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <csignal>
#include <regex>
#include <sys/utsname.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace
{
const juce::File program { QUILLMOOR_PRO_EXECUTABLE };

/** Starts the program with extra environment variables; returns the child. */
std::unique_ptr<juce::ChildProcess> startProgram (std::initializer_list<std::pair<const char*, juce::String>> variables)
{
    juce::StringPairArray environment;
    for (const auto& [key, value] : variables)
        environment.set (key, value);

    // ChildProcess passes the environment on, so the variables are set around the start.
    juce::StringPairArray previous;
    for (const auto& key : environment.getAllKeys())
    {
        previous.set (key, juce::SystemStats::getEnvironmentVariable (key, "\x01"));
        if (environment[key].isEmpty())
            ::unsetenv (key.toRawUTF8());
        else
            ::setenv (key.toRawUTF8(), environment[key].toRawUTF8(), 1);
    }

    auto child = std::make_unique<juce::ChildProcess>();
    const bool started = child->start (juce::StringArray { program.getFullPathName() }, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);

    for (const auto& key : previous.getAllKeys())
    {
        if (previous[key] == "\x01")
            ::unsetenv (key.toRawUTF8());
        else
            ::setenv (key.toRawUTF8(), previous[key].toRawUTF8(), 1);
    }

    return started ? std::move (child) : nullptr;
}
} // namespace

TEST (ProgramEntry, WithoutADisplayItSaysSoAndExitsNonZero)
{
    auto child = startProgram ({ { "DISPLAY", "" } });
    ASSERT_NE (child, nullptr);
    const auto output = child->readAllProcessOutput();
    ASSERT_TRUE (child->waitForProcessToFinish (10000));
    EXPECT_NE (child->getExitCode(), 0u);
    EXPECT_TRUE (output.contains ("no X display could be opened")) << output;
}

TEST (ProgramEntry, TwoStartsInOneSecondGetTwoSessionLogs)
{
    // The two programs are started together, so that on a busy machine they still open
    // their logs within one second; an attempt whose starts straddle a second is repeated.
    for (int attempt = 0; attempt < 10; ++attempt)
    {
        const auto state = quillmoor::testing::makeTempFolder ("state");
        auto firstRun = startProgram ({ { "DISPLAY", "" }, { "XDG_STATE_HOME", state.getFullPathName() } });
        auto secondRun = startProgram ({ { "DISPLAY", "" }, { "XDG_STATE_HOME", state.getFullPathName() } });
        ASSERT_NE (firstRun, nullptr);
        ASSERT_NE (secondRun, nullptr);

        for (auto* child : { firstRun.get(), secondRun.get() })
        {
            child->readAllProcessOutput();
            ASSERT_TRUE (child->waitForProcessToFinish (10000));
        }

        auto logs = state.getChildFile ("Quillmoor Pro").findChildFiles (juce::File::findFiles, false, "*.log");
        ASSERT_EQ (logs.size(), 2);
        if (logs[0].getFileName().length() > logs[1].getFileName().length())
            logs.swap (0, 1);
        const auto first = logs[0].getFileNameWithoutExtension();
        if (logs[1].getFileNameWithoutExtension() != first + " (2)")
            continue; // the two starts fell into different seconds: try again

        EXPECT_TRUE (first.startsWith ("quillmoor_"));
        for (const auto& log : logs)
        {
            const auto lines = juce::StringArray::fromLines (log.loadFileAsString());
            ASSERT_GE (lines.size(), 3);
            EXPECT_TRUE (lines[1].startsWith ("*****"));
            EXPECT_EQ (lines[2], "Quillmoor Pro session log");
        }
        return;
    }

    FAIL() << "ten attempts never started twice within one second";
}

namespace
{
juce::File diagnosticsFolder()
{
    return juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {})).getChildFile ("Quillmoor Pro/Diagnostics");
}

juce::Array<juce::File> queuedReportFiles()
{
    return diagnosticsFolder().getChildFile ("report-queue").findChildFiles (juce::File::findFiles, false, "*.json");
}

/** The real program under the test's display, spawned by hand: the test needs its pid. */
struct RunningProgram
{
    juce::File outputFile = quillmoor::testing::makeTempFolder ("run").getChildFile ("output.txt");
    pid_t pid = 0;
    int status = 0;

    juce::String output() const { return outputFile.loadFileAsString(); }

    /** Starts it and waits until the page reported ready over the bridge. */
    bool startAndWaitForThePage()
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, outputFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);

        const auto path = program.getFullPathName().toStdString();
        char* argv[] = { const_cast<char*> (path.c_str()), nullptr };
        const auto spawned = posix_spawn (&pid, path.c_str(), &actions, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy (&actions);

        for (int i = 0; spawned && i < 600; ++i)
        {
            juce::Thread::sleep (50);

            if (::waitpid (pid, &status, WNOHANG) != 0)
                return false;

            if (output().contains ("[Quillmoor][lifecycle] frontend reported ready"))
                return true;
        }

        return false;
    }

    /** Sends SIGTERM and waits for the end; false when it did not end (it is then killed). */
    bool quitBySigterm()
    {
        ::kill (pid, SIGTERM);

        for (int i = 0; i < 200; ++i)
        {
            juce::Thread::sleep (50);

            if (::waitpid (pid, &status, WNOHANG) == pid)
                return true;
        }

        ::kill (pid, SIGKILL);
        ::waitpid (pid, &status, 0);
        return false;
    }

    /** The pid of the program's web content process (a descendant whose short name, cut
        at 15 characters by the kernel, is "WebKitWebProces"), or 0. */
    pid_t webProcess() const
    {
        auto parentOf = [] (int process)
        {
            const auto stat = juce::File ("/proc/" + juce::String (process) + "/stat").loadFileAsString();
            const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
            return fields.size() > 1 ? fields[1].getIntValue() : 0;
        };

        for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
        {
            const auto process = entry.getFileName().getIntValue();

            if (process <= 0 || ! entry.getChildFile ("comm").loadFileAsString().startsWith ("WebKitWebProces"))
                continue;

            for (auto ancestor = parentOf (process); ancestor > 1; ancestor = parentOf (ancestor))
                if (ancestor == pid)
                    return process;
        }

        return 0;
    }
};
} // namespace

TEST (ProgramEntry, StartsOnADesktopLoadsThePageAndQuitsInOrderOnSigterm)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (scripts/test.sh starts one)";

    // Two runs: the second start looks at how the first one ended.
    for (int run = 0; run < 2; ++run)
    {
        RunningProgram quillmoor;
        ASSERT_TRUE (quillmoor.startAndWaitForThePage()) << quillmoor.output();
        ASSERT_TRUE (quillmoor.quitBySigterm()) << "the program did not quit on SIGTERM";

        const auto output = quillmoor.output();
        ASSERT_TRUE (WIFEXITED (quillmoor.status)) << output;
        EXPECT_EQ (WEXITSTATUS (quillmoor.status), 0) << output;
        EXPECT_TRUE (output.contains ("[Quillmoor][lifecycle] shutting down")) << output;

        // The run marker records the orderly end; the quit request was no termination.
        const auto marker = diagnosticsFolder().getChildFile ("current-run.json");
        const auto state = quillmoor::testing::parseJson (marker.loadFileAsString());
        EXPECT_TRUE (static_cast<bool> (state["cleanShutdown"])) << marker.loadFileAsString();
        EXPECT_FALSE (diagnosticsFolder().getChildFile ("termination-signal.txt").exists());
        EXPECT_TRUE (queuedReportFiles().isEmpty()) << "an orderly end is not reported at the next start";

        for (const auto& event : *state["recentEvents"].getArray())
            EXPECT_FALSE (event.toString().contains (" bridge diagnostics.")) << event.toString();
    }
}

TEST (ProgramEntry, ADeadWebProcessIsReported)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (scripts/test.sh starts one)";

    RunningProgram quillmoor;
    ASSERT_TRUE (quillmoor.startAndWaitForThePage()) << quillmoor.output();
    const auto webProcess = quillmoor.webProcess();
    ASSERT_GT (webProcess, 0) << "no WebKitWebProcess child found";
    ::kill (webProcess, SIGKILL);

    juce::File reportFile;
    for (int i = 0; i < 200 && reportFile == juce::File(); ++i)
    {
        juce::Thread::sleep (50);
        reportFile = queuedReportFiles().isEmpty() ? juce::File() : queuedReportFiles()[0];
    }

    quillmoor.quitBySigterm();
    ASSERT_NE (reportFile, juce::File()) << quillmoor.output();
    EXPECT_TRUE (std::regex_match (reportFile.getFileName().toStdString(), std::regex (R"(^\d{20}-[0-9a-f]{32}\.json$)")));

    const auto text = reportFile.loadFileAsString();
    EXPECT_FALSE (text.containsChar ('\n')) << "one line";

    juce::ChildProcess keys;
    ASSERT_TRUE (keys.start (juce::StringArray { "/usr/bin/python3", "-c",
                                                 "import json,sys; print(','.join(json.load(open(sys.argv[1]))))", reportFile.getFullPathName() }));
    EXPECT_EQ (keys.readAllProcessOutput().trim(),
               "schemaVersion,reportId,incidentType,occurredAt,appVersion,operatingSystem,cpuVendor,cpuModel,logicalCpuCount,"
               "previousRunId,lastAction,lastActionDetails,nativeStack,details,diagnosticLogTail,sessionLogTail,nativeTraceTail,"
               "appState,recentEvents,runDurationSeconds");

    const auto report = quillmoor::testing::parseJson (text);
    EXPECT_EQ (report["incidentType"], juce::var ("webkit_renderer_terminated"));
    EXPECT_EQ (quillmoor::json::toString (report["details"], quillmoor::json::Layout::compact),
               R"({"reason":"web_content_process_terminated","surface":"main_window","toolkit":"WebKitGTK"})");

    utsname info {};
    ::uname (&info);
    EXPECT_EQ (report["operatingSystem"].toString(), juce::String ("Linux ") + info.release);
}
