/*
 * Renders noise and sines through the overdrive, tape saturation, bitcrusher and auto filter, and
 * judges the output in two ways: against Python models, and against results that can be worked out
 * exactly here. For the models, a test renders its cases, queues each with ReferenceRun::add(),
 * and calls run() once for the whole batch; the results come back in a map keyed by case name. The
 * exact tests need no script: they compare renders bit for bit or compute the expected sample from
 * the input.
 */
#include "plugins/effects/QuillmoorAutoFilter.h"
#include "plugins/effects/QuillmoorBitcrusher.h"
#include "plugins/effects/QuillmoorOverdrive.h"
#include "plugins/effects/QuillmoorTapeSaturation.h"
#include "plugins/tests/effects/EffectTestSupport.h"

namespace quillmoor::plugintests
{
namespace
{
using DistortionAndFilter = EditFixture;

// One row of a model test. The name is also the key of the script's result, so it must be unique
// within a run. Parameters left out of the list stay at the effect's defaults.
struct EffectCase
{
    const char* name;
    const char* effect;
    int channels;
    double rate;
    ParamList params;
};

// Turns the effect's name into a template argument, since renderEffect() needs the type at compile
// time. Comparing through juce::String compares the text; two plain char pointers would compare
// addresses.
juce::AudioBuffer<float> renderCase (EditFixture& fixture, const EffectCase& c, const juce::AudioBuffer<float>& input)
{
    const juce::String effect (c.effect);
    if (effect == "OVERDRIVE")
        return renderEffect<QuillmoorOverdrive> (fixture, c.params, input, c.rate);
    if (effect == "TAPE_SATURATION")
        return renderEffect<QuillmoorTapeSaturation> (fixture, c.params, input, c.rate);
    if (effect == "BITCRUSHER")
        return renderEffect<QuillmoorBitcrusher> (fixture, c.params, input, c.rate);
    // Any name not matched above ends here, so a new effect needs its own branch before this line.
    return renderEffect<QuillmoorAutoFilter> (fixture, c.params, input, c.rate);
}

// Compares bits, not values: 0.0 and -0.0 count as different. The sizes come from `a` alone, so
// `b` must have at least as many channels and samples.
bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * static_cast<size_t> (a.getNumSamples())) != 0)
            return false;
    return true;
}
} // namespace

TEST_F (DistortionAndFilter, OverdriveTapeAndBitcrusherFollowTheirModels)
{
    const EffectCase cases[] = {
        { "overdrive clean", "OVERDRIVE", 2, 48000.0, { { "character", 0.0f }, { "drive", 80.0f }, { "tone", 3000.0f } } },
        { "overdrive warm, quiet, half mixed", "OVERDRIVE", 2, 44100.0, { { "drive", 0.0f }, { "mix", 50.0f }, { "output", -6.0f } } },
        { "overdrive hot", "OVERDRIVE", 1, 48000.0, { { "character", 2.0f }, { "drive", 100.0f }, { "tone", 12000.0f }, { "output", 4.5f } } },
        { "overdrive tone held below Nyquist at 22.05 kHz", "OVERDRIVE", 2, 22050.0, { { "tone", 12000.0f } } },
        { "tape clean", "TAPE_SATURATION", 2, 48000.0, { { "character", 0.0f }, { "drive", 100.0f }, { "warmth", 0.0f } } },
        { "tape warm and dark", "TAPE_SATURATION", 2, 44100.0, { { "warmth", 100.0f }, { "mix", 70.0f } } },
        { "tape at 32 kHz", "TAPE_SATURATION", 1, 32000.0, { { "warmth", 0.0f }, { "output", -3.0f } } },
        { "bitcrusher 8 bits", "BITCRUSHER", 2, 48000.0, {} },
        { "bitcrusher 3 bits held 7", "BITCRUSHER", 2, 48000.0, { { "bitDepth", 3.0f }, { "sampleRateReduction", 7.0f }, { "mix", 40.0f } } },
        { "bitcrusher one channel, 1 bit", "BITCRUSHER", 1, 44100.0, { { "bitDepth", 1.0f }, { "sampleRateReduction", 3.0f } } },
    };

    ReferenceRun reference ("distortion.py", "distortion");
    for (const auto& c : cases)
    {
        // A quarter of a second, 12000 samples at 48 kHz. The generator's seed is fixed, so each
        // run of the test sees the same noise.
        const auto input = noise (c.channels, static_cast<int> (c.rate * 0.25), 0.8f);
        juce::NamedValueSet fields;
        fields.set ("effect", c.effect);
        fields.set ("rate", c.rate);
        // Just the listed parameters reach the script. For the others the model relies on its own
        // defaults, so a default changed in an effect has to be changed there too.
        fields.set ("params", ReferenceRun::paramsOf (c.params));
        reference.add (c.name, input, renderCase (*this, c, input), fields);
    }

    // Single-precision shapers and tone filters against a double model: within 1e-4 of a
    // 0.8 full-scale input; a wrong curve, gain or cutoff is off by far more.
    const auto differences = reference.run();
    for (const auto& c : cases)
    {
        // A case the script did not report stops the test here with its name; at() below would
        // throw instead.
        ASSERT_EQ (differences.count (c.name), 1u) << c.name;
        EXPECT_LT (differences.at (c.name), 1.0e-4) << c.name;
    }
}

// A curve symmetric about zero produces odd harmonics alone, so the clean setting is held to near
// silence at the even ones, while the warm setting is compared with the levels the model itself
// produces.
TEST_F (DistortionAndFilter, TheOverdrivesCleanCurveAddsNoEvenHarmonicsAndItsWarmOneAddsTheModelsOwn)
{
    // A 1 kHz sine at -6 dBFS; harmonics measured over the last second.
    const auto input = sine (1, 2 * 48000, 48000.0, 1000.0, 0.5f);
    ReferenceRun reference ("distortion.py", "harmonics");
    for (const auto& [name, character] : { std::pair { "clean", 0.0f }, std::pair { "warm", 1.0f } })
    {
        // The tone frequency is set well above the highest harmonic checked, 5 * 1000 = 5000 Hz.
        const ParamList params { { "character", character }, { "tone", 12000.0f } };
        juce::NamedValueSet fields;
        fields.set ("kind", "harmonics");
        fields.set ("effect", "OVERDRIVE");
        fields.set ("rate", 48000.0);
        fields.set ("fundamental", 1000.0);
        fields.set ("params", ReferenceRun::paramsOf (params));
        reference.add (name, input, renderEffect<QuillmoorOverdrive> (*this, params, input, 48000.0), fields);
    }

    // This mode returns several numbers per case, keyed "name/got/k" for the render and
    // "name/model/k" for the model, with k the harmonic's number.
    const auto levels = reference.run();
    for (const auto k : { 2, 4 })
        EXPECT_LT (levels.at ("clean/got/" + juce::String (k)), -80.0) << "even harmonic " << k << " of the clean curve";
    for (int k = 2; k <= 5; ++k)
        EXPECT_NEAR (levels.at ("warm/got/" + juce::String (k)), levels.at ("warm/model/" + juce::String (k)), 0.5) << "harmonic " << k << " of the warm curve";
}

TEST_F (DistortionAndFilter, ExactCasesOfTheDistortions)
{
    const auto input = noise (2, 4800, 0.9f);

    // Tape characters 1 to 3 are the one asymmetric curve.
    const auto warm = renderEffect<QuillmoorTapeSaturation> (*this, { { "character", 1.0f } }, input, 48000.0);
    for (const auto character : { 2.0f, 3.0f })
        EXPECT_TRUE (identical (warm, renderEffect<QuillmoorTapeSaturation> (*this, { { "character", character } }, input, 48000.0))) << character;

    // Mix 0 is the input, bit for bit.
    EXPECT_TRUE (identical (input, renderEffect<QuillmoorOverdrive> (*this, { { "mix", 0.0f }, { "drive", 100.0f } }, input, 48000.0)));
    EXPECT_TRUE (identical (input, renderEffect<QuillmoorBitcrusher> (*this, { { "mix", 0.0f }, { "bitDepth", 2.0f } }, input, 48000.0)));

    // 8 bits: every sample is k/128 with k in -128 .. 127.
    const auto crushed = renderEffect<QuillmoorBitcrusher> (*this, {}, input, 48000.0);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < crushed.getNumSamples(); ++i)
        {
            // Scaling by 128, a power of two, is exact in single precision, so a sample on the
            // 8-bit grid gives a whole number with no rounding error to allow for.
            const auto k = crushed.getSample (c, i) * 128.0f;
            ASSERT_EQ (k, std::round (k)) << c << " " << i;
            ASSERT_GE (k, -128.0f);
            ASSERT_LE (k, 127.0f);
        }

    // Rate 4 in blocks of 10: a new value every fourth sample, across the block boundaries;
    // the first three are the held 0.
    auto held = input;
    // Built by hand because renderEffect() fixes the block length at 512, a multiple of 4; blocks
    // of 10 make a held value straddle the boundary.
    auto crusher = make<QuillmoorBitcrusher>();
    setParams (*crusher, { { "sampleRateReduction", 4.0f } });
    prepare (*crusher, 48000.0, 10);
    processInBlocks (*crusher, held, 10);
    for (int i = 0; i < held.getNumSamples(); ++i)
    {
        // Index of the sample being held at i; the integer division has to come first. For i = 10,
        // the first sample of the second block, 11 / 4 * 4 - 1 = 7, a sample from the first block.
        // For i = 0 to 2 it is -1: nothing has been taken yet.
        const auto taken = (i + 1) / 4 * 4 - 1;
        const auto expected = taken < 0 ? 0.0f : std::clamp (std::round (input.getSample (0, taken) * 128.0f), -128.0f, 127.0f) / 128.0f;
        ASSERT_EQ (held.getSample (0, i), expected) << i;
    }
}

TEST_F (DistortionAndFilter, TheAutoFilterSweepsAsItsModelAndRestsAtItsFrequencyWithoutDepth)
{
    // A frequency of 20000 at a rate of 22050 lies past the Nyquist frequency of 11025, which is
    // what the saw case exercises.
    const EffectCase cases[] = {
        { "low-pass, full depth", "AUTO_FILTER", 2, 48000.0, { { "lfoDepth", 100.0f }, { "lfoRate", 7.0f } } },
        { "high-pass, triangle", "AUTO_FILTER", 2, 44100.0, { { "filterType", 1.0f }, { "lfoWaveform", 1.0f }, { "resonance", 20.0f }, { "lfoRate", 3.0f } } },
        { "band-pass, square, half mix", "AUTO_FILTER", 1, 48000.0, { { "filterType", 2.0f }, { "lfoWaveform", 2.0f }, { "resonance", 2.0f }, { "mix", 50.0f }, { "lfoRate", 9.0f } } },
        { "saw at the top, held below Nyquist", "AUTO_FILTER", 2, 22050.0, { { "frequency", 20000.0f }, { "lfoWaveform", 3.0f }, { "lfoDepth", 100.0f } } },
        { "no depth", "AUTO_FILTER", 2, 48000.0, { { "lfoDepth", 0.0f }, { "frequency", 440.0f } } },
    };

    ReferenceRun reference ("filters.py", "auto-filter");
    for (const auto& c : cases)
    {
        const auto input = noise (c.channels, static_cast<int> (c.rate * 0.25), 0.5f);
        juce::NamedValueSet fields;
        fields.set ("rate", c.rate);
        fields.set ("params", ReferenceRun::paramsOf (c.params));
        reference.add (c.name, input, renderCase (*this, c, input), fields);
    }

    // A single-precision biquad against a double model, its cutoff moved every 32 samples.
    const auto differences = reference.run();
    for (const auto& c : cases)
    {
        ASSERT_EQ (differences.count (c.name), 1u) << c.name;
        EXPECT_LT (differences.at (c.name), 1.0e-4) << c.name;
    }
}
} // namespace quillmoor::plugintests
