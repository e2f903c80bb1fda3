/*
 * Renders synthesizer voices one sample at a time. start gives a note fresh envelopes, velocity
 * gains and drift, render advances that state and adds the voice to the running sums, and
 * releaseNote turns both envelopes downwards until the amp envelope runs out and the voice goes
 * idle. Envelope steps hold only for the sample rate they were worked out with. Noise oscillators
 * draw from one shared generator, so the order in which voices are rendered affects the result.
 * Filter cutoffs are summed here, not applied.
 */
#include "plugins/instruments/SynthVoice.h"

#include <algorithm>
#include <cmath>

namespace quillmoor::instruments
{
namespace
{
constexpr double twoPi = 6.283185307179586476925;

/** Advances one envelope by a sample; false when its release has just run out. */
bool advanceEnvelope (int& stage, float& level, double& releasePosition, float releaseStart, const EnvelopeRates& rates) noexcept
{
    switch (stage)
    {
        case SynthVoice::attack:
            level += rates.attackStep;
            if (level >= 1.0f)
            {
                level = 1.0f;
                stage = SynthVoice::decay;
            }
            return true;

        case SynthVoice::decay:
            level -= rates.decayStep;
            // With a sustain of 100 the decay step is 0 and the level is already 1, so without
            // equality in this test the stage would never leave decay.
            if (level <= rates.sustainLevel)
            {
                level = rates.sustainLevel;
                stage = SynthVoice::sustain;
            }
            return true;

        case SynthVoice::release:
            releasePosition += rates.releaseStep;
            if (releasePosition >= 1.0)
                return false;
            // A straight line down from the level at release: starting at 0.8, a position of 0.25
            // gives 0.6.
            level = static_cast<float> ((1.0 - releasePosition) * static_cast<double> (releaseStart));
            return true;

        default:
            return true;
    }
}

float oscillator (int shape, float phase, float pulseWidth, std::mt19937& noise) noexcept
{
    switch (shape)
    {
        case SynthLfo::saw: return 2.0f * phase - 1.0f;
        case SynthLfo::triangle: return phase < 0.5f ? 4.0f * phase - 1.0f : 3.0f - 4.0f * phase;
        case SynthLfo::pulse: return phase < pulseWidth ? 1.0f : -1.0f;
        case SynthLfo::noise: return bipolarOf (noise());
        default: return 0.0f;
    }
}

// A curve of 50 is linear and 100 squares the velocity, so 0.5 gives 0.25. A curve of 0 gives full
// gain at every velocity, zero included, because pow (0, 0) is 1.
float velocityCurve (float velocity01, float curve) noexcept
{
    const auto c = velocity01 <= 0.0f ? 0.0f : std::min (velocity01, 1.0f);
    return std::pow (c, std::clamp (curve, 0.0f, 100.0f) / 50.0f);
}
} // namespace

EnvelopeRates EnvelopeRates::of (float attackMs, float decayMs, float sustainPercent, float releaseMs, float sampleRate) noexcept
{
    // The 1 ms floor keeps the divisors below above zero: 0 ms at 48000 Hz becomes 48 samples, an
    // attack step of 1/48.
    const auto seconds = [] (float ms) { return std::max (ms / 1000.0f, 0.001f); };
    EnvelopeRates rates;
    rates.sustainLevel = sustainPercent / 100.0f;
    rates.attackStep = 1.0f / (seconds (attackMs) * sampleRate);
    rates.decayStep = (1.0f - rates.sustainLevel) / (seconds (decayMs) * sampleRate);
    rates.releaseStep = 1.0 / (static_cast<double> (seconds (releaseMs)) * static_cast<double> (sampleRate));
    return rates;
}

void SynthVoice::start (int noteNumber, float velocity01, float ampCurve, float filterCurve, int dustLength) noexcept
{
    // Cancels a fade still running from the previous note, which would otherwise scale the new one
    // and set it idle when it ended.
    fadeRemaining = 0;
    ampStage = filterStage = attack;
    note = noteNumber;
    velocity = velocity01;
    ampVelocityGain = velocityCurve (velocity01, ampCurve);
    filterVelocityGain = velocityCurve (velocity01, filterCurve);

    // The same note at the same velocity always drifts alike and starts at the same place
    // in the dust loop.
    const auto velocityByte = static_cast<std::uint32_t> (std::clamp (static_cast<int> (std::nearbyint (velocity01 * 127.0f)), 0, 127));
    // Note and velocity take separate places in the key, so pairs in the MIDI range do not
    // collide: note 60 with velocity byte 100 gives 60 * 128 + 100 = 7780 before the
    // multiplication, which wraps modulo 2^32.
    const auto key = (static_cast<std::uint32_t> (std::min (noteNumber, 127)) * 128u + velocityByte) * 2654435761u;
    driftRate1 = 0.15 + 0.25 * unitOf (key + 2246822519u);
    driftRate2 = 0.4 + 0.5 * unitOf (key + 198677742u);
    driftPhase1 = twoPi * unitOf (key + 2445500261u);
    driftPhase2 = twoPi * unitOf (key + 397355484u);
    dustOffset = dustLength > 0 ? static_cast<std::uint64_t> (std::floor (unitOf (key - 1650789293u) * dustLength)) : 0;

    sampleCounter = 0;
    ampLevel = filterLevel = 0.0f;
    cachedNote = -1;
    heldByPedal = false;
}

void SynthVoice::releaseNote() noexcept
{
    ampStage = filterStage = release;
    // Falling from the present level avoids a jump when a key goes up during the attack: a level
    // of 0.4 starts down from 0.4 and still takes the full release time.
    ampReleaseStart = ampLevel;
    filterReleaseStart = filterLevel;
    ampReleasePosition = filterReleasePosition = 0.0;
}

void SynthVoice::render (const SynthVoiceBlock& b, float lfoValue, float pitchRatio, SynthVoiceShared& shared, SynthVoiceSums& sums) noexcept
{
    // Read before the countdown further down, so the sample on which a fade reaches zero still
    // counts as fading and adds no cutoffs.
    const bool fadingAtStart = isFading();

    if (! fadingAtStart)
        ++sums.sounding;

    // The amp envelope alone ends a released voice. On its last step the voice is already in
    // sounding but never reaches contributing, so the two counts can differ.
    if (! advanceEnvelope (ampStage, ampLevel, ampReleasePosition, ampReleaseStart, b.amp))
    {
        ampLevel = 0.0f;
        ampStage = idle;
        return;
    }

    if (! advanceEnvelope (filterStage, filterLevel, filterReleasePosition, filterReleaseStart, b.filter))
        filterLevel = 0.0f;

    const auto fe = filterLevel * filterVelocityGain;

    float source = 0.0f;
    // Envelopes and velocity run from 0 to 1 and are stretched to -1..1, so 0.25 becomes -0.5. An
    // unlisted source stays 0 and modulates nothing.
    switch (b.modSource)
    {
        case SynthVoiceBlock::filterEnvelope: source = 2.0f * fe - 1.0f; break;
        case SynthVoiceBlock::ampEnvelope: source = 2.0f * ampLevel - 1.0f; break;
        case SynthVoiceBlock::lfo: source = lfoValue; break;
        case SynthVoiceBlock::velocity: source = 2.0f * velocity - 1.0f; break;
        default: break;
    }
    const auto m = source * b.modDepth;

    // Saves three exp2 calls on most samples. start sets cachedNote to -1 to force this branch;
    // note 69 gives 440 Hz, and keyRatio is 1 at note 60 and 2 at note 72.
    if (cachedNote != note || cachedSemitones1 != b.semitones1 || cachedSemitones2 != b.semitones2)
    {
        cachedFrequency1 = static_cast<float> (440.0 * std::exp2 ((note + b.semitones1 - 69) / 12.0));
        cachedFrequency2 = static_cast<float> (440.0 * std::exp2 ((note + b.semitones2 - 69) / 12.0));
        keyRatio = static_cast<float> (std::exp2 ((note - 60) / 12.0));
        cachedNote = note;
        cachedSemitones1 = b.semitones1;
        cachedSemitones2 = b.semitones2;
    }

    auto f1 = cachedFrequency1 * b.fine1 * pitchRatio;
    auto f2 = cachedFrequency2 * b.fine2 * pitchRatio;

    const auto counterBefore = sampleCounter;
    const auto t = static_cast<double> (sampleCounter) / static_cast<double> (b.sampleRate);
    ++sampleCounter;

    if (b.driftCents > 0.0f)
    {
        // The weights add up to 1, so the detuning never exceeds driftCents. Both oscillators take
        // the same ratio, which keeps the interval between them.
        const auto d = 0.6 * std::sin (twoPi * driftRate1 * t + driftPhase1) + 0.4 * std::sin (twoPi * driftRate2 * t + driftPhase2);
        const auto ratio = static_cast<float> (std::exp2 (d * static_cast<double> (b.driftCents) / 1200.0));
        f1 *= ratio;
        f2 *= ratio;
    }

    if (b.modOsc1Pitch)
        f1 *= std::exp2 (m);
    if (b.modOsc2Pitch)
        f2 *= std::exp2 (m);

    phase1 += f1 / b.sampleRate;
    if (phase1 >= 1.0f)
        phase1 -= 1.0f;
    phase2 += f2 / b.sampleRate;
    if (phase2 >= 1.0f)
        phase2 -= 1.0f;

    const auto w1 = std::clamp (b.pulseWidth1 + b.envToShape1 * (fe - 0.5f) * 0.4f + (b.modOsc1Shape ? 0.4f * m : 0.0f), 0.05f, 0.95f);
    const auto w2 = std::clamp (b.pulseWidth2 + b.envToShape2 * (fe - 0.5f) * 0.4f + (b.modOsc2Shape ? 0.4f * m : 0.0f), 0.05f, 0.95f);

    const auto o1 = oscillator (b.shape1, phase1 - std::floor (phase1), w1, shared.noise);
    const auto o2 = oscillator (b.shape2, phase2 - std::floor (phase2), w2, shared.noise);
    auto x = o1 * b.level1 + o2 * b.level2 + o1 * o2 * b.ringMod;

    if (b.dustGain > 0.0f && shared.dustLength > 0)
        x += shared.dust[(counterBefore + dustOffset) % static_cast<std::uint64_t> (shared.dustLength)] * b.dustGain;

    // At a key tracking of 1 the cutoff follows the note: 1000 Hz becomes 2000 Hz at note 72,
    // where keyRatio is 2.
    const auto lowPass = b.lowPassCutoff * (1.0f + b.lowPassKeyTracking * (keyRatio - 1.0f)) + fe * b.lowPassEnvAmount * 10000.0f
                         + (b.modLowPass ? 10000.0f * m : 0.0f);
    const auto highPass = b.highPassCutoff * (1.0f + b.highPassKeyTracking * (keyRatio - 1.0f)) + fe * b.highPassEnvAmount * 10000.0f
                          + (b.modHighPass ? 10000.0f * m : 0.0f);

    const auto amplitude = std::pow (std::clamp (ampLevel, 0.0f, 1.0f), b.vcaExponent);
    const auto vca = b.modVca ? std::clamp (1.0f + m, 0.0f, 2.0f) : 1.0f;

    float fade = 1.0f;
    if (fadeRemaining > 0)
    {
        --fadeRemaining;
        // The count drops first, so a fadeLength of 4 gives 0.75, 0.5, 0.25 and 0, and the voice
        // goes idle on a silent sample.
        fade = static_cast<float> (fadeRemaining) / static_cast<float> (fadeLength);
    }

    sums.signal += x * amplitude * ampVelocityGain * vca * fade;

    if (! fadingAtStart)
    {
        sums.lowPassCutoffs += lowPass;
        sums.highPassCutoffs += highPass;
        ++sums.contributing;
    }
    else if (fadeRemaining == 0)
    {
        ampStage = filterStage = idle;
    }
}

float SynthLfo::step (int shape, float increment, std::mt19937& generator) noexcept
{
    float value = heldRandom;

    switch (shape)
    {
        case saw: value = 2.0f * phase - 1.0f; break;
        case triangle: value = phase < 0.5f ? 4.0f * phase - 1.0f : 3.0f - 4.0f * phase; break;
        case pulse: value = phase < 0.5f ? 1.0f : -1.0f; break;
        default: break;
    }

    phase += increment;

    if (phase >= 1.0f)
    {
        // floor removes several cycles at once, 0.75 + 1.5 becoming 0.25, with a single new draw.
        // The draw happens whatever the shape, and noise returns 0 until the first wrap.
        phase -= std::floor (phase);
        heldRandom = bipolarOf (generator());
    }

    return value;
}
} // namespace quillmoor::instruments
