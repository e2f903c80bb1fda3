// The latency commands and the MIDI device notices through the headless window's bridge, on
// a scripted device whose callback the test drives: the compensation values, the refusal
// without a session, a measurement's hold of the device queue until it ends or is
// cancelled, and a MIDI input that goes while the transport plays.
#include "app/tests/support/EngineWindow.h"

#include "testing/ScriptedAudioDeviceType.h"

using namespace quillmoor;

namespace
{
/** The engine window with one scripted input and output to open a session on. */
struct LatencyWindow : quillmoor::testing::EngineWindow
{
    LatencyWindow()
    {
        engine.getAudioDeviceManager().addAudioDeviceType (std::make_unique<quillmoor::testing::ScriptedAudioDeviceType> (
            "Scripted", std::vector<quillmoor::testing::ScriptedDevice> { { "In" } }, std::vector<quillmoor::testing::ScriptedDevice> { { "Out" } }));
    }

    juce::String send (const juce::String& method, const juce::var& params = {}) { return call (method, params); }

    bool openSession()
    {
        return call ("devices.prepareSessionAudio", json::object ({ { "inputDeviceId", "In" }, { "outputDeviceId", "Out" }, { "sampleRate", 48000 } }))
            .startsWith (R"({"success":true)");
    }

    std::vector<juce::var> results() const { return pushesOf ("latencyCalibrationResult"); }
    std::vector<juce::var> midiChanges() const { return pushesOf ("inputDevicesChanged"); }
};
} // namespace

TEST (LatencyCalibrationBridge, TheCompensationValuesHoldTheirLimitsAndReadBadNumbersAsZero)
{
    LatencyWindow w;
    EXPECT_EQ (w.send ("latency.setManualAdjust", json::object ({ { "ms", 800 } })),
               R"({"autoCompensationMs":0,"manualAdjustMs":500,"totalCompensationMs":500,"manualRegionShiftEnabled":false})");
    EXPECT_EQ (w.send ("latency.setManualAdjust", json::object ({ { "ms", "x" } })),
               R"({"autoCompensationMs":0,"manualAdjustMs":0,"totalCompensationMs":0,"manualRegionShiftEnabled":false})");
    EXPECT_EQ (w.send ("latency.setManualRegionShiftEnabled", json::object ({ { "enabled", true } })),
               R"({"autoCompensationMs":0,"manualAdjustMs":0,"totalCompensationMs":0,"manualRegionShiftEnabled":true})");
    EXPECT_EQ (w.send ("latency.setLegacyCompensation", json::object ({ { "hasOverride", true }, { "ms", -900 } })),
               R"({"autoCompensationMs":0,"manualAdjustMs":-500,"totalCompensationMs":-500,"manualRegionShiftEnabled":true})");
    EXPECT_EQ (w.window.recordLatencyAdjustmentMs(), -500.0) << "the take's shift is the override while shifting is on";
    EXPECT_EQ (w.send ("latency.nope"), R"("error: unknown latency method: latency.nope")");
    EXPECT_EQ (w.send ("latency.cancel"), R"({"cancelled":true})");

    EXPECT_EQ (w.send ("latency.calibrate"), R"({"error":{"code":"INVALID_STATE","message":"Open a session before calibrating latency."}})");
    EXPECT_TRUE (w.results().empty());
}

TEST (LatencyCalibrationBridge, AMeasurementHoldsTheDeviceQueueUntilItEndsOrIsCancelled)
{
    LatencyWindow w;
    ASSERT_TRUE (w.openSession());

    // A measurement on an input the driver does not list is refused, and the queue goes on.
    const auto refused = w.send ("latency.calibrate", json::object ({ { "inputDeviceId", "Nope" } }));
    EXPECT_TRUE (refused.startsWith (R"({"error":{"code":"INVALID_STATE","message":"The audio input \"Nope\")")) << refused;
    EXPECT_TRUE (w.send ("devices.setBufferSize", json::object ({ { "bufferSize", 128 } })).contains (R"("currentBufferSize":128)"));

    // A device that never calls back: the measurement gives up after 8000 ms of program time,
    // and the buffer size change queued behind it runs only then.
    EXPECT_EQ (w.send ("latency.calibrate"), R"({"started":true})");
    EXPECT_EQ (w.send ("latency.calibrate"), R"({"error":"Calibration already in progress"})");
    const auto resize = w.post ("devices.setBufferSize", json::object ({ { "bufferSize", 256 } }));
    w.passTime (8000);
    EXPECT_TRUE (w.results().empty());
    EXPECT_FALSE (w.answered (resize)) << "held behind the measurement";
    w.passTime (1);
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return w.answered (resize); }, quillmoor::testing::hangLimitMs));
    EXPECT_TRUE (w.resultOf (resize).contains (R"("currentBufferSize":256)")) << w.resultOf (resize);
    ASSERT_EQ (w.results().size(), 1u);
    EXPECT_EQ (w.results()[0]["error"].toString(), LatencyCalibrator::notDetectedText);

    // A cancel answers at once and lets what waits behind the measurement run without any
    // further device action; no result follows for the cancelled run.
    EXPECT_EQ (w.send ("latency.calibrate"), R"({"started":true})");
    const auto back = w.post ("devices.setBufferSize", json::object ({ { "bufferSize", 512 } }));
    quillmoor::testing::runMessageLoopUntil ([] { return false; }, 50);
    EXPECT_FALSE (w.answered (back));
    EXPECT_EQ (w.send ("latency.cancel"), R"({"cancelled":true})");
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return w.answered (back); }, quillmoor::testing::hangLimitMs));
    EXPECT_TRUE (w.resultOf (back).contains (R"("currentBufferSize":512)")) << w.resultOf (back);

    // Cancelled and started again: the new run's own result is the one that comes.
    EXPECT_EQ (w.send ("latency.calibrate"), R"({"started":true})");
    w.passTime (8001);
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return w.results().size() == 2; }, quillmoor::testing::hangLimitMs));
    w.passTime (100);
    EXPECT_EQ (w.results().size(), 2u);
    EXPECT_NE (w.results()[0]["calibrationRunId"], w.results()[1]["calibrationRunId"]);
}

TEST (MidiDeviceNoticesBridge, AnInputGoneWhilePlayingIsPushedOnceAtTheNextPoll)
{
    LatencyWindow w;
    ASSERT_TRUE (w.openSession());
    w.window.startTimer (16); // the window's loop, as the application starts it

    // Plugged in at rest: taken in silently.
    w.midiInputs.add ({ "Keys", "keys-1" });
    w.passTime (1000);
    EXPECT_TRUE (w.midiChanges().empty());

    w.send ("transport.play");
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return w.engine.getEdit()->getTransport().isPlaying(); }, quillmoor::testing::hangLimitMs));
    w.midiInputs.clear();
    w.passTime (999);
    EXPECT_TRUE (w.midiChanges().empty()) << "read once a second";
    w.passTime (1);
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return ! w.midiChanges().empty(); }, quillmoor::testing::hangLimitMs));
    EXPECT_EQ (json::toString (w.midiChanges()[0], json::Layout::compact), R"({"added":[],"removed":["Keys"],"activity":"playing"})");
    w.passTime (1000);
    EXPECT_EQ (w.midiChanges().size(), 1u);
}
