#include "plugins/amp/QuillmoorBassAmp.h"
#include "plugins/amp/QuillmoorGuitarAmp.h"
#include "plugins/tests/effects/EffectTestSupport.h"

namespace quillmoor::plugintests
{
namespace
{
using Amps = EditFixture;

/** A fresh amp of type Amp with `params`, prepared at `rate` and run in blocks of `block`,
    with `changes` made at the block starts they name. */
template <typename Amp>
juce::AudioBuffer<float> renderAmp (EditFixture& fixture, const ParamList& params, const ParamChanges& changes, juce::AudioBuffer<float> audio,
                                    double rate, int block)
{
    auto amp = fixture.make<Amp>();
    setParams (*amp, params);
    EditFixture::prepare (*amp, rate, block);
    processInBlocks (*amp, audio, block,
                     [&] (int start)
                     {
                         for (const auto& [at, changed] : changes)
                             if (at == start)
                                 setParams (*amp, changed);
                     });
    return audio;
}

juce::AudioBuffer<float> renderAmp (EditFixture& fixture, bool guitar, const ParamList& params, const ParamChanges& changes,
                                    const juce::AudioBuffer<float>& audio, double rate, int block)
{
    return guitar ? renderAmp<QuillmoorGuitarAmp> (fixture, params, changes, audio, rate, block)
                  : renderAmp<QuillmoorBassAmp> (fixture, params, changes, audio, rate, block);
}

/** Stretches of a 1 kHz sine at the given peak levels, `seconds` each, in both channels. */
juce::AudioBuffer<float> steps (double rate, std::initializer_list<std::pair<float, double>> levels)
{
    int total = 0;
    for (const auto& level : levels)
        total += static_cast<int> (level.second * rate);
    auto out = sine (2, total, rate, 1000.0, 1.0f);
    int at = 0;
    for (const auto& [peak, seconds] : levels)
    {
        const auto length = static_cast<int> (seconds * rate);
        out.applyGain (at, length, peak);
        at += length;
    }
    return out;
}

amp::Params guitarDefaults()
{
    amp::Params p;
    p.ampModel = 1;
    p.gain = 50.0;
    p.bass = p.mid = p.treble = p.presence = p.master = 50.0;
    p.mix = 100.0;
    p.cabType = 2;
    p.gateEnabled = true;
    p.gateThreshold = -40.0;
    return p;
}
} // namespace

TEST_F (Amps, BothAmpsFollowTheirModelWhereTheShaperRunsAtTheBaseRate)
{
    // At 176.4 kHz and above the shaper needs no oversampling, so every stage of the chain can
    // be computed outside: models, cabinets, tone controls, glides, fades and the gate.
    struct Case
    {
        const char* name;
        bool guitar;
        double rate;
        int block;
        ParamList params;
        ParamChanges changes;
        int channels = 2;
        float level = 0.3f;
    };
    const Case cases[] = {
        { "guitar defaults", true, 192000.0, 512, {}, {} },
        { "guitar clean, 1x12, dark", true, 176400.0, 512,
          { { "ampModel", 0 }, { "cabType", 0 }, { "bass", 0 }, { "mid", 100 }, { "treble", 20 }, { "presence", 0 }, { "master", 80 }, { "mix", 70 } }, {} },
        { "guitar high gain, 2x12, everything up", true, 192000.0, 512,
          { { "ampModel", 2 }, { "cabType", 1 }, { "gain", 100 }, { "bass", 100 }, { "mid", 0 }, { "treble", 100 }, { "presence", 100 }, { "inputGain", 6 } }, {} },
        { "guitar modern metal, direct, mono", true, 192000.0, 512,
          { { "ampModel", 3 }, { "cabType", 3 }, { "gain", 30 }, { "master", 100 } }, {}, 1 },
        { "bass clean, 1x15", false, 192000.0, 512,
          { { "ampModel", 0 }, { "cabType", 0 }, { "bass", 90 }, { "mid", 10 }, { "treble", 70 }, { "presence", 20 } }, {} },
        { "bass vintage, 8x10", false, 176400.0, 512, { { "ampModel", 1 }, { "cabType", 2 }, { "gain", 75 } }, {} },
        { "bass modern, DI", false, 192000.0, 512, { { "ampModel", 2 }, { "cabType", 3 }, { "gain", 100 }, { "inputGain", -6 } }, {} },
        { "bass hi-fi past its knee, half mixed", false, 192000.0, 512, { { "ampModel", 3 }, { "gain", 100 }, { "mix", 50 } }, {}, 2, 0.9f },
        { "master 0 silences the amp", true, 192000.0, 512, { { "master", 0 } }, {} },
        { "every glide, in blocks that cut the stretches", true, 176400.0, 100, {},
          { { 3000, { { "inputGain", -6 }, { "gain", 90 }, { "master", 70 }, { "mix", 60 } } },
            { 9000, { { "bass", 10 }, { "mid", 80 }, { "treble", 0 }, { "presence", 100 } } },
            { 15000, { { "presence", 0 }, { "master", 0 } } } } },
        { "bass tone glides", false, 192000.0, 512, {}, { { 4096, { { "bass", 100 }, { "mid", 0 }, { "treble", 30 }, { "presence", 80 } } } } },
        { "model and cabinet changes, one during a fade in", true, 192000.0, 512, {},
          { { 2048, { { "ampModel", 3 } } }, { 4608, { { "cabType", 3 } } }, { 5632, { { "cabType", 0 } } }, { 8192, { { "ampModel", 0 }, { "gain", 80 } } } } },
        { "bass model and DI changes", false, 176400.0, 512, {},
          { { 1024, { { "ampModel", 2 }, { "cabType", 3 } } }, { 6144, { { "cabType", 1 } } } } },
    };

    ReferenceRun reference ("amp.py", "amp");
    for (const auto& c : cases)
    {
        const auto source = noise (c.channels, static_cast<int> (c.rate * 0.1), c.level);
        juce::NamedValueSet fields;
        fields.set ("check", "model");
        fields.set ("kind", c.guitar ? "guitar" : "bass");
        fields.set ("rate", c.rate);
        fields.set ("block", c.block);
        fields.set ("params", ReferenceRun::paramsOf (c.params));
        fields.set ("changes", ReferenceRun::changesOf (c.changes));
        reference.add (c.name, source, renderAmp (*this, c.guitar, c.params, c.changes, source, c.rate, c.block), fields);
    }

    // The gate on a 1 kHz tone: opened at its threshold, held open by a level above the closing
    // one, closed 50 ms after the level falls below it, not opened below the threshold; then
    // switched off while closed.
    const auto burst = steps (192000.0, { { 0.0f, 0.01 }, { 0.1f, 0.02 }, { 0.02f, 0.03 }, { 0.005f, 0.12 }, { 0.02f, 0.03 }, { 0.05f, 0.02 }, { 0.0f, 0.1 } });
    const ParamList gate { { "ampModel", 0 }, { "gateThreshold", -30 } };
    const ParamChanges gateOff { { 110 * 512, { { "gateEnabled", 0 } } } };
    juce::NamedValueSet gateFields;
    gateFields.set ("check", "model");
    gateFields.set ("kind", "guitar");
    gateFields.set ("rate", 192000.0);
    gateFields.set ("block", 512);
    gateFields.set ("params", ReferenceRun::paramsOf (gate));
    gateFields.set ("changes", ReferenceRun::changesOf (gateOff));
    reference.add ("gate", burst, renderAmp (*this, true, gate, gateOff, burst, 192000.0, 512), gateFields);

    const auto differences = reference.run();
    for (const auto& name : [&]
         {
             std::vector<juce::String> names { "gate" };
             for (const auto& c : cases)
                 names.emplace_back (c.name);
             return names;
         }())
    {
        ASSERT_EQ (differences.count (name), 1u) << name;
        EXPECT_LT (differences.at (name), 1.0e-5) << name;
    }
}

TEST_F (Amps, AtEveryRateTheLinearChainHasItsDesignedResponse)
{
    // An impulse small enough for every shaper to stay linear: the measured magnitude is that
    // of the pre-filter, the tone stack at the oversampled rate, the DC blocker, the EQ,
    // presence and cabinet, whatever the oversampler does in between. (Not much smaller: the
    // oversampler zeroes filter states below 1e-8, which would cut off the low tail of the
    // guitar's tone stack.)
    struct Case
    {
        bool guitar;
        double rate;
        int factor;
        ParamList params;
    };
    const Case cases[] = {
        { true, 48000.0, 4, { { "ampModel", 0 }, { "cabType", 2 } } },
        { true, 44100.0, 4, { { "ampModel", 1 }, { "cabType", 0 }, { "bass", 0 }, { "mid", 100 }, { "treble", 100 }, { "presence", 0 } } },
        { true, 96000.0, 2, { { "ampModel", 2 }, { "cabType", 1 }, { "bass", 100 }, { "mid", 20 }, { "treble", 10 }, { "presence", 100 } } },
        { true, 32000.0, 8, { { "ampModel", 3 }, { "cabType", 3 }, { "bass", 70 }, { "mid", 60 } } },
        { false, 48000.0, 4, { { "ampModel", 3 }, { "cabType", 0 }, { "bass", 100 }, { "mid", 0 }, { "treble", 80 }, { "presence", 30 } } },
        { false, 44100.0, 4, { { "ampModel", 2 }, { "cabType", 3 } } },
        { false, 96000.0, 2, { { "ampModel", 0 }, { "cabType", 2 }, { "bass", 20 }, { "treble", 0 } } },
        { false, 22050.0, 8, { { "ampModel", 1 }, { "cabType", 1 } } },
    };

    constexpr float level = 1.0e-3f;
    ReferenceRun reference ("amp.py", "amp-response");
    std::vector<juce::String> names;
    for (const auto& c : cases)
    {
        auto params = c.params;
        params.insert (params.end(), { { "gain", 0 }, { "gateEnabled", 0 } });
        juce::AudioBuffer<float> impulse (1, 65536);
        impulse.clear();
        impulse.setSample (0, 0, level);

        const auto name = juce::String (c.guitar ? "guitar " : "bass ") + juce::String (c.rate) + " Hz, " + juce::String (names.size());
        names.push_back (name);
        juce::NamedValueSet fields;
        fields.set ("check", "response");
        fields.set ("kind", c.guitar ? "guitar" : "bass");
        fields.set ("rate", c.rate);
        fields.set ("factor", c.factor);
        fields.set ("level", level);
        fields.set ("params", ReferenceRun::paramsOf (params));
        reference.add (name, impulse, renderAmp (*this, c.guitar, params, {}, impulse, c.rate, 512), fields);
    }

    const auto deviations = reference.run();
    for (const auto& name : names)
    {
        ASSERT_EQ (deviations.count (name), 1u) << name;
        EXPECT_LT (deviations.at (name), 0.05) << name << ": largest deviation in dB";
    }
}

TEST_F (Amps, TheReportedLatencyIsTheOversamplersAndTheDryPathIsDelayedByExactlyIt)
{
    struct Case
    {
        double rate;
        int factor;
    };
    for (const auto& [rate, factor] : { Case { 16000.0, 16 }, Case { 22050.0, 8 }, Case { 32000.0, 8 }, Case { 44100.0, 4 }, Case { 48000.0, 4 },
                                        Case { 88200.0, 2 }, Case { 96000.0, 2 }, Case { 176400.0, 1 }, Case { 192000.0, 1 } })
        for (const bool guitar : { true, false })
        {
            SCOPED_TRACE (juce::String (guitar ? "guitar at " : "bass at ") + juce::String (rate));
            juce::ReferenceCountedObjectPtr<QuillmoorAmpPlugin> amp;
            if (guitar)
                amp = make<QuillmoorGuitarAmp>().get();
            else
                amp = make<QuillmoorBassAmp>().get();
            EXPECT_EQ (amp->getLatencySeconds(), 0.0) << "nothing to report before preparation";

            setParam (*amp, "mix", 0.0f);
            prepare (*amp, rate, 480);
            const auto latency = amp->getProcessor().getLatencySamples();
            EXPECT_EQ (amp->getProcessor().getOversamplingFactor(), factor);
            EXPECT_EQ (amp->getLatencySeconds(), latency / rate);
            if (factor == 1)
                EXPECT_EQ (latency, 0);
            else
                EXPECT_GT (latency, 0);

            // Mix 0: the input, late by exactly the latency, in both channels.
            const auto input = noise (2, 4000, 0.7f);
            auto output = input;
            processInBlocks (*amp, output, 480);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < input.getNumSamples(); ++i)
                    ASSERT_EQ (output.getSample (c, i), i < latency ? 0.0f : input.getSample (c, i - latency)) << c << ", " << i;
        }
}

TEST_F (Amps, TheAmpSignalLinesUpWithTheDelayedDrySignal)
{
    // A hi-fi bass amp straight into the mixer (linear below 0.7, the DI, a flat EQ) is a
    // plain gain at 1 kHz: its output at full mix is the latency-delayed input scaled by the
    // model's trim, so a half mix adds the two in phase.
    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        const ParamList params { { "ampModel", 3 }, { "cabType", 3 }, { "gain", 0 }, { "gateEnabled", 0 } };
        const auto input = sine (2, static_cast<int> (rate), rate, 1000.0, 0.5f);
        auto wetParams = params;
        wetParams.push_back ({ "mix", 100 });
        const auto wet = renderAmp (*this, false, wetParams, {}, input, rate, 512);
        auto amp = make<QuillmoorBassAmp>();
        prepare (*amp, rate, 512);
        const auto latency = amp->getProcessor().getLatencySamples();
        const auto trim = static_cast<double> (static_cast<float> (std::pow (10.0, -3.2 / 20.0)));

        // The expected signal passes the amp's 5 Hz DC blocker too.
        const auto r = std::exp (-10.0 * juce::MathConstants<double>::pi / rate);
        double previousIn = 0.0, previousOut = 0.0, worst = 0.0;
        for (int i = latency; i < input.getNumSamples(); ++i)
        {
            const auto u = trim * input.getSample (0, i - latency);
            const auto expected = r * previousOut + u - previousIn;
            previousIn = u;
            previousOut = expected;
            if (i > rate / 2)
                worst = std::max (worst, std::abs (wet.getSample (0, i) - expected));
        }
        EXPECT_LT (worst, 1.0e-3) << rate << " Hz: the amp signal is not the input delayed by " << latency << " samples";
    }
}

TEST_F (Amps, TheGateOpensHoldsAndReleasesInItsTimesAt44k)
{
    audioengine::dsp::ScopedDenormalGuard noDenormals;
    amp::Processor processor (amp::Kind::guitar);
    auto params = guitarDefaults();
    processor.prepare (44100.0, params);
    EXPECT_EQ (processor.getGateGain(), 1.0e-4) << "a gate that is on starts closed";

    const auto open = static_cast<float> (std::pow (10.0, -40.0 / 20.0));
    const auto closing = static_cast<float> (std::pow (10.0, -46.0 / 20.0));
    std::array<float, 2> frame {};
    const auto feed = [&] (float level)
    {
        frame = { level, 0.0f };
        std::array<float*, 2> pointers { &frame[0], &frame[1] };
        processor.processSub (pointers.data(), 2, 1);
        return processor.getGateGain();
    };

    // Just under the threshold it stays shut; at the threshold (in either channel) it opens
    // with a 0.5 ms time constant: 22 samples reach 1 - 1/e.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ (feed (open * 0.99f), 1.0e-4) << i;
    double gain = 0.0;
    for (int i = 0; i < 22; ++i)
        gain = feed (open * 1.0001f);
    EXPECT_NEAR (gain, 1.0 - std::exp (-22.0 / 22.05), 2.0e-3);

    // Between the closing level and the threshold it stays open for good.
    for (int i = 0; i < 10000; ++i)
        gain = feed (closing * 1.01f);
    EXPECT_GT (gain, 0.999999);

    // Below the closing level it holds its gain for 2205 samples less the one that closes it...
    const auto held = gain;
    for (int i = 0; i < 2204; ++i)
        ASSERT_GE (feed (closing * 0.99f), held) << "held open at sample " << i;
    // ...then falls toward 1e-4 with a 100 ms time constant.
    gain = feed (closing * 0.99f);
    EXPECT_LT (gain, held);
    for (int i = 1; i < 4410; ++i)
        gain = feed (0.0f);
    EXPECT_NEAR (gain, 1.0e-4 + (held - 1.0e-4) * std::exp (-4410.0 / 4410.0), 2.0e-3);

    // Switched off while closed, it rises with the attack and lands on exactly 1.
    params.gateEnabled = false;
    processor.setParams (params);
    for (int i = 0; i < 2000; ++i)
        gain = feed (0.0f);
    EXPECT_EQ (gain, 1.0);
}

TEST_F (Amps, ModelAndCabinetChangesFadeOutAndInOver221SamplesAt44k)
{
    audioengine::dsp::ScopedDenormalGuard noDenormals;
    amp::Processor processor (amp::Kind::guitar);
    auto params = guitarDefaults();
    processor.prepare (44100.0, params);

    std::array<float, 2> frame {};
    const auto step = [&]
    {
        frame = { 0.1f, -0.1f };
        std::array<float*, 2> pointers { &frame[0], &frame[1] };
        processor.processSub (pointers.data(), 2, 1);
        return processor.getChangeFadeGain();
    };

    for (const auto& [name, change] : std::vector<std::pair<const char*, std::function<void (amp::Params&)>>> {
             { "model", [] (amp::Params& p) { p.ampModel = (p.ampModel + 1) % 4; } },
             { "cabinet", [] (amp::Params& p) { p.cabType = 3; } },
         })
    {
        SCOPED_TRACE (name);
        change (params);
        processor.setParams (params);
        for (int i = 1; i <= 221; ++i)
            ASSERT_NEAR (step(), 1.0 - i / 221.0, 1.0e-12) << "fading out, sample " << i;
        EXPECT_EQ (processor.getChangeFadeGain(), 0.0);
        for (int i = 1; i <= 221; ++i)
            ASSERT_NEAR (step(), i / 221.0, 1.0e-12) << "fading in, sample " << i;
        EXPECT_EQ (processor.getChangeFadeGain(), 1.0);
        EXPECT_EQ (step(), 1.0) << "steady again";
    }

    // A change during a fade in turns it round from where it stands.
    params.ampModel = 0;
    processor.setParams (params);
    for (int i = 0; i < 221 + 100; ++i)
        step();
    EXPECT_NEAR (processor.getChangeFadeGain(), 100.0 / 221.0, 1.0e-12);
    params.ampModel = 2;
    processor.setParams (params);
    EXPECT_NEAR (step(), 99.0 / 221.0, 1.0e-12);
}
} // namespace quillmoor::plugintests
