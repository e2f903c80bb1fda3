#pragma once

#include "plugins/amp/AmpFilters.h"
#include "plugins/amp/AmpModels.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace quillmoor::amp
{
/** The controls of an amp at one instant, as the plug-in reads them once per block. */
struct Params
{
    int ampModel = 0;
    double inputGain = 0.0, gain = 0.0, bass = 0.0, mid = 0.0, treble = 0.0, presence = 0.0, master = 0.0, mix = 0.0;
    int cabType = 0;
    bool gateEnabled = false;
    double gateThreshold = 0.0;
};

/** The signal engine of the guitar and bass amps. Per channel: input gain, a noise gate
    whose detector the channels share, the model's pre-filter and drive, the waveshaper run
    oversampled to at least 176.4 kHz (with the guitar's passive tone stack at that rate),
    a DC blocker, the bass's three-band EQ, presence, the cabinet, master and a mix with the
    input delayed by the oversampling latency. Model and cabinet changes fade the amp signal
    out and back in over 5 ms each; gains and tone controls glide over 20 ms. Filtering and
    gains run in double precision.

    prepare() allocates (message thread); setParams() and processSub() run on the render
    thread and never allocate or lock. */
class Processor
{
public:
    /** The longest stretch processSub takes. */
    static constexpr int maxSubBlock = 32;

    explicit Processor (Kind);
    ~Processor();

    /** Builds the oversampler for `sampleRate`, sizes the dry delay and starts from `params`
        with nothing gliding: the model and cabinet in force are designed directly. */
    void prepare (double sampleRate, const Params& params);
    bool isPrepared() const noexcept { return oversampler != nullptr; }

    /** Once per block: new glide targets, and a model or cabinet change, which fades. */
    void setParams (const Params&) noexcept;
    /** As setParams, but every glide lands at once and a model or cabinet change takes
        effect without a fade: the first block after preparation. */
    void jumpToParams (const Params&) noexcept;

    /** Processes 1 .. maxSubBlock samples of one or two channels in place. */
    void processSub (float* const* channels, int numChannels, int numSamples) noexcept;

    /** Base-rate samples by which both the amp signal and the dry signal are late. */
    int getLatencySamples() const noexcept { return latency; }
    /** 2^order: 1 at 176.4 kHz and above, up to 16 below 22.05 kHz. */
    int getOversamplingFactor() const noexcept { return factor; }
    std::int64_t getProcessedSamples() const noexcept { return runningCount; }

    /** The gate's present gain (1e-4 closed, 1 open) and the model/cabinet change fade (1
        steady, 0 at the switch). */
    double getGateGain() const noexcept { return gateGain; }
    double getChangeFadeGain() const noexcept { return fadeGain; }

private:
    enum FadeState
    {
        steady = 0,
        fadingOut = 1,
        switchDue = 2,
        fadingIn = 3
    };

    /** Post sections by place. */
    enum Section
    {
        bassShelf = 0,
        midPeak,
        trebleShelf,
        presenceShelf,
        cabHighPass,
        cabPeak,
        cabLowPassA,
        cabLowPassB,
        numSections
    };

    void designModel() noexcept;
    void designTone() noexcept;
    void designCab() noexcept;
    /** Every glide lands on the snapshot's value at once. */
    void snapRamps (const Params&) noexcept;
    void switchToPending() noexcept;
    void setTargets (const Params&, int rampSamples) noexcept;
    double driveDbFor (double gainPercent) const noexcept;
    double shape (float input) const noexcept;
    double toneStack (double x, int channel) noexcept;
    void runGate (double level, double openLevel, double closeLevel) noexcept;

    const Kind kind;

    double baseRate = 44100.0, oversampledRate = 44100.0;
    int factor = 1, latency = 0, rampLength = 0;

    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
    std::array<std::vector<float>, 2> dryRings;
    size_t dryWrite = 0;
    std::int64_t runningCount = 0;

    Params params;
    int currentModel = 0, pendingModel = 0, currentCab = 0, pendingCab = 0;

    int fadeState = steady;
    double fadeGain = 1.0, fadeStep = 1.0;

    Ramp inputRamp, driveRamp, masterRamp, mixRamp, bassRamp, midRamp, trebleRamp, presenceRamp;
    double inputLinear = 1.0, driveLinear = 1.0, masterLinear = 1.0;
    bool inputCached = false, driveCached = false, masterCached = false;

    double gateGain = 1.0;
    bool gateOpen = false;
    int holdCounter = 0, holdLength = 0;
    double attackCoefficient = 1.0, releaseCoefficient = 1.0;

    std::array<Biquad, 2> preFilter;
    int preFiltersInUse = 0;

    int curve = 0;
    double bias = 0.0, tanhOfBias = 0.0;
    float trim = 1.0f;

    /** The guitar tone stack's components and its third-order sections, per channel. */
    double c1 = 0.0, c2 = 0.0, c3 = 0.0, r1 = 0.0, r2 = 0.0, r3 = 0.0, r4 = 0.0;
    std::array<double, 4> toneB {}, toneA {};
    std::array<std::array<double, 3>, 2> toneState {};

    std::array<Biquad, numSections> post;
    bool cabDirect = false;

    double dcCoefficient = 0.0;
    std::array<double, 2> dcPreviousIn {}, dcPreviousOut {};

    /** Wet channels 0 and 1, dry channels 0 and 1. */
    std::array<std::array<float, maxSubBlock>, 4> scratch {};

    JUCE_DECLARE_NON_COPYABLE (Processor)
};
} // namespace quillmoor::amp
