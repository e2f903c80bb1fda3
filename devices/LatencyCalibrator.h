#pragma once

#include "devices/LoopbackTester.h"

#include <memory>
#include <optional>

namespace quillmoor
{
/** The round-trip latency measurement and the latency compensation values recording uses:
    a manual adjustment (which a successful measurement sets to the latency the driver does
    not report), a legacy override that replaces it, and whether recorded regions are shifted.

    A measurement plays a probe through every output of the current device and records every
    input (see LoopbackTester). Its result reaches the caller through the message loop, and
    only for the run that is still current: a cancelled run delivers nothing and changes
    nothing. The driver's part of a measurement is the latency recorded input is aligned
    with, so that the residual is exactly what a take still lacks. Message thread only. */
class LatencyCalibrator
{
public:
    using Done = std::function<void (const juce::var& result)>;

    /** The sentence of a measurement that found no probe in the input. */
    static constexpr const char* notDetectedText
        = "Could not detect calibration signal. Make sure your output is routed to your input (e.g. headphones near microphone) and try again.";

    /** Compensation values are held to this many milliseconds either way. */
    static constexpr double limitMs = 500.0;

    /** The input and output latency in samples that recorded input is aligned with. */
    using LatencySource = std::function<std::pair<int, int>()>;

    /** Without a latency source, the figures the current device reports when asked. */
    LatencyCalibrator (juce::AudioDeviceManager& devices, const Clock& clock, LatencySource alignedLatencies = {});
    ~LatencyCalibrator();

    /** Starts a measurement; ignored (and `onDone` dropped) while one runs. `onDone` gets the
        result object on the message thread unless the run is cancelled or the calibrator goes
        first. `onCancelled` runs when cancel() ends this run. */
    void startCalibration (Done onDone, std::function<void()> onCancelled = {});

    bool isCalibrating() const noexcept { return tester != nullptr; }

    /** Ends the running measurement without a result (its `onCancelled` runs). */
    void cancel();

    /** {"autoCompensationMs", "manualAdjustMs", "totalCompensationMs",
        "manualRegionShiftEnabled"} and, with a current device, its "sampleRate", "bufferSize",
        "inputLatencySamples" and "outputLatencySamples". */
    juce::var getLatencyInfo() const;

    /** Clears the legacy override and sets the manual adjustment (held to +-500 ms); a value
        below 0.05 ms either way also turns the region shift off. */
    void setManualAdjust (double ms);

    /** Sets the legacy override (held to +-500 ms), or clears it. */
    void setLegacyCompensation (std::optional<double> ms);

    void setManualRegionShiftEnabled (bool enabled) noexcept { manualRegionShiftEnabled = enabled; }

    /** The shift of a stopped take's new audio clips in milliseconds: 0 unless the region
        shift is on; then the legacy override when set, else the manual adjustment. */
    double getRecordLatencyAdjustmentMs() const noexcept;

    /** A run's identifier: a random UUID as 32 lower-case hexadecimal digits. */
    static juce::String makeRunId();

    /** Test support: the running measurement, or null. */
    LoopbackTester* getTester() noexcept { return tester.get(); }

private:
    juce::var buildResult (const juce::String& runId, std::optional<int> detected) const;
    std::pair<int, int> latenciesOf (juce::AudioIODevice&) const;

    juce::AudioDeviceManager& devices;
    const Clock& clock;
    LatencySource alignedLatencies;
    std::unique_ptr<LoopbackTester> tester;
    juce::String runningId;
    std::function<void()> cancelled;
    double manualAdjustMs = 0.0;
    std::optional<double> legacyCompensationMs;
    bool manualRegionShiftEnabled = false;
    std::shared_ptr<bool> aliveFlag = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE (LatencyCalibrator)
};
} // namespace quillmoor
