/*
 * Checks loopback latency measurement from the bare spike search up to whole calibration runs. A
 * scripted 48 kHz device feeds its recorded output back as input after a chosen delay, so the
 * expected offset is known to the sample. Audio moves when a test pumps blocks, the timeout clock
 * moves when a test advances it, and a tester evaluates its capture in tick(). A calibrator then
 * posts its result, so those tests also run the message loop before reading it. The remaining
 * tests cover the limits of the stored adjustments and the real-time behaviour of the audio
 * callback.
 */
#include "audioengine/testing/RealTimeChecker.h"
#include "devices/LatencyCalibrator.h"
#include "foundation/Json.h"
#include "testing/ScriptedAudioDeviceType.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace quillmoor
{
namespace
{
/** `source` delayed by `delay` samples inside a buffer of `length`, with optional noise. */
juce::AudioBuffer<float> delayed (const juce::AudioBuffer<float>& source, int delay, int length, float noiseLevel = 0.0f)
{
    // A new juce::AudioBuffer holds undefined samples until it is cleared or written. The fixed
    // seed 7 makes the noise the same on each run, so a failure can be repeated.
    juce::AudioBuffer<float> result (1, length);
    result.clear();
    juce::Random random (7);
    for (int i = 0; i < length; ++i)
    {
        // Sample i of the result reads source sample i - delay. With a delay of 37, index 47 reads
        // source index 10, and indices 0 to 36 carry noise alone.
        const int from = i - delay;
        const float signal = from >= 0 && from < source.getNumSamples() ? source.getSample (0, from) : 0.0f;
        // nextFloat() lies in [0, 1), so the noise lies in [-noiseLevel, noiseLevel).
        result.setSample (0, i, signal + noiseLevel * (random.nextFloat() * 2.0f - 1.0f));
    }
    return result;
}

// The same seed gives the same probe on each call, so a test may call this separately for the
// tester and for its own checks.
juce::AudioBuffer<float> probe()
{
    juce::Random random (99);
    return LoopbackTester::makeProbe (random);
}

/** An audio device manager on one scripted device of 48 kHz and 256-sample blocks whose input
    hears its own output `loopDelay` samples later (at least one block; silence when negative). */
struct LoopedDevice
{
    int loopDelay;
    // Owned by the manager. It stays null while the constructor opens the device, and the input
    // generator relies on that.
    audioengine::testing::PumpedAudioIODevice* device = nullptr;
    // Declared last and so destroyed first: loopDelay and device still exist for the generator
    // while the manager shuts its device down.
    juce::AudioDeviceManager manager;

    explicit LoopedDevice (int delay, int inputLatency = 0, int outputLatency = 0) : loopDelay (delay)
    {
        testing::ScriptedDevice script ("Loop");
        script.inputLatencySamples = inputLatency;
        script.outputLatencySamples = outputLatency;
        // The generator keeps `this`, so the object has to stay at its address. The manager member
        // cannot be copied, which rules out copies of the whole struct too.
        script.inputGenerator = [this] (juce::AudioBuffer<float>& inputs, juce::int64 first)
        {
            if (device == nullptr || loopDelay < 0)
                return;
            const auto& played = device->getRecording();
            for (int i = 0; i < inputs.getNumSamples(); ++i)
            {
                // With a delay of 1000 and a block starting at 768, `from` runs from -232 to 23:
                // the first 232 inputs are left alone and input 232 gets output sample 0. A delay
                // below 256 would ask for samples of the block still being played, which the upper
                // bound below turns away.
                const auto from = first + i - loopDelay;
                if (from >= 0 && from < device->getNumRecordedSamples())
                    inputs.setSample (0, i, played.getSample (0, static_cast<int> (from)));
            }
        };
        manager.addAudioDeviceType (std::make_unique<testing::ScriptedAudioDeviceType> ("Scripted", std::vector { script }, std::vector { script }));
        manager.setCurrentAudioDeviceType ("Scripted", true);
        juce::AudioDeviceManager::AudioDeviceSetup setup;
        setup.inputDeviceName = setup.outputDeviceName = "Loop";
        setup.sampleRate = 48000.0;
        setup.bufferSize = 256;
        // With these flags on, the manager would choose the channels itself and the two explicit
        // ranges below would have no effect.
        setup.useDefaultInputChannels = setup.useDefaultOutputChannels = false;
        setup.inputChannels.setRange (0, 2, true);
        setup.outputChannels.setRange (0, 2, true);
        EXPECT_EQ (manager.setAudioDeviceSetup (setup, true), "");
        // From here on the generator can find the device. Recording starts right after, before a
        // test pumps its first block, so recorded positions and the generator's `first` count from
        // the same start.
        device = dynamic_cast<audioengine::testing::PumpedAudioIODevice*> (manager.getCurrentAudioDevice());
        EXPECT_NE (device, nullptr);
        if (device != nullptr)
            device->startRecording (4 * 48000);
    }

    /** Pumps whole blocks until at least `seconds` of audio went through. */
    void play (double seconds) { device->pump (static_cast<int> (seconds * 48000.0 / 256.0) + 1); }
};
} // namespace

TEST (LatencyCalibrationSpikes, TheProbeCarriesItsSpikePairsAtTheReferencePositions)
{
    // These are the 26 pair positions relative to the first pair. In the probe they sit 10 samples
    // later, so the last pair occupies 15682 and 15683, still inside the 16000 samples.
    const std::vector<int> expected { 0,    50,   108,  178,  259,  356,  469,  604,  765,   953,   1173,  1431,  1733,
                                      2089, 2504, 2990, 3560, 4229, 5009, 5920, 6985, 8230, 9682, 11380, 13361, 15672 };
    EXPECT_EQ (LoopbackTester::referencePositions(), expected);

    const auto signal = probe();
    ASSERT_EQ (signal.getNumSamples(), 16000);
    float loudestNoise = 0.0f;
    for (int i = 0; i < signal.getNumSamples(); ++i)
    {
        // Both samples of a pair are left out, so that loudestNoise measures just what lies
        // between the spikes.
        const bool spike = std::any_of (expected.begin(), expected.end(), [i] (int p) { return i == p + 10 || i == p + 11; });
        if (! spike)
            loudestNoise = std::max (loudestNoise, std::abs (signal.getSample (0, i)));
    }
    for (const auto p : expected)
    {
        // Exact comparison is intended: the spikes must replace the noise at these samples, since
        // noise added on top would change the value.
        EXPECT_EQ (signal.getSample (0, p + 10), 0.99f);
        EXPECT_EQ (signal.getSample (0, p + 11), -0.99f);
    }
    EXPECT_LE (loudestNoise, 0.12f);
}

TEST (LatencyCalibrationSpikes, TheSearchFindsTheProbeAtItsDelayWithAndWithoutNoise)
{
    const auto signal = probe();
    // The returned offset is the index of the first pair, not of the probe's start, hence 10 for
    // an undelayed probe. It must follow from the later pairs when the first cannot be found
    // itself.
    EXPECT_EQ (LoopbackTester::findOffsetOfSpikes (signal), 10) << "the first pair, at index 10, is too early to be found";

    const float minus60dB = 0.001f;
    // Even at the longest delay the whole probe fits: its last spike lands at 30000 + 15683 =
    // 45683, below 72000.
    for (const auto noise : { 0.0f, minus60dB })
        for (const auto delay : { 0, 1, 37, 1000, 30000 })
            EXPECT_EQ (LoopbackTester::findOffsetOfSpikes (delayed (signal, delay, 72000, noise)), 10 + delay) << "delay " << delay << ", noise " << noise;
}

TEST (LatencyCalibrationSpikes, TooShortOrTooSparseBuffersAndSixMissingSpikesFindNothing)
{
    const auto signal = probe();
    // The cut buffer still holds 13 whole pairs, the last at 1743 and 1744, so it is far from
    // empty and must be turned down all the same.
    EXPECT_EQ (LoopbackTester::findOffsetOfSpikes (delayed (signal, 0, 2048)), -1) << "2048 samples are too few";
    EXPECT_EQ (LoopbackTester::findOffsetOfSpikes (juce::AudioBuffer<float> (1, 0)), -1);
    // Here there is not even a channel 0, so the search has to return before it reads a sample.
    EXPECT_EQ (LoopbackTester::findOffsetOfSpikes (juce::AudioBuffer<float> (0, 0)), -1);

    // Seven spikes are fewer than the eight a match needs.
    juce::AudioBuffer<float> sparse (1, 20000);
    // The buffer is long enough, and the spikes at 1000, 1500 and so on up to 4000 are loud, which
    // leaves their number and spacing as grounds for rejection.
    sparse.clear();
    for (int i = 0; i < 7; ++i)
        sparse.setSample (0, 1000 + i * 500, 0.9f);
    EXPECT_EQ (LoopbackTester::findOffsetOfSpikes (sparse), -1);

    // The pattern alone, 100 samples late (so every pair can be found): five missing pairs are
    // tolerated, six are not.
    const auto& positions = LoopbackTester::referencePositions();
    // The expected 110 is the 100 samples of lateness plus the 10 at which the probe has its first
    // pair.
    for (const auto& [silenced, expected] : { std::pair { 5, 110 }, std::pair { 6, -1 } })
    {
        juce::AudioBuffer<float> pattern (1, 20000);
        pattern.clear();
        for (size_t k = 0; k < positions.size(); ++k)
        {
            // Drops k = 3, 7, 11, 15 and 19 for five, and 23 as well for six, leaving 21 or 20 of
            // the 26 pairs. Pair 0 always stays, so 110 is the index of a real spike.
            if (k % 4 == 3 && static_cast<int> (k / 4) < silenced)
                continue;
            pattern.setSample (0, positions[k] + 110, 0.99f);
            pattern.setSample (0, positions[k] + 111, -0.99f);
        }
        EXPECT_EQ (LoopbackTester::findOffsetOfSpikes (pattern), expected) << silenced << " pairs missing";
    }
}

TEST (LatencyCalibrationTester, ALoopOfKnownDelayIsMeasuredAndATimeoutOrNoDeviceFindsNothing)
{
    ManualClock clock;

    for (const int delay : { 256, 1000, 4321 })
    {
        LoopedDevice loop (delay);
        // The outer optional tells whether the callback ran, the inner one whether an offset was
        // found. A single optional could not tell "not finished" from "finished, nothing found".
        std::optional<std::optional<int>> result;
        // Declared after the loop and the result, so the tester is destroyed before the manager it
        // was given and the variable its callback writes to.
        LoopbackTester tester (loop.manager, probe(), [&] (std::optional<int> found) { result = found; }, clock);

        // 1.4 s pumps 263 blocks, or 67328 samples, short of the 72000 that make 1.5 s. The 38
        // blocks of the later 0.2 s bring the total to 77056.
        loop.play (1.4);
        tester.tick();
        EXPECT_FALSE (result.has_value()) << "the capture holds 1.5 s";
        loop.play (0.2);
        // The capture is full by now, yet the measurement goes on until tick() looks at it.
        EXPECT_TRUE (tester.isMeasuring());
        tester.tick();
        ASSERT_TRUE (result.has_value());
        // The tester reports the bare loop delay, without the 10 samples that findOffsetOfSpikes
        // includes.
        EXPECT_EQ (*result, std::optional<int> (delay));
        EXPECT_FALSE (tester.isMeasuring());
    }

    // A device that stops calling back is given up after more than 8000 ms.
    {
        LoopedDevice loop (-1);
        std::optional<std::optional<int>> result;
        LoopbackTester tester (loop.manager, probe(), [&] (std::optional<int> found) { result = found; }, clock);
        loop.play (0.5);
        // Exactly 8000 ms is still within the limit; the one further millisecond below passes it.
        // Pumping does not move this clock, so the 0.5 s of audio does not count.
        clock.advance (8000);
        tester.tick();
        EXPECT_FALSE (result.has_value());
        clock.advance (1);
        tester.tick();
        ASSERT_TRUE (result.has_value());
        EXPECT_EQ (*result, std::nullopt);
    }

    // Without a running device there is nothing to capture: the first tick ends it.
    {
        juce::AudioDeviceManager none;
        std::optional<std::optional<int>> result;
        LoopbackTester tester (none, probe(), [&] (std::optional<int> found) { result = found; }, clock);
        tester.tick();
        ASSERT_TRUE (result.has_value());
        EXPECT_EQ (*result, std::nullopt);
    }
}

TEST (LatencyCalibrationTester, ADeviceRestartDuringTheMeasurementStartsTheCaptureAgain)
{
    ManualClock clock;
    LoopedDevice loop (300);
    std::optional<std::optional<int>> result;
    LoopbackTester tester (loop.manager, probe(), [&] (std::optional<int> found) { result = found; }, clock);

    // Long enough for the probe and its echo to have passed, so no old spikes reach the second
    // capture.
    loop.play (1.0);
    tester.audioDeviceAboutToStart (loop.device); // as the framework does when the device restarts
    // Together with the first second this would be 115456 samples, well over a full capture. That
    // there is still no result shows that the earlier samples were dropped.
    loop.play (1.4);
    tester.tick();
    EXPECT_FALSE (result.has_value()) << "the capture started again";
    loop.play (0.2);
    tester.tick();
    ASSERT_TRUE (result.has_value());
    EXPECT_EQ (*result, std::optional<int> (300)) << "the probe played again from its start";
}

TEST (LatencyCalibrationValues, TheSettersHoldTheirLimitsAndTheRegionShiftFollowsTheSwitch)
{
    ManualClock clock;
    juce::AudioDeviceManager none;
    LatencyCalibrator calibrator (none, clock);

    // With no device the text has just these four properties; with one running, the info also
    // offers inputLatencySamples.
    EXPECT_EQ (json::toString (calibrator.getLatencyInfo(), json::Layout::compact),
               R"({"autoCompensationMs":0,"manualAdjustMs":0,"totalCompensationMs":0,"manualRegionShiftEnabled":false})");

    struct Case
    {
        double ms;
        double stored;
        bool shiftStaysOn;
    };
    // The limits are 500 ms either way. A magnitude of 0.04 is stored unrounded but turns the
    // region shift off, while 0.05 leaves it on.
    for (const auto& c : { Case { 800.0, 500.0, true }, Case { -800.0, -500.0, true }, Case { 12.5, 12.5, true }, Case { 0.04, 0.04, false },
                           Case { -0.04, -0.04, false }, Case { 0.05, 0.05, true } })
    {
        // The order matters: the switch and the override of 30 are set first, because
        // setManualAdjust() must clear the one and may turn off the other.
        calibrator.setManualRegionShiftEnabled (true);
        calibrator.setLegacyCompensation (30.0);
        calibrator.setManualAdjust (c.ms);
        const auto info = calibrator.getLatencyInfo();
        EXPECT_DOUBLE_EQ (static_cast<double> (info["manualAdjustMs"]), c.stored) << c.ms << ": the override is cleared";
        EXPECT_EQ (static_cast<bool> (info["manualRegionShiftEnabled"]), c.shiftStaysOn) << c.ms;
        EXPECT_DOUBLE_EQ (calibrator.getRecordLatencyAdjustmentMs(), c.shiftStaysOn ? c.stored : 0.0) << c.ms;
    }

    calibrator.setManualAdjust (20.0);
    calibrator.setManualRegionShiftEnabled (true);
    // 900 is held to 500. The override is kept apart from the manual 20, which therefore returns
    // once the override is cleared.
    calibrator.setLegacyCompensation (900.0);
    EXPECT_DOUBLE_EQ (static_cast<double> (calibrator.getLatencyInfo()["manualAdjustMs"]), 500.0);
    EXPECT_DOUBLE_EQ (static_cast<double> (calibrator.getLatencyInfo()["totalCompensationMs"]), 500.0);
    EXPECT_DOUBLE_EQ (calibrator.getRecordLatencyAdjustmentMs(), 500.0) << "the override wins";
    calibrator.setLegacyCompensation (std::nullopt);
    EXPECT_DOUBLE_EQ (calibrator.getRecordLatencyAdjustmentMs(), 20.0) << "the manual value is back";
    calibrator.setManualRegionShiftEnabled (false);
    EXPECT_DOUBLE_EQ (calibrator.getRecordLatencyAdjustmentMs(), 0.0);
}

TEST (LatencyCalibrationRuns, ASuccessfulRunKeepsItsResidualAndACancelledRunDeliversNothing)
{
    ManualClock clock;
    // The reported latencies add up to 384 samples, so a loop of 700 leaves a residual of 316. At
    // 48 samples per millisecond that is about 6.58 ms.
    LoopedDevice loop (700, 128, 256);
    LatencyCalibrator calibrator (loop.manager, clock);
    std::vector<juce::var> results;
    int cancels = 0;

    calibrator.startCalibration ([&] (const juce::var& r) { results.push_back (r); }, [&] { ++cancels; });
    ASSERT_TRUE (calibrator.isCalibrating());
    calibrator.startCalibration ([&] (const juce::var& r) { results.push_back (r); }); // ignored while one runs
    loop.play (1.6);
    calibrator.getTester()->tick();
    // tick() posts the result, so the callback runs when the message loop does.
    ASSERT_TRUE (testing::runMessageLoopUntil ([&] { return ! results.empty(); }, testing::hangLimitMs));
    EXPECT_FALSE (calibrator.isCalibrating());
    ASSERT_EQ (results.size(), 1u);

    const auto& result = results[0];
    EXPECT_EQ (result["calibrationRunId"].toString().length(), 32);
    EXPECT_TRUE (result["calibrationRunId"].toString().containsOnly ("0123456789abcdef"));
    EXPECT_EQ (static_cast<juce::int64> (result["calibratedAtMs"]), clock.wallMillis());
    EXPECT_TRUE (static_cast<bool> (result["success"]));
    EXPECT_EQ (static_cast<int> (result["detectedOffsetSamples"]), 700);
    EXPECT_EQ (static_cast<int> (result["driverLatencySamples"]), 384);
    EXPECT_EQ (static_cast<int> (result["residualSamples"]), 316);
    EXPECT_NEAR (static_cast<double> (result["residualMs"]), 316.0 / 48.0, 1.0e-9);
    EXPECT_NEAR (static_cast<double> (result["measuredLatencyMs"]), 700.0 / 48.0, 1.0e-9);
    EXPECT_NEAR (static_cast<double> (calibrator.getLatencyInfo()["manualAdjustMs"]), 316.0 / 48.0, 1.0e-9);
    // The total is the driver's 8 ms plus the stored residual, which gives back the whole measured
    // loop.
    EXPECT_NEAR (static_cast<double> (calibrator.getLatencyInfo()["totalCompensationMs"]), 700.0 / 48.0, 1.0e-9);
    EXPECT_EQ (cancels, 0);

    // Cancelled while measuring: nothing is delivered and the values stay.
    calibrator.setManualAdjust (3.0);
    calibrator.startCalibration ([&] (const juce::var& r) { results.push_back (r); }, [&] { ++cancels; });
    loop.play (0.5);
    calibrator.cancel();
    EXPECT_FALSE (calibrator.isCalibrating());
    EXPECT_EQ (cancels, 1);

    // A run whose result was posted, then cancelled and followed by a new run before the
    // delivery: the old delivery neither ends the new run nor changes the adjustment.
    calibrator.startCalibration ([&] (const juce::var& r) { results.push_back (r); }, [&] { ++cancels; });
    loop.play (1.6);
    calibrator.getTester()->tick();
    calibrator.cancel();
    // Tags its result, so a delivery from this run can be told from one of the earlier runs.
    calibrator.startCalibration ([&] (const juce::var& r) { results.push_back (r.getProperty ("success", {}).toString() + " second"); });
    // The condition never holds, so the loop runs its 50 ms and gives the stale delivery the
    // chance to arrive.
    testing::runMessageLoopUntil ([] { return false; }, 50);
    EXPECT_EQ (results.size(), 1u);
    EXPECT_TRUE (calibrator.isCalibrating()) << "the new run goes on";
    // Had the old result been applied, this would be about 6.58 again.
    EXPECT_DOUBLE_EQ (static_cast<double> (calibrator.getLatencyInfo()["manualAdjustMs"]), 3.0);

    loop.play (1.6);
    calibrator.getTester()->tick();
    ASSERT_TRUE (testing::runMessageLoopUntil ([&] { return results.size() == 2; }, testing::hangLimitMs));
    EXPECT_EQ (results[1].toString(), "1 second") << "a success";
}

TEST (LatencyCalibrationRuns, NoSignalBackFailsWithItsSentenceAndKeepsTheAdjustment)
{
    ManualClock clock;
    LoopedDevice loop (-1);
    LatencyCalibrator calibrator (loop.manager, clock);
    calibrator.setManualAdjust (4.0);
    juce::var result;
    calibrator.startCalibration ([&] (const juce::var& r) { result = r; });
    loop.play (1.6);
    // The capture is full and silent and the clock has not moved, so the failure comes from the
    // search and not from the timeout.
    calibrator.getTester()->tick();
    ASSERT_TRUE (testing::runMessageLoopUntil ([&] { return result.isObject(); }, testing::hangLimitMs));

    // The id and time differ from run to run and are copied from the result. Comparing the whole
    // text also catches any extra property, such as an offset that was never measured.
    auto expected = json::object ({ { "calibrationRunId", result["calibrationRunId"] }, { "calibratedAtMs", result["calibratedAtMs"] },
                                    { "success", false }, { "error", LatencyCalibrator::notDetectedText } });
    EXPECT_EQ (json::toString (result, json::Layout::compact), json::toString (expected, json::Layout::compact));
    EXPECT_DOUBLE_EQ (static_cast<double> (calibrator.getLatencyInfo()["manualAdjustMs"]), 4.0);
}
} // namespace quillmoor

namespace quillmoor
{
TEST (LatencyCalibrationRuns, TheDriverPartIsTheLatencyRecordedInputIsAlignedWith)
{
    // The device reports 128 + 256 now; recorded input is placed with 100 + 200.
    ManualClock clock;
    LoopedDevice loop (700, 128, 256);
    // The pair is input latency, then output latency. It takes the place of the device's 384, so
    // the residual is 700 - 300 = 400 instead of 316.
    LatencyCalibrator calibrator (loop.manager, clock, [] { return std::pair { 100, 200 }; });
    juce::var result;
    calibrator.startCalibration ([&] (const juce::var& r) { result = r; });
    loop.play (1.6);
    calibrator.getTester()->tick();
    ASSERT_TRUE (testing::runMessageLoopUntil ([&] { return result.isObject(); }, testing::hangLimitMs));

    EXPECT_EQ (static_cast<int> (result["inputLatencySamples"]), 100);
    EXPECT_EQ (static_cast<int> (result["outputLatencySamples"]), 200);
    EXPECT_EQ (static_cast<int> (result["residualSamples"]), 400);
    const auto info = calibrator.getLatencyInfo();
    EXPECT_NEAR (static_cast<double> (info["autoCompensationMs"]), 300.0 / 48.0, 1.0e-9);
    EXPECT_EQ (static_cast<int> (info["inputLatencySamples"]), 100);
}
} // namespace quillmoor

namespace quillmoor
{
TEST (LatencyCalibrationTester, TheAudioCallbackAllocatesLocksAndLogsNothing)
{
    audioengine::testing::RealTimeChecker checker;
    // Without the interposers an allocation would go unseen and the test would pass without
    // proving anything, so it is skipped.
    if (! audioengine::testing::RealTimeChecker::interposersAreActive())
        GTEST_SKIP() << "the allocation interposers are not active in this build";

    ManualClock clock;
    LoopedDevice loop (-1);
    LoopbackTester tester (loop.manager, probe(), [] (std::optional<int>) {}, clock);
    juce::AudioBuffer<float> in (2, 256), out (2, 256);
    in.clear();
    const juce::AudioIODeviceCallbackContext context {};

    // Through the probe, the full capture and beyond.
    checker.reset();
    {
        // The section covers the callback calls alone; reading the violations happens after it has
        // ended.
        const audioengine::realtime::ScopedSection section;
        // 400 blocks are 102400 samples, past both the 16000 of the probe and the 72000 of the
        // capture.
        for (int block = 0; block < 400; ++block)
            tester.audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 2, out.getArrayOfWritePointers(), 2, 256, context);
    }
    EXPECT_TRUE (checker.getViolations().isClean());
}
} // namespace quillmoor
