// A looped live transport through a latent plug-in: automation after the plug-in is read where
// its audio was played, on both sides of every seam, so each pass is the offline render of the
// loop range and numpy's model of the fader.

#include "LiveTestSupport.h"

#include "audioengine/model/VolumeFaderLaw.h"

#include <testing/ChildProcess.h>
#include <testing/TestSupport.h>

using namespace livetests;

namespace loopseams
{
constexpr double rate = 44100.0;
// The end is exclusive, at sample 55125, so one pass is 11025 samples long.
constexpr int loopStart = 44100, loopEnd = 44100 + 11025;   // [1.0 s, 1.25 s)
constexpr int graphLatency = LatencyPlugin::latencySamples;

/** A fader lane that ramps across the loop range, so the gain a seam would reset matters. */
std::vector<std::pair<double, float>> rampAcrossTheLoop()
{
    // The lane is flat at -20 dB up to 1.0 s, climbs 23 dB within the loop and stays at +3 dB
    // after it. Reading it on the wrong side of a seam would therefore give the gain of the
    // opposite end, which is a large error and easy to detect.
    return { { 0.0, ae::decibelsToVolumeFaderPosition (-20.0f) },
             { 1.0, ae::decibelsToVolumeFaderPosition (-20.0f) },
             { 1.25, ae::decibelsToVolumeFaderPosition (3.0f) },
             { 2.0, ae::decibelsToVolumeFaderPosition (3.0f) } };
}
} // namespace loopseams

TEST (LoopSeams, AutomationBehindALatentPluginIsReadAtItsOwnSideOfEverySeam)
{
    using namespace loopseams;
    enum class Lane { trackFader, masterFader };

    for (const auto lane : { Lane::trackFader, Lane::masterFader })
    {
        SCOPED_TRACE (lane == Lane::trackFader ? "the track's fader" : "the master fader");
        const auto folder = quillmoor::testing::makeTempFolder ("seam");
        LiveRig rig (rate, 512);

        const auto source = writeWav (folder.getChildFile ("noise.wav"), noise (2, 88200, 3), rate);
        auto* track = rig.addTrack();
        ae::insertWaveClip (*track, "noise", source, { { ae::TimePosition(), ae::TimeDuration::fromSeconds (2.0) }, {} },
                            ae::DeleteExistingClips::no);
        // Audio leaves this plug-in 64 samples late, so both faders tested here, which come after
        // it, handle the end of one pass when the next has already begun at the clip.
        rig.addPlugin (*track, LatencyPlugin::xmlTypeName, 0);

        auto* volume = lane == Lane::trackFader ? track->getVolumePlugin() : rig.edit->getMasterVolumePlugin().get();
        ASSERT_NE (volume, nullptr);
        auto& curve = volume->volParam->getCurve();

        juce::StringArray points;
        for (const auto& [t, position] : rampAcrossTheLoop())
        {
            curve.addPoint (t, position);
            // The points are passed on as text, and twelve decimals keep the rounding far below
            // the tolerances used here.
            points.add (juce::String (t, 12));
            points.add (juce::String ((double) position, 12));
        }

        rig.transport().setLoopRange ({ ae::TimePosition::fromSamples (loopStart, rate), ae::TimePosition::fromSamples (loopEnd, rate) });
        rig.transport().looping = true;
        // Playback starts exactly on the loop start, so pass 0 begins at output sample 64 without
        // a run-in.
        rig.transport().setPosition (ae::TimePosition::fromSamples (loopStart, rate));
        rig.transport().play (false);

        // Four whole passes after the lead-in, and a part of the fifth.
        const auto live = rig.pumpAndRecord (100);
        ASSERT_EQ (rig.transport().getCurrentPlaybackContext()->getLatencySamples(), graphLatency);
        rig.transport().stop (false, false);

        // The render plays straight through to 1.25 s without looping. Its samples 44100 to 55124
        // are the reference for every pass.
        const auto offline = renderToBuffer (*rig.edit, folder.getChildFile ("render.wav"), 1.25);
        ASSERT_GE (offline.getNumSamples(), loopEnd);

        // Only whole passes are compared. 100 blocks are 51200 samples: the fourth pass ends at 64
        // + 4 * 11025 = 44164 and a fifth would need 55189, so the loop runs four times.
        for (int pass = 0; graphLatency + (pass + 1) * (loopEnd - loopStart) <= live.getNumSamples(); ++pass)
        {
            float worst = 0.0f;
            int worstAt = -1;

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < loopEnd - loopStart; ++i)
                {
                    const auto error = std::abs (live.getSample (c, graphLatency + pass * (loopEnd - loopStart) + i)
                                                 - offline.getSample (c, loopStart + i));
                    // Only the largest error is kept, with its place in the loop. An index close
                    // to 0 or to 11024 in the failure message points to a seam.
                    if (error > worst)
                        std::tie (worst, worstAt) = std::pair { error, i };
                }

            EXPECT_LE (worst, 1.0e-6f) << "pass " << pass << ", loop sample " << worstAt;
        }

        const auto recorded = writeWav (folder.getChildFile ("live.wav"), live, rate);
        juce::StringArray arguments { quillmoor::testing::sourceFolder().getChildFile ("audioengine/tests/live/reference/loop_seam.py").getFullPathName(),
                                      recorded.getFullPathName(), source.getFullPathName(), juce::String (loopStart),
                                      juce::String (loopStart), juce::String (loopEnd), juce::String (graphLatency), "1e-5" };
        // The lane goes last because its length varies: a flat list that alternates time and fader
        // position.
        arguments.addArray (points);
        const auto checked = quillmoor::testing::runPython (arguments);
        EXPECT_TRUE (checked.succeeded()) << checked.output << checked.errors;
    }
}
