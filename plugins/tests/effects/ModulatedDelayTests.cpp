/*
 * Checks the chorus, flanger, phaser and vibrato against models in a reference script, both with
 * fixed settings and with parameters that change during the render. The same parameter lists and
 * change times drive the plugin and the model, so a case is described only once. Two further tests
 * need no sample-by-sample model: one measures how far the vibrato bends a tone, the other
 * compares phaser renders whose settings should give identical output.
 */
#include "plugins/effects/QuillmoorChorus.h"
#include "plugins/effects/QuillmoorFlanger.h"
#include "plugins/effects/QuillmoorPhaser.h"
#include "plugins/effects/QuillmoorVibrato.h"
#include "plugins/tests/effects/EffectTestSupport.h"

namespace quillmoor::plugintests
{
namespace
{
using ModulatedDelays = EditFixture;

/** Where block `b` starts. */
constexpr int blockAt (int b)
{
    // Counted from 0, so blockAt (6) is the first sample after six whole blocks. Changes placed
    // this way fall on block boundaries.
    return b * effectBlockSize;
}
} // namespace

TEST_F (ModulatedDelays, ChorusFlangerPhaserAndVibratoFollowTheirModels)
{
    struct Case
    {
        const char* name;
        const char* effect;
        int channels;
        double rate;
        ParamList params;
        // Each entry pairs a sample position with the parameters set there; parameters it does not
        // name keep their earlier values.
        ParamChanges changes;
    };

    // Choice parameters hold an index, not a count: voices 0 is one voice and 3 is four, and the
    // phaser's stages 4 is twelve stages. An empty parameter list runs the effect at its defaults,
    // which the model then has to share.
    const Case cases[] = {
        { "chorus, one centred voice", "CHORUS", 2, 48000.0, { { "voices", 0.0f }, { "depth", 100.0f }, { "delay", 5.0f } }, {} },
        { "chorus, four voices spread", "CHORUS", 2, 44100.0, { { "voices", 3.0f }, { "rate", 2.3f }, { "mix", 70.0f } }, {} },
        { "chorus, one channel, voices come and go", "CHORUS", 1, 48000.0, { { "voices", 2.0f } },
          { { blockAt (8), { { "voices", 0.0f } } }, { blockAt (16), { { "voices", 3.0f }, { "spread", 40.0f } } } } },
        // Delay, Depth and Mix glide; Rate changes at once.
        { "chorus, controls glide", "CHORUS", 2, 48000.0, {},
          { { blockAt (6), { { "delay", 45.0f }, { "depth", 10.0f }, { "mix", 90.0f } } }, { blockAt (7), { { "rate", 4.0f }, { "delay", 8.0f } } } } },
        { "flanger, defaults", "FLANGER", 2, 48000.0, {}, {} },
        { "flanger, widest sweep and feedback", "FLANGER", 2, 44100.0, { { "depth", 100.0f }, { "delay", 20.0f }, { "feedback", 95.0f }, { "rate", 3.0f } }, {} },
        { "flanger, controls glide", "FLANGER", 1, 48000.0, {}, { { blockAt (5), { { "delay", 12.0f }, { "feedback", 0.0f }, { "mix", 100.0f }, { "depth", 0.0f } } } } },
        { "phaser, twelve stages", "PHASER", 2, 48000.0, { { "stages", 4.0f }, { "feedback", 95.0f }, { "depth", 100.0f }, { "rate", 2.0f } }, {} },
        { "phaser, follows the level", "PHASER", 2, 44100.0, { { "mode", 1.0f }, { "sensitivity", 80.0f }, { "rate", 4.0f } }, {} },
        { "phaser, stages change", "PHASER", 1, 22050.0, { { "stages", 0.0f }, { "centerFreq", 4000.0f }, { "depth", 100.0f } },
          { { blockAt (6), { { "stages", 3.0f } } }, { blockAt (12), { { "stages", 1.0f } } } } },
        { "vibrato, triangle", "VIBRATO", 2, 48000.0, { { "waveform", 1.0f }, { "depth", 100.0f }, { "mix", 60.0f } }, {} },
        { "vibrato, depth and mix glide", "VIBRATO", 2, 44100.0, {}, { { blockAt (4), { { "depth", 90.0f }, { "mix", 40.0f }, { "rate", 11.0f } } } } },
    };

    ReferenceRun reference ("modulation.py", "modulated");
    for (const auto& c : cases)
    {
        // Two tones rather than noise: a delay computed in single precision is off by up to
        // 1e-4 samples, which noise, changing by up to a whole step a sample, turns into
        // differences above 1e-5.
        auto input = sine (c.channels, static_cast<int> (c.rate * 0.25), c.rate, 220.0, 0.25f);
        // Both tones last a quarter of a second, which is 12000 samples at 48 kHz but only 5512 at
        // 22.05 kHz. A change is heard only if its block starts before that end, which matters
        // when adding later changes or lower rates.
        const auto upper = sine (c.channels, input.getNumSamples(), c.rate, 557.0, 0.25f);
        for (int ch = 0; ch < c.channels; ++ch)
            input.addFrom (ch, 0, upper, ch, 0, input.getNumSamples());
        juce::AudioBuffer<float> output;
        // The effect is a template argument of the render helper, so the name in the table has to
        // be turned into a type here. Any name other than the three tested falls through to the
        // vibrato, so a new effect needs a branch of its own.
        const juce::String effect (c.effect);
        if (effect == "CHORUS")
            output = renderWithChanges<QuillmoorChorus> (*this, c.params, c.changes, input, c.rate);
        else if (effect == "FLANGER")
            output = renderWithChanges<QuillmoorFlanger> (*this, c.params, c.changes, input, c.rate);
        else if (effect == "PHASER")
            output = renderWithChanges<QuillmoorPhaser> (*this, c.params, c.changes, input, c.rate);
        else
            output = renderWithChanges<QuillmoorVibrato> (*this, c.params, c.changes, input, c.rate);

        juce::NamedValueSet fields;
        fields.set ("kind", "model");
        fields.set ("effect", c.effect);
        fields.set ("rate", c.rate);
        // The model needs the block size as well as the change positions to follow parameters that
        // are updated block by block.
        fields.set ("block", effectBlockSize);
        fields.set ("params", ReferenceRun::paramsOf (c.params));
        fields.set ("changes", ReferenceRun::changesOf (c.changes));
        reference.add (c.name, input, output, fields);
    }

    // Single-precision lines, filters and glides against a double model: a wrong tap, gain,
    // glide or stage count is off by far more than 1e-5.
    const auto differences = reference.run();
    for (const auto& c : cases)
    {
        // A missing result stops the test with the case's name; without this check, at() would
        // throw for an unknown key.
        ASSERT_EQ (differences.count (c.name), 1u) << c.name;
        EXPECT_LT (differences.at (c.name), 1.0e-5) << c.name;
    }
}

TEST_F (ModulatedDelays, TheVibratoSwingsThePitchByItsDepth)
{
    // 5 Hz at depth 30 % sweeps a delay of 0 .. 1.5 ms: a 1 kHz tone swings by
    // 1000 x 0.75 ms x 2 pi x 5 Hz = 23.56 Hz either way.
    ReferenceRun reference ("modulation.py", "vibrato-swing");
    // Two seconds hold ten full cycles of the 5 Hz LFO, so the pitch reaches both extremes many
    // times.
    const auto input = sine (1, 2 * 48000, 48000.0, 1000.0, 0.5f);
    juce::NamedValueSet fields;
    fields.set ("kind", "swing");
    fields.set ("rate", 48000.0);
    fields.set ("lfoHz", 5.0);
    // The plugin runs at its defaults, so the 5 Hz and 30 % worked with above must remain the
    // default rate and depth. For this kind the script returns the swing in Hz, not a difference
    // from a model.
    reference.add ("swing", input, renderEffect<QuillmoorVibrato> (*this, {}, input, 48000.0), fields);

    const auto measured = reference.run();
    ASSERT_EQ (measured.count ("swing"), 1u);
    // The 1.5 ms sweep is a sine of 0.75 ms either side of its middle. Its steepest slope, 0.75e-3
    // x 2 pi x 5 = 0.02356, is the largest relative pitch change, and 2 % of the resulting swing,
    // about 0.47 Hz, is allowed as error.
    EXPECT_NEAR (measured.at ("swing"), 1000.0 * 0.75e-3 * juce::MathConstants<double>::twoPi * 5.0, 0.02 * 23.56);
}

TEST_F (ModulatedDelays, ThePhasersRandomModeSweepsAsItsLfoAndDepthZeroStaysAtTheCentre)
{
    const auto input = noise (2, 24000, 0.5f);
    const auto lfo = renderEffect<QuillmoorPhaser> (*this, { { "mode", 0.0f }, { "rate", 1.7f } }, input, 48000.0);
    // Mode 2 must match mode 0 to the last bit, not just closely. Separate instances are used, so
    // both sweeps start from the same fresh state.
    const auto random = renderEffect<QuillmoorPhaser> (*this, { { "mode", 2.0f }, { "rate", 1.7f } }, input, 48000.0);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (lfo.getSample (c, i), random.getSample (c, i)) << c << " " << i;

    // Without depth the mode does not matter: the cutoff rests at the centre.
    const auto still = renderEffect<QuillmoorPhaser> (*this, { { "depth", 0.0f } }, input, 48000.0);
    // Mode 1 follows the input level, and the noise gives it plenty to follow. Exact equality
    // shows that none of that movement reaches the cutoff at depth 0.
    const auto followed = renderEffect<QuillmoorPhaser> (*this, { { "depth", 0.0f }, { "mode", 1.0f } }, input, 48000.0);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (still.getSample (c, i), followed.getSample (c, i)) << c << " " << i;
}
} // namespace quillmoor::plugintests
