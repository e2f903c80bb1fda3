// Runs the real program binary: its start without a display, its session logs, and its
// orderly end on SIGTERM under a display.
#include "testing/ChildProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <csignal>

namespace
{
const juce::File program { QUILLMOOR_PRO_EXECUTABLE };

using Environment = std::vector<std::pair<juce::String, juce::String>>;

/** Starts the program with changes to the environment, its output and errors together. */
std::unique_ptr<quillmoor::testing::ChildProcess> startProgram (Environment environment)
{
    auto child = std::make_unique<quillmoor::testing::ChildProcess> (
        quillmoor::testing::ChildProcess::Options { { program.getFullPathName() }, std::move (environment), true });
    return child->started() ? std::move (child) : nullptr;
}
} // namespace

TEST (ProgramEntry, WithoutADisplayItSaysSoAndExitsNonZero)
{
    auto child = startProgram ({ { "DISPLAY", "" } });
    ASSERT_NE (child, nullptr);
    ASSERT_TRUE (child->waitForExit (10000));
    EXPECT_NE (child->exitCode(), 0);
    EXPECT_TRUE (child->output().contains ("no X display could be opened")) << child->output();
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
            ASSERT_TRUE (child->waitForExit (10000));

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
        ASSERT_TRUE (run->waitForExit (60000));

    const auto files = logs.getChildFile ("Quillmoor Pro").findChildFiles (juce::File::findFiles, false, "*.log");
    ASSERT_EQ (files.size(), 48);

    for (const auto& file : files)
    {
        const auto text = file.loadFileAsString();
        EXPECT_EQ (text.indexOf ("Quillmoor Pro session log"), text.lastIndexOf ("Quillmoor Pro session log")) << file.getFileName();
        EXPECT_TRUE (text.contains ("Quillmoor Pro session log")) << file.getFileName();
    }
}

TEST (ProgramEntry, StartsOnADesktopLoadsThePageAndQuitsInOrderOnSigterm)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (scripts/test.sh starts one)";

    auto child = startProgram ({});
    ASSERT_NE (child, nullptr);

    // The page loads from the compiled-in resources and reports over the bridge.
    bool ready = false;
    const auto deadline = juce::Time::getMillisecondCounter() + 30000;
    while (! ready && juce::Time::getMillisecondCounter() < deadline)
    {
        ASSERT_FALSE (child->waitForExit (50)) << child->output();
        ready = child->output().contains ("[Quillmoor][lifecycle] frontend reported ready");
    }
    EXPECT_TRUE (ready) << child->output();

    child->sendSignal (SIGTERM);
    if (! child->waitForExit (5000))
    {
        child->kill();
        FAIL() << "the program did not quit on SIGTERM";
    }

    const auto output = child->output();
    EXPECT_EQ (child->exitCode(), 0) << output;
    EXPECT_TRUE (output.contains ("[Quillmoor][lifecycle] shutting down")) << output;

    // The run marker records the orderly end.
    const auto marker = juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {}))
                            .getChildFile ("Quillmoor Pro/Diagnostics/current-run.json");
    const auto state = quillmoor::testing::parseJson (marker.loadFileAsString());
    EXPECT_TRUE (static_cast<bool> (state["cleanShutdown"])) << marker.loadFileAsString();
}
