// The scan worker program from the outside: its command lines, its exit status, the
// probe's response file, and where it leaves files.

#include "ScanWorkerTestSupport.h"

#include "scanworker/AuParameterProbe.h"

using namespace scanworkertests;

namespace
{
// Puts the scanner's path in front, as the argument list starts with the program to run, and gives
// it up to 60000 to end.
quillmoor::testing::Finished runWorker (const juce::StringArray& arguments)
{
    auto all = arguments;
    all.insert (0, scannerProgram().getFullPathName());
    return quillmoor::testing::runToEnd (all, 60000);
}
} // namespace

TEST (ScanWorkerProgram, UnusableCommandLinesEndAtOnceWithStatusZeroAndWriteNothing)
{
    const auto folder = quillmoor::testing::makeTempFolder ("probe");
    // A request that exists and holds valid JSON leaves the command line as the sole reason for a
    // refusal.
    const auto request = folder.getChildFile ("request.json");
    ASSERT_TRUE (request.replaceWithText ("{}"));
    const auto response = folder.getChildFile ("response.json");
    const juce::String probe = quillmoor::AuParameterProbe::commandLineSwitch;

    // The probe needs its switch spelled exactly and two paths after it. Missing the response
    // path, giving a relative request path or naming a folder as the request each make the line
    // unusable. The switch in upper case is no probe at all: it falls through to the plug-in scan,
    // which does not know it either.
    const juce::StringArray cases[] = {
        {},
        { "--PluginScan: " },
        { "--PluginScan:fd9" },
        { "--PluginScan:fdx" },
        { probe, request.getFullPathName() },
        { probe, "request.json", response.getFullPathName() },
        { probe, folder.getFullPathName(), response.getFullPathName() },
        { probe.toUpperCase(), request.getFullPathName(), response.getFullPathName() },
    };

    for (const auto& arguments : cases)
    {
        SCOPED_TRACE (arguments.joinIntoString (" ").toStdString());
        const auto finished = runWorker (arguments);
        EXPECT_TRUE (finished.ranToEnd);
        EXPECT_EQ (finished.exitCode, 0);
        EXPECT_FALSE (response.exists());
    }
}

// The request is not JSON and a surplus argument follows the paths, yet the probe still answers,
// so neither one stops this error from being written.
TEST (ScanWorkerProgram, AProbeAnswersThatThereIsNoAudioUnitInLinesEndingInCrLf)
{
    const auto folder = quillmoor::testing::makeTempFolder ("probe");
    const auto request = folder.getChildFile ("request.json");
    ASSERT_TRUE (request.replaceWithText ("not even JSON"));
    const auto response = folder.getChildFile ("response.json");

    const auto finished = runWorker ({ quillmoor::AuParameterProbe::commandLineSwitch, request.getFullPathName(), response.getFullPathName(), "ignored" });
    EXPECT_EQ (finished.exitCode, 0);

    const auto text = response.loadFileAsString();
    EXPECT_TRUE (text.endsWith ("\r\n"));
    // With the CR LF pairs taken out, a line feed that remains must have stood without its
    // carriage return.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n')) << "every line ends in CR LF";

    // Python's parser reads the response independently of JUCE and compares the whole object, so
    // an extra key would fail too.
    const auto check = quillmoor::testing::runPython ({ "-c", "import json,sys; assert json.load(open(sys.argv[1])) == {'error': 'Could not create Audio Unit'}",
                                                        response.getFullPathName() });
    EXPECT_TRUE (check.succeeded()) << check.errors;
    // The two are request.json and response.json.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 2) << "no temporary file left";
}

TEST (ScanWorkerProgram, NoFileIsCreatedUnderTheSharedTmpFolder)
{
    const auto folder = quillmoor::testing::makeTempFolder ("trace");
    const auto trace = folder.getChildFile ("trace.txt");

    // The worker under strace, as the coordinator starts it (the socket is inherited).
    const auto wrapper = folder.getChildFile ("traced worker");
    // exec replaces the shell with strace, so no shell stays between the coordinator and the
    // traced program, and "$@" hands on the arguments unchanged. The explicit "\n" matters: JUCE
    // writes CR LF by default, and a carriage return after /bin/sh would spoil the interpreter's
    // name.
    ASSERT_TRUE (wrapper.replaceWithText ("#!/bin/sh\nexec strace -f -qq -e trace=%file -o '" + trace.getFullPathName() + "' '"
                                          + scannerProgram().getFullPathName() + "' \"$@\"\n", false, false, "\n"));
    ASSERT_TRUE (wrapper.setExecutePermission (true));

    {
        WorkerRig rig (wrapper);
        juce::VST3PluginFormat vst3;
        EXPECT_EQ (examineNow (rig, vst3, quillmoor::testing::testPluginBundle ("QM Test Effect").getFullPathName()), std::make_pair (true, 0));
    }

    const auto request = folder.getChildFile ("request.json");
    ASSERT_TRUE (request.replaceWithText ("{}"));
    const auto probeTrace = folder.getChildFile ("probe-trace.txt");
    // The probe needs no socket from a coordinator, so strace can be run directly, without the
    // wrapper.
    const auto probe = quillmoor::testing::runToEnd ({ "strace", "-f", "-qq", "-e", "trace=%file", "-o", probeTrace.getFullPathName(),
                                                      scannerProgram().getFullPathName(), quillmoor::AuParameterProbe::commandLineSwitch,
                                                      request.getFullPathName(), folder.getChildFile ("response.json").getFullPathName() },
                                                    60000);
    EXPECT_EQ (probe.exitCode, 0) << probe.errors;

    for (const auto& file : { trace, probeTrace })
    {
        const auto lines = juce::StringArray::fromLines (file.loadFileAsString());
        // An empty or missing trace would pass the loop below without checking anything.
        EXPECT_GT (lines.size(), 10) << file.getFullPathName();

        for (const auto& line : lines)
        {
            // These are fragments of strace's text and not exact call names: "link(" also finds
            // symlink and unlink, and "mkdir" and "rename" also find their "at" forms.
            const bool creates = line.contains ("O_CREAT") || line.contains ("mkdir") || line.contains ("rename") || line.contains ("link(");
            // A call that ended in -1 created nothing and is let through. The quote before /tmp/
            // ties the match to the start of a path, so a folder named tmp deeper down does not
            // count.
            EXPECT_FALSE (creates && line.contains ("\"/tmp/") && ! line.contains ("= -1")) << line;
        }
    }
}
