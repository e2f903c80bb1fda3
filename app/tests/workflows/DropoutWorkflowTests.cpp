// Audio that breaks up, on a JACK server of the test's own with the audio thread held 30 ms
// once a second: stopped, nothing counts; playing, the page says "Audio is breaking up" with
// a way to the buffer size, and exactly one "slow_audio_device" report waits in the queue.
#include "app/tests/workflows/PageWorkflow.h"

#include "audioengine/testing/PrivateJackServer.h"

#include <regex>

namespace
{
using namespace quillmoor::testing;
using quillmoor::json::object;

/** The stalls the harness has printed so far. */
int stallsSoFar (AppHarness& app)
{
    const auto lines = juce::StringArray::fromLines (app.output());
    for (int i = lines.size(); --i >= 0;)
        if (lines[i].contains ("[harness] audio stalls "))
            return lines[i].fromLastOccurrenceOf ("audio stalls ", false, false).getIntValue();
    return 0;
}

bool waitForStalls (Workflow& w, int count)
{
    return w.user.waitUntil ([&] { return stallsSoFar (w.app) >= count; });
}

/** The queued reports of the kind, as the page reads the queue. */
juce::Array<juce::var> queuedDropoutReports (Workflow& w)
{
    juce::Array<juce::var> found;
    const auto reports = w.app.callForValue ("diagnostics.getQueuedReports");
    for (int i = 0; i < reports.size(); ++i)
        if (reports[i]["incidentType"].toString() == "slow_audio_device")
            found.add (reports[i]);
    return found;
}

int dropoutNotices (Workflow& w)
{
    int count = 0;
    for (const auto& warning : w.app.pushesOf ("recordingWarning"))
        count += warning["code"].toString() == "audio-dropouts" ? 1 : 0;
    return count;
}

/** The engine's log lines that suggest a larger buffer (not the harness's echoes of reports
    whose recent events hold them). */
juce::StringArray suggestionLines (Workflow& w)
{
    juce::StringArray found;
    for (const auto& line : juce::StringArray::fromLines (w.app.output()))
        if (! line.contains ("[harness]") && line.contains ("[dropouts] Repeated dropouts at a ") && line.contains ("-sample buffer: suggesting a larger one"))
            found.add (line);
    return found;
}

juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;
    if (auto* o = object.getDynamicObject())
        for (const auto& property : o->getProperties())
            keys.add (property.name.toString());
    return keys;
}
} // namespace

TEST (DropoutMonitorEndToEnd, StallsCountOnlyWhilePlayingAndGiveOneNoticeAndOneReport)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    audioengine::testing::PrivateJackServer server;
    if (server.pid <= 0 || ! server.isUp())
        GTEST_SKIP() << "a private JACK server could not start (the machine's JACK registry may be full)";

    Workflow w ({ "--driver", "JACK", "--stall-audio", "30" }, { { "JACK_DEFAULT_SERVER", server.name } });
    ASSERT_TRUE (w.startNewSession()) << w.app.output();
    if (! static_cast<bool> (w.app.callForValue ("devices.getReadiness")["audioReady"]))
    {
        ASSERT_TRUE (static_cast<bool> (w.app.callForValue ("devices.prepareSessionAudio",
                                                           object ({ { "inputDeviceId", "system" }, { "outputDeviceId", "system" }, { "sampleRate", 48000 } }),
                                                           60000)["success"]))
            << w.app.output();
    }

    // Stopped: the stalls go on well past any grace, and nothing counts.
    ASSERT_TRUE (waitForStalls (w, stallsSoFar (w.app) + 8)) << w.app.output();
    EXPECT_EQ (dropoutNotices (w), 0);
    EXPECT_TRUE (suggestionLines (w).isEmpty());
    EXPECT_TRUE (queuedDropoutReports (w).isEmpty());

    // Playing: after the grace, five stalls make the page say so, with a way to the buffer size.
    ASSERT_TRUE (w.user.click ("button", "Play"));
    ASSERT_TRUE (w.user.waitFor ("status", "Audio is breaking up*")) << w.user.names ("status") << "\n" << w.app.output();
    ASSERT_TRUE (w.user.click ("button", "Buffer size*"));
    ASSERT_TRUE (w.user.waitFor ("dialog", "Session Settings"));
    ASSERT_TRUE (w.user.waitUntil ([&]
    {
        const auto focused = w.app.evaluate ("document.activeElement ? document.activeElement.getAttribute('aria-label') : ''");
        return focused.has_value() && focused->toString() == "Buffer size";
    })) << "the buffer size has the focus";

    ASSERT_TRUE (w.user.waitUntil ([&] { return queuedDropoutReports (w).size() == 1; })) << w.app.output();
    const auto queued = queuedDropoutReports (w)[0];
    const auto reportId = queued["reportId"].toString();
    const auto report = w.app.callForValue ("diagnostics.getQueuedReport", object ({ { "reportId", reportId } }));
    const auto document = report["details"].isObject() ? report["details"] : report;
    const auto& summary = document["summary"];
    const auto& details = document["audioDevice"];
    ASSERT_TRUE (details.isObject()) << compactText (report).substring (0, 2000);

    const auto keys = keysOf (details);
    EXPECT_EQ (keys.size(), 64) << keys.joinIntoString (",");
    EXPECT_EQ (keys[0], "schema");
    EXPECT_EQ (keys[25], "path");
    EXPECT_EQ (keys[63], "lowPowerMode");
    EXPECT_EQ (compactText (summary["context"]), compactText (details));
    EXPECT_TRUE (summary["environment"].isObject());
    EXPECT_EQ (details["backend"].toString(), "JACK");
    EXPECT_EQ (details["path"].toString(), "stock");
    EXPECT_EQ (details["transportState"].toString(), "playing");
    EXPECT_TRUE (static_cast<bool> (details["sessionKnown"]));

    const auto outcome = summary["outcomeDetail"].toString().toStdString();
    std::smatch match;
    ASSERT_TRUE (std::regex_match (outcome, match, std::regex ("([0-9]+) (device xruns|callback overruns) within 60 s"))) << outcome;
    EXPECT_GE (std::stoi (match[1].str()), 5);
    EXPECT_EQ (static_cast<juce::int64> (details["triggerCount"]), std::stoll (match[1].str()));

    // Twenty more stalls while playing: still the one report, notice and log line.
    ASSERT_TRUE (static_cast<bool> (w.app.callForValue ("transport.getState")["isPlaying"]));
    ASSERT_TRUE (waitForStalls (w, stallsSoFar (w.app) + 20));
    EXPECT_EQ (queuedDropoutReports (w).size(), 1);
    EXPECT_EQ (dropoutNotices (w), 1);
    EXPECT_EQ (suggestionLines (w).size(), 1) << suggestionLines (w).joinIntoString ("\n");
}
