/*
 * Shapes one channel through up to two filter stages in series, chosen by the slope. prepare comes
 * first; after that setSlope picks the stages, setResonance and applyCutoff tune them, and process
 * runs them for each sample. The last applied cutoff spares repeated tangent calculations and lets
 * an extra stage catch up when it is switched in.
 */
#include "plugins/instruments/SynthFilters.h"

#include <algorithm>

namespace quillmoor::instruments
{
SlopeStages SlopeStages::of (float slopeDb) noexcept
{
    // Halves round up: 9 dB gives 2, the 12 dB case.
    const auto steps = static_cast<int> (std::floor (std::clamp (slopeDb, 0.0f, 24.0f) / 6.0f + 0.5f));

    switch (steps)
    {
        case 0: return { false, none };
        case 1: return { false, onePole };
        case 2: return { true, none };
        case 3: return { true, onePole };
        default: return { true, secondTwoPole };
    }
}

void SynthFilter::prepare (double sampleRate, bool highPass, float slopeDb) noexcept
{
    // Every stage starts at 1 kHz; the resonant one at Q 1/sqrt 2 until a block sets it.
    resonant.cutoffHz = second.cutoffHz = onePole.cutoffHz = 1000.0f;
    resonant.q = 0.70710678f;
    resonant.prepare (sampleRate, highPass);
    onePole.prepare (sampleRate, highPass);
    second.q = 0.5f;
    second.prepare (sampleRate, highPass);
    slope = SlopeStages::of (slopeDb);
    // No real cutoff equals -1, so the first applyCutoff takes effect.
    lastAppliedCutoff = -1.0f;
}

void SynthFilter::setResonance (float resonance) noexcept
{
    resonant.setQ (std::clamp (0.5f + 0.1f * resonance, 0.5f, 10.0f));
}

void SynthFilter::setSlope (float slopeDb) noexcept
{
    const auto wanted = SlopeStages::of (slopeDb);

    if (wanted == slope)
        return;

    if (wanted.resonant && ! slope.resonant)
        resonant.reset();

    // applyCutoff skips an extra stage that is not running, so a newly chosen one needs the last
    // cutoff here. The resonant stage is given each new cutoff even while off.
    if (wanted.extra != slope.extra)
    {
        onePole.reset();
        second.reset();

        if (lastAppliedCutoff > 0.0f)
        {
            onePole.setCutoff (lastAppliedCutoff);
            second.setCutoff (lastAppliedCutoff);
        }
    }

    slope = wanted;
}

// The cutoff has to stay below half the sample rate, where the tangent in prewarpedGain runs to
// infinity.
void SynthFilter::applyCutoff (float hz) noexcept
{
    if (hz == lastAppliedCutoff)
        return;

    resonant.setCutoff (hz);

    if (slope.extra == SlopeStages::onePole)
        onePole.setCutoff (hz);
    else if (slope.extra == SlopeStages::secondTwoPole)
        second.setCutoff (hz);

    lastAppliedCutoff = hz;
}

float SynthFilter::process (float x) noexcept
{
    if (slope.resonant)
        x = resonant.process (x);

    if (slope.extra == SlopeStages::onePole)
        x = onePole.process (x);
    else if (slope.extra == SlopeStages::secondTwoPole)
        x = second.process (x);

    return x;
}
} // namespace quillmoor::instruments
