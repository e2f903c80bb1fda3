// Parameters following their curves in a render, and how far a render's tail runs.

#include "GraphTestSupport.h"

#include "audioengine/model/VolumeFaderLaw.h"

#include <testing/TestSupport.h>

#include <gtest/gtest.h>

#include <future>

using namespace graphtests;

namespace
{
constexpr double rate = 44100.0;

/** A stereo track playing a steady 0.5 on both sides (stereo: the pan is a balance, so the
    fader alone sets the level). */
ae::AudioTrack* steadyTrack (EngineWithEdit& e, const juce::File& folder, double seconds)
{
    // One second gives 44100 frames; a fraction of a frame is cut off.
    juce::AudioBuffer<float> dc (2, (int) (seconds * rate));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < dc.getNumSamples(); ++i)
            dc.setSample (c, i, 0.5f);

    auto* t = e.addTrack();
    ae::insertWaveClip (*t, "dc", writeWav (folder.getChildFile ("dc.wav"), dc, rate),
                        { { ae::TimePosition(), ae::TimeDuration::fromSeconds (seconds) }, {} }, ae::DeleteExistingClips::no);
    return t;
}
} // namespace

TEST (Automation, VolumeRampMatchesTheAnalyticRamp)
{
    const auto folder = quillmoor::testing::makeTempFolder ("ramp");
    EngineWithEdit e;
    auto* t = steadyTrack (e, folder, 1.0);
    auto& curve = t->getVolumePlugin()->volParam->getCurve();
    curve.addPoint (0.0, 0.5f);
    curve.addPoint (1.0, 0.9f);
    auto& fader = *t->getVolumePlugin()->volParam;
    // Puts the live fader on the curve's first value, 0.5, which is the baseline that both renders
    // below must leave untouched.
    fader.updateToFollowCurve (ae::TimePosition());

    const auto out = renderToBuffer (*e.edit, folder.getChildFile ("ramp.wav"), 1.0);

    // The live fader is where it was, not where the render's last block left it.
    EXPECT_FLOAT_EQ (fader.getCurrentValue(), 0.5f);

    // The callback holds this promise by reference, so the promise has to outlive the render.
    // get() blocks this thread until the callback has run, which means the result can't be
    // delivered through this thread's message loop.
    std::promise<ae::EditRenderer::Result> rendered;
    ae::Renderer::Parameters params (*e.edit);
    params.destFile = folder.getChildFile ("ramp-async.wav");
    params.time = { ae::TimePosition(), ae::TimeDuration::fromSeconds (1.0) };
    params.sampleRateForAudio = rate;
    params.checkNodesForAudio = false;
    auto handle = ae::EditRenderer::render (params, [&rendered] (const ae::EditRenderer::Result& r) { rendered.set_value (r); });
    EXPECT_TRUE (rendered.get_future().get().succeeded());
    EXPECT_FLOAT_EQ (fader.getCurrentValue(), 0.5f);

    // 511 and 512 are neighbours: a fader that moved once per 512 samples rather than once per
    // sample would miss the expected value at one of them.
    for (int n : { 0, 1, 511, 512, 12345, 30000, 44099 })
    {
        const auto position = 0.5 + 0.4 * n / rate;
        // The fader law in decibels is 20 ln (position) + 6, with the natural logarithm. At n = 0
        // the position is 0.5, which gives -7.86 dB or a gain of 0.404, and the steady 0.5 comes
        // out as about 0.202.
        const auto expected = 0.5 * std::pow (10.0, (20.0 * std::log (position) + 6.0) / 20.0);
        EXPECT_NEAR (out.getSample (0, n), expected, 2e-6) << n;
        EXPECT_NEAR (out.getSample (1, n), expected, 2e-6) << n;
    }
}

TEST (Automation, StepLaneJumpsAtItsExactSample)
{
    const auto folder = quillmoor::testing::makeTempFolder ("step");
    EngineWithEdit e;
    auto* t = steadyTrack (e, folder, 1.0);
    auto& curve = t->getVolumePlugin()->volParam->getCurve();
    curve.addPoint (0.0, 0.3f);
    curve.addPoint (0.5, 0.3f);
    // Two points at the same time make a vertical step. 0.5 s is sample 22050, so 22049 is the
    // last sample at the old level and 22050 the first at the new one.
    curve.addPoint (0.5, ae::unityVolumeFaderPosition);

    const auto out = renderToBuffer (*e.edit, folder.getChildFile ("step.wav"), 1.0);
    const auto low = 0.5f * ae::volumeFaderPositionToGain (0.3f);

    EXPECT_NEAR (out.getSample (0, 22049), low, 1e-6);
    EXPECT_NEAR (out.getSample (0, 22050), 0.5f, 1e-6);

    // A bypassed curve leaves the fader where it is.
    curve.bypass = true;
    // The curve would give 0.3 at sample 100; reading the full 0.5 there shows that the fader's
    // own value was used.
    t->getVolumePlugin()->volParam->setParameter (ae::unityVolumeFaderPosition, juce::sendNotification);
    const auto bypassed = renderToBuffer (*e.edit, folder.getChildFile ("bypassed.wav"), 1.0);
    EXPECT_NEAR (bypassed.getSample (0, 100), 0.5f, 1e-6);
}

TEST (RenderTail, SilenceHoldAndEndAllowance)
{
    // A steady input through a decaying plug-in ends at 0.5 s; the tail decays below -70 dBFS
    // at sample q (worked out here with the plug-in's own arithmetic).
    const juce::int64 rangeEnd = 22050;
    juce::int64 q = rangeEnd;
    {
        float y = 0.0f;
        // Brings the plug-in's state to where it stands when the input stops; the decay below
        // starts from it.
        for (juce::int64 n = 0; n < rangeEnd; ++n)
            y = DecayPlugin::step (0.5f, y);
        // The condition both feeds a zero and tests the result, so q moves on once for each sample
        // still at or above 10^(-70/20) = 0.000316.
        while (std::abs (y = DecayPlugin::step (0.0f, y)) >= 0.000316227766f)
            ++q; // ends at the first quiet sample
    }

    struct Case { const char* name; double hold, allowance; bool withDecay; juce::int64 expectedLength; };
    // A hold of 0.1 s adds 4410 samples after q, while an allowance of 0.05 s stops the tail 2205
    // samples after the range even if it still sounds. Without a hold the end falls on the first
    // multiple of 512 at or after q: a q of 22100 would give 22528.
    const Case cases[] = {
        { "hold after the decay", 0.1, 2.0, true, q + 4410 },
        { "capped by the end allowance", 0.1, 0.05, true, rangeEnd + 2205 },
        { "no hold: first quiet block", 0.0, 2.0, true, ((q + 511) / 512) * 512 },
        { "no allowance: the range only", 0.1, 0.0, true, rangeEnd },
        { "already quiet at the end", 0.1, 2.0, false, rangeEnd },
    };

    for (const auto& c : cases)
    {
        const auto folder = quillmoor::testing::makeTempFolder ("tail");
        EngineWithEdit e;
        auto* t = steadyTrack (e, folder, 0.5);

        // Without the plug-in the track is muted, so nothing sounds when the range ends, and the
        // hold of 0.1 s must not lengthen the file.
        if (c.withDecay)
            e.addPlugin (*t, DecayPlugin::xmlTypeName, 0);
        else
            t->setMute (true);

        ae::Renderer::Parameters p (*e.edit);
        p.destFile = folder.getChildFile ("tail.wav");
        // Built from samples, so the range ends exactly at 22050, the number the expected lengths
        // start from.
        p.time = { ae::TimePosition(), ae::TimeDuration::fromSamples ((double) rangeEnd, rate) };
        p.bitDepth = 32;
        p.endAllowance = c.allowance;
        p.silenceHoldSeconds = c.hold;

        const auto result = ae::EditRenderer::renderNow (p);
        ASSERT_TRUE (result.succeeded()) << result.error;
        EXPECT_EQ (result.numSamplesWritten, c.expectedLength) << c.name;
        EXPECT_EQ (readWav (p.destFile).getNumSamples(), c.expectedLength) << c.name;
    }
}
