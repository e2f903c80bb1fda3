/*
 * Checks the gain arithmetic of sends and clip fades against numbers worked out by hand, with no
 * engine or edit involved. Pan settings become a matrix of four gains, and a buffer is added to an
 * output through two such matrices with a ramp from one to the other. Fades turn a position in a
 * clip into a gain, and applying them to a buffer must agree with that gain sample by sample.
 */
#include "audioengine/dsp/Fades.h"
#include "audioengine/dsp/GainLaws.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dsp = audioengine::dsp;

TEST (GainLaws, SendPanMatrixCases)
{
    // In the matrix the first letter is the input and the second the output: lr is what the left
    // input adds to the right side. A mono source uses only ll and lr.
    struct Case { const char* what; int law; float depth, a, b; dsp::SendMatrix expected; };
    const Case cases[] = {
        { "mono law 1 depth -3 centre", 1, -3.0f, 0.0f, 1.0f, { 0.70710678f, 0.70710678f, 0.0f, 0.0f } },
        { "mono law 1 depth -6 centre", 1, -6.0f, 0.0f, 1.0f, { 0.5f, 0.5f, 0.0f, 0.0f } },
        { "stereo law 0 default pans = identity", 0, -3.0f, -1.0f, 1.0f, { 1.0f, 0.0f, 0.0f, 1.0f } },
        { "mono bus law 2 pan 1", 2, -3.0f, 1.0f, 0.0f, { 0.0f, 1.0f, 0.0f, 0.0f } },
        { "law 2 ignores depth", 2, -6.0f, 0.0f, 0.0f, { 0.70710678f, 0.70710678f, 0.0f, 0.0f } },
        { "pan below -1 is hard left", 1, -3.0f, -7.0f, 0.0f, { 1.0f, 0.0f, 0.0f, 0.0f } },
    };

    for (const auto& c : cases)
    {
        const auto m = dsp::sendPanMatrix (c.law, c.depth, c.a, c.b);
        EXPECT_NEAR (m.ll, c.expected.ll, 1e-6) << c.what;
        EXPECT_NEAR (m.lr, c.expected.lr, 1e-6) << c.what;
        EXPECT_NEAR (m.rl, c.expected.rl, 1e-6) << c.what;
        EXPECT_NEAR (m.rr, c.expected.rr, 1e-6) << c.what;
    }

    // Not simply depth over -3: -2.5 gives 2.5 / 3 = 0.8333, but -3.5 gives 1.0 and not 1.1667.
    EXPECT_FLOAT_EQ (dsp::sendPanExponent (-2.5f), 0.8333333f);
    EXPECT_FLOAT_EQ (dsp::sendPanExponent (-4.50005f), 1.5f);
    EXPECT_FLOAT_EQ (dsp::sendPanExponent (-3.5f), 1.0f);
}

TEST (GainLaws, MatrixRampStartsAtPreviousAndMovesLinearly)
{
    juce::AudioBuffer<float> mono (1, 4), out (2, 4);
    for (int i = 0; i < 4; ++i)
        mono.setSample (0, i, 1.0f);
    out.clear();

    // The previous matrix comes first, the new one last. Sample i has moved i / 4 of the way, so
    // the block ends at 0.75 and the new gains are reached only where the next block starts.
    dsp::addThroughMatrix (mono, 1, out, 2, 0, 4, { 0.0f, 1.0f, 0.0f, 0.0f }, { 1.0f, 0.0f, 0.0f, 0.0f });

    const float expectedLeft[] = { 0.0f, 0.25f, 0.5f, 0.75f };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_FLOAT_EQ (out.getSample (0, i), expectedLeft[i]);
        EXPECT_FLOAT_EQ (out.getSample (1, i), 1.0f - expectedLeft[i]);
    }

    juce::AudioBuffer<float> monoOut (1, 4);
    monoOut.clear();
    dsp::addThroughMatrix (mono, 1, monoOut, 1, 0, 4, { 0.5f, 0.5f, 0, 0 }, { 0.5f, 0.5f, 0, 0 });
    EXPECT_FLOAT_EQ (monoOut.getSample (0, 3), 1.0f) << "a one-channel output takes left + right";
}

TEST (Fades, LinearShapesAndComplementaryHalves)
{
    // Length, fade-in and fade-out, in samples. Position 90 is 10 before the end of a 20-sample
    // fade-out, hence 0.5.
    const dsp::ClipFades fades { 100.0, 10.0, 20.0 };

    struct Case { double s; float gain; };
    const Case cases[] = { { 0, 0.0f }, { 5, 0.5f }, { 10, 1.0f }, { 50, 1.0f }, { 80, 1.0f }, { 90, 0.5f }, { 99, 0.05f }, { 100, 0.0f } };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (fades.gainAt (c.s), c.gain) << c.s;

    // Crossfade halves of equal length around a butt junction sum to unity.
    const dsp::ClipFades left { 1000.0, 0.0, 64.0 }, right { 1000.0, 64.0, 0.0 };
    // At x = 16 the left clip gives 48 / 64 = 0.75 and the right one 16 / 64 = 0.25.
    for (int x = 0; x <= 64; ++x)
        EXPECT_NEAR (left.gainAt (1000.0 - 64.0 + x) + right.gainAt (x), 1.0f, 1e-6) << x;

    // Fades overlapping inside a short clip multiply rather than jump.
    const dsp::ClipFades overlapping { 10.0, 10.0, 10.0 };
    // Halfway through both fades: 0.5 * 0.5.
    EXPECT_FLOAT_EQ (overlapping.gainAt (5.0), 0.25f);
}

TEST (Fades, ApplyMatchesPerSampleGain)
{
    const dsp::ClipFades fades { 32.0, 8.0, 8.0 };
    juce::AudioBuffer<float> b (2, 16);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 16; ++i)
            b.setSample (c, i, 1.0f);

    fades.apply (b, 4, 12, 20.0); // buffer samples 4..15 are clip samples 20..31

    // The first four samples lie before the start passed to apply and must keep their value.
    // Buffer sample 15 is clip sample 31, one before the end, with a gain of 1 / 8.
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ (b.getSample (1, i), i < 4 ? 1.0f : fades.gainAt (16 + i)) << i;
}

