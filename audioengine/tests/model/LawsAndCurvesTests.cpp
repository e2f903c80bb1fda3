#include "audioengine/model/AutomationCurve.h"
#include "audioengine/model/Clip.h"
#include "audioengine/model/VolumeFaderLaw.h"

#include <gtest/gtest.h>

#include <cmath>

namespace audioengine
{
TEST (FaderLaw, KnownPositionsGiveTheirLevels)
{
    struct Case { float position; float dB; };
    const Case cases[] = {
        { 0.7408182f, 0.0f },
        { 1.0f, 6.0f },
        { 0.0f, -100.0f },
        { -0.5f, -100.0f },
        { std::exp (-0.6f), -6.0f },
    };

    for (auto c : cases)
        EXPECT_NEAR (volumeFaderPositionToDB (c.position), c.dB, 1e-4) << "position " << c.position;

    EXPECT_EQ (decibelsToVolumeFaderPosition (-100.0f), 0.0f);
    EXPECT_EQ (decibelsToVolumeFaderPosition (-250.0f), 0.0f);
    EXPECT_NEAR (decibelsToVolumeFaderPosition (0.0f), unityVolumeFaderPosition, 1e-7);
    // Unity is exact wherever it comes from: the stored position, the position of 0 dB, a
    // neighbouring float; one step of a tenth of a decibel away is not unity.
    for (const auto position : { unityVolumeFaderPosition, decibelsToVolumeFaderPosition (0.0f),
                                 std::nextafter (unityVolumeFaderPosition, 1.0f), std::nextafter (unityVolumeFaderPosition, 0.0f) })
        EXPECT_EQ (volumeFaderPositionToGain (position), 1.0f) << position;
    EXPECT_NE (volumeFaderPositionToGain (decibelsToVolumeFaderPosition (0.1f)), 1.0f);
    EXPECT_EQ (volumeFaderPositionToGain (0.0f), 0.0f);
}

TEST (FaderLaw, PositionRoundTripsThroughDecibels)
{
    // Every position whose level is above the -100 dB floor comes back within 1e-6.
    for (float p = std::exp (-5.2f); p <= 1.0f; p += 0.001f)
        ASSERT_NEAR (decibelsToVolumeFaderPosition (volumeFaderPositionToDB (p)), p, 1e-6) << p;
}

TEST (PanLaw, CentreLevelsAndHardPans)
{
    struct Case { PanLaw law; double centreDb; };
    const Case cases[] = {
        { PanLaw::sincos2_5dB, -2.5 },
        { PanLaw::sincos3dB, -3.0103 },
        { PanLaw::sincos4_5dB, -4.5154 },
        { PanLaw::sincos6dB, -6.0206 },
    };

    for (auto c : cases)
    {
        auto [l, r] = panGains (c.law, 0.0f);
        EXPECT_NEAR (20.0 * std::log10 (l), c.centreDb, 0.01) << static_cast<int> (c.law);
        EXPECT_FLOAT_EQ (l, r);

        auto [hardL, hardR] = panGains (c.law, -1.0f);
        EXPECT_NEAR (hardL, 1.0f, 1e-6);
        EXPECT_NEAR (hardR, 0.0f, 1e-6);

        // Out-of-range pans clamp to the hard positions.
        EXPECT_EQ (panGains (c.law, 3.0f), panGains (c.law, 1.0f));
    }

    // The balance law keeps the louder side at unity.
    EXPECT_EQ (panGains (PanLaw::linear, 0.0f), std::make_pair (1.0f, 1.0f));
    EXPECT_EQ (panGains (PanLaw::linear, 0.5f), std::make_pair (0.5f, 1.0f));
    EXPECT_EQ (panGains (PanLaw::linear, -0.25f), std::make_pair (1.0f, 0.75f));
}

TEST (AutomationCurveValues, SortedPointsEvaluate)
{
    // A ramp and a step lane: (1 s, 0), (2 s, 0), (2 s, 1), (4 s, 0.5)
    const std::vector<AutomationPoint> points { { 1.0, 0.0f, 0.0f }, { 2.0, 0.0f, 0.0f }, { 2.0, 1.0f, 0.0f }, { 4.0, 0.5f, 0.0f } };

    struct Case { double time; float expected; };
    const Case cases[] = {
        { 0.0, 0.0f },      // before the first point: its value
        { 1.5, 0.0f },
        { 1.999, 0.0f },
        { 2.0, 1.0f },      // the last of the points sharing a time wins
        { 3.0, 0.75f },     // linear between neighbours
        { 4.0, 0.5f },
        { 10.0, 0.5f },     // after the last point: its value
    };

    for (auto c : cases)
        EXPECT_FLOAT_EQ (curve::valueAt (points.data(), points.size(), c.time, -1.0f), c.expected) << c.time;

    EXPECT_EQ (curve::valueAt (nullptr, 0, 1.0, 0.25f), 0.25f);
}

TEST (AutomationCurveValues, CurvatureBendsButKeepsEnds)
{
    for (float c : { -1.0f, -0.5f, 0.0f, 0.5f, 1.0f, 7.0f })
    {
        EXPECT_DOUBLE_EQ (curve::shape (0.0, c), 0.0);
        EXPECT_DOUBLE_EQ (curve::shape (1.0, c), 1.0);
    }

    EXPECT_LT (curve::shape (0.5, 0.5f), 0.5);
    EXPECT_GT (curve::shape (0.5, -0.5f), 0.5);
    EXPECT_EQ (curve::shape (0.5, 7.0f), curve::shape (0.5, 1.0f));
}

TEST (ClipFades, EffectiveLengths)
{
    auto s = [] (double v) { return TimeDuration::fromSeconds (v); };

    struct Case { double length, in, out; bool autoXfade; double before, after; double expIn, expOut; };
    const Case cases[] = {
        { 10, 1, 2, false, 0, 0, 1, 2 },        // set lengths fit
        { 3, 2, 2, false, 0, 0, 1.5, 1.5 },     // scaled by length / (in + out)
        { 3, 3, 1, false, 0, 0, 2.25, 0.75 },
        { 10, 1, 2, false, 4, 4, 1, 2 },        // overlaps ignored without auto-crossfade
        { 10, 1, 2, true, 0.5, 0, 0.5, 2 },     // automatic fade-in from the overlap before
        { 10, 1, 2, true, 0, 3, 1, 3 },         // automatic fade-out from the overlap after
        { 4, 0, 0, true, 3, 3, 2, 2 },          // automatic lengths are scaled too
        { 5, -1, -2, false, 0, 0, 0, 0 },       // negative lengths count as none
        { 0, 1, 1, false, 0, 0, 0, 0 },
    };

    for (auto& c : cases)
    {
        auto f = computeEffectiveFades (s (c.length), s (c.in), s (c.out), c.autoXfade, s (c.before), s (c.after));
        EXPECT_NEAR (f.in.inSeconds(), c.expIn, 1e-12) << c.length << " " << c.in << " " << c.out;
        EXPECT_NEAR (f.out.inSeconds(), c.expOut, 1e-12) << c.length << " " << c.in << " " << c.out;
    }
}

TEST (ClipFades, LinearShapeAndLimits)
{
    const double length = 0.4;
    EXPECT_FLOAT_EQ (linearFadeGain (0.1, length), 0.25f);
    EXPECT_FLOAT_EQ (linearFadeGain (0.3, length), 0.75f);
    EXPECT_EQ (linearFadeGain (-1.0, length), 0.0f);
    EXPECT_EQ (linearFadeGain (9.0, length), 1.0f);
    EXPECT_EQ (linearFadeGain (0.0, length), 0.0f);
    EXPECT_EQ (linearFadeGain (length, length), 1.0f);
    EXPECT_EQ (linearFadeGain (0.1, 0.0), 1.0f);
}
} // namespace audioengine
