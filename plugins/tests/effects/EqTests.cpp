/*
 * Sends an impulse through the EQ for a table of settings and has a reference script compare each
 * response with the design it should follow; a second test checks that an EQ at its defaults is
 * transparent. Each table entry holds the plugin's parameters next to a description of the same
 * filter for the script, and the two have to be kept in step by hand. The cases are gathered in
 * one ReferenceRun, which runs after the last render and has to return two figures for each case.
 */
#include "plugins/effects/QuillmoorEQ.h"
#include "plugins/tests/effects/EffectTestSupport.h"

namespace quillmoor::plugintests
{
namespace
{
using Eq = EditFixture;

// At 48 kHz this is about 1.37 s, long enough for the ringing of a low or narrow band, such as the
// 60 Hz notch, to die away inside the buffer.
constexpr int responseLength = 1 << 16;

// A single unit sample on both channels, so the output of a linear filter is its impulse response,
// which holds the whole frequency response.
juce::AudioBuffer<float> impulse()
{
    juce::AudioBuffer<float> b (2, responseLength);
    b.clear();
    b.setSample (0, 0, 1.0f);
    b.setSample (1, 0, 1.0f);
    return b;
}

struct BandCase
{
    juce::String name;
    double rate;
    ParamList params;
    const char* kind;
    // Zero marks a value that the kind does not use: pass bands carry no gain or q, and bells,
    // shelves and notches carry no order.
    float frequency, gain, q;
    int order;
};

/** The settings the responses are checked for: every bell and shelf at +/-12 dB and three
    widths, band 1's shelf past its largest shelf Q, both pass bands at every slope, both
    notches, and cutoffs past the Nyquist frequency of a low sample rate. */
std::vector<BandCase> bandCases()
{
    struct Band
    {
        int index;
        // Cases built from this table set no frequency parameter, so hz must equal the band's
        // default in the plugin.
        float hz;
        const char *gain, *q, *type;
    };
    const Band bells[] = { { 1, 200.0f, "band1Gain", "band1Q", "band1Type" },
                           { 2, 500.0f, "band2Gain", "band2Q", nullptr },
                           { 3, 1000.0f, "band3Gain", "band3Q", nullptr },
                           { 4, 3000.0f, "band4Gain", "band4Q", nullptr },
                           { 5, 8000.0f, "band5Gain", "band5Q", "band5Type" } };

    std::vector<BandCase> cases;
    for (const auto& band : bells)
        for (const float gain : { -12.0f, 12.0f })
            for (const float q : { 0.3f, 1.0f, 8.0f })
            {
                const auto setting = " " + juce::String (gain) + " dB Q " + juce::String (q);
                const auto name = "band" + juce::String (band.index);
                // Bands 2 to 4 have no type parameter and give bells only. Bands 1 and 5 give two
                // cases for each gain and Q, type 1 for the bell and type 0 for the shelf.
                if (band.type == nullptr)
                {
                    cases.push_back ({ name + " bell" + setting, 48000.0, { { band.gain, gain }, { band.q, q } }, "bell", band.hz, gain, q, 0 });
                    continue;
                }

                cases.push_back ({ name + " bell" + setting, 48000.0, { { band.gain, gain }, { band.q, q }, { band.type, 1.0f } }, "bell", band.hz, gain, q, 0 });
                cases.push_back ({ name + " shelf" + setting, 48000.0, { { band.gain, gain }, { band.q, q }, { band.type, 0.0f } },
                                   band.index == 1 ? "lowShelf" : "highShelf", band.hz, gain, q, 0 });
            }

    cases.push_back ({ "band1 shelf Q 5", 48000.0, { { "band1Gain", 9.0f }, { "band1Q", 5.0f }, { "band1Type", 0.0f } }, "lowShelf", 200.0f, 9.0f, 5.0f, 0 });

    for (const double rate : { 44100.0, 48000.0 })
        for (int slope = 0; slope < 4; ++slope)
        {
            // The slope parameter is a choice counted from 0, so slopes 0 to 3 are described to
            // the reference as orders 1 to 4.
            const auto s = static_cast<float> (slope);
            cases.push_back ({ "high-pass slope " + juce::String (slope) + " at " + juce::String (rate), rate,
                               { { "band0Enabled", 1.0f }, { "band0Freq", 100.0f }, { "band0Slope", s } }, "highPass", 100.0f, 0.0f, 0.0f, slope + 1 });
            cases.push_back ({ "low-pass slope " + juce::String (slope) + " at " + juce::String (rate), rate,
                               { { "band6Enabled", 1.0f }, { "band6Freq", 5000.0f }, { "band6Slope", s } }, "lowPass", 5000.0f, 0.0f, 0.0f, slope + 1 });
        }

    cases.push_back ({ "low notch", 48000.0, { { "band0Enabled", 1.0f }, { "band0Type", 1.0f }, { "band0Freq", 60.0f }, { "band0NotchQ", 4.0f } }, "notch", 60.0f, 0.0f, 4.0f, 0 });
    cases.push_back ({ "high notch", 48000.0, { { "band6Enabled", 1.0f }, { "band6Type", 1.0f }, { "band6Freq", 9000.0f }, { "band6NotchQ", 0.5f } }, "notch", 9000.0f, 0.0f, 0.5f, 0 });

    // At 22.05 kHz, 20 kHz lies past the Nyquist frequency: the design stops at 0.49 x the rate.
    cases.push_back ({ "low-pass past Nyquist", 22050.0, { { "band6Enabled", 1.0f }, { "band6Freq", 20000.0f }, { "band6Slope", 3.0f } }, "lowPass", 20000.0f, 0.0f, 0.0f, 4 });
    // band5Q is not set here, so the q of 1 in the description relies on the plugin's default. The
    // frequency is passed on as requested, 20 kHz, although the limit at this rate is 0.49 x 22050
    // = 10804.5 Hz.
    cases.push_back ({ "bell past Nyquist", 22050.0, { { "band5Freq", 20000.0f }, { "band5Gain", 6.0f }, { "band5Type", 1.0f } }, "bell", 20000.0f, 6.0f, 1.0f, 0 });
    return cases;
}
} // namespace

TEST_F (Eq, EveryBandFollowsItsDesign)
{
    ReferenceRun reference ("eq.py", "eq-reference");
    const auto cases = bandCases();
    for (const auto& c : cases)
    {
        const auto in = impulse();
        const auto out = renderEffect<QuillmoorEQ> (*this, c.params, in, c.rate);
        // A NaN or infinity ends the test here, under the name of its case, before the response
        // reaches the reference.
        for (int i = 0; i < responseLength; ++i)
            ASSERT_TRUE (std::isfinite (out.getSample (0, i))) << c.name;

        juce::NamedValueSet fields;
        fields.set ("rate", c.rate);
        fields.set ("kind", c.kind);
        fields.set ("frequency", c.frequency);
        fields.set ("gain", c.gain);
        fields.set ("q", c.q);
        fields.set ("order", c.order);
        reference.add (c.name, in, out, fields);
    }

    // Within 0.05 dB where the design is above -20 dB, within 0.5 dB down to -50 dB.
    const auto results = reference.run();
    // The table makes 63 cases, so 126 results are due. Results are keyed by name, so two cases
    // sharing a name would also make this count fall short.
    ASSERT_EQ (results.size(), 2 * cases.size());
    for (const auto& [name, worstDb] : results)
        EXPECT_LT (worstDb, name.endsWith (" passband") ? 0.05 : 0.5) << name;
}

TEST_F (Eq, AFreshEqLeavesTheSignalAsItWasAndPhaseInvertNegatesIt)
{
    const auto input = noise (2, 48000, 0.5f);
    const auto fresh = renderEffect<QuillmoorEQ> (*this, {}, input, 48000.0);
    // Band 3's gain stays at its default, so the changed Q must not be heard: a flat bell passes
    // the signal at any width.
    const auto inverted = renderEffect<QuillmoorEQ> (*this, { { "phaseInvert", 1.0f }, { "band3Q", 5.0f } }, input, 48000.0);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            ASSERT_NEAR (fresh.getSample (c, i), input.getSample (c, i), 1.0e-6) << c << " " << i;
            ASSERT_NEAR (inverted.getSample (c, i), -input.getSample (c, i), 1.0e-6) << c << " " << i;
        }
}
} // namespace quillmoor::plugintests
