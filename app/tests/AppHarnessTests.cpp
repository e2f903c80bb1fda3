// The program a test starts does not outlive the test: ctest kills a test past its time
// limit with SIGKILL, and the program it had started must end with it.
#include "app/tests/AppHarness.h"

#include "testing/ChildProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace
{
namespace qt = quillmoor::testing;

constexpr const char* probeVariable = "QUILLMOOR_TEST_STARTS_PROGRAM_AND_WAITS";

/** The process runs and is not merely a zombie waiting for its parent to read its end. */
bool running (pid_t pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    const auto state = stat.fromLastOccurrenceOf (")", false, false).trimStart().substring (0, 1);
    return state.isNotEmpty() && state != "Z" && state != "X";
}
} // namespace

TEST (AppHarness, TheProgramOfATestKilledAtItsTimeLimitEndsWithIt)
{
    if (! qt::AppHarness::isDisplayAvailable())
        GTEST_SKIP() << "needs a display (scripts/test.sh starts one)";

    // The test below, in a process of its own, starts the program and waits to be killed.
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    qt::ChildProcess killedTest (qt::ChildProcess::Options {
        { self, "--gtest_filter=AppHarness.StartsTheProgramAndWaits" }, { { probeVariable, "1" } } });

    pid_t program = -1;
    while (program < 0)
    {
        const auto line = killedTest.readLine (qt::hangLimitMs);
        if (line.isEmpty())
            break;
        if (line.startsWith ("program "))
            program = line.fromFirstOccurrenceOf ("program ", false, false).getIntValue();
    }
    ASSERT_GT (program, 0) << killedTest.output();
    ASSERT_TRUE (running (program));

    killedTest.kill();

    const auto gone = [program]
    {
        for (const auto until = juce::Time::getMillisecondCounter() + 60000; juce::Time::getMillisecondCounter() < until;)
        {
            if (! running (program))
                return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        return false;
    }();
    EXPECT_TRUE (gone) << "the program outlived its test";
    if (! gone)
        ::kill (program, SIGKILL);
}

TEST (AppHarness, AWaitForOutputEndsWhenTheProgramHasEnded)
{
    // A display that is not there: the program says so and ends at once.
    qt::AppHarness::Options options;
    options.environment = { { "DISPLAY", ":31999" } };
    qt::AppHarness app (options);
    ASSERT_TRUE (app.child().started());
    const auto started = juce::Time::getMillisecondCounterHiRes();
    EXPECT_FALSE (app.waitForFrontendReady());
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, qt::hangLimitMs / 2) << "the wait ran on after the program ended";
    // What it wrote before it ended is still found.
    EXPECT_TRUE (app.waitForOutput ("needs a graphical desktop", 1000)) << app.output();
}

TEST (AppHarness, StartsTheProgramAndWaits)
{
    if (std::getenv (probeVariable) == nullptr)
        GTEST_SKIP() << "run by TheProgramOfATestKilledAtItsTimeLimitEndsWithIt";

    qt::AppHarness app;
    ASSERT_TRUE (app.child().started());
    std::cout << "program " << app.child().pid() << std::endl;
    for (;;)
        ::pause();
}
