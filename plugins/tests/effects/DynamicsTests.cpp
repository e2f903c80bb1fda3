/*
 * Checks the compressor, limiter, gate and expander, first against Python models in one batched
 * ReferenceRun, then against figures worked out in the tests themselves: static curves, ceilings,
 * hold times and gain-reduction readings. Where a test needs the gain, it divides the output by
 * the input, so the input is kept apart from the buffer that is processed in place. Tests that
 * need a key, a telemetry reading or state carried between buffers build the effect and call
 * prepare() and processInBlocks() directly; the others use renderEffect(), which makes a fresh
 * effect for each render.
 */
#include "plugins/effects/QuillmoorCompressor.h"
#include "plugins/effects/QuillmoorExpander.h"
#include "plugins/effects/QuillmoorGate.h"
#include "plugins/effects/QuillmoorLimiter.h"
#include "plugins/tests/effects/EffectTestSupport.h"

namespace quillmoor::plugintests
{
namespace
{
using Dynamics = EditFixture;

constexpr int blockSize = effectBlockSize;

/** A 1 kHz tone stepping between levels (dBFS), each held for `segmentSamples`; the right
    channel sits 6 dB below the left so that each channel's own envelope shows. */
juce::AudioBuffer<float> toneBursts (std::initializer_list<float> levelsDb, int segmentSamples, double rate)
{
    juce::AudioBuffer<float> b (2, static_cast<int> (levelsDb.size()) * segmentSamples);
    int i = 0;

    for (auto db : levelsDb)
    {
        // Decibels to linear gain: -6 gives 10^(-0.3), about 0.501.
        const auto amplitude = std::pow (10.0f, db / 20.0f);
        // `i` runs on across the segments while `k` restarts, so the sine's phase is continuous
        // and a step changes the level alone.
        for (int k = 0; k < segmentSamples; ++k, ++i)
        {
            const auto s = amplitude * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate));
            b.setSample (0, i, s);
            b.setSample (1, i, 0.5f * s);
        }
    }

    return b;
}

// Peak of channel 0 over [from, to), in dBFS. Silence gives -200 rather than minus infinity.
float peakDb (const juce::AudioBuffer<float>& b, int from, int to)
{
    return juce::Decibels::gainToDecibels (b.getMagnitude (0, from, to - from), -200.0f);
}
} // namespace

TEST_F (Dynamics, RendersMatchTheNumpyLawsOfEachEffect)
{
    struct Case
    {
        const char* name;
        const char* effect;
        ParamList params;
        // Last in the struct so that a row may leave it out.
        double rate = 44100.0;
    };

    // The gate and expander rows put the threshold at -20 dB, between the burst levels on both
    // channels: -40 and -6 on the left, about -46 and -12 on the right. Each channel therefore
    // crosses it in both directions.
    const Case cases[] = {
        { "compressor attack 0 release 10 knee 0", "compressor", { { "attack", 0.0f }, { "release", 10.0f }, { "knee", 0.0f } } },
        { "compressor attack 10 release 1000 knee 40", "compressor", { { "attack", 10.0f }, { "release", 1000.0f }, { "knee", 40.0f } } },
        { "compressor attack 200 release 10 mix 50", "compressor", { { "attack", 200.0f }, { "release", 10.0f }, { "mix", 50.0f } } },
        { "compressor attack 10 release 1000 knee 0 mix 50 makeup 6", "compressor",
          { { "release", 1000.0f }, { "knee", 0.0f }, { "mix", 50.0f }, { "makeupGain", 6.0f } } },
        { "compressor defaults at 48 kHz", "compressor", {}, 48000.0 },
        { "limiter +12 dB release 1", "limiter", { { "inputGain", 12.0f }, { "release", 1.0f } } },
        { "limiter +24 dB ceiling -6 release 500", "limiter", { { "inputGain", 24.0f }, { "ceiling", -6.0f }, { "release", 500.0f } } },
        { "gate defaults", "gate", { { "threshold", -20.0f } }, 48000.0 },
        { "gate range -20 short hold", "gate", { { "threshold", -20.0f }, { "range", -20.0f }, { "hold", 5.0f }, { "attack", 5.0f } } },
        { "expander ratio 4 mix 60", "expander", { { "threshold", -20.0f }, { "ratio", 4.0f }, { "mix", 60.0f } } },
        { "expander range -10", "expander", { { "threshold", -20.0f }, { "range", -10.0f }, { "attack", 0.1f } } },
    };

    ReferenceRun reference ("dynamics.py", "dynamics");

    for (const auto& c : cases)
    {
        // Quiet, loud, quiet, a quarter of a second each (11025 samples at 44.1 kHz): the step up
        // exercises the attack and the step down the release.
        const auto input = toneBursts ({ -40.0f, -6.0f, -40.0f }, static_cast<int> (c.rate / 4), c.rate);
        const juce::String effect (c.effect);
        // Any name other than the first three renders the expander, so a new effect needs its own
        // branch.
        const auto output = effect == "compressor" ? renderEffect<QuillmoorCompressor> (*this, c.params, input, c.rate)
                            : effect == "limiter"  ? renderEffect<QuillmoorLimiter> (*this, c.params, input, c.rate)
                            : effect == "gate"     ? renderEffect<QuillmoorGate> (*this, c.params, input, c.rate)
                                                   : renderEffect<QuillmoorExpander> (*this, c.params, input, c.rate);
        juce::NamedValueSet fields;
        fields.set ("effect", c.effect);
        fields.set ("rate", c.rate);
        fields.set ("params", ReferenceRun::paramsOf (c.params));
        reference.add (c.name, input, output, fields);
    }

    const auto differences = reference.run();
    for (const auto& c : cases)
    {
        ASSERT_EQ (differences.count (c.name), 1u) << c.name;
        EXPECT_LT (differences.at (c.name), 1.0e-5) << c.name;
    }
}

TEST_F (Dynamics, TheCompressorsSteadyStateFollowsItsStaticCurve)
{
    for (const auto knee : { 0.0f, 6.0f })
    {
        // The render below sets just the knee and the attack, so -24 dB and 4:1 here must equal
        // the compressor's default threshold and ratio.
        const auto law = QuillmoorCompressor::emulateKnee (-24.0f, 4.0f, knee);

        for (float level = -60.0f; level <= 0.0f; level += 2.0f)
        {
            const auto input = sine (1, 22050, 44100.0, 1000.0, std::pow (10.0f, level / 20.0f));
            // An instant attack puts the envelope on each peak: the sine's peaks then meet the
            // static law itself, not a ballistics average below it.
            const auto output = renderEffect<QuillmoorCompressor> (*this, { { "knee", knee }, { "attack", 0.0f } }, input, 44100.0);
            // Below the threshold the level is unchanged; above it the excess is divided by the
            // ratio. With a threshold of -24 and a ratio of 4, a level of -12 comes out at -24 +
            // 12 / 4 = -21.
            const auto expected = level < law.thresholdDb ? level : law.thresholdDb + (level - law.thresholdDb) / law.ratio;
            // The first half of the render is left out of the peak, so the start-up does not
            // count.
            EXPECT_NEAR (peakDb (output, 11025, 22050), expected, 0.5) << level << " dBFS at knee " << knee;
        }
    }
}

TEST_F (Dynamics, AKeyedCompressorDucksFromTheKeyWithOneGainForBothChannels)
{
    // Peaks near 0.3, about -10.5 dBFS, are well above the -24 dB threshold of the static-curve
    // test. A compressor listening to the programme instead of the key would alter it and fail the
    // silent-key half.
    auto programme = noise (2, 4 * blockSize, 0.3f);

    for (const auto loudKey : { false, true })
    {
        auto compressor = make<QuillmoorCompressor>();
        setParams (*compressor, { { "externalKey", 1.0f }, { "attack", 0.0f } });
        prepare (*compressor, 44100.0, blockSize);

        // Channels 0 and 1 carry the programme, 2 and 3 the key, the layout processInBlocks()
        // describes.
        juce::AudioBuffer<float> keyed (4, programme.getNumSamples());
        for (int c = 0; c < 2; ++c)
            keyed.copyFrom (c, 0, programme, c, 0, programme.getNumSamples());
        const auto key = sine (2, programme.getNumSamples(), 44100.0, 200.0, loudKey ? 1.0f : 0.0f);
        for (int c = 0; c < 2; ++c)
            keyed.copyFrom (2 + c, 0, key, c, 0, key.getNumSamples());

        processInBlocks (*compressor, keyed, blockSize);

        if (! loudKey)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < programme.getNumSamples(); ++i)
                    ASSERT_EQ (keyed.getSample (c, i), programme.getSample (c, i)) << "a silent key leaves the programme as it is";
            continue;
        }

        bool ducked = false;
        for (int i = 0; i < programme.getNumSamples(); ++i)
        {
            // Output over input recovers the gain at each sample; equal gains on both sides keep
            // the stereo image in place.
            const auto gainL = keyed.getSample (0, i) / programme.getSample (0, i);
            const auto gainR = keyed.getSample (1, i) / programme.getSample (1, i);
            EXPECT_NEAR (gainL, gainR, 1.0e-6f) << i;
            ducked = ducked || gainL < 0.5f;
        }
        EXPECT_TRUE (ducked);
    }
}

TEST_F (Dynamics, TheLimiterNeverPassesItsCeiling)
{
    // The render sets no ceiling, so this must match the limiter's default of -0.3 dB, about
    // 0.966. The comparison allows no tolerance above it.
    const auto ceiling = std::pow (10.0f, -0.3f / 20.0f);
    const std::pair<const char*, juce::AudioBuffer<float>> signals[] = {
        { "full-scale sine", sine (2, 44100, 44100.0, 997.0, 1.0f) },
        { "noise", noise (2, 44100, 1.0f) },
    };

    for (const auto& [name, input] : signals)
    {
        const auto output = renderEffect<QuillmoorLimiter> (*this, { { "inputGain", 24.0f } }, input, 44100.0);
        for (int c = 0; c < 2; ++c)
            EXPECT_LE (output.getMagnitude (c, 0, output.getNumSamples()), ceiling) << name;
    }
}

TEST_F (Dynamics, GainReductionReadingsFollowTheBlockPeaks)
{
    auto limiter = make<QuillmoorLimiter>();
    setParam (*limiter, "ceiling", -6.0f);
    prepare (*limiter, 44100.0, blockSize);
    limiter->setTelemetryKinds (QuillmoorPlugin::gainReductionKind);

    juce::AudioBuffer<float> silence (2, blockSize);
    silence.clear();
    processInBlocks (*limiter, silence, blockSize);
    EXPECT_EQ (limiter->telemetryGainReductionDb.load(), 0.0f) << "a silent block lifts the resting reading to 0";

    auto full = sine (2, blockSize, 44100.0, 1000.0, 1.0f);
    processInBlocks (*limiter, full, blockSize);
    // A peak at 0 dBFS against a ceiling of -6 dB needs 6 dB of reduction. The silent block before
    // left the reading at 0, so this one can raise it.
    EXPECT_NEAR (limiter->telemetryGainReductionDb.load(), 6.0f, 0.01f);

    // 12 is more than the 6 dB the sine called for, so even a limiter still releasing has nothing
    // higher to report, and the value must stay.
    limiter->telemetryGainReductionDb = 12.0f;
    processInBlocks (*limiter, silence, blockSize);
    EXPECT_EQ (limiter->telemetryGainReductionDb.load(), 12.0f) << "a reading is raised, never lowered";
}

TEST_F (Dynamics, TheGateHoldsForExactlyItsHoldTimeThenClosesToItsRange)
{
    constexpr double rate = 48000.0;
    auto gate = make<QuillmoorGate>();
    // No parameter is set: the test rests on the gate's defaults, a threshold of -40 dB, a hold of
    // 50 ms and a range of -80 dB.
    prepare (*gate, rate, blockSize);
    gate->setTelemetryKinds (QuillmoorPlugin::gainReductionKind);

    // Open at half scale, then far below the -40 dB threshold.
    constexpr int openSamples = 4800, total = 48000;
    juce::AudioBuffer<float> input (1, total);
    // 0.001 is -60 dBFS, 20 dB under the threshold, yet not zero, so gainAt() can divide by it.
    for (int i = 0; i < total; ++i)
        input.setSample (0, i, i < openSamples ? 0.5f : 0.001f);

    auto output = input;
    processInBlocks (*gate, output, blockSize);

    const auto gainAt = [&] (int i) { return output.getSample (0, i) / input.getSample (0, i); };
    const auto openGain = gainAt (openSamples - 1);
    EXPECT_NEAR (openGain, 1.0f, 1.0e-4f);
    // 2400 samples are 50 ms at 48 kHz. The gain must stay exactly equal through the last of them
    // and fall on the very next sample, so a hold one sample too short or too long fails.
    for (int i = openSamples; i < openSamples + 2400; ++i)
        ASSERT_EQ (gainAt (i), openGain) << "held at sample " << i - openSamples;
    EXPECT_LT (gainAt (openSamples + 2400), openGain);

    juce::AudioBuffer<float> silence (1, total);
    silence.clear();
    processInBlocks (*gate, silence, blockSize);
    // Readings are only ever raised, so the earlier one is overwritten before the second silent
    // pass. -1 lies below any real reduction: if it were still there afterwards, no reading had
    // been made.
    gate->telemetryGainReductionDb = -1.0f;
    processInBlocks (*gate, silence, blockSize);
    EXPECT_NEAR (gate->telemetryGainReductionDb.load(), 80.0f, 0.05f) << "settled at the -80 dB range";
}

TEST_F (Dynamics, TheExpanderAttenuatesByRatioBelowTheThresholdUpToItsRange)
{
    struct Case
    {
        float ratio, range, expectedDb;
    };
    // At 10 dB under the threshold the gain is -(ratio - 1) * 10 dB, limited by the range: ratio 2
    // gives -10, ratio 1 gives 0, and ratio 4 would give -30 but stops at its range of -20.
    const Case cases[] = { { 2.0f, -40.0f, -10.0f }, { 1.0f, -40.0f, 0.0f }, { 4.0f, -20.0f, -20.0f } };

    for (const auto& c : cases)
    {
        // A steady level 10 dB under the -40 dB threshold.
        juce::AudioBuffer<float> input (1, 44100);
        // A constant value rather than a tone, so the detector sees no ripple and the gain can
        // settle to one figure.
        for (int i = 0; i < input.getNumSamples(); ++i)
            input.setSample (0, i, std::pow (10.0f, -50.0f / 20.0f));

        const auto output = renderEffect<QuillmoorExpander> (*this, { { "ratio", c.ratio }, { "range", c.range } }, input, 44100.0);
        // Taken from the last sample of the second, after the attack and release have had time to
        // settle.
        const auto gainDb = juce::Decibels::gainToDecibels (output.getSample (0, 44099) / input.getSample (0, 44099));
        EXPECT_NEAR (gainDb, c.expectedDb, 0.1f) << "ratio " << c.ratio << ", range " << c.range;
    }
}
} // namespace quillmoor::plugintests
