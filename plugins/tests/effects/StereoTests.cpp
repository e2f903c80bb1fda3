/*
 * Tests the stereo imager against mid/side formulas worked out in place, and the stereo spreader
 * first against a plain delay and then against a reference script. Both run on noise that differs
 * between the channels, so swapped or mixed channels show up as errors.
 */
#include "plugins/effects/QuillmoorStereoImager.h"
#include "plugins/effects/QuillmoorStereoSpreader.h"
#include "plugins/tests/effects/EffectTestSupport.h"

namespace quillmoor::plugintests
{
namespace
{
using StereoEffects = EditFixture;
} // namespace

TEST_F (StereoEffects, TheImagerNarrowsWidensAndBalancesInMidSideForm)
{
    const auto input = noise (2, 4096, 0.8f);

    const auto unchanged = renderEffect<QuillmoorStereoImager> (*this, {}, input, 48000.0);
    const auto narrow = renderEffect<QuillmoorStereoImager> (*this, { { "width", 0.0f }, { "midGain", -6.0f } }, input, 48000.0);
    const auto right = renderEffect<QuillmoorStereoImager> (*this, { { "balance", 100.0f } }, input, 48000.0);
    const auto leftward = renderEffect<QuillmoorStereoImager> (*this, { { "balance", -40.0f }, { "width", 200.0f } }, input, 48000.0);
    // Computed in single precision, because the width 0 results below are compared exactly; a
    // double here could round differently.
    const auto midGain = std::pow (10.0f, -6.0f / 20.0f);

    for (int i = 0; i < input.getNumSamples(); ++i)
    {
        const auto l = input.getSample (0, i), r = input.getSample (1, i);
        ASSERT_NEAR (unchanged.getSample (0, i), l, 1.0e-7f) << i;
        ASSERT_NEAR (unchanged.getSample (1, i), r, 1.0e-7f) << i;
        // Width 0: both sides are the mid, exactly.
        ASSERT_EQ (narrow.getSample (0, i), (l + r) / 2.0f * midGain) << i;
        ASSERT_EQ (narrow.getSample (1, i), (l + r) / 2.0f * midGain) << i;
        // A linear balance turns the far side down and never raises the near one.
        ASSERT_EQ (right.getSample (0, i), 0.0f) << i;
        ASSERT_NEAR (right.getSample (1, i), r, 1.0e-7f) << i;
        // Width 200 doubles the side signal, and balance -40 scales the right channel by 0.6. With
        // l = 0.5 and r = 0.1, m is 0.3 and s is 0.4, so the left becomes 0.7 and the right -0.1 x
        // 0.6 = -0.06.
        const auto m = (l + r) / 2.0f, s = (l - r) / 2.0f * 2.0f;
        ASSERT_NEAR (leftward.getSample (0, i), m + s, 1.0e-6f) << i;
        ASSERT_NEAR (leftward.getSample (1, i), (m - s) * 0.6f, 1.0e-6f) << i;
    }

    juce::AudioBuffer<float> mono (1, 512);
    mono.copyFrom (0, 0, input, 0, 0, 512);
    const auto monoOut = renderEffect<QuillmoorStereoImager> (*this, { { "width", 0.0f }, { "balance", 50.0f } }, mono, 48000.0);
    // Compares the bytes, so neither width nor balance may touch a single channel, not even by
    // rounding.
    EXPECT_EQ (std::memcmp (monoOut.getReadPointer (0), mono.getReadPointer (0), 512 * sizeof (float)), 0) << "one channel passes unchanged";
}

TEST_F (StereoEffects, TheSpreaderDelaysAndSmearsOnlyTheRightChannel)
{
    // Defaults at 48 kHz: 15 ms, exactly 720 samples; the left channel untouched.
    const auto input = noise (2, 9600, 0.5f);
    const auto out = renderEffect<QuillmoorStereoSpreader> (*this, {}, input, 48000.0);
    for (int i = 0; i < input.getNumSamples(); ++i)
    {
        ASSERT_EQ (out.getSample (0, i), input.getSample (0, i)) << i;
        // The first 720 samples on the right are silent because the delay line starts empty; from
        // there on the input returns 720 samples late at full level.
        ASSERT_NEAR (out.getSample (1, i), i < 720 ? 0.0f : input.getSample (1, i - 720), 1.0e-6f) << i;
    }

    struct Case
    {
        const char* name;
        double rate;
        ParamList params;
    };
    // The default 15 ms at 44.1 kHz is 661.5 samples, so the first case depends on interpolation,
    // which the whole-sample delay above never uses.
    const Case cases[] = {
        { "between two samples", 44100.0, {} },
        { "shortest", 48000.0, { { "spread", 0.0f }, { "delay", 1.0f } } },
        { "longest", 44100.0, { { "spread", 100.0f }, { "delay", 100.0f }, { "mix", 60.0f } } },
        { "smeared", 48000.0, { { "freqSpread", 100.0f }, { "delay", 7.3f } } },
        { "lightly smeared, half mixed", 32000.0, { { "freqSpread", 20.0f }, { "mix", 50.0f } } },
        { "mix 0 ignores the smear", 48000.0, { { "freqSpread", 80.0f }, { "mix", 0.0f } } },
    };

    ReferenceRun reference ("stereo.py", "spreader");
    for (const auto& c : cases)
    {
        // The length follows the rate: 0.3 s leaves room for the longest delay, 100 ms, to be
        // heard for most of the render.
        const auto source = noise (2, static_cast<int> (c.rate * 0.3), 0.5f);
        juce::NamedValueSet fields;
        fields.set ("rate", c.rate);
        fields.set ("params", ReferenceRun::paramsOf (c.params));
        reference.add (c.name, source, renderEffect<QuillmoorStereoSpreader> (*this, c.params, source, c.rate), fields);
    }

    const auto differences = reference.run();
    for (const auto& c : cases)
    {
        ASSERT_EQ (differences.count (c.name), 1u) << c.name;
        // The limit applies to the figure the script returns for each case, so smearing, mixing
        // and fractional delays are held to the same 1e-5.
        EXPECT_LT (differences.at (c.name), 1.0e-5) << c.name;
    }
}
} // namespace quillmoor::plugintests
