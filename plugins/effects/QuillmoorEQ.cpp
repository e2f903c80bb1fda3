/*
 * Filters up to two channels through seven bands in series and can then flip the polarity. The
 * controls feed smoothed values, designBand turns those into coefficients, and runBand or
 * runBandSample applies them to a double-precision copy of the audio. Each band remembers its last
 * design, so asking for the same one again costs little; settled bands run a stretch at once,
 * moving ones sample by sample. prepareToPlay must come first, as it sizes the copy, prepares the
 * filters and sets the glide length.
 */
#include "plugins/effects/QuillmoorEQ.h"

#include "plugins/effects/CutoffGuard.h"

#include <cmath>

namespace quillmoor
{
namespace
{
/** One row of the band table: id, default frequency, whether it has a gain and a type, default and largest Q. */
struct BandDefinition
{
    const char* id;
    float frequency;
    bool hasGain, hasType;
    float q, maximumQ;
};

// The row number is the band number, and the code relies on it: 0 and 6 are the pass bands, 1 and
// 5 the ones that can be shelves. The pass bands have no type here because the constructor adds
// theirs later.
constexpr std::array<BandDefinition, QuillmoorEQ::numBands> bandDefs { {
    { "band0", 80.0f, false, false, 0.707f, 2.0f },
    { "band1", 200.0f, true, true, 1.0f, 18.0f },
    { "band2", 500.0f, true, false, 1.0f, 18.0f },
    { "band3", 1000.0f, true, false, 1.0f, 18.0f },
    { "band4", 3000.0f, true, false, 1.0f, 18.0f },
    { "band5", 8000.0f, true, true, 1.0f, 18.0f },
    { "band6", 16000.0f, false, false, 0.707f, 2.0f },
} };

constexpr double pi = 3.14159265358979323846;

/** b0, b1, b2, a0, a1, a2 of a section, as the shared coefficients take them (normalised by a0 there). */
using Section = std::array<double, 6>;

/** A second-order Butterworth-kind section of the given 1/Q, high-pass or low-pass. */
Section passSection (bool highPass, double t, double inverseQ) noexcept
{
    // t is tan (pi f / fs); using 1/t for the low-pass lets both kinds share one denominator form.
    // At a quarter of the sample rate t = 1, so 1/Q = 1.414 gives c = 0.293, a1 = 0 and a2 =
    // 0.172, and the low-pass gain at 0 Hz is 4c / (1 + a2) = 1.
    const auto n = highPass ? t : 1.0 / t;
    const auto c = 1.0 / (1.0 + inverseQ * n + n * n);
    const auto a2 = c * (1.0 - inverseQ * n + n * n);
    if (highPass)
        return { c, -2.0 * c, c, 1.0, 2.0 * c * (n * n - 1.0), a2 };
    return { c, 2.0 * c, c, 1.0, 2.0 * c * (1.0 - n * n), a2 };
}

/** A first-order section written as a second-order one (b2 = a2 = 0). */
Section firstOrderSection (bool highPass, double t) noexcept
{
    // After division by a0 the high-pass has gain 1 at the Nyquist frequency and 0 at 0 Hz; the
    // low-pass below has the reverse.
    if (highPass)
        return { 1.0, -1.0, 0.0, t + 1.0, t - 1.0, 0.0 };
    return { t, t, 0.0, t + 1.0, t - 1.0, 0.0 };
}
} // namespace

QuillmoorEQ::QuillmoorEQ (const audioengine::PluginCreationInfo& info)
    : QuillmoorPlugin (info)
{
    phaseInvert = addFloatParam ("phaseInvert", "Phase Invert", 0.0f, 1.0f, 0.0f, 1.0f);

    for (size_t j = 0; j < bandDefs.size(); ++j)
    {
        const auto& def = bandDefs[j];
        const juce::String id (def.id);
        auto& band = bands[j];
        const bool passBand = j == 0 || j == 6;
        // The pass bands start off and the others on at 0 dB, where numerator and denominator of
        // the section are equal, so the default settings leave the sound unchanged.
        band.enabled = addFloatParam (id + "Enabled", id + " Enabled", 0.0f, 1.0f, passBand ? 0.0f : 1.0f, 1.0f);
        band.frequency = addFloatParam (id + "Freq", id + " Frequency", 20.0f, 20000.0f, def.frequency, 1.0f);
        if (def.hasGain)
            band.gain = addFloatParam (id + "Gain", id + " Gain", -24.0f, 24.0f, 0.0f, 0.1f);
        band.q = addFloatParam (id + "Q", id + " Q", 0.1f, def.maximumQ, def.q, 0.01f);
        if (def.hasType)
            band.type = addFloatParam (id + "Type", id + " Type", 0.0f, 1.0f, 0.0f, 1.0f);
    }

    // One kind of control is added for both pass bands before the next kind, so band0Slope and
    // band6Slope come before both types and both notch Qs. Merging the loops would change the
    // order in which the parameters are created.
    for (const size_t j : { 0u, 6u })
        bands[j].slope = addFloatParam (juce::String (bandDefs[j].id) + "Slope", juce::String (bandDefs[j].id) + " Slope", 0.0f, 3.0f, 1.0f, 1.0f);
    for (const size_t j : { 0u, 6u })
        bands[j].type = addFloatParam (juce::String (bandDefs[j].id) + "Type", juce::String (bandDefs[j].id) + " Type", 0.0f, 1.0f, 0.0f, 1.0f);
    for (const size_t j : { 0u, 6u })
        bands[j].notchQ = addFloatParam (juce::String (bandDefs[j].id) + "NotchQ", juce::String (bandDefs[j].id) + " Notch Q", 0.1f, 10.0f, 1.0f, 0.01f);
}

QuillmoorEQ::~QuillmoorEQ() = default;

void QuillmoorEQ::Stage::prepare (double sampleRate, int maximumBlockSize)
{
    for (auto& filter : channels)
        filter.prepare ({ sampleRate, static_cast<juce::uint32> (maximumBlockSize), 1 });
}

void QuillmoorEQ::Stage::reset() noexcept
{
    for (auto& filter : channels)
        filter.reset();
}

void QuillmoorEQ::Stage::process (juce::dsp::AudioBlock<double> block) noexcept
{
    for (size_t c = 0; c < std::min (block.getNumChannels(), channels.size()); ++c)
    {
        auto channel = block.getSingleChannelBlock (c);
        channels[c].process (juce::dsp::ProcessContextReplacing<double> (channel));
    }
}

void QuillmoorEQ::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    // At least one sample, because processBlock steps through its input by this length and a step
    // of zero would never end.
    precise.setSize (2, std::max (1, maximumBlockSize));
    for (auto& stage : mainStages)
        stage.prepare (sampleRate, maximumBlockSize);
    for (auto& stage : extraStages)
        stage.prepare (sampleRate, maximumBlockSize);
    for (auto& band : bands)
    {
        // A cleared design has valid = false and so differs from whatever designBand builds. This
        // forces new coefficients even when the controls are unchanged, which matters because the
        // sample rate is not part of the comparison.
        band.last = {};
        band.extraStageActive = false;
    }

    // The glide length in samples for 20 ms: 960 at 48 kHz.
    const auto glideSteps = static_cast<int> (std::floor (sampleRate * 0.02));
    for (auto& band : bands)
    {
        for (auto* smoothed : { &band.frequencyNow, &band.gainNow, &band.qNow, &band.notchQNow })
            smoothed->reset (glideSteps);
    }
    // The values must be in place before updateFilters, which designs from the smoothed values and
    // not from the parameters.
    setGlideTargets (true);
    updateFilters();
}

void QuillmoorEQ::setGlideTargets (bool snap) noexcept
{
    for (auto& band : bands)
    {
        const std::pair<Smoothed*, audioengine::AutomatableParameter*> controls[] = {
            { &band.frequencyNow, band.frequency }, { &band.gainNow, band.gain }, { &band.qNow, band.q }, { &band.notchQNow, band.notchQ }
        };
        for (const auto& [smoothed, parameter] : controls)
        {
            // A control the band lacks is null. Its smoothed value then stays at rest and cannot
            // make isGliding report movement.
            if (parameter == nullptr)
                continue;
            if (snap)
                smoothed->setCurrentAndTargetValue (parameter->getCurrentValue());
            else
                smoothed->setTargetValue (parameter->getCurrentValue());
        }
    }
}

bool QuillmoorEQ::isGliding (const EqBand& band) noexcept
{
    for (const auto* smoothed : { &band.frequencyNow, &band.gainNow, &band.qNow, &band.notchQNow })
        if (smoothed->isSmoothing())
            return true;
    return false;
}

void QuillmoorEQ::designPassBand (int j, const Design& design) noexcept
{
    const bool highPass = j == 0;
    auto& band = bands[static_cast<size_t> (j)];
    auto& main = *mainStages[static_cast<size_t> (j)].coefficients;
    auto& extra = extraStages[highPass ? 0 : 1];
    const auto t = std::tan (pi * design.frequency / currentSampleRate);
    // Read before the flag is overwritten below, to tell a stage that is just starting from one
    // already running.
    const bool wasActive = band.extraStageActive;

    // Slopes 0 to 3 give orders one to four, each order adding 6 dB per octave. The 1/Q values
    // make every combination a Butterworth response: at slope 3 the two sections have gains of
    // 0.541 and 1.307 at the cutoff, whose product is 0.707, or -3 dB.
    switch (design.slope)
    {
        case 0: main = firstOrderSection (highPass, t); break;
        case 1: main = passSection (highPass, t, 1.4142135623730951); break;
        case 2:
            main = firstOrderSection (highPass, t);
            *extra.coefficients = passSection (highPass, t, 1.0);
            break;
        default:
            main = passSection (highPass, t, 1.8477590650225735);
            *extra.coefficients = passSection (highPass, t, 0.7653668647301796);
            break;
    }

    band.extraStageActive = design.slope >= 2;
    // A stage that was idle still holds old samples, which would sound when it starts. Going
    // between slopes 2 and 3 keeps the state, since the stage has been running.
    if (band.extraStageActive && ! wasActive)
        extra.reset();
}

void QuillmoorEQ::updateFilters() noexcept
{
    for (int j = 0; j < numBands; ++j)
        designBand (j);
}

void QuillmoorEQ::designBand (int j) noexcept
{
    const auto sr = currentSampleRate;
    auto& band = bands[static_cast<size_t> (j)];
    const bool passBand = j == 0 || j == 6;

    // Designed cutoffs stay below the Nyquist frequency, whatever the sample rate.
    Design design;
    design.valid = true;
    design.frequency = designableCutoff (band.frequencyNow.getCurrentValue(), sr);
    const auto q = std::max (band.qNow.getCurrentValue(), 0.1f);
    design.gain = band.gain != nullptr ? band.gainNow.getCurrentValue() : 0.0f;
    // The type switch means different things: on bands 1 and 5 low is shelf and high is bell, on
    // bands 0 and 6 low is pass and high is notch.
    design.shelf = ! passBand && band.type != nullptr && band.type->getCurrentValue() < 0.5f;
    design.notch = passBand && band.type->getCurrentValue() >= 0.5f;
    design.slope = passBand ? std::clamp (static_cast<int> (std::lround (band.slope->getCurrentValue())), 0, 3) : 0;

    if (design.notch)
    {
        design.q = std::clamp (band.notchQNow.getCurrentValue(), 0.1f, 10.0f);
        // A notch has no slope, so a fixed value keeps a move of that control from causing a new
        // design.
        design.slope = 0;
    }
    else
    {
        // A pass band takes its Q from the slope, so 0 is stored and the Q control triggers no
        // design. A shelf is held to 2: a setting of 18 acts as 2 on a shelf and as 18 on a bell.
        design.q = passBand ? 0.0f : (design.shelf ? std::min (q, 2.0f) : q);
    }

    if (band.last == design)
        return;

    band.last = design;
    auto& coefficients = *mainStages[static_cast<size_t> (j)].coefficients;

    if (design.notch)
    {
        const auto n = 1.0 / std::tan (pi * design.frequency / sr);
        const auto c = 1.0 / (1.0 + n / design.q + n * n);
        const auto b0 = c * (1.0 + n * n);
        const auto b1 = 2.0 * c * (1.0 - n * n);
        // b1 also serves as a1, which gives gain 1 at 0 Hz. At a quarter of the sample rate with Q
        // = 1, b0 = b2 = 2/3 and b1 = 0, so the output at the notch frequency is exactly
        // cancelled.
        coefficients = Section { b0, b1, b0, 1.0, b1, c * (1.0 - n / design.q + n * n) };
        // A notch uses one section and returns before designPassBand, so the second stage has to
        // be switched off here or a steep pass filter would keep running after it.
        band.extraStageActive = false;
        return;
    }

    if (passBand)
    {
        designPassBand (j, design);
        return;
    }

    const auto linearGain = design.gain <= -100.0f ? 0.0 : std::pow (10.0, design.gain / 20.0);
    // The square root splits the gain between numerator and denominator, so the sections reach a *
    // a. For +12 dB the linear gain is 3.98 and a is 1.995. The floor keeps alpha / a finite.
    const auto a = std::sqrt (std::max (linearGain, 1.0e-15));
    const auto w = 2.0 * pi * std::max (design.frequency, 2.0f) / sr;
    const auto cosW = std::cos (w), sinW = std::sin (w);

    if (design.shelf && j == 1)
    {
        // The low shelf reaches the full gain a * a at 0 Hz and 1 at the Nyquist frequency. The
        // high shelf below mirrors it by changing the sign of the cosine terms.
        const auto beta = sinW * std::sqrt (a) / design.q;
        coefficients = Section { a * ((a + 1.0) - (a - 1.0) * cosW + beta), 2.0 * a * ((a - 1.0) - (a + 1.0) * cosW),
                                 a * ((a + 1.0) - (a - 1.0) * cosW - beta), (a + 1.0) + (a - 1.0) * cosW + beta,
                                 -2.0 * ((a - 1.0) + (a + 1.0) * cosW), (a + 1.0) + (a - 1.0) * cosW - beta };
    }
    else if (design.shelf && j == 5)
    {
        const auto beta = sinW * std::sqrt (a) / design.q;
        coefficients = Section { a * ((a + 1.0) + (a - 1.0) * cosW + beta), -2.0 * a * ((a - 1.0) + (a + 1.0) * cosW),
                                 a * ((a + 1.0) + (a - 1.0) * cosW - beta), (a + 1.0) - (a - 1.0) * cosW + beta,
                                 2.0 * ((a - 1.0) - (a + 1.0) * cosW), (a + 1.0) - (a - 1.0) * cosW - beta };
    }
    else
    {
        // A larger Q makes alpha smaller and the bell narrower. The gain is a * a at the centre
        // and 1 at both ends of the spectrum.
        const auto alpha = sinW / (2.0 * design.q);
        coefficients = Section { 1.0 + alpha * a, -2.0 * cosW, 1.0 - alpha * a, 1.0 + alpha / a, -2.0 * cosW, 1.0 - alpha / a };
    }
}

void QuillmoorEQ::runBand (int j, juce::dsp::AudioBlock<double> block) noexcept
{
    mainStages[static_cast<size_t> (j)].process (block);
    if ((j == 0 || j == 6) && bands[static_cast<size_t> (j)].extraStageActive)
        extraStages[j == 0 ? 0 : 1].process (block);
}

// Uses the same stages in the same order as runBand, so the filter state carries on when a band
// changes from one to the other within a block.
void QuillmoorEQ::runBandSample (int j, juce::dsp::AudioBlock<double> block, size_t i) noexcept
{
    auto& main = mainStages[static_cast<size_t> (j)];
    auto* extra = (j == 0 || j == 6) && bands[static_cast<size_t> (j)].extraStageActive ? &extraStages[j == 0 ? 0 : 1] : nullptr;
    for (size_t c = 0; c < std::min (block.getNumChannels(), size_t { 2 }); ++c)
    {
        auto* data = block.getChannelPointer (c);
        auto x = main.processSample (c, data[i]);
        data[i] = extra != nullptr ? extra->processSample (c, x) : x;
    }
}

void QuillmoorEQ::advanceGlide (EqBand& band, int numSamples) noexcept
{
    for (auto* smoothed : { &band.frequencyNow, &band.gainNow, &band.qNow, &band.notchQNow })
        smoothed->skip (numSamples);
}

void QuillmoorEQ::processBlock (juce::AudioBuffer<float>& buffer, int numSamples)
{
    // The first block jumps to the current settings; later ones glide from wherever the values
    // are. Setting an unchanged target again does not restart a glide.
    setGlideTargets (firstBlockPending);
    // Settled bands pick up switched types and slopes here. Moving ones are left out because they
    // are designed after each step below.
    for (int j = 0; j < numBands; ++j)
        if (! isGliding (bands[static_cast<size_t> (j)]))
            designBand (j);

    // The sections run in double precision: a float section's rounding moves a low notch or a
    // low cutoff by tenths of a dB, and a float state turns into noise at low frequencies.
    const int numChannels = std::min ({ buffer.getNumChannels(), precise.getNumChannels(), 2 });
    // A block longer than the prepared size is worked off in pieces: 1200 samples with room for
    // 512 run as 512, 512 and 176.
    for (int start = 0; start < numSamples; start += precise.getNumSamples())
    {
        const int length = std::min (numSamples - start, precise.getNumSamples());
        for (int c = 0; c < numChannels; ++c)
        {
            const auto* in = buffer.getReadPointer (c, start);
            auto* out = precise.getWritePointer (c);
            for (int i = 0; i < length; ++i)
                out[i] = in[i];
        }

        juce::dsp::AudioBlock<double> block (precise.getArrayOfWritePointers(), static_cast<size_t> (numChannels), static_cast<size_t> (length));
        for (int j = 0; j < numBands; ++j)
        {
            auto& band = bands[static_cast<size_t> (j)];
            const bool enabled = band.enabled->getCurrentValue() >= 0.5f && numChannels > 0;

            if (! isGliding (band))
            {
                if (enabled)
                    runBand (j, block);
                continue;
            }

            if (! enabled)
            {
                // A band that is off keeps gliding and being designed, so it has up-to-date
                // coefficients when switched on.
                advanceGlide (band, length);
                designBand (j);
                continue;
            }

            // A moving band is designed again at every sample until it arrives: coefficients
            // that step, even every few samples, leave a tone of their own in its state.
            for (int i = 0; i < length; ++i)
            {
                advanceGlide (band, 1);
                designBand (j);
                if (isGliding (band))
                {
                    runBandSample (j, block, static_cast<size_t> (i));
                    continue;
                }
                // Once the band has arrived, the rest runs in one go, starting with sample i
                // itself, which has not been filtered yet. With 300 steps left in a stretch of
                // 512, samples 0 to 298 run singly and 299 to 511 together.
                runBand (j, block.getSubBlock (static_cast<size_t> (i)));
                break;
            }
        }

        for (int c = 0; c < numChannels; ++c)
        {
            const auto* in = precise.getReadPointer (c);
            auto* out = buffer.getWritePointer (c, start);
            for (int i = 0; i < length; ++i)
                out[i] = static_cast<float> (in[i]);
        }
    }

    // Covers every channel of the buffer, including those past the second that the bands leave
    // alone.
    if (phaseInvert->getCurrentValue() >= 0.5f)
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            juce::FloatVectorOperations::negate (buffer.getWritePointer (c), buffer.getReadPointer (c), numSamples);

    buffer.setNotClear();
}
} // namespace quillmoor
