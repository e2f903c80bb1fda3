// The sound of the level, tone and dynamics modules against numpy models, and the filter
// and EQ modules against scipy's responses of the cookbook biquads.

#include "plugins/tests/fxdesigner/FxDesignerTestSupport.h"

namespace quillmoor::fxdesignertests
{
namespace
{
using FxDesignerSound = EditFixture;
using plugintests::ReferenceRun;

/** Bursts of a 440 Hz sine at `loud`, 0.1 s each, separated by 0.2 s of noise at `quiet`. */
juce::AudioBuffer<float> bursts (int samples, float loud, float quiet)
{
    auto out = plugintests::noise (2, samples, quiet, 3);
    const auto tone = plugintests::sine (2, samples, testRate, 440.0, loud);
    // At 48 kHz the period is 14400 samples and the burst 4800, so a 24000-sample buffer holds
    // bursts at 0 to 4799 and 14400 to 19199, with noise after each.
    const int period = static_cast<int> (0.3 * testRate), on = static_cast<int> (0.1 * testRate);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < samples; ++i)
            if (i % period < on)
                out.setSample (c, i, tone.getSample (c, i));
    return out;
}

/** A module's parameters as the chain's JSON text and as the script reads them. */
struct Params
{
    std::vector<std::pair<const char*, double>> values;

    juce::String json() const
    {
        juce::StringArray parts;
        for (const auto& [name, value] : values)
            parts.add ("\"" + juce::String (name) + "\": " + juce::String (value, 10));
        return parts.joinIntoString (", ");
    }

    juce::var object() const
    {
        // The Ptr holds a reference while the properties are set, and the returned var takes its
        // own, so the object outlives this function.
        juce::DynamicObject::Ptr o = new juce::DynamicObject();
        for (const auto& [name, value] : values)
            o->setProperty (name, value);
        return juce::var (o.get());
    }
};

struct Change
{
    // Sample index of the edit. It must be a multiple of testBlock, because the test compares it
    // with block starts: 4608 is 9 x 512, whereas 4600 would never be applied to the designer.
    int at;
    Params params;
};

struct SampleCase
{
    // Keys both the outputs map and the script's results, so each case needs its own.
    const char* name;
    const char* kind;
    Params params;
    std::vector<Change> changes;
    juce::AudioBuffer<float> input;
    double tolerance;
};

/** The chain of one module with `params`, merged with the changes made so far. */
juce::String chainWith (const char* kind, const Params& params, const std::vector<Change>& changes, int upTo)
{
    // Works on a copy in list order, so a later change wins. For the gain case at 14336 the result
    // is gainDb 6 and mix 0.4; at 4608 it is gainDb -12 with mix still 1.
    Params merged = params;
    for (const auto& change : changes)
        if (change.at <= upTo)
            for (const auto& [name, value] : change.params.values)
            {
                // Wrapping the name in juce::String compares text; two const char* would compare
                // addresses.
                auto found = std::find_if (merged.values.begin(), merged.values.end(), [&] (const auto& p) { return juce::String (p.first) == name; });
                if (found != merged.values.end())
                    found->second = value;
                else
                    merged.values.emplace_back (name, value);
            }
    return chainOf (moduleOf (kind, merged.json()));
}
} // namespace

TEST_F (FxDesignerSound, OneUnityGainBlockIsBitIdenticalAndTwoOfThemAddExactly)
{
    const auto input = plugintests::noise (2, 20000, 0.7f);
    const auto unity = moduleOf ("gain", "\"gainDb\": 0, \"mix\": 1");

    auto one = makeDesigner (*this, chainOf (unity));
    EXPECT_TRUE (bitIdentical (processed (*one, input), input));

    // Both blocks get the same input and their outputs sum, so the expected result is the input
    // times 2. Doubling a float changes just its exponent, which is why even this sum can be
    // compared bit for bit.
    auto two = makeDesigner (*this, "[{\"id\": \"a\", \"modules\": [" + unity + "]}, {\"id\": \"b\", \"modules\": [" + unity + "]}]");
    auto doubled = input;
    doubled.applyGain (2.0f);
    EXPECT_TRUE (bitIdentical (processed (*two, input), doubled));

    // A mono buffer passes the balanced block pan unchanged too.
    auto mono = plugintests::noise (1, 4096, 0.5f);
    EXPECT_TRUE (bitIdentical (processed (*one, mono), mono));
}

TEST_F (FxDesignerSound, LevelAndDynamicsModulesMatchTheirModels)
{
    const int n = 24000;
    // Order matters: the checks at the end pick the gate's input as cases[3] and the softened
    // shaper's as cases[4], so new cases belong after those.
    std::vector<SampleCase> cases;
    // Live edits at block starts reach the sound through 20 ms ramps.
    cases.push_back ({ "gain ramps", "gain", { { { "gainDb", 0.0 }, { "mix", 1.0 } } },
                       { { 4608, { { { "gainDb", -12.0 } } } }, { 14336, { { { "gainDb", 6.0 }, { "mix", 0.4 } } } } },
                       plugintests::noise (2, n, 0.5f), 1.0e-6 });
    cases.push_back ({ "pan moves within one buffer", "pan", { { { "pan", 0.5 } } }, { { 5120, { { { "pan", -1.0 } } } } },
                       plugintests::noise (2, n, 0.8f), 1.0e-6 });
    // The threshold of -6 dB is about 0.501, between the 0.95 bursts and the 0.2 noise, so the
    // limiter both engages and releases.
    cases.push_back ({ "limiter", "limiter", { { { "thresholdDb", -6.0 }, { "releaseMs", 80.0 } } }, {}, bursts (n, 0.95f, 0.2f), 1.0e-6 });
    // -30 dB is about 0.032: the 0.5 bursts open the gate and the 0.001 noise, at -60 dB, lets it
    // close.
    cases.push_back ({ "gate with hold", "gate",
                       { { { "thresholdDb", -30.0 }, { "rangeDb", -60.0 }, { "attackMs", 2.0 }, { "holdMs", 40.0 }, { "releaseMs", 120.0 } } },
                       {}, bursts (n, 0.5f, 0.001f), 1.0e-6 });
    cases.push_back ({ "transient shaper softened", "transientShaper", { { { "attack", -1.0 }, { "sustain", -1.0 }, { "mix", 1.0 } } }, {},
                       bursts (n, 0.6f, 0.05f), 1.0e-6 });
    cases.push_back ({ "transient shaper blended", "transientShaper", { { { "attack", 1.0 }, { "sustain", 0.5 }, { "mix", 0.6 } } }, {},
                       bursts (n, 0.6f, 0.05f), 1.0e-6 });
    cases.push_back ({ "saturator", "saturator", { { { "driveDb", 12.0 }, { "toneHz", 4000.0 }, { "mix", 0.7 } } }, {},
                       plugintests::noise (2, n, 0.6f), 1.0e-5 });
    cases.push_back ({ "compressor", "compressor",
                       { { { "thresholdDb", -20.0 }, { "ratio", 4.0 }, { "attackMs", 5.0 }, { "releaseMs", 50.0 }, { "makeupGainDb", 3.0 } } },
                       {}, bursts (n, 0.8f, 0.02f), 1.0e-5 });

    ReferenceRun reference ("fxdesigner.py", "fxdesigner-sound");
    std::map<juce::String, juce::AudioBuffer<float>> outputs;

    for (const auto& c : cases)
    {
        auto designer = makeDesigner (*this, chainWith (c.kind, c.params, {}, 0));
        const auto out = processed (*designer, c.input, testBlock,
                                    [&] (int start)
                                    {
                                        // An omitted parameter would fall back to its default, so
                                        // each edit sends the full merged set rather than the
                                        // changed values alone.
                                        for (const auto& change : c.changes)
                                            if (change.at == start)
                                                apply (*designer, chainWith (c.kind, c.params, c.changes, start));
                                    });
        EXPECT_EQ (designer->getNumRetiredRacks(), 0u) << c.name << ": parameter edits keep the running rack";
        outputs[c.name] = out;

        // The script receives each change as a sample index and the changed values alone, not the
        // merged chain the designer got.
        juce::Array<juce::var> changes;
        for (const auto& change : c.changes)
        {
            juce::DynamicObject::Ptr o = new juce::DynamicObject();
            o->setProperty ("at", change.at);
            o->setProperty ("params", change.params.object());
            changes.add (juce::var (o.get()));
        }
        juce::NamedValueSet fields;
        fields.set ("kind", c.kind);
        fields.set ("params", c.params.object());
        fields.set ("changes", changes);
        fields.set ("rate", testRate);
        fields.set ("block", testBlock);
        reference.add (c.name, c.input, out, fields);
    }

    const auto errors = reference.run();
    for (const auto& c : cases)
    {
        // Stops here if the script returned nothing for a case, before at() looks up the missing
        // key.
        ASSERT_EQ (errors.count (c.name), 1u) << c.name;
        EXPECT_LT (errors.at (c.name), c.tolerance) << c.name;
    }

    // The limiter's ceiling is a hard one.
    const auto& limited = outputs["limiter"];
    EXPECT_LE (std::max (limited.getMagnitude (0, 0, n), limited.getMagnitude (1, 0, n)), std::pow (10.0f, -6.0f / 20.0f));

    // The softened transient shaper never takes more than 12 dB off.
    const auto& softened = outputs["transient shaper softened"];
    const auto& softenedInput = cases[4].input;
    for (int i = 0; i < n; ++i)
    {
        // Near-zero input is skipped because the quotient below would be dominated by rounding.
        // The floor of 0.25 is -12.04 dB, and a flipped sign would fail it too.
        if (std::abs (softenedInput.getSample (0, i)) > 1.0e-3f)
        {
            ASSERT_GE (softened.getSample (0, i) / softenedInput.getSample (0, i), 0.25f - 1.0e-5f) << i;
        }
    }

    // The gate holds fully open for 40 ms (1920 samples) after a burst, then closes.
    const auto& gated = outputs["gate with hold"];
    const auto& gateInput = cases[3].input;
    // End of the first burst, sample 4800. The three offsets tested next all lie inside the
    // 1920-sample hold.
    const int burstEnd = static_cast<int> (0.1 * testRate);
    for (const int after : { 10, 1000, 1900 })
        EXPECT_NEAR (gated.getSample (0, burstEnd + after), gateInput.getSample (0, burstEnd + after), 1.0e-6f) << after;
    // 4000 samples is 83 ms after the burst, about 43 ms into the 120 ms release, so the check
    // asks for a drop of at least a tenth, not full closure. The 1e-9 keeps the strict comparison
    // true if input and output are both zero.
    EXPECT_LT (std::abs (gated.getSample (0, burstEnd + 4000)), 0.9f * std::abs (gateInput.getSample (0, burstEnd + 4000)) + 1.0e-9f);
}

TEST_F (FxDesignerSound, FilterAndEqResponsesMatchTheCookbookBiquads)
{
    struct ResponseCase
    {
        const char* name;
        const char* kind;
        Params params;
        // Lowest frequency the comparison takes in. The flat EQ raises it to 40, because its 0.09
        // dB deviation at 20 Hz would break the 0.05 dB limit.
        double fromHz = 20.0;
    };

    const std::vector<ResponseCase> cases {
        { "low-pass", "filter", { { { "mode", 0.0 }, { "frequencyHz", 1000.0 }, { "q", 0.707 } } } },
        // The mode rounds half away from zero: 1.4 is a high-pass, 1.5 a band-pass.
        { "mode 1.4 high-pass", "filter", { { { "mode", 1.4 }, { "frequencyHz", 2000.0 }, { "q", 2.0 } } } },
        { "mode 1.5 band-pass", "filter", { { { "mode", 1.5 }, { "frequencyHz", 500.0 }, { "q", 4.0 } } } },
        { "eq shaped", "eq",
          { { { "lowCutHz", 80.0 }, { "lowGainDb", 6.0 }, { "lowFreqHz", 200.0 }, { "midGainDb", -8.0 }, { "midFreqHz", 1500.0 }, { "midQ", 2.0 },
              { "highGainDb", 4.0 }, { "highFreqHz", 9000.0 } } } },
        { "eq flat", "eq",
          { { { "lowCutHz", 20.0 }, { "lowGainDb", 0.0 }, { "lowFreqHz", 160.0 }, { "midGainDb", 0.0 }, { "midFreqHz", 1200.0 }, { "midQ", 1.0 },
              { "highGainDb", 0.0 }, { "highFreqHz", 8000.0 } } },
          // A 20 Hz high-pass at 48 kHz in single precision runs 0.09 dB from its design at
          // 20 Hz itself (the rounding of its near-unity poles); an octave up it is exact.
          40.0 },
    };

    ReferenceRun reference ("fxdesigner.py", "fxdesigner-response");
    for (const auto& c : cases)
    {
        auto designer = makeDesigner (*this, chainWith (c.kind, c.params, {}, 0));
        // The output for a unit impulse is the impulse response, whose spectrum is the frequency
        // response. 65536 samples give it 1.37 s to die away, and a bin spacing of 0.73 Hz if
        // transformed whole.
        const auto input = impulse (1, 65536);
        juce::NamedValueSet fields;
        fields.set ("kind", c.kind);
        fields.set ("params", c.params.object());
        fields.set ("rate", testRate);
        fields.set ("block", testBlock);
        fields.set ("fromHz", c.fromHz);
        reference.add (c.name, input, processed (*designer, input), fields);
    }

    const auto errors = reference.run();
    for (const auto& c : cases)
    {
        ASSERT_EQ (errors.count (c.name), 1u) << c.name;
        EXPECT_LT (errors.at (c.name), 0.05) << c.name << " (dB)";
    }
}

TEST_F (FxDesignerSound, EveryKindAtTheEndsOfItsRangesStaysFiniteFrom22kTo192k)
{
    // The reader limits every number to its bounds, so far-out values put every parameter
    // of a kind at its minimum or its maximum. Frequencies a low rate cannot hold stay
    // below its Nyquist frequency.
    const auto source = plugintests::noise (2, 8192, 0.9f);

    for (const auto* type : { "gain", "pan", "filter", "eq", "compressor", "limiter", "saturator", "delay", "reverb", "chorus", "flanger",
                              "phaser", "gate", "transientShaper" })
    {
        // An empty params object parses to the kind's full set of defaults. Only the names are
        // used, so a new parameter is covered without touching the test, while a new kind has to
        // be added to the list.
        const auto defaults = parseChain (chainOf (moduleOf (type, "")));
        ASSERT_TRUE (defaults.ok) << type;

        // Every parameter sits at the same end in a run, together with the block's volume;
        // mixtures of minimum and maximum are not tried.
        for (const auto end : { -1.0e9, 1.0e9 })
        {
            juce::StringArray params;
            for (const auto& [name, value] : defaults.blocks[0].modules[0].params)
                params.add ("\"" + name + "\": " + juce::String (end));
            const auto chain = chainOf (moduleOf (type, params.joinIntoString (", ")), "\"volumeDb\": " + juce::String (end));

            for (const auto rate : { 22050.0, 44100.0, 96000.0, 192000.0 })
            {
                // The block size has to equal the testBlock that processed() uses by default, or
                // blocks would not match the prepared size.
                auto designer = makeDesigner (*this, chain, rate, 512);
                const auto out = processed (*designer, source);
                for (int c = 0; c < out.getNumChannels(); ++c)
                    for (int i = 0; i < out.getNumSamples(); ++i)
                        ASSERT_TRUE (std::isfinite (out.getSample (c, i))) << type << " at " << rate << " Hz, every parameter at " << end;
            }
        }
    }
}
} // namespace quillmoor::fxdesignertests
