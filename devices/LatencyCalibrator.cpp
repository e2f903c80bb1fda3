/*
 * Measures the round trip with a LoopbackTester and turns the part the driver does not account for
 * into the manual adjustment. The tester's completion builds the result and posts it to the
 * message loop, where the delivery stores the clamped residual, releases the tester and calls the
 * caller. The run id and the shared alive flag decide whether a posted delivery may still act, so
 * neither cancel() nor the destructor has to wait for one.
 */
#include "devices/LatencyCalibrator.h"

#include "foundation/Json.h"

#include <cmath>
#include <tuple>
#include <utility>

namespace quillmoor
{
namespace
{
double samplesAsMs (double samples, double rate)
{
    return rate > 0.0 ? samples / rate * 1000.0 : 0.0;
}
} // namespace

LatencyCalibrator::LatencyCalibrator (juce::AudioDeviceManager& d, const Clock& c, LatencySource aligned)
    : devices (d), clock (c), alignedLatencies (std::move (aligned))
{
}

std::pair<int, int> LatencyCalibrator::latenciesOf (juce::AudioIODevice& device) const
{
    if (alignedLatencies)
        return alignedLatencies();

    return { device.getInputLatencyInSamples(), device.getOutputLatencyInSamples() };
}

// A posted delivery holds its own share of aliveFlag, so it can still read false once this object
// is gone. It has to test the flag before runningId, which is a member.
LatencyCalibrator::~LatencyCalibrator()
{
    *aliveFlag = false;
    tester.reset();
}

juce::String LatencyCalibrator::makeRunId()
{
    return juce::Uuid().toString().toLowerCase().removeCharacters ("-");
}

void LatencyCalibrator::startCalibration (Done onDone, std::function<void()> onCancelled)
{
    // The tester stays set until the delivery has run, not just until the capture ends, so a start
    // in between is ignored too.
    if (tester != nullptr)
        return;

    const auto runId = makeRunId();
    runningId = runId;
    cancelled = std::move (onCancelled);

    juce::Random random;
    random.setSeedRandomly();

    // The tester's timer reports here; the delivery goes through the message loop, so the
    // tester is never destroyed inside its own timer callback.
    auto completion = [this, runId, onDone = std::move (onDone)] (std::optional<int> detected)
    {
        auto result = buildResult (runId, detected);
        juce::MessageManager::callAsync ([alive = aliveFlag, this, runId, onDone, result, detected]
        {
            // A delivery for a run that was cancelled (and perhaps followed by another) does nothing.
            if (! *alive || runningId != runId)
                return;

            // A failed run keeps the previous adjustment. The result carries the residual
            // unclamped: 700 ms is reported as 700 but stored as 500.
            if (detected.has_value())
                manualAdjustMs = juce::jlimit (-limitMs, limitMs, static_cast<double> (result["residualMs"]));

            // The run is closed before onDone is called, so that onDone can start another; with
            // the tester still set, that start would be ignored.
            tester.reset();
            runningId = {};
            cancelled = nullptr;
            if (onDone)
                onDone (result);
        });
    };

    tester = std::make_unique<LoopbackTester> (devices, LoopbackTester::makeProbe (random), std::move (completion), clock);
}

void LatencyCalibrator::cancel()
{
    if (tester == nullptr)
        return;

    tester.reset();
    runningId = {};
    // Emptying the member before the call lets the callback start a new run without its own
    // onCancelled being wiped.
    if (auto onCancelled = std::exchange (cancelled, nullptr))
        onCancelled();
}

juce::var LatencyCalibrator::buildResult (const juce::String& runId, std::optional<int> detected) const
{
    auto result = json::object ({ { "calibrationRunId", runId }, { "calibratedAtMs", static_cast<juce::int64> (clock.wallMillis()) },
                                  { "success", detected.has_value() } });
    auto* object = result.getDynamicObject();

    if (! detected.has_value())
    {
        object->setProperty ("error", notDetectedText);
        return result;
    }

    double rate = 44100.0;
    int bufferSize = 0, input = 0, output = 0;
    if (auto* device = devices.getCurrentAudioDevice())
    {
        rate = device->getCurrentSampleRate();
        bufferSize = device->getCurrentBufferSizeSamples();
        std::tie (input, output) = latenciesOf (*device);
    }

    // With 1500 samples found at 48000 Hz and 480 in plus 720 out from the driver, the residual is
    // 1500 - 1200 = 300 samples, or 6.25 ms. It is negative when the driver's figure exceeds the
    // measured one.
    const int found = *detected, driver = input + output;
    object->setProperty ("measuredLatencyMs", samplesAsMs (found, rate));
    object->setProperty ("deviceLatencyMs", samplesAsMs (driver, rate));
    object->setProperty ("residualMs", samplesAsMs (found - driver, rate));
    object->setProperty ("sampleRate", rate);
    object->setProperty ("bufferSize", bufferSize);
    object->setProperty ("inputLatencySamples", input);
    object->setProperty ("outputLatencySamples", output);
    object->setProperty ("detectedOffsetSamples", found);
    object->setProperty ("driverLatencySamples", driver);
    object->setProperty ("residualSamples", found - driver);
    return result;
}

juce::var LatencyCalibrator::getLatencyInfo() const
{
    auto* device = devices.getCurrentAudioDevice();
    const auto [input, output] = device != nullptr ? latenciesOf (*device) : std::pair { 0, 0 };
    const double rate = device != nullptr ? device->getCurrentSampleRate() : 0.0;

    // A device whose rate reads 0 compensates nothing rather than dividing by it.
    const auto automatic = samplesAsMs (input + output, rate);

    // An override stands alone: 25 ms automatic and 5 ms manual total 30, but an override of 12
    // makes both the manual and the total figure 12.
    auto info = json::object ({ { "autoCompensationMs", automatic },
                                { "manualAdjustMs", legacyCompensationMs.value_or (manualAdjustMs) },
                                { "totalCompensationMs", legacyCompensationMs.value_or (manualAdjustMs + automatic) },
                                { "manualRegionShiftEnabled", manualRegionShiftEnabled } });

    if (device != nullptr)
    {
        auto* object = info.getDynamicObject();
        object->setProperty ("sampleRate", rate);
        object->setProperty ("bufferSize", device->getCurrentBufferSizeSamples());
        object->setProperty ("inputLatencySamples", input);
        object->setProperty ("outputLatencySamples", output);
    }

    return info;
}

void LatencyCalibrator::setManualAdjust (double ms)
{
    legacyCompensationMs.reset();
    manualAdjustMs = juce::jlimit (-limitMs, limitMs, ms);
    // A larger value leaves the shift as it was; it does not turn it on.
    if (std::abs (ms) < 0.05)
        manualRegionShiftEnabled = false;
}

void LatencyCalibrator::setLegacyCompensation (std::optional<double> ms)
{
    if (ms.has_value())
        legacyCompensationMs = juce::jlimit (-limitMs, limitMs, *ms);
    else
        legacyCompensationMs.reset();
}

double LatencyCalibrator::getRecordLatencyAdjustmentMs() const noexcept
{
    if (! manualRegionShiftEnabled)
        return 0.0;

    return legacyCompensationMs.value_or (manualAdjustMs);
}
} // namespace quillmoor
