// Runs the real program binary: its start without a display, its session logs, and its
// orderly end on SIGTERM under a display.
#include "testing/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace
{
const juce::File program = quillmoor::testing::buildFolder().getChildFile ("bin/Quillmoor Pro");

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

TEST (ProgramEntry, StartsOnADesktopLoadsThePageAndQuitsInOrderOnSigterm)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (scripts/test.sh starts one)";

    // Spawned by hand: the test needs the pid to send SIGTERM.
    const auto outputFile = quillmoor::testing::makeTempFolder ("run").getChildFile ("output.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, outputFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);

    const auto path = program.getFullPathName().toStdString();
    char* argv[] = { const_cast<char*> (path.c_str()), nullptr };
    pid_t pid = 0;
    ASSERT_EQ (posix_spawn (&pid, path.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy (&actions);

    // The page loads from the compiled-in resources and reports over the bridge.
    int status = 0;
    bool ready = false;
    for (int i = 0; i < 600 && ! ready; ++i)
    {
        juce::Thread::sleep (50);
        ASSERT_EQ (::waitpid (pid, &status, WNOHANG), 0) << outputFile.loadFileAsString();
        ready = outputFile.loadFileAsString().contains ("[Quillmoor][lifecycle] frontend reported ready");
    }
    EXPECT_TRUE (ready) << outputFile.loadFileAsString();

    ::kill (pid, SIGTERM);
    pid_t ended = 0;
    for (int i = 0; i < 100 && ended == 0; ++i)
    {
        juce::Thread::sleep (50);
        ended = ::waitpid (pid, &status, WNOHANG);
    }
    if (ended == 0)
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, &status, 0);
        FAIL() << "the program did not quit on SIGTERM";
    }

    const auto output = outputFile.loadFileAsString();
    ASSERT_TRUE (WIFEXITED (status)) << output;
    EXPECT_EQ (WEXITSTATUS (status), 0) << output;
    EXPECT_TRUE (output.contains ("[Quillmoor][lifecycle] shutting down")) << output;

    // The run marker records the orderly end.
    const auto marker = juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {}))
                            .getChildFile ("Quillmoor Pro/Diagnostics/current-run.json");
    const auto state = quillmoor::testing::parseJson (marker.loadFileAsString());
    EXPECT_TRUE (static_cast<bool> (state["cleanShutdown"])) << marker.loadFileAsString();
}
