#pragma once

#include <cstdint>
#include <random>

namespace quillmoor::instruments
{
/** The 32-bit mixing function behind the synthesizer's per-note randoms and dust loop
    (arithmetic modulo 2^32). */
constexpr std::uint32_t mix32 (std::uint32_t x) noexcept
{
    x ^= x >> 16;
    x *= 2146121005u;
    x ^= x >> 15;
    x *= 2221713035u;
    x ^= x >> 16;
    return x;
}

/** mix32 as a fraction 0 <= u < 1, in double precision. */
constexpr double unitOf (std::uint32_t x) noexcept
{
    return static_cast<double> (mix32 (x)) / 4294967296.0;
}

/** A draw of a 32-bit generator as a value in -1..1. */
inline float bipolarOf (std::uint32_t u) noexcept
{
    return static_cast<float> (2.0 * (static_cast<double> (u) / 4294967296.0) - 1.0);
}

/** The rates of one envelope for a block: increments per sample at the block's rate. */
struct EnvelopeRates
{
    float attackStep = 0.0f;
    float decayStep = 0.0f;
    /** 0..1. */
    float sustainLevel = 0.0f;
    double releaseStep = 0.0;

    /** From times in milliseconds (at least 1 ms) and a sustain of 0..100. */
    static EnvelopeRates of (float attackMs, float decayMs, float sustainPercent, float releaseMs, float sampleRate) noexcept;
};

/** Everything a voice reads of the synthesizer's parameters in one block. */
struct SynthVoiceBlock
{
    float sampleRate = 44100.0f;
    EnvelopeRates amp, filter;
    float vcaExponent = 1.1f;

    int semitones1 = 0, semitones2 = 0;
    int shape1 = 0, shape2 = 0;
    float fine1 = 1.0f, fine2 = 1.0f;
    float pulseWidth1 = 0.5f, pulseWidth2 = 0.5f;
    float envToShape1 = 0.0f, envToShape2 = 0.0f;
    float level1 = 0.8f, level2 = 0.0f, ringMod = 0.0f;

    /** Cents at the drift's full swing; 0 is off. */
    float driftCents = 0.0f;
    /** Gain of the dust loop; 0 is off. */
    float dustGain = 0.0f;

    float lowPassCutoff = 20000.0f, lowPassKeyTracking = 0.0f, lowPassEnvAmount = 0.0f;
    float highPassCutoff = 20.0f, highPassKeyTracking = 0.0f, highPassEnvAmount = 0.0f;

    enum ModSource
    {
        filterEnvelope = 0,
        ampEnvelope = 1,
        lfo = 2,
        velocity = 3
    };
    int modSource = filterEnvelope;
    float modDepth = 0.0f;
    bool modOsc1Pitch = false, modOsc2Pitch = false, modOsc1Shape = false, modOsc2Shape = false;
    bool modHighPass = false, modLowPass = false, modVca = false;
};

/** What the sounding voices add up to in one sample. */
struct SynthVoiceSums
{
    float signal = 0.0f;
    float lowPassCutoffs = 0.0f, highPassCutoffs = 0.0f;
    /** Voices that gave cutoffs. */
    int contributing = 0;
    /** Voices sounding and not fading at the start of the sample. */
    int sounding = 0;
};

/** What the voices of a block share and take turns with: the oscillator noise generator
    and the dust loop. */
struct SynthVoiceShared
{
    std::mt19937& noise;
    const float* dust = nullptr;
    int dustLength = 0;
};

/** One voice of the synthesizer: two oscillators with ring modulation and dust, an amp and
    a filter envelope, and its own wishes for the shared filters' cutoffs. A plain record,
    rendered on the audio thread one sample at a time. */
struct SynthVoice
{
    enum Stage
    {
        idle = 0,
        attack = 1,
        decay = 2,
        sustain = 3,
        release = 4
    };

    int ampStage = idle;
    int filterStage = idle;
    int note = 60;
    /** Note-on velocity / 127. */
    float velocity = 1.0f;
    double driftRate1 = 0.0, driftRate2 = 0.0;
    double driftPhase1 = 0.0, driftPhase2 = 0.0;
    std::uint64_t sampleCounter = 0;
    std::uint64_t dustOffset = 0;
    float ampVelocityGain = 1.0f;
    float filterVelocityGain = 1.0f;
    float ampLevel = 0.0f;
    float filterLevel = 0.0f;
    float phase1 = 0.0f, phase2 = 0.0f;
    int cachedNote = -1;
    int cachedSemitones1 = 0, cachedSemitones2 = 0;
    float cachedFrequency1 = 0.0f, cachedFrequency2 = 0.0f;
    float keyRatio = 1.0f;
    int fadeRemaining = 0;
    int fadeLength = 1;
    float ampReleaseStart = 0.0f;
    double ampReleasePosition = 0.0;
    float filterReleaseStart = 0.0f;
    double filterReleasePosition = 0.0;
    bool heldByPedal = false;

    bool isSounding() const noexcept { return ampStage != idle; }
    bool isFading() const noexcept { return fadeRemaining > 0; }
    /** Attack, decay or sustain: the key (or the pedal) still holds it. */
    bool isHeld() const noexcept { return ampStage >= attack && ampStage <= sustain; }

    /** Starts a note (velocity 0..1); the velocity curves are exponents of 0..100 / 50.
        Its drift and its place in the dust loop follow from the note and velocity alone.
        The oscillators run on from their phases. */
    void start (int noteNumber, float velocity01, float ampCurve, float filterCurve, int dustLength) noexcept;

    /** Both envelopes into release from where they stand. */
    void releaseNote() noexcept;

    /** Renders one sample into `sums`. */
    void render (const SynthVoiceBlock&, float lfoValue, float pitchRatio, SynthVoiceShared&, SynthVoiceSums&) noexcept;
};

/** The one LFO all voices share; its phase runs on across blocks whether or not it is routed. */
struct SynthLfo
{
    enum Shape
    {
        saw = 0,
        triangle = 1,
        pulse = 2,
        noise = 3
    };

    float phase = 0.0f;
    float heldRandom = 0.0f;

    /** The value of this sample; then the phase advances by `increment` and a new random
        value is held at every wrap. */
    float step (int shape, float increment, std::mt19937& generator) noexcept;
};
} // namespace quillmoor::instruments
