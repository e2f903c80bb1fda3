#pragma once

#include <cmath>

namespace quillmoor::instruments
{
/** The coefficient g = tan (pi cutoff / rate) of the topology-preserving filters, taken in
    double precision and kept in single. */
inline float prewarpedGain (float cutoffHz, double sampleRate) noexcept
{
    return static_cast<float> (std::tan (3.14159265358979323846 * static_cast<double> (cutoffHz) / sampleRate));
}

/** A two-pole state-variable stage (topology-preserving, one channel of single-precision
    state) that outputs either its high-pass or its low-pass. */
struct TwoPoleStage
{
    bool isHighPass = false;
    double sampleRate = 44100.0;
    float cutoffHz = 1000.0f;
    float q = 0.70710678f;
    float g = 0.0f, r2 = 0.0f, h = 0.0f;
    float s1 = 0.0f, s2 = 0.0f;

    void prepare (double rate, bool highPass) noexcept
    {
        sampleRate = rate;
        isHighPass = highPass;
        reset();
        updateCoefficients();
    }

    void reset() noexcept { s1 = s2 = 0.0f; }

    void setCutoff (float hz) noexcept
    {
        cutoffHz = hz;
        updateCoefficients();
    }

    void setQ (float newQ) noexcept
    {
        q = newQ;
        updateCoefficients();
    }

    void updateCoefficients() noexcept
    {
        g = prewarpedGain (cutoffHz, sampleRate);
        r2 = 1.0f / q;
        h = 1.0f / (1.0f + r2 * g + g * g);
    }

    float process (float x) noexcept
    {
        const auto hp = h * (x - (r2 + g) * s1 - s2);
        const auto bp = g * hp + s1;
        s1 = g * hp + bp;
        const auto lp = g * bp + s2;
        s2 = g * bp + lp;
        return isHighPass ? hp : lp;
    }
};

/** A one-pole stage (topology-preserving, one channel of single-precision state) that
    outputs its low-pass or the input minus it. */
struct OnePoleStage
{
    bool isHighPass = false;
    double sampleRate = 44100.0;
    float cutoffHz = 1000.0f;
    float gain = 0.0f;
    float s = 0.0f;

    void prepare (double rate, bool highPass) noexcept
    {
        sampleRate = rate;
        isHighPass = highPass;
        reset();
        updateCoefficients();
    }

    void reset() noexcept { s = 0.0f; }

    void setCutoff (float hz) noexcept
    {
        cutoffHz = hz;
        updateCoefficients();
    }

    void updateCoefficients() noexcept
    {
        const auto g = prewarpedGain (cutoffHz, sampleRate);
        gain = g / (1.0f + g);
    }

    float process (float x) noexcept
    {
        const auto v = gain * (x - s);
        const auto lp = v + s;
        s = lp + v;
        return isHighPass ? x - lp : lp;
    }
};

/** What one filter of the synthesizer runs at a slope of 0, 6, 12, 18 or 24 dB per octave:
    whether its resonant two-pole stage runs, and which extra stage follows it. */
struct SlopeStages
{
    enum Extra
    {
        none = 0,
        onePole = 1,
        secondTwoPole = 2
    };

    bool resonant = true;
    int extra = none;

    /** The stages of a slope value (limited to 0..24, taken to the nearest 6 dB). */
    static SlopeStages of (float slopeDb) noexcept;

    bool operator== (const SlopeStages&) const = default;
};

/** One of the synthesizer's two shared filters (high-pass or low-pass): a resonant
    two-pole stage, optionally followed by a one-pole stage or a second two-pole stage of
    Q 0.5. Audio thread, apart from prepare. */
class SynthFilter
{
public:
    /** Clears every stage and takes the slope's stages as they are (message thread). */
    void prepare (double sampleRate, bool highPass, float slopeDb) noexcept;

    /** Sets the resonant stage's Q (0.5 + 0.1 resonance, limited to 0.5..10). */
    void setResonance (float resonance) noexcept;

    /** Reconfigures the stages for a slope value; stages that start running begin from
        cleared state (at the last applied cutoff). */
    void setSlope (float slopeDb) noexcept;

    /** Gives the running stages a new cutoff when it differs from the last one applied. */
    void applyCutoff (float hz) noexcept;

    float process (float x) noexcept;

    /** Forgets the last applied cutoff, so the next one is applied whatever it is. */
    void forgetAppliedCutoff() noexcept { lastAppliedCutoff = -1.0f; }

    SlopeStages getSlope() const noexcept { return slope; }
    float getLastAppliedCutoff() const noexcept { return lastAppliedCutoff; }

private:
    TwoPoleStage resonant, second;
    OnePoleStage onePole;
    SlopeStages slope;
    float lastAppliedCutoff = -1.0f;
};
} // namespace quillmoor::instruments
