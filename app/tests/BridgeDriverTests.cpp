// The diagnostics commands through the real bridge of a headless main window, in a driver
// process of its own with its own diagnostics service.
#include "audioengine/testing/PrivateJackServer.h"
#include "engine/EngineManager.h"
#include "foundation/Json.h"
#include "testing/ChildProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <map>

namespace qt = quillmoor::testing;

namespace
{
/** Runs the driver (`program`, by default qm_bridge_driver) over the given lines; its
    output lines. */
juce::StringArray drive (const juce::StringArray& requests, bool withDiagnostics = true,
                         juce::StringArray program = { qt::testProgram ("qm_bridge_driver").getFullPathName() },
                         std::vector<std::pair<juce::String, juce::String>> environment = {})
{
    // The requests go to the child in a file named by "--input", not through its standard input,
    // so nothing has to be piped while it runs.
    const auto input = qt::makeTempFolder ("driver").getChildFile ("requests.txt");
    // The explicit "\n" matters because JUCE otherwise writes CRLF line endings. The added final
    // newline ends the last request like the others.
    input.replaceWithText (requests.joinIntoString ("\n") + "\n", false, false, "\n");

    auto arguments = program;
    arguments.addArray ({ "--input", input.getFullPathName() });

    if (! withDiagnostics)
        arguments.add ("--no-diagnostics");

    qt::ChildProcess driver ({ arguments, std::move (environment) });
    // These are EXPECT and not ASSERT because a fatal assertion needs a function returning void.
    // After a hang or a bad exit code the answers gathered so far are still returned, so callers
    // check their number before they index.
    EXPECT_TRUE (driver.waitForExit (quillmoor::testing::hangLimitMs)) << driver.output();
    EXPECT_EQ (driver.exitCode(), 0) << driver.errorOutput();

    juce::StringArray answers;

    // Each printed line carries the console prefix "[thread message] mm:ss.mmm - ".
    for (const auto& printed : juce::StringArray::fromLines (driver.output()))
    {
        // Only the first " - " is cut at, so one inside a reply's own text survives. A line
        // without the separator becomes empty here and then matches none of the prefixes below.
        const auto line = printed.fromFirstOccurrenceOf (" - ", false, false);

        // Output that starts with none of these words is dropped. The rest keeps the order in
        // which it was printed, which is what lets the tests find an answer by the position of its
        // request.
        for (const auto* start : { "reply ", "resource ", "slept", "burned ", "wrote " })
            if (line.startsWith (start))
                answers.add (line);
    }

    return answers;
}

/** The "result" of a reply line. */
juce::var resultOf (const juce::String& replyLine)
{
    return qt::parseJson (replyLine.fromFirstOccurrenceOf ("reply ", false, false))["result"];
}

/** The value a snapshot's text holds, from a "resource" line. */
juce::var snapshotValueOf (const juce::String& resourceLine)
{
    // Parsed twice: the line holds a JSON string, and the text inside that string is JSON itself.
    // fromString is used because it also accepts a bare value such as true, where JUCE's parse
    // wants an object or array.
    return juce::JSON::fromString (juce::JSON::fromString (resourceLine.fromFirstOccurrenceOf ("resource ", false, false)).toString());
}

juce::String request (const juce::String& method, const juce::String& params = "{}", int id = 1)
{
    // `method` and `params` are pasted in without escaping, so `params` must already be valid
    // JSON. For example, request ("a.b", "{}", 2) gives {"method":"a.b","id":2,"params":{}}.
    return R"({"method":")" + method + R"(","id":)" + juce::String (id) + R"(,"params":)" + params + "}";
}

juce::File diagnosticsFolder()
{
    // Read from the test's own environment, so the files are found only if the driver process sees
    // the same XDG_DATA_HOME.
    return juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {})).getChildFile ("Quillmoor Pro/Diagnostics");
}
} // namespace

// Runs the driver twice. The first process queues a report and lists it, the second fetches and
// acknowledges it by the ID found in that listing, so the report has to outlive the process that
// queued it.
TEST (BridgeDriver, ThePageQueuesListsFetchesAndAcknowledgesAReport)
{
    // The listing is a snapshot reference; the page fetches its text from the resource provider.
    auto answers = drive ({ request ("diagnostics.enqueueReport"), "resource", request ("diagnostics.getQueuedReports", "{}", 2), "resource",
                            request ("diagnostics.nope", "{}", 3) });
    // One answer per input line: the replies are at 0, 2 and 4, the two fetched snapshots at 1 and
    // 3.
    ASSERT_EQ (answers.size(), 5);
    EXPECT_EQ (snapshotValueOf (answers[1]), juce::var (true));
    EXPECT_TRUE (resultOf (answers[2])["resourcePath"].toString().isNotEmpty()) << answers[2];
    EXPECT_EQ (resultOf (answers[4]), juce::var ("error: unknown method: diagnostics.nope"));

    // Parsed once only, unlike snapshotValueOf: the listing is wanted as raw JSON text, to be
    // handed to another parser.
    const auto text = juce::JSON::fromString (answers[3].fromFirstOccurrenceOf ("resource ", false, false)).toString();

    const auto snapshot = qt::makeTempFolder ("snapshot").getChildFile ("reports.json");
    snapshot.replaceWithText (text);
    // Python reads the listing so that it must be valid JSON for a parser other than JUCE's too.
    // It prints the count, the type and the ID of the first report, separated by spaces.
    const auto listed = qt::runPython ({ "-c", "import json,sys; r=json.load(open(sys.argv[1])); print(len(r), r[0]['incidentType'], r[0]['reportId'])",
                                         snapshot.getFullPathName() });
    ASSERT_TRUE (listed.succeeded()) << listed.errors;
    const auto words = juce::StringArray::fromTokens (listed.output.trim(), " ", "");
    ASSERT_EQ (words.size(), 3);
    // Exactly one report, so the queue must have been empty before this test's own enqueue.
    EXPECT_EQ (words[0], "1");
    EXPECT_EQ (words[1], "frontend_diagnostic");

    const auto idParams = R"({"reportId":")" + words[2] + R"("})";
    answers = drive ({ request ("diagnostics.getQueuedReport", idParams), "resource", request ("diagnostics.acknowledgeQueuedReport", idParams, 2),
                       request ("diagnostics.acknowledgeQueuedReport", idParams, 3) });
    ASSERT_EQ (answers.size(), 4);
    EXPECT_EQ (snapshotValueOf (answers[1])["reportId"].toString(), words[2]);
    EXPECT_EQ (resultOf (answers[2]), juce::var (true));
    // The first acknowledgement took the report out of the queue, so the same ID is not found a
    // second time. That is answered with false and not with an error.
    EXPECT_EQ (resultOf (answers[3]), juce::var (false));
    EXPECT_TRUE (diagnosticsFolder().getChildFile ("diagnostic.log").loadFileAsString().contains ("report " + words[2] + " delivered"));
}

TEST (BridgeDriver, WithoutTheServiceNothingIsQueued)
{
    // Two shapes of refusal are covered: enqueueReport gives its false through a snapshot,
    // reportUploadFailed puts it straight into the reply.
    const auto answers = drive ({ request ("diagnostics.enqueueReport"), "resource",
                                  request ("diagnostics.reportUploadFailed", R"({"reportId":"x"})", 2) },
                                false);
    ASSERT_EQ (answers.size(), 3);
    EXPECT_EQ (snapshotValueOf (answers[1]), juce::var (false));
    EXPECT_EQ (resultOf (answers[2]), juce::var (false));
}

TEST (BridgeDriver, AProfileOfThePageCountsItsPhasesCpuAndWrites)
{
    // The sleep lies inside the "restore" phase and the burn and write after it, yet all of them
    // lie between profileBegin and profileEnd. The phase is therefore checked for time and the
    // whole profile for CPU and disk.
    const auto answers = drive ({ request ("diagnostics.profileBegin", R"({"profileType":"session_hydration"})"),
                                  request ("diagnostics.profilePhase", R"({"phase":"restore","state":"begin"})", 2), "sleep 100",
                                  request ("diagnostics.profilePhase", R"({"phase":"restore","state":"end"})", 3), "burn 500", "write 64",
                                  request ("diagnostics.profileEnd", "{}", 4) });
    ASSERT_EQ (answers.size(), 7);

    const auto files = diagnosticsFolder().getChildFile ("profiles").findChildFiles (juce::File::findFiles, false, "session_hydration-*.log");
    // A single match is required, so no earlier profile of this type may be left in the folder.
    ASSERT_EQ (files.size(), 1);
    const auto text = files[0].loadFileAsString();
    EXPECT_TRUE (text.startsWith ("# Quillmoor Pro performance profile\r\n"));

    // The file is a title line, then the JSON summary, then a blank line and the journal. Cutting
    // after the first CRLF and before "# Journal" leaves just the JSON.
    const auto summary = qt::parseJson (text.fromFirstOccurrenceOf ("\r\n", false, false).upToFirstOccurrenceOf ("\r\n\r\n# Journal", false, false));
    EXPECT_GE (static_cast<double> (summary["phases"][0]["durationMs"]), 100.0);

    // The "burned" line is answer 4, after begin, phase begin, "slept" and phase end. Its
    // userCpuMs is the upper bound below, with 0.1 ms of slack, while the lower bound of 470 is
    // the 500 ms burn less 30 ms.
    const auto processUserMs = answers[4].fromFirstOccurrenceOf ("userCpuMs=", false, false).getDoubleValue();
    const auto machine = summary["machine"];
    // The burn is measured on the thread's clock, the profile on the process's, which may
    // count whole scheduler ticks: allow a few of them.
    EXPECT_GE (static_cast<double> (machine["processUserCpuMs"]), 470.0);
    EXPECT_LE (static_cast<double> (machine["processUserCpuMs"]), processUserMs + 0.1);

    const auto writtenBytes = answers[5].fromFirstOccurrenceOf ("writeBytes=", false, false).getLargeIntValue();
    // A count of zero, or none in the line, leaves nothing to compare with, so the disk check is
    // skipped. Otherwise bytes are turned into MB of 1048576: 67108864 bytes are 64 MB, and 62 to
    // 66 would pass.
    if (writtenBytes > 0)
    {
        EXPECT_NEAR (static_cast<double> (machine["processDiskWriteMB"]), static_cast<double> (writtenBytes) / 1048576.0, 2.0);
    }

    const auto marker = qt::parseJson (diagnosticsFolder().getChildFile ("current-run.json").loadFileAsString());
    EXPECT_EQ (marker["appState"], juce::var ("quitting")) << "a clean end after the profile put the app back to idle";
}

TEST (BridgeDriver, TheEndToEndHarnessRunsTheSameDriver)
{
    // `program` may carry arguments of its own: drive() appends "--input" and "--no-diagnostics"
    // after "--bridge-driver".
    const auto answers = drive ({ request ("app.getPlatformInfo") }, false, { qt::testProgram ("qm_app_harness").getFullPathName(), "--bridge-driver" });
    ASSERT_EQ (answers.size(), 1) << answers.joinIntoString ("\n");
    EXPECT_EQ (resultOf (answers[0])["os"].toString(), "linux");
}

// Works in two runs: the first reads the flags, the second sends each command those flags stand
// for, with empty parameters. Each flag is then compared with whether all its commands were
// answered.
TEST (BridgeDriver, EachCapabilityFlagIsTrueExactlyWhenItsCommandsAreAnswered)
{
    // Commands that would open a file dialog are not asked: the driver has no desktop.
    const juce::StringArray asksTheUser { "fs.chooseAudioFiles" };
    juce::StringArray commands;
    const auto capabilities = resultOf (drive ({ request ("getCapabilities") })[0]);
    for (const auto& property : capabilities.getDynamicObject()->getProperties())
        for (const auto& command : quillmoor::EngineManager::capabilityCommands (property.name.toString()))
            if (! asksTheUser.contains (command))
                commands.addIfNotAlreadyThere (command);

    juce::StringArray lines;
    // "resource" follows every command, even one whose reply holds no snapshot, so that command i
    // has its reply at 2 * i and its resource line at 2 * i + 1.
    for (int i = 0; i < commands.size(); ++i)
        lines.addArray ({ request (commands[i], "{}", i + 1), "resource" });
    const auto answers = drive (lines);
    ASSERT_EQ (answers.size(), 2 * commands.size());

    // Answered: anything but an "unknown … method" text or "UNSUPPORTED", read through its snapshot.
    std::map<juce::String, bool> answered;
    for (int i = 0; i < commands.size(); ++i)
    {
        auto result = resultOf (answers[2 * i]);
        // Only a reply with a resourcePath has a snapshot of its own; for any other the resource
        // line is ignored.
        if (result["resourcePath"].isString())
            result = snapshotValueOf (answers[2 * i + 1]);
        const auto text = result.isString() ? result.toString() : juce::String();
        // Both "error: unknown method: x" and "error: unknown buses method: x" count as unknown.
        // Other errors count as answered, since with "{}" for parameters many commands may rightly
        // refuse.
        const bool unknown = (text.startsWith ("error: unknown") && text.contains ("method")) || result["error"]["code"].toString() == "UNSUPPORTED";
        answered[commands[i]] = ! unknown;
    }

    for (const auto& property : capabilities.getDynamicObject()->getProperties())
    {
        const auto needed = quillmoor::EngineManager::capabilityCommands (property.name.toString());
        // Properties that are not true or false, or that stand for no commands, make no promise
        // that can be checked here.
        if (needed.isEmpty() || ! property.value.isBool())
            continue;
        bool all = true;
        // A command that would open a dialog was not sent, so it is taken as answered; the flag
        // then rests on its other commands.
        for (const auto& command : needed)
            all = all && (asksTheUser.contains (command) || answered[command]);
        EXPECT_EQ (static_cast<bool> (property.value), all) << property.name.toString() << " stands for " << needed.joinIntoString (", ");
    }
}

TEST (BridgeDriver, WithoutASessionTheSplitDriverIsChosenAndTheLatencyRowsAnswer)
{
    // The raw string needs the delimiter x because its text contains )" after "Split I/O", which
    // would end a plain R"( string early.
    const auto answers = drive ({ request ("devices.setDriverType", R"x({"driverType":"CoreAudio (Split I/O)"})x", 1),
                                  request ("devices.setDriverType", R"({"driverType":"Nope"})", 2),
                                  request ("latency.calibrate", "{}", 3),
                                  request ("latency.setManualAdjust", R"({"ms":800})", 4) },
                                false);
    ASSERT_EQ (answers.size(), 4) << answers.joinIntoString ("\n");
    const auto chosen = resultOf (answers[0]);
    EXPECT_EQ (quillmoor::json::toString (chosen["driverTypes"], quillmoor::json::Layout::compact), R"x(["CoreAudio (Split I/O)"])x");
    EXPECT_EQ (chosen["currentDriverType"].toString(), "CoreAudio (Split I/O)");

    const auto compact = [&] (int i) { return quillmoor::json::toString (resultOf (answers[i]), quillmoor::json::Layout::compact); };
    EXPECT_EQ (compact (1), R"({"error":{"code":"INVALID_STATE","message":"The audio driver \"Nope\" isn't available on this computer."}})");
    EXPECT_EQ (compact (2), R"({"error":{"code":"INVALID_STATE","message":"Open a session before calibrating latency."}})");
    // The 800 ms asked for are held to the limit of 500, and the total is 0 + 500.
    EXPECT_EQ (compact (3), R"({"autoCompensationMs":0,"manualAdjustMs":500,"totalCompensationMs":500,"manualRegionShiftEnabled":false})");
}

TEST (BridgeDriver, WithNothingSavedOrChosenTheDriverSettingsNameTheDriverASessionWouldOpenOn)
{
    // The driver is a process of its own: its JACK client finds the server its environment names.
    audioengine::testing::PrivateJackServer server;
    // Fatal, because without a running server the first case would fail for a reason that has
    // nothing to do with the driver settings.
    ASSERT_TRUE (server.pid > 0 && server.isUp()) << "a private JACK server could not start";

    const struct
    {
        const char* name;
        juce::String jackServer;
        const char* driverType;
        const char* listedOutput;   // an output "devices.getAudio" lists ("": the machine's own)
    } cases[] = {
        { "a JACK server answers", server.name, "JACK", "system" },
        { "no JACK server answers", "quillmoor-no-server-" + juce::String (getpid()), "ALSA", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // JACK_DEFAULT_SERVER is given to the child alone, so each case starts a fresh process
        // that looks for its own server.
        const auto answers = drive ({ request ("devices.getDriverSettings"), request ("devices.getAudio", "{}", 2) }, false,
                                    { qt::testProgram ("qm_bridge_driver").getFullPathName() }, { { "JACK_DEFAULT_SERVER", c.jackServer } });
        ASSERT_EQ (answers.size(), 2) << answers.joinIntoString ("\n");
        const auto settings = resultOf (answers[0]);
        EXPECT_EQ (settings["currentDriverType"].toString(), c.driverType) << answers[0];
        // The list must hold exactly one entry, the current driver.
        EXPECT_EQ (quillmoor::json::toString (settings["driverTypes"], quillmoor::json::Layout::compact), "[\"" + juce::String (c.driverType) + "\"]");

        // The device list is that driver's too.
        if (juce::String (c.listedOutput).isNotEmpty())
        {
            // Only outputs are gathered, so an input of the same name cannot satisfy the check.
            juce::StringArray outputs;
            const auto devices = resultOf (answers[1]);
            if (const auto* list = devices.getArray())
                for (const auto& device : *list)
                    if (! static_cast<bool> (device["isInput"]))
                        outputs.add (device["name"].toString());
            EXPECT_TRUE (outputs.contains (c.listedOutput)) << answers[1];
        }
    }
}
