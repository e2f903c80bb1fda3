/*
 * Renders a two-oscillator polyphonic synthesizer whose voices are summed and then share one
 * saturation stage, one high-pass and low-pass filter pair and one limiter. Each block gathers its
 * MIDI, takes a snapshot of the parameters and then runs sample by sample: due events first, then
 * the arpeggiator, the LFO and the sounding voices, and last the output stage. Note handling and
 * rendering work on the same state object without locking. prepareToPlay must run before notes can
 * sound, because it creates the voices and builds the dust loop; releaseResources drops both
 * again.
 */
#include "plugins/instruments/QuillmoorSynth.h"

#include "audioengine/model/Edit.h"

#include <algorithm>
#include <cmath>

namespace quillmoor
{
using namespace instruments;

// The rows must stand in the order of the Param enumerators: the constructor fills params by row
// number, while the rest of the code looks values up by enumerator. A row moved on its own would
// silently swap two controls.
const std::array<QuillmoorSynth::ParamSpec, QuillmoorSynth::numParams>& QuillmoorSynth::paramSpecs()
{
    static const std::array<ParamSpec, numParams> specs { {
        { "osc1Range", "Osc 1 Range", -2, 2, 0, 1 },
        { "osc1Shape", "Osc 1 Shape", 0, 3, 0, 1 },
        { "osc1PulseWidth", "Osc 1 PW", 5, 95, 50, 1 },
        { "osc1Fine", "Osc 1 Fine", -100, 100, 0, 1 },
        { "osc1EnvToShape", "Osc 1 Env->Shape", 0, 100, 0, 1 },
        { "osc2Range", "Osc 2 Range", -2, 2, 0, 1 },
        { "osc2Shape", "Osc 2 Shape", 0, 3, 0, 1 },
        { "osc2PulseWidth", "Osc 2 PW", 5, 95, 50, 1 },
        { "osc2Fine", "Osc 2 Fine", -100, 100, 0, 1 },
        { "osc2EnvToShape", "Osc 2 Env->Shape", 0, 100, 0, 1 },
        { "osc1Level", "Osc 1 Level", 0, 100, 80, 1 },
        { "osc2Level", "Osc 2 Level", 0, 100, 0, 1 },
        { "drive", "Drive", 0, 100, 0, 1 },
        { "ringMod", "Ring Mod", 0, 100, 0, 1 },
        { "hpfSlope", "HPF Slope", 0, 24, 12, 1 },
        { "hpfCutoff", "HPF Cutoff", 20, 20000, 20, 1 },
        { "hpfResonance", "HPF Resonance", 0, 100, 0, 1 },
        { "hpfEnvAmount", "HPF Env Amount", -100, 100, 0, 1 },
        { "hpfKeyTracking", "HPF Key Tracking", 0, 100, 0, 1 },
        { "lpfSlope", "LPF Slope", 0, 24, 12, 1 },
        { "lpfCutoff", "LPF Cutoff", 20, 20000, 20000, 1 },
        { "lpfResonance", "LPF Resonance", 0, 100, 0, 1 },
        { "lpfEnvAmount", "LPF Env Amount", -100, 100, 0, 1 },
        { "lpfKeyTracking", "LPF Key Tracking", 0, 100, 0, 1 },
        { "drift", "Drift", 0, 100, 0, 1 },
        { "dust", "Dust", 0, 100, 0, 1 },
        { "volume", "Volume", 0, 100, 80, 1 },
        { "vcaShape", "VCA Shape", 0, 100, 50, 1 },
        { "env1Attack", "Filter Attack", 1, 100000, 10, 1 },
        { "env1Decay", "Filter Decay", 1, 100000, 200, 1 },
        { "env1Sustain", "Filter Sustain", 0, 100, 50, 1 },
        { "env1Release", "Filter Release", 1, 100000, 300, 1 },
        { "env1Velocity", "Filter Velocity", 0, 100, 0, 1 },
        { "env2Attack", "Amp Attack", 1, 100000, 5, 1 },
        { "env2Decay", "Amp Decay", 1, 100000, 100, 1 },
        { "env2Sustain", "Amp Sustain", 0, 100, 70, 1 },
        { "env2Release", "Amp Release", 1, 100000, 200, 1 },
        { "env2Velocity", "Amp Velocity", 0, 100, 50, 1 },
        { "lfoRate", "LFO Rate", 0.1f, 20, 5, 0.1f },
        { "lfoShape", "LFO Shape", 0, 3, 0, 1 },
        { "modSource", "Mod Source", 0, 3, 0, 1 },
        { "modDepth", "Mod Depth", 0, 100, 0, 1 },
        { "modDestOsc1Pitch", "Mod Osc1 Pitch", 0, 1, 0, 1 },
        { "modDestOsc2Pitch", "Mod Osc2 Pitch", 0, 1, 0, 1 },
        { "modDestOsc1Shape", "Mod Osc1 Shape", 0, 1, 0, 1 },
        { "modDestOsc2Shape", "Mod Osc2 Shape", 0, 1, 0, 1 },
        { "modDestHpfCutoff", "Mod HPF", 0, 1, 0, 1 },
        { "modDestLpfCutoff", "Mod LPF", 0, 1, 0, 1 },
        { "modDestVca", "Mod VCA", 0, 1, 0, 1 },
        { "arpEnabled", "Arp Enabled", 0, 1, 0, 1 },
        { "arpRate", "Arp Rate", 0, 4, 2, 1 },
        { "arpMode", "Arp Mode", 0, 3, 0, 1 },
    } };
    return specs;
}

// Only reserves room; the voice list stays empty until prepareToPlay resizes it, and a note
// arriving before that finds no voice and is dropped.
QuillmoorSynth::State::State (const audioengine::TempoSequence& tempoSequence) : arpeggiator (tempoSequence)
{
    voices.reserve (numVoices);
}

QuillmoorSynth::QuillmoorSynth (const audioengine::PluginCreationInfo& info)
    : QuillmoorPlugin (info), tempo (edit.tempoSequence), state (tempo)
{
    // Each parameter is declared with the range, default and step of its row, so params[i] and the
    // snapshot entry v[i] refer to the same control.
    for (size_t i = 0; i < params.size(); ++i)
    {
        const auto& spec = paramSpecs()[i];
        params[i] = addFloatParam (spec.id, spec.name, spec.min, spec.max, spec.defaultValue, spec.step);
    }
}

QuillmoorSynth::~QuillmoorSynth() = default;

double QuillmoorSynth::getTailLength() const
{
    // Releases are in milliseconds and the tail is in seconds: with the defaults of 300 and 200
    // the result is 0.3. Both envelopes count, whichever is longer.
    return std::max (getParam (env1Release)->getCurrentValue(), getParam (env2Release)->getCurrentValue()) * 0.001;
}

//==============================================================================
void QuillmoorSynth::buildDustLoop (std::vector<float>& loop, double sampleRate)
{
    // Two seconds of loop, 96000 samples at 48 kHz. The minimum of one keeps the modulo below from
    // dividing by zero.
    const auto length = std::max (1, static_cast<int> (std::nearbyint (2.0 * sampleRate)));
    loop.assign (static_cast<size_t> (length), 0.0f);

    for (int i = 0; i < length; ++i)
        loop[static_cast<size_t> (i)] = static_cast<float> (0.02 * (2.0 * unitOf (1382895892u + static_cast<std::uint32_t> (i) * 2246822519u) - 1.0));

    // Each click lasts about 2 ms and decays with a time constant of 0.2 ms. At 48 kHz that is
    // about 96 samples with a constant of 9.6, so the click has practically died away where it is
    // cut off.
    const auto clickLength = std::max (1, static_cast<int> (std::ceil (0.002 * sampleRate)));

    for (std::uint32_t k = 0; k < 16; ++k)
    {
        // Position, amplitude and sign come from differently offset seeds, so they do not move
        // together. The unsigned arithmetic wraps by definition, which also makes the subtraction
        // valid for small k.
        const auto a = k * 2654435761u;
        const auto position = static_cast<int> (std::floor (unitOf (a + 1382895892u) * length));
        auto amplitude = 0.25 + 0.75 * unitOf (a - 665248885u);

        if (unitOf (a + 1581573634u) < 0.5)
            amplitude = -amplitude;

        for (int j = 0; j < clickLength; ++j)
        {
            // Wrapping the index lets a click that starts near the end carry on at the beginning,
            // so the loop has no cut-off click at its seam. Clicks are added to the noise and to
            // each other where they overlap.
            auto& sample = loop[static_cast<size_t> ((position + j) % length)];
            sample = static_cast<float> (sample + amplitude * std::exp (-j / (0.0002 * sampleRate)));
        }
    }
}

void QuillmoorSynth::prepareToPlay (double sampleRate, int)
{
    state.voices.resize (numVoices); // voices already there keep their state
    state.volumeTarget = state.volumeGain = state.volumeStep = 0.0f;
    // Makes the next block start directly at its volume target instead of gliding up from the zero
    // set above.
    state.volumeRampStarted = false;
    state.highPass.prepare (sampleRate, true, getParam (hpfSlope)->getCurrentValue());
    state.lowPass.prepare (sampleRate, false, getParam (lpfSlope)->getCurrentValue());
    buildDustLoop (state.dustLoop, sampleRate);
    // Zero makes the first sample with a contributing voice retarget the filters at once instead
    // of waiting for a full countdown.
    state.filterCountdown = 0;

    // The arpeggiator reads the published tempo map on the audio thread.
    tempo.updateTempoDataIfNeeded();
}

void QuillmoorSynth::releaseResources()
{
    // The controller state is copied out before the whole state is replaced and put back
    // afterwards; otherwise the replacement would reset it. The new state has no voices and an
    // empty dust loop, so prepareToPlay has to run again before playing.
    auto controllers = state.controllers;
    controllers.releaseKeepingControllers();
    state = State (tempo);
    state.controllers = controllers;
}

//==============================================================================
void QuillmoorSynth::readBlock (float sampleRate) noexcept
{
    auto& v = block.v;
    // The parameters are read once here and the block works from this copy, so a change made while
    // the block renders takes effect in the next one.
    for (size_t i = 0; i < params.size(); ++i)
        v[i] = params[i]->getCurrentValue();

    const auto nearest = [] (float x) { return static_cast<int> (std::nearbyint (x)); };
    const auto on = [&v] (Param p) { return v[p] >= 0.5f; };
    // Turns cents into a frequency ratio: 100 cents give 2^(1/12), about 1.0595, and 0 gives
    // exactly 1.
    const auto fineRatio = [] (float cents) { return static_cast<float> (std::exp2 (static_cast<double> (cents) / 1200.0)); };
    const auto pulseWidth = [] (float percent) { return std::clamp (percent / 100.0f, 0.05f, 0.95f); };

    auto& b = block.voice;
    b.sampleRate = sampleRate;
    b.amp = EnvelopeRates::of (v[env2Attack], v[env2Decay], v[env2Sustain], v[env2Release], sampleRate);
    b.filter = EnvelopeRates::of (v[env1Attack], v[env1Decay], v[env1Sustain], v[env1Release], sampleRate);
    // Maps the shape control to an exponent falling from 1.7 at 0 through 1.1 at the default of 50
    // to 0.5 at 100.
    b.vcaExponent = 1.7f - 0.012f * v[vcaShape];
    // The range is in octaves and is rounded before it is multiplied, so the transposition is
    // always a whole number of octaves: 2 gives 24 semitones.
    b.semitones1 = 12 * nearest (v[osc1Range]);
    b.semitones2 = 12 * nearest (v[osc2Range]);
    b.shape1 = nearest (v[osc1Shape]);
    b.shape2 = nearest (v[osc2Shape]);
    b.fine1 = fineRatio (v[osc1Fine]);
    b.fine2 = fineRatio (v[osc2Fine]);
    b.pulseWidth1 = pulseWidth (v[osc1PulseWidth]);
    b.pulseWidth2 = pulseWidth (v[osc2PulseWidth]);
    b.envToShape1 = v[osc1EnvToShape] / 100.0f;
    b.envToShape2 = v[osc2EnvToShape] / 100.0f;
    b.level1 = v[osc1Level] / 100.0f;
    b.level2 = v[osc2Level] / 100.0f;
    b.ringMod = v[ringMod] / 100.0f;
    // Full drift is 10 cents, and full dust on the next line is a gain of 0.1.
    b.driftCents = v[drift] > 0.0f ? v[drift] / 10.0f : 0.0f;
    b.dustGain = v[dust] > 0.0f ? v[dust] / 1000.0f : 0.0f;
    b.lowPassCutoff = v[lpfCutoff];
    b.lowPassKeyTracking = v[lpfKeyTracking] / 100.0f;
    b.lowPassEnvAmount = v[lpfEnvAmount] / 100.0f;
    b.highPassCutoff = v[hpfCutoff];
    b.highPassKeyTracking = v[hpfKeyTracking] / 100.0f;
    b.highPassEnvAmount = v[hpfEnvAmount] / 100.0f;
    b.modSource = nearest (v[modSource]);
    b.modDepth = v[modDepth] / 100.0f;
    b.modOsc1Pitch = on (modDestOsc1Pitch);
    b.modOsc2Pitch = on (modDestOsc2Pitch);
    b.modOsc1Shape = on (modDestOsc1Shape);
    b.modOsc2Shape = on (modDestOsc2Shape);
    b.modHighPass = on (modDestHpfCutoff);
    b.modLowPass = on (modDestLpfCutoff);
    b.modVca = on (modDestVca);

    // Five milliseconds, truncated: 220 samples at 44.1 kHz. At least one, so that a stolen voice
    // gets a non-zero fade count and length even at very low rates.
    block.stealFadeSamples = std::max (1, static_cast<int> (0.005f * sampleRate));
    block.arpeggiating = on (arpEnabled);
    block.arpMode = nearest (v[arpMode]);
}

void QuillmoorSynth::applyToBuffer (const audioengine::PluginRenderContext& context)
{
    const auto sampleRate = static_cast<float> (currentSampleRate);
    const int numSamples = context.bufferNumSamples;

    // Has to come before the divisions by numSamples and sampleRate below.
    if (context.destBuffer == nullptr || numSamples <= 0 || sampleRate <= 0.0f)
        return;

    const auto& events = collectBlockMidi (context, numSamples);
    readBlock (sampleRate);

    // The volume glides over the block from the previous block's target.
    const auto target = block.v[volume] / 100.0f;
    // The first block after preparation starts at its own target and so has a step of zero. Later
    // blocks cover the difference evenly: from 80 to 100 over 512 samples the step is 0.2 / 512.
    // outputStep adds the step before using the gain, so the last sample lands on the target.
    const auto startGain = state.volumeRampStarted ? state.volumeTarget : target;
    state.volumeRampStarted = true;
    state.volumeTarget = target;
    state.volumeStep = (target - startGain) / static_cast<float> (numSamples);
    state.volumeGain = startGain;

    state.highPass.setResonance (block.v[hpfResonance]);
    state.lowPass.setResonance (block.v[lpfResonance]);
    state.highPass.setSlope (block.v[hpfSlope]);
    state.lowPass.setSlope (block.v[lpfSlope]);

    if (block.arpeggiating)
        state.arpeggiator.beginBlock (context, numSamples, currentSampleRate, static_cast<int> (std::nearbyint (block.v[arpRate])));

    const auto lfoWave = std::clamp (static_cast<int> (std::nearbyint (block.v[lfoShape])), 0, 3);
    const auto lfoIncrement = block.v[lfoRate] / sampleRate;

    auto& dest = *context.destBuffer;
    const int channels = dest.getNumChannels();
    const int start = context.bufferStartSample;
    // Holds a bare pointer into the dust loop, so the loop must not be resized while the block
    // renders.
    SynthVoiceShared shared { state.oscillatorNoise, state.dustLoop.data(), static_cast<int> (state.dustLoop.size()) };
    size_t nextEvent = 0;

    for (int i = 0; i < numSamples; ++i)
    {
        // Events due at or before this sample act before it is rendered, which makes note timing
        // sample-accurate. The loop stops at the first event still ahead, so it relies on the
        // events being in time order.
        for (; nextEvent < events.size() && events[nextEvent].samplePosition <= i; ++nextEvent)
            handleMidi (events[nextEvent].message, sampleRate);

        // Runs after the MIDI of this sample, so that a key pressed now is already known to the
        // arpeggiator when it steps.
        if (block.arpeggiating)
            state.arpeggiator.step (i, block.arpMode, *this);

        // LFO and pitch bend advance once per sample whether or not a voice sounds, and all voices
        // rendered for this sample get the same two values.
        const auto lfoValue = state.lfo.step (lfoWave, lfoIncrement, state.lfoNoise);
        const auto pitchRatio = state.controllers.nextPitchRatio (sampleRate);

        SynthVoiceSums sums;
        for (auto& voice : state.voices)
            if (voice.isSounding())
                voice.render (block.voice, lfoValue, pitchRatio, shared, sums);

        // Called for silent samples as well, so the volume glide and the filters' ringing continue
        // after the last voice has ended.
        const auto y = outputStep (sums);

        // The one mono result is added to every channel; what the buffer already holds is kept.
        for (int c = 0; c < channels; ++c)
            dest.addSample (c, start + i, y);
    }
}

float QuillmoorSynth::outputStep (const SynthVoiceSums& sums) noexcept
{
    const auto& v = block.v;

    // The shared filters follow the mean of the voices' wishes, every 16 samples.
    bool retarget = true;
    // With no contributing voice these knob values are applied on each sample and the countdown
    // stands still.
    float highTarget = v[hpfCutoff], lowTarget = v[lpfCutoff];

    if (sums.contributing > 0)
    {
        // The count is compared before it is lowered: set to 16, it passes the test again on the
        // sixteenth contributing sample after that.
        retarget = state.filterCountdown-- <= 1;

        if (retarget)
        {
            // Two voices asking for 1000 and 3000 Hz get 2000 Hz. The check above guarantees a
            // divisor of at least one.
            highTarget = sums.highPassCutoffs / static_cast<float> (sums.contributing);
            lowTarget = sums.lowPassCutoffs / static_cast<float> (sums.contributing);
            state.filterCountdown = 16;
        }
    }

    if (retarget)
    {
        state.highPass.applyCutoff (std::clamp (highTarget, 20.0f, 20000.0f));
        state.lowPass.applyCutoff (std::clamp (lowTarget, 20.0f, 20000.0f));
    }

    const auto driven = sums.signal * (1.0f + 0.08f * v[drive]);
    // Dividing by the square root of the voice count keeps chords from driving the saturation much
    // harder than single notes: four voices are each scaled by one half. The minimum of one covers
    // silence. Drive acts before the curve, with a gain of up to 9, while volume comes after it
    // and so leaves the amount of saturation alone.
    auto y = std::tanh (1.35f * driven / std::sqrt (static_cast<float> (std::max (1, sums.sounding))));

    state.volumeGain += state.volumeStep;
    y *= state.volumeGain;
    y = state.highPass.process (y);
    y = state.lowPass.process (y);
    y *= 0.63f;

    // Up to 0.5 the signal passes unchanged; above that it bends smoothly towards a ceiling of
    // 0.85. An input of 0.85 becomes 0.5 + 0.35 * tanh(1), about 0.77, and the sign is kept.
    if (const auto magnitude = std::abs (y); magnitude > 0.5f)
        y = std::copysign (0.5f + 0.35f * std::tanh ((magnitude - 0.5f) / 0.35f), y);

    y *= state.controllers.nextGain();
    state.controllers.setOutputSilent (std::abs (y) < 1.0e-7f);
    return y;
}

//==============================================================================
void QuillmoorSynth::handleMidi (const juce::MidiMessage& message, float sampleRate) noexcept
{
    const auto* data = message.getRawData();
    const int size = message.getRawDataSize();

    if (size < 1)
        return;

    // Dropping the low four bits ignores the channel, so notes and controllers from all channels
    // drive the same voices.
    const int kind = data[0] & 0xf0;
    const int first = size > 1 ? data[1] & 0x7f : 0;
    const int second = size > 2 ? data[2] & 0x7f : 0;

    if (kind == 0xe0)
    {
        state.controllers.handle (message, sampleRate, true);
        return;
    }

    if (kind == 0xb0)
    {
        // All Sound Off and All Notes Off both silence the voices at once, without a release
        // phase, and are not passed on to the controllers. For other controllers a true result
        // from handle means that notes held by the pedal must now be let go.
        if (first == 120 || first == 123)
            panic();
        else if (state.controllers.handle (message, sampleRate, true))
            releasePedalHeldNotes();
        return;
    }

    // By MIDI convention a note-on with velocity 0 is a note-off.
    const bool noteOn = kind == 0x90 && second > 0;
    const bool noteOff = kind == 0x80 || (kind == 0x90 && second == 0);

    if (noteOn)
    {
        if (block.arpeggiating)
            state.arpeggiator.keyDown (first, second);
        else
            startVoice (first, static_cast<float> (second) / 127.0f);
    }
    else if (noteOff)
    {
        const bool pedalDown = state.controllers.isPedalDown();

        if (block.arpeggiating)
            state.arpeggiator.keyUp (first, pedalDown);
        else if (pedalDown)
        {
            // With the pedal down the key's voices are only marked and keep sounding;
            // releasePedalHeldNotes ends them later. A note struck several times has all its held
            // voices marked.
            for (auto& voice : state.voices)
                if (voice.isHeld() && voice.note == first)
                    voice.heldByPedal = true;
        }
        else
            releaseHeldVoices (first);
    }
}

void QuillmoorSynth::startVoice (int note, float velocity) noexcept
{
    auto& voices = state.voices;

    // Beyond 24 notes the quietest gives way, fading out over 5 ms.
    int sounding = 0;
    SynthVoice* quietest = nullptr;
    for (auto& voice : voices)
    {
        // Voices already fading are on their way out, so they neither count towards the limit nor
        // can be picked for a second fade, which would restart it.
        if (! voice.isSounding() || voice.isFading())
            continue;

        ++sounding;
        if (quietest == nullptr || voice.ampLevel < quietest->ampLevel)
            quietest = &voice;
    }

    if (sounding >= maxSoundingNotes && quietest != nullptr)
        quietest->fadeRemaining = quietest->fadeLength = block.stealFadeSamples;

    // A stolen voice keeps its place while it fades, so the new note needs another one: an idle
    // voice if there is one, otherwise the fading voice with the fewest samples left, where the
    // cut is least audible.
    SynthVoice* chosen = nullptr;
    for (auto& voice : voices)
        if (! voice.isSounding())
        {
            chosen = &voice;
            break;
        }

    if (chosen == nullptr)
        for (auto& voice : voices)
            if (voice.isFading() && (chosen == nullptr || voice.fadeRemaining < chosen->fadeRemaining))
                chosen = &voice;

    // Reached when the list is empty or every voice sounds without fading; the note is then
    // dropped rather than allocating on the audio thread.
    if (chosen == nullptr)
        return;

    chosen->start (note, velocity, block.v[env2Velocity], block.v[env1Velocity], static_cast<int> (state.dustLoop.size()));
}

void QuillmoorSynth::releaseHeldVoices (int note) noexcept
{
    for (auto& voice : state.voices)
        if (voice.isHeld() && voice.note == note)
            voice.releaseNote();
}

void QuillmoorSynth::releasePedalHeldNotes() noexcept
{
    state.arpeggiator.releasePedalHeldKeys();

    for (auto& voice : state.voices)
    {
        if (! voice.heldByPedal)
            continue;

        // The mark is cleared even if the voice is no longer held, so that a voice already in
        // release is not released a second time.
        voice.heldByPedal = false;
        if (voice.isHeld())
            voice.releaseNote();
    }
}

void QuillmoorSynth::panic() noexcept
{
    state.arpeggiator.panic();

    for (auto& voice : state.voices)
    {
        // Both envelopes go straight to idle and any fade is cancelled, so the voices are free for
        // the next note.
        voice.ampStage = voice.filterStage = SynthVoice::idle;
        voice.fadeRemaining = 0;
    }
}
} // namespace quillmoor
