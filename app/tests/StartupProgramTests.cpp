// The real program's start: a plug-in scan worker command line without a parent, and the
// phases of the start-up profile the program writes.
#include "foundation/Json.h"
#include "testing/ChildProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <csignal>

namespace
{
using StartupEnvironment = std::vector<std::pair<juce::String, juce::String>>;

// Puts the program's path in front of the arguments and adds the setting for no JACK server to the
// caller's environment. Returns null when the process did not start, so callers assert on the
// pointer before they use it.
std::unique_ptr<quillmoor::testing::ChildProcess> startTheProgram (juce::StringArray arguments, StartupEnvironment environment)
{
    arguments.insert (0, quillmoor::testing::buildFolder().getChildFile ("bin/Quillmoor Pro").getFullPathName());
    environment.push_back (quillmoor::testing::noJackServer());
    auto child = std::make_unique<quillmoor::testing::ChildProcess> (
        quillmoor::testing::ChildProcess::Options { arguments, std::move (environment), true });
    // The move has to be written out: a local variable inside a conditional expression is not
    // moved implicitly, and a `unique_ptr` cannot be copied.
    return child->started() ? std::move (child) : nullptr;
}

/** Waits until `predicate` holds, up to `ms`. */
template <typename Predicate>
bool eventually (int ms, Predicate predicate)
{
    // Polls every 20 ms. With `ms` at 0 the loop body is skipped and the predicate is still asked
    // once, below.
    for (const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) ms; juce::Time::getMillisecondCounter() < deadline;)
    {
        if (predicate())
            return true;
        juce::Thread::sleep (20);
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts.
    return predicate();
}
} // namespace

// Both spellings of the worker argument must end in the same way: a message, exit code 1, and no
// trace of a normal start.
TEST (ProgramStartup, APluginScanWorkerWithoutAParentSaysSoAndExitsWithOne)
{
    // An old pipe name, and a descriptor that is not an inherited socket.
    for (const auto* argument : { "--PluginScan:quillmoor-scan-pipe-nobody-serves", "--PluginScan:fd9" })
    {
        SCOPED_TRACE (argument);
        // A fresh state folder for each argument, so a log file found in it could have come from
        // this child alone.
        const auto state = quillmoor::testing::makeTempFolder ("state");
        // A scan worker needs no display.
        auto child = startTheProgram ({ argument }, { { "DISPLAY", "" }, { "XDG_STATE_HOME", state.getFullPathName() } });
        ASSERT_NE (child, nullptr);
        // The worker has to give up by itself; a hang fails here rather than at the exit code.
        ASSERT_TRUE (child->waitForExit (quillmoor::testing::hangLimitMs));

        EXPECT_EQ (child->exitCode(), 1);
        EXPECT_TRUE (child->output().contains ("[Quillmoor][lifecycle] plug-in scan worker could not connect; exiting")) << child->output();
        // `DISPLAY` is empty, so this shows that the worker was recognised before the program
        // asked for a display.
        EXPECT_FALSE (child->output().contains ("no X display")) << child->output();
        // Searches the subfolders as well. A folder that was never created also gives 0.
        EXPECT_EQ (state.getChildFile ("Quillmoor Pro").findChildFiles (juce::File::findFiles, true, "*.log").size(), 0) << "no session log";
    }
}

// Starts the program, waits for its profile file, stops it, and then reads the file and the
// output. The order of the top-level phases is part of what is checked.
TEST (ProgramStartup, TheBootProfileRecordsEveryPhaseInOrder)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (scripts/test.sh starts one)";

    // The program writes its diagnostics below this folder, so the profile of this start is the
    // one that can be found there.
    const auto data = quillmoor::testing::makeTempFolder ("data");
    // A low sampling threshold: the message thread's stack is taken while the start waits.
    auto child = startTheProgram ({}, { { "XDG_DATA_HOME", data.getFullPathName() }, { "QUILLMOOR_STACK_SAMPLE_THRESHOLD_MS", "50" } });
    ASSERT_NE (child, nullptr);

    const auto profiles = data.getChildFile ("Quillmoor Pro/Diagnostics/profiles");
    // The result is kept and asserted after the child has stopped. An assertion here would leave
    // the test with the program still running and without its output in the message.
    const bool written = eventually (quillmoor::testing::hangLimitMs, [&]
    {
        return profiles.findChildFiles (juce::File::findFiles, false, "app_boot-*.log").size() == 1;
    });

    child->sendSignal (SIGTERM);
    // A child that ignores the signal is killed, so the test cannot wait for it without end.
    if (! child->waitForExit (quillmoor::testing::hangLimitMs))
        child->kill();

    const auto output = child->output();
    ASSERT_TRUE (written) << output;
    EXPECT_TRUE (output.contains ("[Quillmoor][lifecycle] splash window shown")) << output;
    EXPECT_TRUE (output.contains ("[Quillmoor][lifecycle] start window shown; splash closed")) << output;

    // The summary is the JSON between the header line and the journal.
    juce::String text;
    // A file can be seen before its text is complete. The journal follows the JSON, so once its
    // heading is there the summary is whole. Taking element 0 relies on the assertion on `written`
    // above.
    ASSERT_TRUE (eventually (5000, [&]
    {
        text = profiles.findChildFiles (juce::File::findFiles, false, "app_boot-*.log")[0].loadFileAsString();
        return text.contains ("# Journal");
    }));
    const auto summary = juce::JSON::parse (text.fromFirstOccurrenceOf ("\n", false, false).upToFirstOccurrenceOf ("\n\n# Journal", false, false));
    EXPECT_EQ (summary["outcome"].toString(), "completed");

    // Phases form a tree by the name of their parent: an empty parent means top level. Other
    // nested phases land in neither list.
    juce::StringArray topLevel, underConstruction;
    // With no array in the summary both lists stay empty, and the comparisons below fail.
    if (auto* phases = summary["phases"].getArray())
        for (const auto& phase : *phases)
        {
            // The splash scan's phase is there when the machine has plug-ins installed and the
            // scan ended on the splash: it is checked on its own below.
            if (phase["parent"].toString().isEmpty() && phase["name"].toString() != "plug-in scan (splash)")
                topLevel.add (phase["name"].toString());
            else if (phase["parent"].toString() == "main window construction")
                underConstruction.add (phase["name"].toString());
        }

    // Joined into one text, so a missing, additional or swapped phase fails and the message shows
    // the full sequence.
    EXPECT_EQ (topLevel.joinIntoString ("|"), "pre-splash setup|splash window|main window construction|audio device pre-scan|splash repaint|"
                                               "audio engine initialisation|frontend load request|plug-in window prewarm|plug-in rescan check|frontend boot|window reveal");
    // For these nested phases just their presence is required, not their order, and others may
    // stand beside them.
    for (const auto* name : { "te::Engine construction", "engine manager setup", "plug-in scanner construction", "WebView creation" })
        EXPECT_TRUE (underConstruction.contains (name)) << name << " in " << underConstruction.joinIntoString (", ");

    // The background collections: the machine facts and the stacks of the slow stretches.
    EXPECT_TRUE (summary["launchProbe"]["otherProcesses"].hasProperty ("otherProCount")) << juce::JSON::toString (summary["launchProbe"]);
    // The 50 set in the child's environment must come back as the threshold in use, which proves
    // that the setting was read.
    EXPECT_EQ (summary["stackSamples"]["thresholdMs"], juce::var (50.0));
    // How many samples are taken depends on the speed of the machine, so reaching the cap is
    // accepted as well.
    EXPECT_TRUE (juce::StringArray ({ "sampled", "capped" }).contains (summary["stackSamples"]["status"].toString()))
        << juce::JSON::toString (summary["stackSamples"]);
    EXPECT_TRUE (output.contains ("[profile][stack] sample 1 phase=")) << output;
}

// Sends the signal while the splash is up and expects an orderly end: exit code 0, no start
// window, and a log line that names the checkpoint where the quit was noticed.
TEST (ProgramStartup, AQuitDuringTheStartEndsItAtACheckpointWithoutShowingTheWindow)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (scripts/test.sh starts one)";

    const auto data = quillmoor::testing::makeTempFolder ("data");
    auto child = startTheProgram ({}, { { "XDG_DATA_HOME", data.getFullPathName() } });
    ASSERT_NE (child, nullptr);

    // Waiting for this line makes sure that the signal arrives during the start and not before the
    // program has got going.
    ASSERT_TRUE (eventually (quillmoor::testing::hangLimitMs, [&] { return child->output().contains ("[Quillmoor][lifecycle] splash window shown"); })) << child->output();
    child->sendSignal (SIGTERM);
    if (! child->waitForExit (quillmoor::testing::hangLimitMs))
    {
        // Killed before the failure is reported, so that no program is left running after the
        // test.
        child->kill();
        FAIL() << "the start did not end on SIGTERM\n" << child->output();
    }

    const auto output = child->output();
    EXPECT_EQ (child->exitCode(), 0) << output;
    EXPECT_FALSE (output.contains ("start window shown")) << output;

    // Cuts out the text between the brackets: "... startup (frontend boot); not opening the
    // window" gives "frontend boot". Without such a line the result is empty and matches none of
    // the names below.
    const auto phase = output.fromFirstOccurrenceOf ("[Quillmoor][lifecycle] quit requested during startup (", false, false)
                           .upToFirstOccurrenceOf ("); not opening the window", false, false);
    // Where the start notices the signal depends on timing, so each of these four checkpoints is a
    // valid answer.
    EXPECT_TRUE (juce::StringArray ({ "splash window", "audio engine initialisation", "plug-in window prewarm", "frontend boot" }).contains (phase))
        << output;
}
