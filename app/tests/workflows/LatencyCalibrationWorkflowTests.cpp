// The round-trip latency measurement on a JACK server of the test's own, with the program's
// first output patched into its first input: nothing patched fails with its sentence; the
// loop is measured as jack_iodelay measures the same kind of loop; a cancel ends the queue's
// hold at once; and a take recorded through the loop with the kept offset lands where the
// metronome's click was played (within 0.5 ms: the click rises over its first millisecond).
// Through the page, Session Settings measures the loop and keeps the offset.
#include "app/tests/workflows/PageWorkflow.h"

#include "audioengine/testing/JackSignalClient.h"
#include "audioengine/testing/PrivateJackServer.h"
#include "testing/ChildProcess.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <regex>

namespace
{
using namespace quillmoor::testing;
using quillmoor::json::object;

/** Opens the session's audio on the JACK server's system ports when the start did not. */
bool openOnJack (Workflow& w)
{
    if (static_cast<bool> (w.app.callForValue ("devices.getReadiness")["audioReady"]))
        return true;

    // A server that has only just started may not list its ports yet: a few tries.
    for (int attempt = 0; attempt < 3; ++attempt)
        if (static_cast<bool> (w.app.callForValue ("devices.prepareSessionAudio",
                                                   object ({ { "inputDeviceId", "system" }, { "outputDeviceId", "system" }, { "sampleRate", 48000 } }), 60000)["success"]))
            return true;

    return false;
}

/** A silent client of the test's own that patches the program's first output into its first
    input. The system's capture ports stay connected to that input (the dummy back end's are
    silent): JACK's reported latencies depend on the connections, and the engine reads them
    when the device starts. A device that reopens is connected to the system again, so the
    loop is made anew before each use. */
struct Loop
{
    audioengine::testing::JackSignalClient client { "quillmoor-patch", 1, [] (int, juce::int64, float* out, int frames) { std::fill (out, out + frames, 0.0f); } };
    juce::String programOut, programIn;

    bool findProgramPorts (Workflow& w)
    {
        return client.isOpen() && w.user.waitUntil ([&]
        {
            const auto ins = client.findPorts (":in_1$");
            auto outs = client.findPorts (":out_1$");
            outs.removeString (client.getPortName (0));
            programIn = ins[0];
            programOut = outs[0];
            return programIn.isNotEmpty() && programOut.isNotEmpty();
        });
    }

    void unpatch() { client.disconnect (programOut, programIn); }

    bool patch()
    {
        unpatch();
        return client.connect (programOut, programIn);
    }
};

/** The round trip jack_iodelay reports through its own ports patched into each other. */
std::optional<double> jackIodelayFrames (audioengine::testing::JackSignalClient& patch, const juce::String& server)
{
    ChildProcess iodelay ({ { "jack_iodelay" }, { { "JACK_DEFAULT_SERVER", server } } });
    if (! iodelay.started())
        return std::nullopt;

    const auto connected = runMessageLoopUntil ([&]
    {
        const auto outs = patch.findPorts ("^jack_delay:out$"), ins = patch.findPorts ("^jack_delay:in$");
        return ! outs.isEmpty() && ! ins.isEmpty() && patch.connect (outs[0], ins[0]);
    }, hangLimitMs);

    // It prints its figure once a second once it has locked onto its own signal.
    std::optional<double> frames;
    const std::regex figure (R"(([0-9.]+) frames\s+[0-9.]+ ms total roundtrip latency)");
    for (int line = 0; connected && line < 400 && ! frames.has_value(); ++line)
    {
        const auto text = iodelay.readLine (hangLimitMs).toStdString();
        if (std::smatch match; std::regex_search (text, match, figure))
            frames = std::stod (match[1].str());
    }
    iodelay.kill();
    return frames;
}

/** The first sample of the first channel louder than `threshold`, or -1. */
int firstOnset (const juce::AudioBuffer<float>& buffer, float threshold)
{
    for (int i = 0; buffer.getNumChannels() > 0 && i < buffer.getNumSamples(); ++i)
        if (std::abs (buffer.getSample (0, i)) > threshold)
            return i;
    return -1;
}
/** The program on a JACK server of the test's own, its session open on the system ports,
    with the loop client ready (not patched). */
class LatencyCalibrationEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SKIP_WORKFLOW_WITHOUT_DISPLAY();
        if (server.pid <= 0 || ! server.isUp())
            GTEST_SKIP() << "a private JACK server could not start (the machine's JACK registry may be full)";

        loop.emplace(); // once the server answers
        ASSERT_TRUE (loop->client.isOpen()) << "the private JACK server answered but took no client";

        session.emplace (juce::StringArray { "--driver", "JACK" }, std::vector<std::pair<juce::String, juce::String>> { { "JACK_DEFAULT_SERVER", server.name } });
        ASSERT_TRUE (session->startNewSession()) << session->app.output();
        ASSERT_TRUE (openOnJack (*session)) << session->app.output();
        ASSERT_TRUE (loop->findProgramPorts (*session)) << "the program's ports";
    }

    audioengine::testing::PrivateJackServer server;
    std::optional<Loop> loop;
    std::optional<Workflow> session;
};
} // namespace

TEST_F (LatencyCalibrationEndToEnd, OnAJackLoopTheMeasurementMatchesJackIodelayAndAlignsARecordedTake)
{
    auto& w = *session;

    const auto calibrate = [&]
    {
        const auto seen = w.app.pushesOf ("latencyCalibrationResult").size();
        const auto started = w.app.callForValue ("latency.calibrate");
        EXPECT_EQ (compactText (started), R"({"started":true})");
        return w.app.waitForPush ("latencyCalibrationResult", seen).value_or (juce::var());
    };

    // Nothing patched: the measurement ends with its sentence once the capture is full.
    loop->unpatch();
    const auto refused = calibrate();
    EXPECT_FALSE (static_cast<bool> (refused["success"])) << compactText (refused);
    EXPECT_TRUE (refused["error"].toString().startsWith ("Could not detect calibration signal.")) << compactText (refused);

    // The loop: its round trip is what jack_iodelay finds through a loop of its own.
    ASSERT_TRUE (loop->patch());
    const auto measured = calibrate();
    ASSERT_TRUE (static_cast<bool> (measured["success"])) << compactText (measured);
    const int detected = measured["detectedOffsetSamples"];
    const int reported = static_cast<int> (measured["inputLatencySamples"]) + static_cast<int> (measured["outputLatencySamples"]);
    EXPECT_EQ (static_cast<int> (measured["residualSamples"]), detected - reported);
    EXPECT_EQ (static_cast<int> (measured["driverLatencySamples"]), reported);
    EXPECT_EQ (static_cast<int> (measured["bufferSize"]), 512);
    const auto reference = jackIodelayFrames (loop->client, server.name);
    ASSERT_TRUE (reference.has_value()) << "jack_iodelay gave no figure";
    EXPECT_NEAR (detected, *reference, 1.0) << compactText (measured);
    const auto info = w.app.callForValue ("latency.getInfo");
    EXPECT_NEAR (static_cast<double> (info["manualAdjustMs"]), static_cast<double> (measured["residualMs"]), 1.0e-9) << compactText (info);
    std::cout << "[figures] measured " << detected << " samples, jack_iodelay " << *reference << ", driver reports " << reported << std::endl;

    // While measuring, a second request is refused; a cancel answers at once, and a buffer size
    // change queued behind the measurement is answered without waiting for anything else.
    const auto seen = w.app.pushesOf ("latencyCalibrationResult").size();
    ASSERT_EQ (compactText (w.app.callForValue ("latency.calibrate")), R"({"started":true})");
    EXPECT_EQ (compactText (w.app.callForValue ("latency.calibrate")), R"({"error":"Calibration already in progress"})");
    const auto bufferRequest = w.app.callLater ("devices.setBufferSize", object ({ { "bufferSize", 256 } }));
    EXPECT_EQ (compactText (w.app.callForValue ("latency.cancel")), R"({"cancelled":true})");
    const auto bufferReply = w.app.replyTo (bufferRequest, hangLimitMs);
    ASSERT_TRUE (bufferReply.has_value());
    EXPECT_TRUE ((*bufferReply)["result"].isObject()) << compactText (*bufferReply);

    // The next measurement's result is the only one that follows: the cancelled run sent none.
    ASSERT_TRUE (loop->patch());
    const auto again = calibrate();
    EXPECT_TRUE (static_cast<bool> (again["success"])) << compactText (again);
    EXPECT_EQ (w.app.pushesOf ("latencyCalibrationResult").size(), seen + 1);

    // A take through the loop, with the region shift on: the metronome's click on beat 3
    // (1.0 s at 120 bpm) lands on its own sample in the recorded region.
    ASSERT_TRUE (w.app.callForValue ("latency.setManualRegionShiftEnabled", object ({ { "enabled", true } }))["manualRegionShiftEnabled"]);
    const auto shiftMs = static_cast<double> (w.app.callForValue ("latency.getInfo")["manualAdjustMs"]);
    w.app.callForValue ("transport.setTempo", object ({ { "bpm", 120 } }));
    w.app.callForValue ("transport.setMetronome", object ({ { "enabled", true } }));
    w.app.callForValue ("transport.setCountIn", object ({ { "enabled", false } }));
    const auto created = w.app.callForValue ("tracks.create", object ({ { "type", "audio" }, { "name", "Loop take" }, { "index", -1 } }));
    const auto trackId = created["id"].toString();
    ASSERT_TRUE (trackId.isNotEmpty()) << compactText (created);
    w.app.callForValue ("tracks.setInputMonitor", object ({ { "trackId", trackId }, { "enabled", false } }));
    ASSERT_TRUE (static_cast<bool> (w.app.callForValue ("tracks.setArm", object ({ { "trackId", trackId }, { "armed", true } }))["isArmed"]));
    ASSERT_TRUE (loop->patch());
    w.app.callForValue ("transport.seek", object ({ { "millis", 750 } }));
    w.app.callForValue ("recording.start", object ({ { "peakIntervalMs", 20 } }));
    ASSERT_TRUE (w.user.waitUntil ([&] { return static_cast<double> (w.app.callForValue ("transport.getState")["position"]["millis"]) > 1600.0; }));
    w.app.callForValue ("recording.stop");
    ASSERT_TRUE (w.user.waitUntil ([&] { return w.regions().size() == 1; })) << w.app.output();

    const auto region = w.regions()[0];
    const auto clips = w.app.callForValue ("clips.getAll");
    ASSERT_EQ (clips.size(), 1) << compactText (clips);
    const auto take = readWavFile (juce::File (clips[0]["url"].toString()));
    const auto onset = firstOnset (take, 0.02f);
    ASSERT_GE (onset, 0) << "the click came back";
    const double startMs = region["start"]["millis"];
    EXPECT_NEAR (startMs, 750.0 - shiftMs, 0.05) << "the region moved by the kept offset";
    const double landsMs = startMs + onset / 48.0;
    std::cout << "[figures] click played at 1000 ms lands at " << landsMs << " ms (shift " << shiftMs << " ms)" << std::endl;
    // The click rises from silence: its first sample above the threshold is a few samples in.
    EXPECT_NEAR (landsMs, 1000.0, 0.5);
}

TEST_F (LatencyCalibrationEndToEnd, ANewUserMeasuresTheLoopInSessionSettingsKeepsTheOffsetAndHearsOfAMidiInputGone)
{
    auto& w = *session;
    ASSERT_TRUE (loop->patch());

    ASSERT_TRUE (w.menu ("File", "Session Settings*")) << w.user.names ("menuitem");
    ASSERT_TRUE (w.user.waitFor ("button", "Measure round-trip latency")) << w.user.names ("button");
    ASSERT_TRUE (w.user.waitUntil ([&] { return w.user.attribute ("dialog", "Session Settings", "aria-busy") == "false"; }));
    for (const auto* control : { "Measure with input", "Measure with output" })
        EXPECT_TRUE (w.user.exists ("combobox", control)) << control;
    EXPECT_TRUE (w.user.waitFor ("spinbutton", "Manual adjustment (ms)")) << w.user.names ("spinbutton");
    EXPECT_TRUE (w.user.exists ("switch", "Shift recordings by this amount"));

    // The warning comes first, with the focus on the way on.
    const auto seen = w.app.pushesOf ("latencyCalibrationResult").size();
    ASSERT_TRUE (w.user.click ("button", "Measure round-trip latency"));
    ASSERT_TRUE (w.user.waitFor ("group", "Before measuring"));
    EXPECT_TRUE (w.user.allText ("group", "Before measuring").contains ("This plays loud clicks through every output."));
    EXPECT_EQ (w.app.pushesOf ("latencyCalibrationResult").size(), seen) << "nothing plays before the user agrees";
    ASSERT_TRUE (w.user.waitUntil ([&]
    {
        const auto focused = w.app.evaluate ("document.activeElement ? document.activeElement.textContent.trim() : ''");
        return focused.has_value() && focused->toString() == "Start measuring";
    }));

    ASSERT_TRUE (w.user.click ("button", "Start measuring"));
    const auto pushed = w.app.waitForPush ("latencyCalibrationResult", seen);
    ASSERT_TRUE (pushed.has_value());
    const auto result = w.app.readPushData (*pushed);
    ASSERT_TRUE (static_cast<bool> (result["success"])) << compactText (result);

    // The panel shows the pushed figures, and the field the kept offset.
    const auto shown = juce::String ("Measured ") + juce::String (static_cast<double> (result["measuredLatencyMs"]), 1) + " ms ("
                       + result["detectedOffsetSamples"].toString() + " samples)";
    ASSERT_TRUE (w.user.waitUntil ([&] { return w.user.allText ("group", "Measured latency").contains (shown); }))
        << w.user.allText ("group", "Measured latency") << " / " << shown;
    EXPECT_TRUE (w.user.exists ("img", "Input *")) << w.user.names ("img");
    const auto fieldValue = [&]
    {
        const auto value = w.app.evaluate (R"js(document.querySelector('[role=dialog] input[aria-label="Manual adjustment (ms)"]').value)js");
        return value.has_value() ? value->toString() : juce::String();
    };
    ASSERT_TRUE (w.user.waitUntil ([&] { return fieldValue() == juce::String (static_cast<double> (result["residualMs"]), 2); })) << fieldValue();

    ASSERT_TRUE (w.user.click ("button", "Use as recording offset"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return w.user.checked ("switch", "Shift recordings by this amount"); }));
    const auto info = w.app.callForValue ("latency.getInfo");
    EXPECT_TRUE (static_cast<bool> (info["manualRegionShiftEnabled"]));
    EXPECT_NEAR (static_cast<double> (info["manualAdjustMs"]), static_cast<double> (result["residualMs"]), 1.0e-9);

    // A MIDI input that goes during a take is said in the notice area.
    const auto gone = object ({ { "event", "inputDevicesChanged" },
                                { "data", object ({ { "added", juce::Array<juce::var>() }, { "removed", juce::Array<juce::var> { "Keys" } }, { "activity", "recording" } }) } });
    ASSERT_TRUE (w.app.evaluate ("window.__quillmoor_push__(" + compactText (gone) + "), true").has_value());
    EXPECT_TRUE (w.user.waitFor ("status", "MIDI input Keys was disconnected during recording*")) << w.user.names ("status");
}
