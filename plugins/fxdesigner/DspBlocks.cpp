/*
 * Processes audio in place for nine kinds of module, one class per kind. A class copies its
 * settings into ParameterField members in updateParameters, which its constructor also calls, and
 * process reads them afresh, so a change takes hold with the next buffer. prepare has to come
 * before process: it derives whatever depends on the sample rate and sizes the filters and dry
 * copies. reset clears signal memory and finishes running ramps but leaves the settings alone.
 * Kinds with a mix save the dry signal first and blend it back at the end.
 */
#include "plugins/fxdesigner/DspBlockFactory.h"

#include <cmath>
#include <limits>

namespace quillmoor
{
namespace dspblocks
{
float gainFromDb (double db) noexcept
{
    // Levels of -100 dB and below become exactly 0, so a gain can mute completely; -6 dB gives
    // about 0.501.
    return db <= -100.0 ? 0.0f : static_cast<float> (std::pow (10.0, db / 20.0));
}

float peakAt (const juce::AudioBuffer<float>& buffer, int sample) noexcept
{
    // Taking the loudest channel lets callers derive one gain for all channels, which keeps the
    // stereo balance. A buffer without channels gives 0.
    float peak = 0.0f;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        peak = std::max (peak, std::abs (buffer.getSample (c, sample)));
    return peak;
}

juce::AudioBuffer<float> viewOf (juce::AudioBuffer<float>& storage, int channels, int samples) noexcept
{
    // The result only points into storage, so no samples are copied here. Storage must have at
    // least this many channels and samples, and must not be resized while the view is in use.
    return juce::AudioBuffer<float> (storage.getArrayOfWritePointers(), channels, samples);
}
} // namespace dspblocks

void blendDryWet (juce::AudioBuffer<float>& wet, const juce::AudioBuffer<float>& dry, LinearRamp& mix, bool skipWhenFull) noexcept
{
    const int channels = wet.getNumChannels();
    const int samples = wet.getNumSamples();

    if (channels == 0)
    {
        // With no audio to blend, the ramp still moves on by the buffer's length, so it stays in
        // step with time.
        mix.skip (samples);
        return;
    }

    if (mix.isSmoothing())
    {
        // Samples form the outer loop because each ramp value may be taken only once and has to
        // serve every channel; looping over channels first would advance the ramp once per
        // channel.
        for (int i = 0; i < samples; ++i)
        {
            const auto m = mix.getNextValue();
            for (int c = 0; c < channels; ++c)
                wet.setSample (c, i, dry.getSample (c, i) * (1.0f - m) + wet.getSample (c, i) * m);
        }
        return;
    }

    // The mix is steady from here on, so one weight serves the whole buffer. With mix 0.25, a dry
    // 0.8 and a wet 0.4 give 0.6 + 0.1 = 0.7.
    const auto m = mix.getTargetValue();
    if (skipWhenFull && m >= 0.999f)
        return;

    for (int c = 0; c < channels; ++c)
    {
        auto* out = wet.getWritePointer (c);
        const auto* in = dry.getReadPointer (c);
        for (int i = 0; i < samples; ++i)
            out[i] = in[i] * (1.0f - m) + out[i] * m;
    }
}

namespace fxdesignerkinds
{
using namespace dspblocks;
using Filter = juce::dsp::IIR::Filter<float>;
using Coefficients = juce::dsp::IIR::Coefficients<float>;
using ArrayCoefficients = juce::dsp::IIR::ArrayCoefficients<float>;

/** A second-order coefficient set that filters share; later values are written into it
    in place, which never allocates (the order stays 2). */
Coefficients::Ptr makeSharedCoefficients()
{
    // These six values pass the signal through unchanged until the first set call replaces them.
    return new Coefficients (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
}

/** Frequencies stay below Nyquist whatever the rate. */
float belowNyquist (double hz, double sampleRate) noexcept
{
    // At 44100 Hz the limit is 21609 Hz, so 20000 Hz is kept; at 32000 Hz the same setting becomes
    // 15680 Hz. The filter formulas break down at half the sample rate and above.
    return static_cast<float> (std::min (hz, sampleRate * 0.49));
}

/** One second-order filter per channel over one shared coefficient set. */
struct FilterStage
{
    // Every filter in the vector holds this same pointer, so a single set call changes all
    // channels together.
    Coefficients::Ptr coefficients = makeSharedCoefficients();
    std::vector<Filter> filters;

    void prepare (const juce::dsp::ProcessSpec& spec)
    {
        // The filters are built anew and start with empty memory, while the shared coefficients
        // keep their old values. Owners therefore recompute them when the sample rate may have
        // changed.
        filters.clear();
        filters.reserve (spec.numChannels);
        for (juce::uint32 c = 0; c < spec.numChannels; ++c)
            filters.emplace_back (coefficients).prepare (spec);
    }

    // Assigns to the object behind the pointer. Putting a new pointer here instead would leave the
    // filters on the old set. Filter memory is untouched, so the sound carries on through a
    // change.
    void set (const std::array<float, 6>& values) noexcept { *coefficients = values; }

    void reset() noexcept
    {
        for (auto& f : filters)
            f.reset();
    }

    /** Filters every channel, then snaps tiny state values to zero. */
    void process (juce::AudioBuffer<float>& buffer) noexcept
    {
        // Channels beyond the prepared count have no filter and pass unchanged.
        const int channels = std::min (buffer.getNumChannels(), static_cast<int> (filters.size()));
        for (int c = 0; c < channels; ++c)
        {
            auto& filter = filters[static_cast<size_t> (c)];
            auto* data = buffer.getWritePointer (c);
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                data[i] = filter.processSample (data[i]);
            filter.snapToZero();
        }
    }
};

/** Sizes a dry copy and copies the buffer into it. */
juce::AudioBuffer<float> dryCopyOf (juce::AudioBuffer<float>& storage, const juce::AudioBuffer<float>& buffer) noexcept
{
    // Storage is not grown here: each owner sizes it in prepare for the prepared channel count and
    // the maximum block size, and a buffer may not exceed either.
    auto dry = viewOf (storage, buffer.getNumChannels(), buffer.getNumSamples());
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        dry.copyFrom (c, 0, buffer, c, 0, buffer.getNumSamples());
    return dry;
}

// Sets the ramp length, then puts the current and the target value on the same number, so playback
// starts at the setting instead of sliding towards it.
void resetRamp (LinearRamp& ramp, double sampleRate, double seconds, float value) noexcept
{
    ramp.reset (sampleRate, seconds);
    ramp.setCurrentAndTargetValue (value);
}

//==============================================================================
class GainBlock final : public DspBlock
{
public:
    explicit GainBlock (const ModuleDefinition& m) { updateParameters (m); }

    void updateParameters (const ModuleDefinition& m) override
    {
        write (gainDb, m.getParam ("gainDb", 0.0));
        write (mix, m.getParam ("mix", 1.0));
    }

    // The order matters for gain: the ramp length and target are set first, and the reset after
    // them jumps to that target. Without it the first buffer would fade from the earlier gain.
    void prepare (const juce::dsp::ProcessSpec& spec) override
    {
        sampleRate = spec.sampleRate;
        gain.prepare (spec);
        gain.setRampDurationSeconds (rampSeconds);
        gain.setGainLinear (gainFromDb (read (gainDb)));
        gain.reset();
        resetRamp (mixValue, sampleRate, rampSeconds, static_cast<float> (read (mix)));
        dry.setSize (static_cast<int> (spec.numChannels), static_cast<int> (spec.maximumBlockSize));
    }

    void reset() noexcept override
    {
        gain.reset();
        mixValue.setCurrentAndTargetValue (mixValue.getTargetValue());
    }

    // The dry copy comes first because the gain overwrites the buffer. With 6 dB and mix 0.5, a
    // sample of 0.2 becomes 0.2 * 0.5 + 0.399 * 0.5 = about 0.3.
    void process (juce::AudioBuffer<float>& buffer) noexcept override
    {
        const auto dryView = dryCopyOf (dry, buffer);
        gain.setGainLinear (gainFromDb (read (gainDb)));
        mixValue.setTargetValue (static_cast<float> (read (mix)));

        juce::dsp::AudioBlock<float> block (buffer);
        gain.process (juce::dsp::ProcessContextReplacing<float> (block));
        blendDryWet (buffer, dryView, mixValue, true);
    }

private:
    ParameterField gainDb { 0.0 }, mix { 1.0 };
    double sampleRate = 44100.0;
    juce::dsp::Gain<float> gain;
    LinearRamp mixValue;
    juce::AudioBuffer<float> dry;
};

//==============================================================================
class PanBlock final : public DspBlock
{
public:
    explicit PanBlock (const ModuleDefinition& m) { updateParameters (m); }

    void updateParameters (const ModuleDefinition& m) override { write (pan, m.getParam ("pan", 0.0)); }

    void prepare (const juce::dsp::ProcessSpec&) override { setGainsFor (read (pan)); }
    void reset() noexcept override { setGainsFor (read (pan)); }

    void process (juce::AudioBuffer<float>& buffer) noexcept override
    {
        // Panning needs a left and a right side, so a mono buffer passes unchanged. Channels after
        // the second are not touched either.
        if (buffer.getNumChannels() < 2)
            return;

        const auto wanted = read (pan);
        const int samples = buffer.getNumSamples();

        // An empty buffer takes this path too: it returns before appliedPan changes, so a new pan
        // position still gets its ramp in the next buffer that has samples.
        if (wanted == appliedPan || samples == 0)
        {
            buffer.applyGain (0, 0, samples, leftGain);
            buffer.applyGain (1, 0, samples, rightGain);
            return;
        }

        // setGainsFor overwrites both gains, so the starting points of the ramp are saved first.
        const auto oldLeft = leftGain, oldRight = rightGain;
        setGainsFor (wanted);
        // Within this buffer each side moves from its old gain towards the new one.
        buffer.applyGainRamp (0, 0, samples, oldLeft, leftGain);
        buffer.applyGainRamp (1, 0, samples, oldRight, rightGain);
    }

private:
    ParameterField pan { 0.0 };
    double appliedPan = 0.0;
    float leftGain = 1.0f, rightGain = 1.0f;

    /** Constant power: -3 dB on both sides at the centre. */
    void setGainsFor (double p) noexcept
    {
        appliedPan = p;
        // Maps -1 .. 1 to an angle from 0 to a quarter turn. Pan 0.5 gives about 0.383 left and
        // 0.924 right; the squares of the two gains add up to 1 at every position.
        const auto angle = (p + 1.0) * juce::MathConstants<double>::pi / 4.0;
        leftGain = static_cast<float> (std::cos (angle));
        rightGain = static_cast<float> (std::sin (angle));
    }
};

//==============================================================================
class FilterBlock final : public DspBlock
{
public:
    explicit FilterBlock (const ModuleDefinition& m) { updateParameters (m); }

    void updateParameters (const ModuleDefinition& m) override
    {
        write (mode, m.getParam ("mode", 0.0));
        write (frequencyHz, m.getParam ("frequencyHz", 1000.0));
        write (q, m.getParam ("q", 0.707));
    }

    void prepare (const juce::dsp::ProcessSpec& spec) override
    {
        sampleRate = spec.sampleRate;
        stage.prepare (spec);
        // The cached settings say nothing about the sample rate, so the cache is dropped to force
        // new coefficients even when no parameter has changed.
        hasCoefficients = false;
        updateCoefficients();
    }

    void reset() noexcept override { stage.reset(); }

    void process (juce::AudioBuffer<float>& buffer) noexcept override
    {
        // Settings are checked once per buffer, so a new cutoff starts at a buffer boundary,
        // without a ramp.
        updateCoefficients();
        stage.process (buffer);
    }

private:
    ParameterField mode { 0.0 }, frequencyHz { 1000.0 }, q { 0.707 };
    double sampleRate = 44100.0;
    FilterStage stage;
    std::array<double, 3> applied {};
    bool hasCoefficients = false;

    void updateCoefficients() noexcept
    {
        const std::array<double, 3> wanted { read (mode), read (frequencyHz), read (q) };
        // Designing a filter costs trigonometry, so it is skipped while all three settings equal
        // those last applied.
        if (hasCoefficients && wanted == applied)
            return;

        hasCoefficients = true;
        applied = wanted;
        const auto f = belowNyquist (wanted[1], sampleRate);
        const auto resonance = static_cast<float> (wanted[2]);

        // The mode is stored as a double and rounded: 1.6 selects the band-pass. Any value that
        // does not round to 1 or 2 gives the low-pass.
        switch (static_cast<int> (std::round (wanted[0])))
        {
            case 1: stage.set (ArrayCoefficients::makeHighPass (sampleRate, f, resonance)); break;
            case 2: stage.set (ArrayCoefficients::makeBandPass (sampleRate, f, resonance)); break;
            default: stage.set (ArrayCoefficients::makeLowPass (sampleRate, f, resonance)); break;
        }
    }
};

//==============================================================================
class EqBlock final : public DspBlock
{
public:
    explicit EqBlock (const ModuleDefinition& m) { updateParameters (m); }

    void updateParameters (const ModuleDefinition& m) override
    {
        // The order has to match the Index enum below, since values are stored here by position
        // and read there by name. Swapping two rows would feed, say, a frequency into a gain.
        static constexpr std::array<std::pair<const char*, double>, 8> names { { { "lowCutHz", 20.0 },
                                                                                 { "lowGainDb", 0.0 },
                                                                                 { "lowFreqHz", 160.0 },
                                                                                 { "midGainDb", 0.0 },
                                                                                 { "midFreqHz", 1200.0 },
                                                                                 { "midQ", 1.0 },
                                                                                 { "highGainDb", 0.0 },
                                                                                 { "highFreqHz", 8000.0 } } };
        for (size_t i = 0; i < names.size(); ++i)
            write (params[i], m.getParam (names[i].first, names[i].second));
    }

    void prepare (const juce::dsp::ProcessSpec& spec) override
    {
        sampleRate = spec.sampleRate;
        for (auto& s : stages)
            s.prepare (spec);
        // Forces a new design of all four stages for the new sample rate.
        hasCoefficients = false;
        updateCoefficients();
    }

    void reset() noexcept override
    {
        for (auto& s : stages)
            s.reset();
    }

    void process (juce::AudioBuffer<float>& buffer) noexcept override
    {
        updateCoefficients();
        // The stages run in series, each on the previous one's output: low cut, low shelf, mid
        // peak, high shelf.
        for (auto& s : stages)
            s.process (buffer);
    }

private:
    // Positions in params and wanted; keep them in the order of the names table in
    // updateParameters.
    enum Index { lowCutHz, lowGainDb, lowFreqHz, midGainDb, midFreqHz, midQ, highGainDb, highFreqHz };
    std::array<ParameterField, 8> params {};
    std::array<double, 8> applied {};
    bool hasCoefficients = false;
    double sampleRate = 44100.0;
    std::array<FilterStage, 4> stages;

    void updateCoefficients() noexcept
    {
        std::array<double, 8> wanted {};
        // Each parameter is read once into a local copy, so the comparison and all four designs
        // work on the same values.
        for (size_t i = 0; i < wanted.size(); ++i)
            wanted[i] = read (params[i]);

        if (hasCoefficients && wanted == applied)
            return;

        hasCoefficients = true;
        applied = wanted;
        const auto hz = [this, &wanted] (Index i) { return belowNyquist (wanted[i], sampleRate); };
        // Gives an amplitude factor: 6 dB is about 1.995, and 0 dB is exactly 1, which makes a
        // shelf or peak neutral. Unlike gainFromDb it does not cut to 0 at -100 dB; the peak
        // design divides by a term taken from this gain.
        const auto gain = [&wanted] (Index i) { return static_cast<float> (std::pow (10.0, wanted[i] / 20.0)); };

        // This stage has no gain setting and stays in the path at all times; its default of 20 Hz
        // leaves most of the audible range alone.
        stages[0].set (ArrayCoefficients::makeHighPass (sampleRate, hz (lowCutHz), juce::MathConstants<float>::sqrt2 / 2.0f));
        stages[1].set (ArrayCoefficients::makeLowShelf (sampleRate, hz (lowFreqHz), 0.707f, gain (lowGainDb)));
        stages[2].set (ArrayCoefficients::makePeakFilter (sampleRate, hz (midFreqHz), static_cast<float> (wanted[midQ]), gain (midGainDb)));
        stages[3].set (ArrayCoefficients::makeHighShelf (sampleRate, hz (highFreqHz), 0.707f, gain (highGainDb)));
    }
};

//==============================================================================
class CompressorBlock final : public DspBlock
{
public:
    explicit CompressorBlock (const ModuleDefinition& m) { updateParameters (m); }

    void updateParameters (const ModuleDefinition& m) override
    {
        write (thresholdDb, m.getParam ("thresholdDb", -18.0));
        write (ratio, m.getParam ("ratio", 3.0));
        write (attackMs, m.getParam ("attackMs", 10.0));
        write (releaseMs, m.getParam ("releaseMs", 120.0));
        write (makeupGainDb, m.getParam ("makeupGainDb", 0.0));
    }

    // The makeup gain is reset after its target is set, so it starts there instead of fading in.
    // The compressor gets its settings before it is prepared and again with each buffer.
    void prepare (const juce::dsp::ProcessSpec& spec) override
    {
        applyDynamics();
        compressor.prepare (spec);
        makeup.prepare (spec);
        makeup.setRampDurationSeconds (rampSeconds);
        makeup.setGainLinear (gainFromDb (read (makeupGainDb)));
        makeup.reset();
    }

    void reset() noexcept override
    {
        compressor.reset();
        makeup.reset();
    }

    void process (juce::AudioBuffer<float>& buffer) noexcept override
    {
        applyDynamics();
        makeup.setGainLinear (gainFromDb (read (makeupGainDb)));

        // Each channel has its own level detector inside the compressor, so channels are reduced
        // independently. With threshold -18 dB and ratio 3, a detected level of -6 dB is 12 dB
        // over; 4 dB of that remain, giving -14 dB.
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                buffer.setSample (c, i, compressor.processSample (c, buffer.getSample (c, i)));

        juce::dsp::AudioBlock<float> block (buffer);
        // Makeup follows the compression, so it raises the result without affecting what the
        // detector sees. Changes to it are ramped.
        makeup.process (juce::dsp::ProcessContextReplacing<float> (block));
    }

private:
    ParameterField thresholdDb { -18.0 }, ratio { 3.0 }, attackMs { 10.0 }, releaseMs { 120.0 }, makeupGainDb { 0.0 };
    juce::dsp::Compressor<float> compressor;
    juce::dsp::Gain<float> makeup;

    // Runs at the start of each buffer without comparing old and new values; these four settings
    // take effect at once, with no ramp of their own here.
    void applyDynamics() noexcept
    {
        compressor.setThreshold (static_cast<float> (read (thresholdDb)));
        compressor.setRatio (static_cast<float> (read (ratio)));
        compressor.setAttack (static_cast<float> (read (attackMs)));
        compressor.setRelease (static_cast<float> (read (releaseMs)));
    }
};

//==============================================================================
class LimiterBlock final : public DspBlock
{
public:
    explicit LimiterBlock (const ModuleDefinition& m) { updateParameters (m); }

    void updateParameters (const ModuleDefinition& m) override
    {
        write (thresholdDb, m.getParam ("thresholdDb", -1.0));
        write (releaseMs, m.getParam ("releaseMs", 80.0));
    }

    void prepare (const juce::dsp::ProcessSpec& spec) override
    {
        sampleRate = spec.sampleRate;
        // NaN equals nothing, itself included, so the check in updateCoefficients is sure to fail
        // and the release is worked out for the new sample rate.
        appliedThresholdDb = appliedReleaseMs = std::numeric_limits<double>::quiet_NaN();
        updateCoefficients();
        envelope = 0.0f;
    }

    void reset() noexcept override { envelope = 0.0f; }

    void process (juce::AudioBuffer<float>& buffer) noexcept override
    {
        updateCoefficients();
        const int channels = buffer.getNumChannels();

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            if (channels == 0)
            {
                // A buffer without channels counts as silence: the envelope goes on falling, so
                // the limiter has recovered by the right amount when audio returns.
                envelope = std::max (envelope, 0.0f) * release;
                continue;
            }

            const auto p = peakAt (buffer, i);
            // Rises to a new peak at once and falls back gradually. With release 0.9, an envelope
            // of 1.0 over a peak of 0.5 moves to 0.5 + 0.5 * 0.9 = 0.95. It never drops below the
            // current peak, which is what keeps the output under the ceiling.
            envelope = envelope < p ? p : p + (envelope - p) * release;
            // One gain for all channels. At -1 dB the ceiling is about 0.891, so an envelope of
            // 1.5 gives a gain of about 0.594.
            const auto g = envelope > ceiling ? ceiling / envelope : 1.0f;

            // The gain already brings the peak down to the ceiling; the clamp makes that bound
            // exact despite float rounding.
            for (int c = 0; c < channels; ++c)
                buffer.setSample (c, i, std::clamp (buffer.getSample (c, i) * g, -ceiling, ceiling));
        }
    }

private:
    ParameterField thresholdDb { -1.0 }, releaseMs { 80.0 };
    double sampleRate = 44100.0, appliedThresholdDb = 0.0, appliedReleaseMs = 0.0;
    float ceiling = 1.0f, release = 0.0f, envelope = 0.0f;

    void updateCoefficients() noexcept
    {
        const auto t = read (thresholdDb), r = read (releaseMs);
        if (t == appliedThresholdDb && r == appliedReleaseMs)
            return;

        appliedThresholdDb = t;
        appliedReleaseMs = r;
        ceiling = static_cast<float> (std::pow (10.0, t / 20.0));
        // For 80 ms at 44100 Hz this is about 0.99822 per sample, so after those 80 ms some 0.2
        // percent of the excess over a steady peak is left. Near-zero times give 0, which makes
        // the envelope follow the peak directly and avoids the division.
        release = r < 0.001 ? 0.0f : static_cast<float> (std::exp (-6283.1855 / (r * sampleRate)));
    }
};

//==============================================================================
class SaturatorBlock final : public DspBlock
{
public:
    explicit SaturatorBlock (const ModuleDefinition& m) { updateParameters (m); }

    void updateParameters (const ModuleDefinition& m) override
    {
        write (driveDb, m.getParam ("driveDb", 6.0));
        write (toneHz, m.getParam ("toneHz", 8000.0));
        write (mix, m.getParam ("mix", 0.5));
    }

    void prepare (const juce::dsp::ProcessSpec& spec) override
    {
        sampleRate = spec.sampleRate;
        tone.prepare (spec);
        // A frequency no real setting uses, so updateTone designs the filter again for the new
        // sample rate.
        appliedToneHz = -1.0;
        updateTone();
        resetRamp (drive, sampleRate, rampSeconds, gainFromDb (read (driveDb)));
        resetRamp (mixValue, sampleRate, rampSeconds, static_cast<float> (read (mix)));
        dry.setSize (static_cast<int> (spec.numChannels), static_cast<int> (spec.maximumBlockSize));
    }

    void reset() noexcept override
    {
        tone.reset();
        drive.setCurrentAndTargetValue (drive.getTargetValue());
        mixValue.setCurrentAndTargetValue (mixValue.getTargetValue());
    }

    void process (juce::AudioBuffer<float>& buffer) noexcept override
    {
        updateTone();
        drive.setTargetValue (gainFromDb (read (driveDb)));
        mixValue.setTargetValue (static_cast<float> (read (mix)));
        // Saved before the shaping loop, which overwrites the buffer.
        const auto dryView = dryCopyOf (dry, buffer);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            // Drawn once per sample and shared by the channels, so a drive change ramps equally on
            // all of them. At 6 dB of drive a sample of 0.5 becomes tanh(0.998), about 0.76; no
            // input gets past 1 in size.
            const auto d = drive.getNextValue();
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                buffer.setSample (c, i, std::tanh (buffer.getSample (c, i) * d));
        }

        // The tone filter runs before the blend and so darkens only the saturated part; the dry
        // part keeps its full range.
        tone.process (buffer);
        blendDryWet (buffer, dryView, mixValue, false);
    }

private:
    ParameterField driveDb { 6.0 }, toneHz { 8000.0 }, mix { 0.5 };
    double sampleRate = 44100.0, appliedToneHz = -1.0;
    FilterStage tone;
    LinearRamp drive, mixValue;
    juce::AudioBuffer<float> dry;

    void updateTone() noexcept
    {
        const auto hz = read (toneHz);
        if (hz == appliedToneHz)
            return;
        // Remembers the requested frequency, not the one limited by belowNyquist, because the
        // check above compares requests.
        appliedToneHz = hz;
        tone.set (ArrayCoefficients::makeLowPass (sampleRate, belowNyquist (hz, sampleRate)));
    }
};

//==============================================================================
class GateBlock final : public DspBlock
{
public:
    explicit GateBlock (const ModuleDefinition& m) { updateParameters (m); }

    void updateParameters (const ModuleDefinition& m) override
    {
        write (thresholdDb, m.getParam ("thresholdDb", -42.0));
        write (rangeDb, m.getParam ("rangeDb", -60.0));
        write (attackMs, m.getParam ("attackMs", 2.0));
        write (holdMs, m.getParam ("holdMs", 40.0));
        write (releaseMs, m.getParam ("releaseMs", 120.0));
    }

    void prepare (const juce::dsp::ProcessSpec& spec) override
    {
        sampleRate = spec.sampleRate;
        reset();
    }

    void reset() noexcept override
    {
        // Starts fully closed, even below the floor set by rangeDb; the gain then climbs to its
        // target at the attack speed.
        gain = 0.0f;
        holdCounter = 0.0;
    }

    void process (juce::AudioBuffer<float>& buffer) noexcept override
    {
        const auto threshold = static_cast<float> (std::pow (10.0, read (thresholdDb) / 20.0));
        const auto floorGain = static_cast<float> (std::pow (10.0, read (rangeDb) / 20.0));
        const auto attackCoefficient = coefficientFor (sampleRate * read (attackMs) / 1000.0);
        const auto releaseCoefficient = coefficientFor (sampleRate * read (releaseMs) / 1000.0);
        // Hold time in samples: 40 ms at 44100 Hz is 1764.
        const auto holdSamples = read (holdMs) / 1000.0 * sampleRate;

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto p = buffer.getNumChannels() > 0 ? peakAt (buffer, i) : 0.0f;
            float target = floorGain;

            if (p >= threshold)
            {
                // Each sample at or above the threshold starts the hold time over, so short dips
                // between peaks do not close the gate.
                holdCounter = holdSamples;
                target = 1.0f;
            }
            else
            {
                // Counts down before testing, so a hold of 1764 keeps the gate open for 1763
                // samples after the last loud one. A hold of 0 starts closing at the first quiet
                // sample.
                if (holdCounter > 0.0)
                    holdCounter -= 1.0;
                if (holdCounter > 0.0)
                    target = 1.0f;
            }

            // Attack applies whenever the gain has to rise and release when it falls, whatever the
            // input level is doing.
            const auto k = gain < target ? attackCoefficient : releaseCoefficient;
            gain = gain + (1.0f - k) * (target - gain);

            for (int c = 0; c < buffer.getNumChannels(); ++c)
                buffer.setSample (c, i, buffer.getSample (c, i) * gain);
        }
    }

private:
    ParameterField thresholdDb { -42.0 }, rangeDb { -60.0 }, attackMs { 2.0 }, holdMs { 40.0 }, releaseMs { 120.0 };
    double sampleRate = 44100.0, holdCounter = 0.0;
    float gain = 0.0f;

    static float coefficientFor (double samples) noexcept
    {
        // The gain covers about 63 percent of its remaining way in the given time; 2 ms at 44100
        // Hz is 88.2 samples and gives about 0.9887. Times of one sample or less share the value
        // the formula has at 1, which avoids dividing by zero but still leaves a small step
        // instead of a jump.
        return samples > 1.0 ? static_cast<float> (std::exp (-1.0 / samples)) : 0.36787945f;
    }
};

//==============================================================================
class TransientShaperBlock final : public DspBlock
{
public:
    explicit TransientShaperBlock (const ModuleDefinition& m) { updateParameters (m); }

    void updateParameters (const ModuleDefinition& m) override
    {
        write (attack, m.getParam ("attack", 0.0));
        write (sustain, m.getParam ("sustain", 0.0));
        write (mix, m.getParam ("mix", 1.0));
    }

    void prepare (const juce::dsp::ProcessSpec& spec) override
    {
        sampleRate = spec.sampleRate;
        // Two followers of the same peak, with time constants of 3 ms and 80 ms. Their difference
        // shows where the sound is: the fast one leads during an onset and drops below the slow
        // one during the decay.
        fastCoefficient = static_cast<float> (std::exp (-1.0 / (0.003 * sampleRate)));
        slowCoefficient = static_cast<float> (std::exp (-1.0 / (0.08 * sampleRate)));
        resetRamp (attackValue, sampleRate, rampSeconds, static_cast<float> (read (attack)));
        resetRamp (sustainValue, sampleRate, rampSeconds, static_cast<float> (read (sustain)));
        resetRamp (mixValue, sampleRate, rampSeconds, static_cast<float> (read (mix)));
        dry.setSize (static_cast<int> (spec.numChannels), static_cast<int> (spec.maximumBlockSize));
        reset();
    }

    void reset() noexcept override
    {
        fast = slow = 0.0f;
        // Ends running ramps at their targets, so the next buffer starts with the current
        // settings.
        for (auto* ramp : { &attackValue, &sustainValue, &mixValue })
            ramp->setCurrentAndTargetValue (ramp->getTargetValue());
    }

    void process (juce::AudioBuffer<float>& buffer) noexcept override
    {
        attackValue.setTargetValue (static_cast<float> (read (attack)));
        sustainValue.setTargetValue (static_cast<float> (read (sustain)));
        mixValue.setTargetValue (static_cast<float> (read (mix)));
        const auto dryView = dryCopyOf (dry, buffer);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            // All three ramps advance once per sample, even without channels, and so stay in step
            // with each other and with time.
            const auto a = attackValue.getNextValue();
            const auto s = sustainValue.getNextValue();
            const auto m = mixValue.getNextValue();
            const auto p = buffer.getNumChannels() > 0 ? peakAt (buffer, i) : 0.0f;

            fast = fast + (p - fast) * (1.0f - fastCoefficient);
            slow = slow + (p - slow) * (1.0f - slowCoefficient);
            // An onset makes fast - slow positive, so attack raises the gain and sustain lowers
            // it; in the decay the signs swap. With fast 0.6, slow 0.2, attack 0.5 and sustain 0
            // the gain is 1.2; a sustain of 0.5 as well brings it back to 1. The outer clamp
            // limits the change to about 12 dB either way.
            const auto g = std::clamp (std::clamp (fast - slow, -1.0f, 1.0f) * a + 1.0f + (slow - fast) * s, 0.25f, 4.0f);

            for (int c = 0; c < buffer.getNumChannels(); ++c)
                buffer.setSample (c, i, dryView.getSample (c, i) * (1.0f - m) + buffer.getSample (c, i) * g * m);
        }
    }

private:
    ParameterField attack { 0.0 }, sustain { 0.0 }, mix { 1.0 };
    double sampleRate = 44100.0;
    float fastCoefficient = 0.0f, slowCoefficient = 0.0f, fast = 0.0f, slow = 0.0f;
    LinearRamp attackValue, sustainValue, mixValue;
    juce::AudioBuffer<float> dry;
};
} // namespace fxdesignerkinds

// Each create function only stores the module's settings; the caller has to prepare the returned
// block before processing with it.
std::unique_ptr<DspBlock> createGainBlock (const ModuleDefinition& m) { return std::make_unique<fxdesignerkinds::GainBlock> (m); }
std::unique_ptr<DspBlock> createPanBlock (const ModuleDefinition& m) { return std::make_unique<fxdesignerkinds::PanBlock> (m); }
std::unique_ptr<DspBlock> createFilterBlock (const ModuleDefinition& m) { return std::make_unique<fxdesignerkinds::FilterBlock> (m); }
std::unique_ptr<DspBlock> createEqBlock (const ModuleDefinition& m) { return std::make_unique<fxdesignerkinds::EqBlock> (m); }
std::unique_ptr<DspBlock> createCompressorBlock (const ModuleDefinition& m) { return std::make_unique<fxdesignerkinds::CompressorBlock> (m); }
std::unique_ptr<DspBlock> createLimiterBlock (const ModuleDefinition& m) { return std::make_unique<fxdesignerkinds::LimiterBlock> (m); }
std::unique_ptr<DspBlock> createSaturatorBlock (const ModuleDefinition& m) { return std::make_unique<fxdesignerkinds::SaturatorBlock> (m); }
std::unique_ptr<DspBlock> createGateBlock (const ModuleDefinition& m) { return std::make_unique<fxdesignerkinds::GateBlock> (m); }
std::unique_ptr<DspBlock> createTransientShaperBlock (const ModuleDefinition& m) { return std::make_unique<fxdesignerkinds::TransientShaperBlock> (m); }
} // namespace quillmoor
