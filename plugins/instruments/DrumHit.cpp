/*
 * Synthesises drum hits one sample at a time, each held in a self-contained record. A membrane hit
 * is ready after startMembrane; a metal hit needs beginMetal first, since the helpers that add to
 * it divide by the sample rate it stores, then its sources and layers, and finishMetal last to fix
 * its length. render picks the matching sample path, applies fade, volume and pan, and adds to the
 * caller's sums. Membranes end through a fade once their level is low, metal pieces at the latest
 * when their planned length runs out.
 */
#include "plugins/instruments/DrumHit.h"

#include <algorithm>
#include <cmath>

namespace quillmoor::instruments
{
namespace
{
constexpr double pi = 3.14159265358979323846;

/** The band-limiting correction of a square edge at phase t for a step of dt. */
double polyBlep (double t, double dt) noexcept
{
    // Just after a rising edge the correction runs from -1 at t = 0 up to 0 at t = dt. With dt = 0
    // neither branch is taken for a phase in 0..1, so nothing divides by zero.
    if (t < dt)
    {
        const auto u = t / dt;
        return 2.0 * u - u * u - 1.0;
    }

    if (t > 1.0 - dt)
    {
        const auto u = (t - 1.0) / dt;
        return u * u + 2.0 * u + 1.0;
    }

    return 0.0;
}

/** One band-limited square of an oscillator; the oscillator then advances. */
double square (DrumHit::Oscillator& o) noexcept
{
    const auto dt = std::min (std::abs (o.increment), 0.5);
    const auto plain = o.phase < 0.5 ? 1.0 : -1.0;
    // The falling edge lies half a cycle on, so its correction is looked up at the shifted phase
    // and subtracted. At phase 0.5 the plain value -1 becomes 0, the middle of the jump.
    auto shifted = o.phase + 0.5;
    if (shifted >= 1.0)
        shifted -= 1.0;
    const auto value = plain + polyBlep (o.phase, dt) - polyBlep (shifted, dt);

    o.phase += o.increment;
    // One wrap is enough only while the increment stays below a full cycle per sample.
    if (o.phase >= 1.0)
        o.phase -= 1.0;
    if (o.phase < 0.0)
        o.phase += 1.0;

    return value;
}

float equalPowerLeft (float pan) noexcept
{
    // The pan range -1..1 maps to an angle of 0 to a quarter turn, so the squares of both gains
    // add up to 1. Centre gives about 0.707 on each side.
    return std::cos ((pan * 0.5f + 0.5f) * static_cast<float> (pi) / 2.0f);
}

float equalPowerRight (float pan) noexcept
{
    return std::sin ((pan * 0.5f + 0.5f) * static_cast<float> (pi) / 2.0f);
}
} // namespace

double drumNoise (std::uint32_t seed, std::uint32_t n) noexcept
{
    // The value depends on seed + n alone and no state is kept, so a hit repeats exactly, and two
    // seeds give the same sequence shifted by their difference.
    auto x = seed + n;
    x ^= x >> 16;
    x *= 0x45D9F3Bu;
    x ^= x >> 16;
    x *= 0x45D9F3Bu;
    x ^= x >> 16;
    return static_cast<double> (x) * (1.0 / 4294967296.0) * 2.0 - 1.0;
}

DrumBiquad DrumBiquad::bandPass (double hz, double q, double sampleRate) noexcept
{
    // The cap keeps the angle below half a turn, where the sine stays positive; at 48000 Hz it
    // takes effect from 21600 Hz.
    const auto w = 2.0 * pi * std::min (hz, 0.45 * sampleRate) / sampleRate;
    const auto c = std::cos (w);
    const auto alpha = std::sin (w) / (2.0 * q);
    DrumBiquad f;
    f.b0 = alpha / (1.0 + alpha);
    f.b1 = 0.0;
    f.b2 = -alpha / (1.0 + alpha);
    f.a1 = -2.0 * c / (1.0 + alpha);
    f.a2 = (1.0 - alpha) / (1.0 + alpha);
    return f;
}

DrumBiquad DrumBiquad::highPass (double hz, double sampleRate) noexcept
{
    const auto w = 2.0 * pi * std::min (hz, 0.45 * sampleRate) / sampleRate;
    const auto c = std::cos (w);
    const auto alpha = std::sin (w) / std::sqrt (2.0);
    DrumBiquad f;
    // The three b coefficients add up to zero, which removes any constant offset from the signal.
    f.b0 = (1.0 + c) / 2.0 / (1.0 + alpha);
    f.b1 = -(1.0 + c) / (1.0 + alpha);
    f.b2 = f.b0;
    f.a1 = -2.0 * c / (1.0 + alpha);
    f.a2 = (1.0 - alpha) / (1.0 + alpha);
    return f;
}

//==============================================================================
void DrumHit::startFade (int samples) noexcept
{
    // render divides by fadeLength. Calling this again during a fade would set the gain back to
    // full, so callers check fading first.
    fadeSamplesLeft = fadeLength = samples;
    fading = true;
}

void DrumHit::startMembrane (DrumHit& hit, int kind, int note, float velocity, const DrumBlock& b, double sampleRate) noexcept
{
    // Replacing the whole record clears counters, phases and fade of the hit that used it before.
    // Pitch, decays, click and pan are fixed here; volumes, drive, snare tone and snare noise are
    // read from the block at every sample.
    hit = DrumHit {};
    hit.kind = kind;
    hit.sampleRate = sampleRate;
    hit.velocityGain = velocity;

    switch (kind)
    {
        case kick:
            hit.frequency = b.kickPitch;
            hit.decay = b.kickDecay;
            hit.pitchDecay = b.kickPitchDecay;
            hit.click = b.kickClick;
            hit.pan = b.kickPan;
            break;

        case snare:
            hit.frequency = b.snarePitch;
            hit.decay = b.snareDecay;
            hit.pitchDecay = b.snarePitchDecay;
            hit.click = 0.0f;
            hit.pan = b.snarePan;
            break;

        default:
        {
            // Notes without a case of their own keep 80 Hz. Note 45 with a tomRatio of 0.5 sounds
            // at 60 Hz.
            float base = 80.0f;
            switch (note)
            {
                case 43: base = 95.136566f; break;
                case 45: base = 120.0f; break;
                case 47: base = 146.969391f; break;
                case 48: base = 180.0f; break;
                case 50: base = 214.057281f; break;
                default: break;
            }
            hit.frequency = base * b.tomRatio;
            hit.decay = b.tomDecay;
            hit.pitchDecay = b.tomPitchDecay;
            hit.click = b.tomClick;
            hit.pan = b.tomPan;
            break;
        }
    }

    // The level falls to 1/e in `decay` seconds: 0.2 s at 48000 Hz is 9600 samples, and the 0.001
    // threshold in membraneSample follows after about 1.38 s. The lower limits keep the divisor
    // above zero.
    hit.amplitudeMultiplier = std::exp (-1.0 / (std::max (static_cast<double> (hit.decay), 0.01) * sampleRate));
    hit.pitchMultiplier = std::exp (-1.0 / (std::max (static_cast<double> (hit.pitchDecay), 0.002) * sampleRate));
    hit.clickMultiplier = std::exp (-1.0 / (sampleRate / 180.0));
    hit.leftGain = equalPowerLeft (hit.pan);
    hit.rightGain = equalPowerRight (hit.pan);
}

void DrumHit::beginMetal (DrumHit& hit, int kind, int piece, float velocity, double pieceLevel, float pan, double sampleRate) noexcept
{
    hit = DrumHit {};
    hit.kind = kind;
    hit.piece = piece;
    hit.sampleRate = sampleRate;
    hit.velocityScale = velocity;
    hit.pieceLevel = pieceLevel;
    // Velocity already acts through velocityScale in metalSample; setting it here too would apply
    // it twice.
    hit.velocityGain = 1.0f;
    hit.amplitudeMultiplier = 1.0;
    hit.pan = pan;
    hit.leftGain = equalPowerLeft (pan);
    hit.rightGain = equalPowerRight (pan);
    hit.isOpenHihat = kind == openHihat;
}

void DrumHit::finishMetal() noexcept
{
    double longest = 0.0;

    for (int i = 0; i < layerCount; ++i)
    {
        auto& layer = layers[static_cast<size_t> (i)];
        // A gateEnd of zero or more selects a plain gate; a negative one leaves the end to the
        // longest segment.
        double end = layer.gateEnd >= 0.0 ? layer.gateEnd : 0.0;

        if (layer.gateEnd < 0.0)
            for (int s = 0; s < layer.segmentCount; ++s)
                end = std::max (end, layer.segments[static_cast<size_t> (s)].endTime);

        // The extra 5 ms cover the linear release in metalSample, and the further 20 ms below let
        // the second filter ring on. A gate of 0.1 s at 48000 Hz thus plays for about 6000
        // samples.
        layer.endTime = end + 0.005;
        longest = std::max (longest, layer.endTime);
    }

    length = static_cast<std::int64_t> (std::ceil ((longest + 0.02) * sampleRate));
    metalSampleCounter = 0;
}

void DrumHit::addOscillatorBank (const std::array<double, 6>& frequencies) noexcept
{
    // Different start phases keep the edges of the six squares from coinciding at the first
    // sample.
    static constexpr double startPhases[] = { 0.0, 0.37, 0.71, 0.13, 0.52, 0.88 };

    for (size_t i = 0; i < 6 && oscillatorCount < 12; ++i)
        oscillators[static_cast<size_t> (oscillatorCount++)] = { frequencies[i] / sampleRate, startPhases[i] };
}

void DrumHit::addSource (int type, int first, std::uint32_t seed) noexcept
{
    // The order of these calls matters, since layers name their inputs by index. A fifth source is
    // dropped.
    if (sourceCount < 4)
        sources[static_cast<size_t> (sourceCount++)] = { type, first, seed };
}

void DrumHit::addPartial (double amplitude, double hz, double startPhase, double endTime) noexcept
{
    if (partialCount >= 8)
        return;

    // The partial is kept as a point on a circle, turned by a fixed angle per sample, which saves
    // a sine call for each one. Its level reaches 0.001 at endTime.
    const auto rotation = 2.0 * pi * hz / sampleRate;
    partials[static_cast<size_t> (partialCount++)]
        = { amplitude, endTime, std::cos (startPhase), std::sin (startPhase), std::sin (rotation), std::cos (rotation), 1.0,
            std::pow (10.0, -3.0 / (endTime * sampleRate)) };
}

DrumHit::Layer& DrumHit::addLayer() noexcept
{
    // A call beyond the fourth clears and returns the last layer again, so the reference stays
    // inside the array.
    auto& layer = layers[static_cast<size_t> (std::min (layerCount, 3))];
    layer = Layer {};
    layerCount = std::min (layerCount + 1, 4);
    return layer;
}

DrumHit::Segment DrumHit::segment (double amplitude, double endTime) const noexcept
{
    return { amplitude, endTime, 1.0, std::pow (10.0, -3.0 / (endTime * sampleRate)) };
}

//==============================================================================
float DrumHit::membraneSample (const DrumBlock& b) noexcept
{
    // Without the check on fading, each later sample would restart the fade and the hit would
    // never finish.
    if (! fading && amplitudeLevel < 0.001)
        startFade (b.fiveMsSamples);

    const auto a = static_cast<float> (amplitudeLevel);
    const auto p = static_cast<float> (pitchLevel);
    amplitudeLevel *= amplitudeMultiplier;
    pitchLevel *= pitchMultiplier;

    const auto rate = static_cast<float> (sampleRate);
    const auto counter = static_cast<std::uint32_t> (sampleCounter);
    const auto twoPi = static_cast<float> (2.0 * pi);
    float s = 0.0f;

    if (kind == snare)
    {
        const auto n = static_cast<float> (drumNoise (noiseSeed::snare, counter)) * b.snareNoise;
        sinePhase += (p * 1.6f + 1.0f) * frequency / rate;
        if (sinePhase >= 1.0f)
            sinePhase -= std::floor (sinePhase);
        return (std::sin (twoPi * sinePhase) * b.snareTone + n) * a;
    }

    // The pitch envelope starts at 3.2 times the base frequency and sinks towards it: a 55 Hz kick
    // begins near 176 Hz. Wrapping the phase keeps its float precision from wearing away.
    sinePhase += (p * 2.2f + 1.0f) * frequency / rate;
    if (sinePhase >= 1.0f)
        sinePhase -= std::floor (sinePhase);
    s = std::sin (twoPi * sinePhase) * a;

    if (click > 0.0f)
    {
        const auto k = static_cast<float> (clickLevel);
        clickLevel *= clickMultiplier;
        const auto seed = kind == kick ? noiseSeed::kickClick : noiseSeed::tomClick;
        s = s + click * (static_cast<float> (drumNoise (seed, counter)) * k) * 0.5f;
    }

    // The kick is saturated in full, click included, whereas a tom blends from dry at mix 0 to
    // saturated at mix 1.
    if (kind == kick)
        s = std::tanh (s * b.kickDriveGain);
    else if (b.tomDriveMix > 0.0f)
        s = s + (std::tanh (s * b.tomDriveGain) - s) * b.tomDriveMix;

    return s;
}

double DrumHit::sourceValue (int index) noexcept
{
    // Reading a source also advances its oscillators or partials, so metalSample calls this once
    // per source and sample and lets the layers share the result.
    const auto& source = sources[static_cast<size_t> (index)];
    const auto at = [this] (int i) -> Oscillator& { return oscillators[static_cast<size_t> (std::clamp (i, 0, 11))]; };

    switch (source.type)
    {
        case Source::squareBank:
        {
            double sum = 0.0;
            for (int i = 0; i < 6; ++i)
                sum += square (at (source.first + i));
            return sum / 6.0;
        }

        case Source::ringModulator:
        {
            double a = 0.0, b = 0.0;
            for (int i = 0; i < 6; ++i)
                a += square (at (source.first + i));
            for (int i = 6; i < 12; ++i)
                b += square (at (source.first + i));
            // This comes to a × b / 6: sums of 3 and 2 give 1.
            return (a / 6.0) * (b / 6.0) * 6.0;
        }

        case Source::partialBank:
        {
            const auto t = static_cast<double> (metalSampleCounter) / sampleRate;
            double sum = 0.0;
            for (int i = 0; i < partialCount; ++i)
            {
                auto& p = partials[static_cast<size_t> (i)];
                if (p.endTime >= t)
                    sum += p.amplitude * p.x * p.level;
            }
            for (int i = 0; i < partialCount; ++i)
            {
                auto& p = partials[static_cast<size_t> (i)];
                // The new x is held back because the next line still needs the old one.
                const auto x = p.rotationCosine * p.x + p.rotationSine * p.y;
                p.y = p.rotationCosine * p.y - p.rotationSine * p.x;
                p.x = x;
                p.level *= p.levelMultiplier;
            }
            return sum / partialNormaliser;
        }

        default:
            return drumNoise (source.seed, static_cast<std::uint32_t> (metalSampleCounter));
    }
}

float DrumHit::metalSample() noexcept
{
    std::array<double, 4> values {};
    for (int i = 0; i < sourceCount; ++i)
        values[static_cast<size_t> (i)] = sourceValue (i);

    const auto t = static_cast<double> (metalSampleCounter) / sampleRate;
    double sum = 0.0;

    for (int l = 0; l < layerCount; ++l)
    {
        auto& layer = layers[static_cast<size_t> (l)];
        // By now the envelope has long been zero; the 50 ms of grace let the second filter's tail
        // die away.
        if (t > layer.endTime + 0.05)
            continue;

        double e = 0.0;
        for (int i = 0; i < layer.inputCount; ++i)
            e += values[static_cast<size_t> (std::clamp (layer.inputs[static_cast<size_t> (i)], 0, 3))] * layer.inputGains[static_cast<size_t> (i)];

        if (layer.filterAOn)
            e = layer.filterA.process (e);

        double g = 0.0;
        if (layer.gateEnd >= 0.0)
        {
            const auto gate = layer.gateEnd;
            // With a gate of 0.1 s, t = 0.102 gives 1 - 0.002 / 0.005 = 0.6.
            g = t <= gate ? 1.0 : t <= gate + 0.005 ? 1.0 - (t - gate) / 0.005 : 0.0;
        }
        else
        {
            for (int s = 0; s < layer.segmentCount; ++s)
            {
                // At its end a segment stands at 0.001 of its amplitude, so the linear tail takes
                // over from there without a step.
                auto& segment = layer.segments[static_cast<size_t> (s)];
                if (t <= segment.endTime)
                    g += segment.amplitude * segment.level;
                else if (t <= segment.endTime + 0.005)
                    g += segment.amplitude * 0.001 * (1.0 - (t - segment.endTime) / 0.005);
                segment.level *= segment.levelMultiplier;
            }

            if (layer.attack > 0.0 && t < layer.attack)
                g *= t / layer.attack;
        }

        e *= g;

        // Dividing by the drive leaves quiet signals at their level and caps loud ones at 1 /
        // drive, so a drive of 4 limits to 0.25.
        if (layer.drive > 0.0)
            e = std::tanh (e * layer.drive) / layer.drive;

        if (layer.filterBOn)
            e = layer.filterB.process (e);

        sum += e * layer.gain;
    }

    const auto s = static_cast<float> (sum * velocityScale * pieceLevel);

    if (++metalSampleCounter >= length)
        finished = true;

    return s;
}

void DrumHit::render (const DrumBlock& b, float& left, float& right) noexcept
{
    if (finished)
        return;

    const auto s = isMetal() ? metalSample() : membraneSample (b);
    ++sampleCounter;

    float fade = 1.0f;
    if (fadeSamplesLeft > 0)
    {
        // Counting down before dividing makes the last faded sample exactly silent, and the hit is
        // marked finished on that same sample.
        --fadeSamplesLeft;
        fade = static_cast<float> (fadeSamplesLeft) / static_cast<float> (fadeLength);
    }
    if (fadeSamplesLeft == 0 && fading)
        finished = true;

    float volume = b.cymbalVolume;
    switch (kind)
    {
        case kick: volume = b.kickVolume; break;
        case snare: volume = b.snareVolume; break;
        case closedHihat:
        case openHihat: volume = b.hihatVolume; break;
        case tom: volume = b.tomVolume; break;
        default: break;
    }

    const auto w = velocityGain * fade * volume;
    left += s * w * leftGain;
    right += s * w * rightGain;
}
} // namespace quillmoor::instruments
