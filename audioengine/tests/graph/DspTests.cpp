#include "audioengine/dsp/Fades.h"
#include "audioengine/dsp/GainLaws.h"
#include "audioengine/dsp/LevelMeasurer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dsp = audioengine::dsp;

namespace
{
float toDb (float g) { return 20.0f * std::log10 (g); }
}

TEST (GainLaws, FaderPositionsGiveTheirGains)
{
    struct Case { float position; float expectedDb; };
    const Case cases[] = { { 0.7408182f, 0.0f }, { 1.0f, 6.0f }, { std::exp (-0.6f), -6.0f }, { std::exp (-2.0f), -34.0f } };

    for (const auto& c : cases)
        EXPECT_NEAR (toDb (dsp::faderPositionToGain (c.position)), c.expectedDb, 1e-4) << c.position;

    for (const auto silent : { 0.0f, -0.5f, std::exp (-5.31f), std::nanf ("") })
        EXPECT_EQ (dsp::faderPositionToGain (silent), 0.0f) << silent;
}

TEST (GainLaws, MonoPanLawsCentreLevelsAndExtremes)
{
    // The nominal depths (-2.5, -3, -4.5, -6 dB) are rounded names: the sine curves give
    // e * 20 log10(sin(pi/4)) exactly, i.e. -2.509, -3.010, -4.515 and -6.021 dB.
    struct Case { int law; double centreDb; };
    // Law 0 stands for "never stored": it behaves as law 2.
    const Case cases[] = { { 1, -2.5086 }, { 2, -3.0103 }, { 3, -4.5154 }, { 4, -6.0206 }, { 0, -3.0103 } };

    for (const auto& c : cases)
    {
        const auto centre = dsp::monoPanLawGains (c.law, 0.0f);
        EXPECT_NEAR (toDb (centre.left), c.centreDb, 0.001) << c.law;
        EXPECT_FLOAT_EQ (centre.left, centre.right) << c.law;

        const auto hardLeft = dsp::monoPanLawGains (c.law, -1.0f);
        EXPECT_FLOAT_EQ (hardLeft.left, 1.0f);
        EXPECT_EQ (hardLeft.right, 0.0f);

        const auto hardRight = dsp::monoPanLawGains (c.law, 1.0f);
        EXPECT_NEAR (hardRight.left, 0.0f, 1e-7);
        EXPECT_FLOAT_EQ (hardRight.right, 1.0f);
    }
}

TEST (GainLaws, StereoBalanceIsUnityAtCentre)
{
    struct Case { float pan, left, right; };
    const Case cases[] = { { 0.0f, 1.0f, 1.0f }, { 0.5f, 0.5f, 1.0f }, { -1.0f, 1.0f, 0.0f }, { 3.0f, 0.0f, 1.0f } };

    for (const auto& c : cases)
    {
        const auto g = dsp::stereoBalanceGains (c.pan);
        EXPECT_FLOAT_EQ (g.left, c.left) << c.pan;
        EXPECT_FLOAT_EQ (g.right, c.right) << c.pan;
    }
}

TEST (GainLaws, SendPanMatrixCases)
{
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
    const dsp::ClipFades fades { 100.0, 10.0, 20.0 };

    struct Case { double s; float gain; };
    const Case cases[] = { { 0, 0.0f }, { 5, 0.5f }, { 10, 1.0f }, { 50, 1.0f }, { 80, 1.0f }, { 90, 0.5f }, { 99, 0.05f }, { 100, 0.0f } };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (fades.gainAt (c.s), c.gain) << c.s;

    // Crossfade halves of equal length around a butt junction sum to unity.
    const dsp::ClipFades left { 1000.0, 0.0, 64.0 }, right { 1000.0, 64.0, 0.0 };
    for (int x = 0; x <= 64; ++x)
        EXPECT_NEAR (left.gainAt (1000.0 - 64.0 + x) + right.gainAt (x), 1.0f, 1e-6) << x;

    // Fades overlapping inside a short clip multiply rather than jump.
    const dsp::ClipFades overlapping { 10.0, 10.0, 10.0 };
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

    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ (b.getSample (1, i), i < 4 ? 1.0f : fades.gainAt (16 + i)) << i;
}

TEST (LevelMeasurer, ClientsTakeTheLoudestLevelAndClear)
{
    audioengine::LevelMeasurer measurer;
    audioengine::LevelMeasurer::Client a, b;
    measurer.addClient (a);
    measurer.addClient (b);

    juce::AudioBuffer<float> block (2, 64);
    block.clear();
    block.setSample (0, 10, 0.5f);
    block.setSample (1, 20, -1.0f);
    measurer.processBuffer (block, 0, 64);

    block.clear();
    block.setSample (0, 3, 0.25f);
    measurer.processBuffer (block, 0, 64);

    EXPECT_NEAR (a.getAndClearAudioLevel (0).dB, -6.0206f, 1e-3) << "the louder first block wins";
    EXPECT_NEAR (a.getAndClearAudioLevel (1).dB, 0.0f, 1e-4);
    EXPECT_EQ (a.getAndClearAudioLevel (0).dB, -100.0f) << "a take clears";
    EXPECT_NEAR (b.getAndClearAudioLevel (0).dB, -6.0206f, 1e-3) << "clients are independent";
    EXPECT_EQ (a.getAndClearAudioLevel (99).dB, -100.0f);

    measurer.setMode (audioengine::LevelMeasurer::Mode::RMS);
    for (int i = 0; i < 64; ++i)
        block.setSample (0, i, i % 2 == 0 ? 0.5f : -0.5f);
    measurer.processBuffer (block, 0, 64);
    EXPECT_NEAR (a.getAndClearAudioLevel (0).dB, -6.0206f, 1e-3);

    b.reset();
    measurer.removeClient (b);
    measurer.processBuffer (block, 0, 64);
    EXPECT_EQ (b.getAndClearAudioLevel (0).dB, -100.0f) << "a removed client hears nothing more";
}
