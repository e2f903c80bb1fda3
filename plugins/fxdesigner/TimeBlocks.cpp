/*
 * Turns module definitions into the time-based effects of a chain: echo, reverb, chorus, flanger
 * and phaser, made by the create functions at the end. Each block must be prepared before process,
 * since sample rate, line lengths and work buffers are fixed there. updateParameters only stores
 * values; process picks them up at the start of a buffer, and the echo and modulation effects
 * glide to them. Chorus and flanger share one engine and the phaser has its own, while both
 * engines use the same controls, LFO and ramps. Tempo and transport, set before process, drive the
 * synced modes.
 */
#include "plugins/NoteValues.h"
#include "plugins/fxdesigner/DspBlockFactory.h"

#include <cmath>

namespace quillmoor
{
namespace fxdesignertime
{
using namespace dspblocks;
using LinearLine = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear>;
using SmoothedDouble = juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear>;

constexpr double twoPi = juce::MathConstants<double>::twoPi;
/** Delay times and modulation glide over 50 ms. */
constexpr double glideSeconds = 0.05;

/** The note length in beats of a note-value parameter (nearest whole index, 0..15). */
double noteBeats (double noteValue) noexcept
{
    // Rounding and then clamping keeps the index between 0 and 15: 2.4 reads entry 2 and 17 reads
    // entry 15.
    return notevalues::beatsAt (std::clamp (static_cast<int> (std::round (noteValue)), 0, 15));
}

bool isSynced (double tempoSync) noexcept { return tempoSync >= 0.5; }

//==============================================================================
/** An echo with feedback whose time is milliseconds or a note value at the song's
    tempo; a new time glides over 50 ms. Repeats are kept within +-1.5 in the line. */
class DelayBlock final : public DspBlock
{
public:
    explicit DelayBlock (const ModuleDefinition& m) { updateParameters (m); }

    void updateParameters (const ModuleDefinition& m) override
    {
        write (timeMs, m.getParam ("timeMs", 250.0));
        write (feedback, m.getParam ("feedback", 0.25));
        write (mix, m.getParam ("mix", 0.25));
        write (tempoSync, m.getParam ("tempoSync", 0.0));
        write (noteValue, m.getParam ("noteValue", 2.0));
    }

    void prepare (const juce::dsp::ProcessSpec& spec) override
    {
        sampleRate = spec.sampleRate;
        preparedChannels = static_cast<int> (spec.numChannels);
        // Room for the 5 s that wantedDelaySamples() allows in synced mode, plus one sample:
        // 240001 at 48000 Hz.
        line.setMaximumDelayInSamples (static_cast<int> (std::ceil (5.0 * sampleRate)) + 1);
        line.prepare (spec);
        line.reset();
        delaySamples.reset (sampleRate, glideSeconds);
        // Needs sampleRate from above. Setting current and target together makes playback start at
        // the wanted time without a glide.
        delaySamples.setCurrentAndTargetValue (wantedDelaySamples());
        feedbackValue.reset (sampleRate, rampSeconds);
        feedbackValue.setCurrentAndTargetValue (static_cast<float> (read (feedback)));
        mixValue.reset (sampleRate, rampSeconds);
        mixValue.setCurrentAndTargetValue (static_cast<float> (read (mix)));
    }

    void reset() noexcept override
    {
        line.reset();
        // Ends running glides at their targets, so that after a reset the first sound meets an
        // empty line and settled values.
        delaySamples.setCurrentAndTargetValue (delaySamples.getTargetValue());
        feedbackValue.setCurrentAndTargetValue (feedbackValue.getTargetValue());
        mixValue.setCurrentAndTargetValue (mixValue.getTargetValue());
    }

    void setTempo (double newBpm) noexcept override
    {
        // A tempo of zero or below is dropped, which keeps bpm fit as the divisor in
        // wantedDelaySamples(). In milliseconds mode the tempo is still remembered for a later
        // switch to sync.
        if (newBpm <= 0.0 || newBpm == bpm)
            return;

        bpm = newBpm;
        if (isSynced (read (tempoSync)))
            delaySamples.setTargetValue (wantedDelaySamples());
    }

    void process (juce::AudioBuffer<float>& buffer) noexcept override
    {
        if (const auto wanted = wantedDelaySamples(); wanted != delaySamples.getTargetValue())
            delaySamples.setTargetValue (wanted);
        feedbackValue.setTargetValue (static_cast<float> (read (feedback)));
        mixValue.setTargetValue (static_cast<float> (read (mix)));

        // Asked after the target is set, so a new time begins to glide within this buffer. A
        // settled time needs setDelay() just once per buffer.
        const bool gliding = delaySamples.isSmoothing();
        if (! gliding)
            line.setDelay (static_cast<float> (delaySamples.getTargetValue()));

        // The line holds the prepared channels only; further channels in the buffer stay as they
        // are.
        const int channels = std::min (buffer.getNumChannels(), numLineChannels());

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            if (gliding)
                line.setDelay (static_cast<float> (delaySamples.getNextValue()));

            const auto fb = feedbackValue.getNextValue();
            const auto m = mixValue.getNextValue();

            for (int c = 0; c < channels; ++c)
            {
                const auto x = buffer.getSample (c, i);
                // The delayed sample is read before writing, because the feedback is part of what
                // is written. The input enters the line at full level: with mix 0.25 and feedback
                // 0.25 an impulse of 1 gives 0.75 dry, then repeats of 0.25 and 0.0625.
                const auto d = line.popSample (c);
                // Bounds what circulates, not the output: 1 + 1 * 0.9 is stored as 1.5.
                line.pushSample (c, std::clamp (x + d * fb, -1.5f, 1.5f));
                buffer.setSample (c, i, x * (1.0f - m) + d * m);
            }
        }
    }

private:
    ParameterField timeMs { 250.0 }, feedback { 0.25 }, mix { 0.25 }, tempoSync { 0.0 }, noteValue { 2.0 };
    double bpm = 120.0, sampleRate = 44100.0;
    SmoothedDouble delaySamples;
    LinearRamp feedbackValue, mixValue;
    LinearLine line;
    int preparedChannels = 0;

    int numLineChannels() const noexcept { return preparedChannels; }

    double wantedDelaySamples() const noexcept
    {
        // A note of one beat at 120 bpm is 500 ms, or 24000 samples at 48000 Hz. The synced time
        // is held between 1 ms and 5 s, so a long note at a slow tempo still fits the line.
        const auto ms = isSynced (read (tempoSync)) ? std::clamp (60000.0 / bpm * noteBeats (read (noteValue)), 1.0, 5000.0)
                                                    : read (timeMs);
        return ms * 0.001 * sampleRate;
    }
};

//==============================================================================
/** The library's comb and all-pass reverb; its dry level follows 1 - wet. */
class ReverbBlock final : public DspBlock
{
public:
    explicit ReverbBlock (const ModuleDefinition& m) { updateParameters (m); }

    void updateParameters (const ModuleDefinition& m) override
    {
        write (roomSize, m.getParam ("roomSize", 0.35));
        write (damping, m.getParam ("damping", 0.45));
        write (wet, m.getParam ("wet", 0.2));
        write (width, m.getParam ("width", 0.8));
    }

    void prepare (const juce::dsp::ProcessSpec& spec) override
    {
        // The parameters go in before the sample rate, because setSampleRate() restarts the
        // reverb's own smoothing at the current targets; the other order would begin with a ramp.
        applied = wanted();
        reverb.setParameters (applied);
        reverb.setSampleRate (spec.sampleRate);
    }

    void reset() noexcept override { reverb.reset(); }

    void process (juce::AudioBuffer<float>& buffer) noexcept override
    {
        if (const auto next = wanted(); ! sameParameters (next, applied))
        {
            applied = next;
            reverb.setParameters (applied);
        }

        // The library offers mono and stereo processing only, so a buffer with another channel
        // count passes unchanged.
        if (buffer.getNumChannels() == 1)
            reverb.processMono (buffer.getWritePointer (0), buffer.getNumSamples());
        else if (buffer.getNumChannels() == 2)
            reverb.processStereo (buffer.getWritePointer (0), buffer.getWritePointer (1), buffer.getNumSamples());
    }

private:
    ParameterField roomSize { 0.35 }, damping { 0.45 }, wet { 0.2 }, width { 0.8 };
    juce::Reverb reverb;
    juce::Reverb::Parameters applied;

    juce::Reverb::Parameters wanted() const noexcept
    {
        juce::Reverb::Parameters p;
        p.roomSize = static_cast<float> (read (roomSize));
        p.damping = static_cast<float> (read (damping));
        p.wetLevel = static_cast<float> (read (wet));
        // The library doubles the dry level internally, so halving it here makes the dry gain 1 -
        // wet: wet 0.2 sets 0.4 and is heard as 0.8.
        p.dryLevel = static_cast<float> ((1.0 - read (wet)) * 0.5);
        p.width = static_cast<float> (read (width));
        p.freezeMode = 0.0f;
        return p;
    }

    static bool sameParameters (const juce::Reverb::Parameters& a, const juce::Reverb::Parameters& b) noexcept
    {
        return a.roomSize == b.roomSize && a.damping == b.damping && a.wetLevel == b.wetLevel && a.dryLevel == b.dryLevel
            && a.width == b.width && a.freezeMode == b.freezeMode;
    }
};

//==============================================================================
/** The parameters and LFO of a modulation module, shared by its two engines. The LFO
    gives -sin of the cycle angle, running free at the rate or, when synced, locked to
    the bar grid through the transport. */
struct ModulationControls
{
    ParameterField rateHz { 0.8 }, depth { 0.35 }, feedback { 0.0 }, mix { 0.35 }, tempoSync { 0.0 }, noteValue { 2.0 };

    double bpm = 120.0, sampleRate = 44100.0;
    double syncedPhase = 0.0;
    TransportClock clock;
    // One value per sample, sized to the largest block in ModulationBlock::prepare; a buffer must
    // not be longer than that.
    std::vector<float> lfo;

    bool synced() const noexcept { return isSynced (read (tempoSync)); }
    double beats() const noexcept { return noteBeats (read (noteValue)); }

    float effectiveRate() const noexcept
    {
        // At 120 bpm a note of one beat gives 2 Hz and a note of four beats 0.5 Hz; the clamp
        // bounds extreme combinations.
        return synced() ? static_cast<float> (std::clamp (bpm / 60.0 / beats(), 0.001, 99.0)) : static_cast<float> (read (rateHz));
    }

    /** Fills lfo[0 .. samples) from the transport (or the stored phase when stopped). */
    void fillSyncedLfo (int samples) noexcept
    {
        const auto n = std::max (beats(), 1.0e-6);
        // Stopped, the LFO runs on from the stored phase at the tempo. Playing, the phase follows
        // from the beat position, so the same place in the song gives the same value: beat 5 with
        // a four-beat note is 1.25 cycles, fraction 0.25, LFO -1.
        double phase0 = syncedPhase, increment = bpm / (n * sampleRate * 60.0);

        if (clock.playing)
        {
            phase0 = clock.beatPosition / n;
            increment = clock.beatsPerSample / n;
        }

        for (int i = 0; i < samples; ++i)
        {
            const auto cycle = phase0 + i * increment;
            lfo[static_cast<size_t> (i)] = static_cast<float> (std::sin (-twoPi * (cycle - std::floor (cycle))));
        }

        const auto end = phase0 + samples * increment;
        // Keeps the fraction of the cycle, so the LFO carries on from this point when the
        // transport stops.
        syncedPhase = end - std::floor (end);
    }
};

/** Wraps a phase in radians below 2 pi. */
double wrapped (double phase) noexcept
{
    while (phase >= twoPi)
        phase -= twoPi;
    return phase;
}

//==============================================================================
/** What both modulation engines smooth and keep: the LFO rate and half the depth (50 ms,
    at the engine's LFO rate), one feedback value and one last output per channel (50 ms
    of samples), and the linear dry/wet blend. */
struct ModulationRamps
{
    LinearRamp rate, depth;
    // One ramp per channel, because the engines run through the whole buffer channel by channel; a
    // shared ramp would advance too often with more than one channel.
    std::vector<LinearRamp> feedbacks;
    std::vector<float> last;
    juce::dsp::DryWetMixer<float> mixer;

    void prepare (const juce::dsp::ProcessSpec& spec, const ModulationControls& controls, double lfoRate)
    {
        const auto channels = static_cast<size_t> (spec.numChannels);
        feedbacks.assign (channels, {});
        last.assign (channels, 0.0f);
        mixer.setMixingRule (juce::dsp::DryWetMixingRule::linear);
        // The mix is set before the mixer is prepared, so it starts at that blend instead of
        // ramping to it.
        mixer.setWetMixProportion (static_cast<float> (read (controls.mix)));
        mixer.prepare (spec);

        // lfoRate must match how often the engine advances these two ramps: once per sample for
        // the delay engine, once per fourth sample for the phaser. At 48000 Hz the 50 ms are 2400
        // steps or 600.
        rate.reset (lfoRate, glideSeconds);
        rate.setCurrentAndTargetValue (controls.effectiveRate());
        depth.reset (lfoRate, glideSeconds);
        depth.setCurrentAndTargetValue (static_cast<float> (read (controls.depth) * 0.5));
        for (auto& f : feedbacks)
        {
            f.reset (spec.sampleRate, glideSeconds);
            f.setCurrentAndTargetValue (static_cast<float> (read (controls.feedback)));
        }
    }

    void reset() noexcept
    {
        mixer.reset();
        std::fill (last.begin(), last.end(), 0.0f);
        for (auto* ramp : { &rate, &depth })
            ramp->setCurrentAndTargetValue (ramp->getTargetValue());
        for (auto& f : feedbacks)
            f.setCurrentAndTargetValue (f.getTargetValue());
    }

    /** Start of a buffer: the targets from the parameters. */
    void follow (const ModulationControls& controls) noexcept
    {
        rate.setTargetValue (controls.effectiveRate());
        depth.setTargetValue (static_cast<float> (read (controls.depth) * 0.5));
        for (auto& f : feedbacks)
            f.setTargetValue (static_cast<float> (read (controls.feedback)));
        mixer.setWetMixProportion (static_cast<float> (read (controls.mix)));
    }

    int channelsOf (const juce::AudioBuffer<float>& buffer) const noexcept
    {
        return std::min (buffer.getNumChannels(), static_cast<int> (last.size()));
    }
};

//==============================================================================
/** The chorus and flanger engine: a short delay line swept by the LFO, with feedback
    and a linear dry/wet blend. */
class ModulatedDelay
{
public:
    explicit ModulatedDelay (bool flanger) : isFlanger (flanger) {}

    void prepare (const juce::dsp::ProcessSpec& spec, ModulationControls& controls)
    {
        sampleRate = spec.sampleRate;
        line.setMaximumDelayInSamples (static_cast<int> (std::ceil (sampleRate * 110.0 / 1000.0)));
        line.prepare (spec);
        delays.assign (spec.maximumBlockSize, 0.0f);
        ramps.prepare (spec, controls, sampleRate);
        phase = 0.0;
    }

    void reset() noexcept
    {
        line.reset();
        ramps.reset();
        phase = 0.0;
    }

    void process (juce::AudioBuffer<float>& buffer, ModulationControls& controls) noexcept
    {
        const int samples = buffer.getNumSamples();
        const int channels = ramps.channelsOf (buffer);
        ramps.follow (controls);
        auto& [rate, depth, feedbacks, last, mixer] = ramps;

        if (controls.synced())
        {
            controls.fillSyncedLfo (samples);
        }
        else
        {
            for (int i = 0; i < samples; ++i)
            {
                // sin (phase - pi) equals -sin (phase), the same direction as the synced LFO.
                controls.lfo[static_cast<size_t> (i)] = static_cast<float> (std::sin (phase - juce::MathConstants<double>::pi));
                phase = wrapped (phase + twoPi * rate.getNextValue() / sampleRate);
            }
        }

        // The channels share these delays, so the depth ramp advances once per sample. With w as
        // half the depth, the flanger sweeps upwards from 1 ms and the chorus around 8 ms: depth
        // 0.35 gives 1 to 6 ms and 4.5 to 11.5 ms. The floor of 1 ms matters for a deep chorus,
        // where depth 1 would reach -2 ms.
        for (int i = 0; i < samples; ++i)
        {
            const auto w = depth.getNextValue();
            const auto v = controls.lfo[static_cast<size_t> (i)];
            const auto ms = isFlanger ? (w + v * w) * 14.285714f + 1.0f : v * w * 20.0f + 8.0f;
            delays[static_cast<size_t> (i)] = std::max (ms, 1.0f) * static_cast<float> (sampleRate) / 1000.0f;
        }

        auto view = viewOf (buffer, channels, samples);
        juce::dsp::AudioBlock<float> block (view);
        // The dry signal must be taken here, since the loop below overwrites the buffer in place.
        mixer.pushDrySamples (block);

        for (int c = 0; c < channels; ++c)
        {
            auto* data = buffer.getWritePointer (c);
            auto& fb = feedbacks[static_cast<size_t> (c)];
            auto& previous = last[static_cast<size_t> (c)];

            for (int i = 0; i < samples; ++i)
            {
                // The feedback is subtracted, so it returns inverted; it is the output of one
                // sample ago, already scaled, and last keeps it across buffers. Writing comes
                // before reading, so the delay counts back from the sample just written.
                line.pushSample (c, data[i] - previous);
                line.setDelay (delays[static_cast<size_t> (i)]);
                const auto y = line.popSample (c);
                data[i] = y;
                previous = y * fb.getNextValue();
            }
        }

        mixer.mixWetSamples (block);
    }

    /** The delay in samples used at each sample of the last buffer (for checks). */
    const std::vector<float>& lastDelays() const noexcept { return delays; }

private:
    const bool isFlanger;
    double sampleRate = 44100.0, phase = 0.0;
    ModulationRamps ramps;
    std::vector<float> delays;
    LinearLine line;
};

//==============================================================================
/** The phaser engine: six first-order all-pass filters in series with feedback, whose
    cutoff the LFO sets every fourth sample, counted across buffers. */
class PhaserEngine
{
public:
    static constexpr int numStages = 6;
    static constexpr int ticksEvery = 4;

    void prepare (const juce::dsp::ProcessSpec& spec, ModulationControls& controls)
    {
        sampleRate = spec.sampleRate;
        for (auto& f : filters)
        {
            f.setType (juce::dsp::FirstOrderTPTFilterType::allpass);
            f.prepare (spec);
        }
        // One slot more than the whole groups of four, for buffers that are not a multiple: 5
        // samples from counter 0 have ticks at 0 and 4, and 5 / 4 + 1 = 2.
        cutoffs.assign (spec.maximumBlockSize / ticksEvery + 1, 0.0f);
        ramps.prepare (spec, controls, sampleRate / ticksEvery);
        phase = 0.0;
        counter = 0;
        cutoffInForce = cutoffFor (0.0f);
        setCutoff (cutoffInForce);
    }

    void reset() noexcept
    {
        for (auto& f : filters)
            f.reset();
        ramps.reset();
        phase = 0.0;
        // With counter at 0 the next sample is a tick, so the old cutoffInForce is replaced before
        // any sample is filtered.
        counter = 0;
    }

    void process (juce::AudioBuffer<float>& buffer, ModulationControls& controls) noexcept
    {
        const int samples = buffer.getNumSamples();
        const int channels = ramps.channelsOf (buffer);
        ramps.follow (controls);
        auto& [rate, depth, feedbacks, last, mixer] = ramps;

        const bool synced = controls.synced();
        if (synced)
            controls.fillSyncedLfo (samples);

        // The cutoffs of this buffer's ticks, in order.
        const auto startCutoff = cutoffInForce;
        int ticks = 0;
        for (int i = 0; i < samples; ++i)
        {
            // counter carries the position within a group of four over to this buffer: after 6
            // samples from 0 it is 2, so the next tick falls on sample 2.
            if ((counter + i) % ticksEvery != 0)
                continue;

            float v = 0.0f;
            if (synced)
            {
                v = controls.lfo[static_cast<size_t> (i)];
            }
            else
            {
                v = static_cast<float> (std::sin (phase - juce::MathConstants<double>::pi));
                // The rate ramp and the phase advance once per tick, hence the divided sample
                // rate.
                phase = wrapped (phase + twoPi * rate.getNextValue() / (sampleRate / ticksEvery));
            }

            cutoffs[static_cast<size_t> (ticks++)] = cutoffFor (v * depth.getNextValue());
        }
        // A short buffer may hold no tick, such as 2 samples from counter 1; the cutoff then
        // stays.
        if (ticks > 0)
            cutoffInForce = cutoffs[static_cast<size_t> (ticks - 1)];

        auto view = viewOf (buffer, channels, samples);
        juce::dsp::AudioBlock<float> block (view);
        mixer.pushDrySamples (block);

        for (int c = 0; c < channels; ++c)
        {
            auto* data = buffer.getWritePointer (c);
            auto& fb = feedbacks[static_cast<size_t> (c)];
            auto& previous = last[static_cast<size_t> (c)];
            int tick = 0;

            // The filters have one cutoff for all channels, and the previous channel left it at
            // its value for the end of the buffer. Each channel must go back to the value in force
            // at the start, unless sample 0 is a tick and sets it anyway.
            if (counter != 0)
                setCutoff (startCutoff);

            for (int i = 0; i < samples; ++i)
            {
                if ((counter + i) % ticksEvery == 0)
                    setCutoff (cutoffs[static_cast<size_t> (tick++)]);

                auto y = data[i] - previous;
                for (auto& f : filters)
                    y = f.processSample (c, y);
                data[i] = y;
                previous = y * fb.getNextValue();
            }
        }

        // Moved on after the channels are done, since each of them relies on the old value.
        counter = (counter + samples) % ticksEvery;
        mixer.mixWetSamples (block);
    }

    /** The cutoff set most recently (for checks). */
    float getCutoffInForce() const noexcept { return cutoffInForce; }

private:
    double sampleRate = 44100.0, phase = 0.0;
    int counter = 0;
    float cutoffInForce = 1000.0f;
    std::array<juce::dsp::FirstOrderTPTFilter<float>, numStages> filters;
    std::vector<float> cutoffs;
    ModulationRamps ramps;

    /** The sweep is centred on the logarithmic middle of 20 Hz and the top frequency. */
    float cutoffFor (float v) const noexcept
    {
        // v is the LFO times half the depth. At 44100 Hz, 0 gives about 632 Hz, and depth 0.35
        // sweeps from about 189 to 2118 Hz. The factor 0.49 keeps the top below half the sample
        // rate: 15680 Hz at 32000.
        const auto low = std::log10 (20.0);
        const auto high = std::log10 (std::min (0.49 * sampleRate, 20000.0));
        return static_cast<float> (std::pow (10.0, std::clamp (v + 0.5, 0.0, 1.0) * (high - low) + low));
    }

    void setCutoff (float hz) noexcept
    {
        for (auto& f : filters)
            f.setCutoffFrequency (hz);
    }
};

//==============================================================================
/** Chorus, flanger or phaser, free or synced to the bar grid. */
class ModulationBlock final : public DspBlock
{
public:
    enum class Mode { chorus, flanger, phaser };

    // Both engines are members, but the mode is fixed for life and only the matching engine is
    // prepared and run.
    ModulationBlock (Mode m, const ModuleDefinition& module) : mode (m), delayEngine (m == Mode::flanger)
    {
        updateParameters (module);
    }

    void updateParameters (const ModuleDefinition& m) override
    {
        // The default rate and feedback depend on the module's type, so the definition passed here
        // should be of the type the block was made for.
        write (controls.rateHz, m.getParam ("rateHz", modulationDefaultRateHz (m.type)));
        write (controls.depth, m.getParam ("depth", 0.35));
        write (controls.feedback, m.getParam ("feedback", modulationDefaultFeedback (m.type)));
        write (controls.mix, m.getParam ("mix", 0.35));
        write (controls.tempoSync, m.getParam ("tempoSync", 0.0));
        write (controls.noteValue, m.getParam ("noteValue", 2.0));
    }

    void prepare (const juce::dsp::ProcessSpec& spec) override
    {
        controls.sampleRate = spec.sampleRate;
        controls.lfo.assign (spec.maximumBlockSize, 0.0f);
        controls.syncedPhase = 0.0;

        if (mode == Mode::phaser)
            phaser.prepare (spec, controls);
        else
            delayEngine.prepare (spec, controls);
    }

    void reset() noexcept override
    {
        controls.syncedPhase = 0.0;
        if (mode == Mode::phaser)
            phaser.reset();
        else
            delayEngine.reset();
    }

    void setTempo (double newBpm) noexcept override
    {
        if (newBpm > 0.0 && newBpm != controls.bpm)
            controls.bpm = newBpm;
    }

    void setTransport (const TransportClock& clock) noexcept override { controls.clock = clock; }

    void process (juce::AudioBuffer<float>& buffer) noexcept override
    {
        if (mode == Mode::phaser)
            phaser.process (buffer, controls);
        else
            delayEngine.process (buffer, controls);
    }

private:
    const Mode mode;
    ModulationControls controls;
    ModulatedDelay delayEngine;
    PhaserEngine phaser;
};
} // namespace fxdesignertime

std::unique_ptr<DspBlock> createDelayBlock (const ModuleDefinition& m) { return std::make_unique<fxdesignertime::DelayBlock> (m); }
std::unique_ptr<DspBlock> createReverbBlock (const ModuleDefinition& m) { return std::make_unique<fxdesignertime::ReverbBlock> (m); }

// The engine is chosen by the mode given here, not by the module's type.
std::unique_ptr<DspBlock> createChorusBlock (const ModuleDefinition& m)
{
    return std::make_unique<fxdesignertime::ModulationBlock> (fxdesignertime::ModulationBlock::Mode::chorus, m);
}

std::unique_ptr<DspBlock> createFlangerBlock (const ModuleDefinition& m)
{
    return std::make_unique<fxdesignertime::ModulationBlock> (fxdesignertime::ModulationBlock::Mode::flanger, m);
}

std::unique_ptr<DspBlock> createPhaserBlock (const ModuleDefinition& m)
{
    return std::make_unique<fxdesignertime::ModulationBlock> (fxdesignertime::ModulationBlock::Mode::phaser, m);
}
} // namespace quillmoor
