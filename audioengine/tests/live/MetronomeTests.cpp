// The metronome on the pumped device: one click per beat of the time signature on the
// output-aligned timeline, the bar click on bar starts, the engine's own click when a file is
// missing, the level as a linear gain, and never in a render.

#include "LiveTestSupport.h"

#include "audioengine/live/Metronome.h"

#include <testing/TestSupport.h>

using namespace livetests;

namespace
{
/** A decaying tone whose first sample is at full level. */
juce::AudioBuffer<float> tone (double frequency, int length = 882)
{
    // The cosine starts at 1, so the click's first sample is also its loudest. onsets() can then
    // find the exact start, and peakOf() returns the click's gain directly.
    juce::AudioBuffer<float> b (1, length);
    for (int i = 0; i < length; ++i)
        b.setSample (0, i, (float) (std::cos (juce::MathConstants<double>::twoPi * frequency * i / 44100.0) * std::exp (-i / 300.0)));
    return b;
}

// Normalised by the energy of both signals, so the result depends on the shape and not on the
// level: a click played at gain 0.7 still scores 1. Silence on either side gives 0 instead of a
// division by zero, and a reference that runs past the end of the output is compared over the part
// that fits.
double correlation (const juce::AudioBuffer<float>& out, int start, const float* reference, int length)
{
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (int i = 0; i < length && start + i < out.getNumSamples(); ++i)
    {
        const double x = out.getSample (0, start + i), y = reference[i];
        xy += x * y;
        xx += x * x;
        yy += y * y;
    }
    return xx > 0.0 && yy > 0.0 ? xy / std::sqrt (xx * yy) : 0.0;
}

// The folder and the two tones are member initialisers, so they exist before the constructor body
// writes the files and stores their paths. The tones differ in pitch, which lets correlation()
// tell a bar click from a beat click.
struct ClickRig : LiveRig
{
    ClickRig()
    {
        bigFile = writeWav (folder.getChildFile ("big.wav"), big, 44100.0);
        smallFile = writeWav (folder.getChildFile ("small.wav"), small, 44100.0);
        auto& settings = engine->getPropertyStorage();
        settings.setProperty (ae::SettingID::clickTrackSampleBig, bigFile.getFullPathName());
        settings.setProperty (ae::SettingID::clickTrackSampleSmall, smallFile.getFullPathName());
        edit->setClickTrackEnabled (true);
        edit->clickTrackEmphasiseBars = true;
    }

    juce::AudioBuffer<float> playSeconds (double seconds)
    {
        transport().play (false);
        // Rounds up to whole blocks: 0.1 s is 4410 samples, so 9 blocks or 4608 samples are
        // played. Playback goes on from the current position and is not stopped, so a caller that
        // wants a second take from the start has to stop and rewind.
        return pumpAndRecord ((int) std::ceil (seconds * 44100.0 / 512.0));
    }

    juce::File folder = quillmoor::testing::makeTempFolder ("click");
    juce::AudioBuffer<float> big = tone (1000.0), small = tone (3000.0);
    juce::File bigFile, smallFile;
};
} // namespace

TEST (Metronome, ClicksOnEveryBeatWithTheBarClickOnBarStarts)
{
    struct Case
    {
        const char* signature;
        bool emphasise;
        int spacing, barLength;
    };

    // A quarter note lasts 22050 samples at the default tempo. 6/8 counts eighths, so its clicks
    // are 11025 apart with a bar every six. A barLength of 0 stands for no bar clicks.
    for (const auto& c : { Case { "4/4", true, 22050, 4 }, Case { "6/8", true, 11025, 6 }, Case { "4/4", false, 22050, 0 } })
    {
        SCOPED_TRACE (juce::String (c.signature) + (c.emphasise ? " emphasised" : ""));
        ClickRig rig;
        ASSERT_TRUE (rig.edit->tempoSequence.getFirstTimeSig().setStringTimeSig (c.signature));
        rig.edit->clickTrackEmphasiseBars = c.emphasise;

        // 3.55 s rounds up to 306 blocks, or 156672 samples. The last click starts at 154350 in
        // every case, so it fits with the 1000 samples of margin required below and no further
        // click begins in that margin.
        const auto out = rig.playSeconds (7.0 * 22050 / 44100.0 + 0.05);
        std::vector<int> expected;
        for (int k = 0; k * c.spacing + 1000 < out.getNumSamples(); ++k)
            expected.push_back (k * c.spacing);
        ASSERT_EQ (onsets (out), expected);

        for (size_t k = 0; k < expected.size(); ++k)
        {
            // The test for zero comes first and so also guards the modulo. In 4/4 the bar clicks
            // are k = 0 and 4, in 6/8 they are 0, 6 and 12.
            const bool bar = c.barLength > 0 && k % (size_t) c.barLength == 0;
            const auto& reference = bar ? rig.big : rig.small;
            EXPECT_GE (correlation (out, expected[k], reference.getReadPointer (0), 800), 0.99) << "click " << k;
        }
    }
}

TEST (Metronome, AMissingFilePlaysTheEnginesOwnClickAtTheSameSamples)
{
    ClickRig rig;
    rig.engine->getPropertyStorage().setProperty (ae::SettingID::clickTrackSampleSmall, rig.folder.getChildFile ("gone.wav").getFullPathName());
    rig.engine->getPropertyStorage().setProperty (ae::SettingID::clickTrackSampleBig, "");

    const auto out = rig.playSeconds (1.2);
    // 1.2 s rounds up to 53248 samples, which holds three beats. The fourth would start at 66150.
    ASSERT_EQ (onsets (out), (std::vector<int> { 0, 22050, 44100 }));

    const auto builtInBar = ae::ClickSoundLoader::synthesiseClick (true, 44100.0);
    const auto builtInBeat = ae::ClickSoundLoader::synthesiseClick (false, 44100.0);
    // The first click falls on the bar start and the second on a plain beat, so each of the two
    // built-in sounds is checked once.
    EXPECT_GE (correlation (out, 0, builtInBar.data(), (int) builtInBar.size()), 0.99);
    EXPECT_GE (correlation (out, 22050, builtInBeat.data(), (int) builtInBeat.size()), 0.99);
}

TEST (Metronome, TheLevelIsALinearGainTakenAtTheNextBlock)
{
    ClickRig rig;
    // With emphasis off the click at 0 is the small one in both takes, so only the volume differs
    // between them.
    rig.edit->clickTrackEmphasiseBars = false;
    rig.edit->setClickTrackVolume (0.7f);
    const auto loud = peakOf (rig.playSeconds (0.1));

    rig.transport().stop (false, false);
    // The second take has to begin at 0 again, because 0.1 s contains just the click on the first
    // beat. From any later position it could contain none.
    rig.transport().setPosition (ae::TimePosition());
    rig.edit->setClickTrackVolume (0.35f);
    const auto quiet = peakOf (rig.playSeconds (0.1));

    EXPECT_NEAR (quiet, loud * 0.5f, 1.0e-6f);
    EXPECT_GT (loud, 0.5f);

    rig.edit->setClickTrackEnabled (false);
    // The transport is still playing, and 100 blocks cross the beats at 22050 and 44100. The
    // silence therefore comes from the switch and not from a gap between clicks.
    EXPECT_EQ (peakOf (rig.pumpAndRecord (100)), 0.0f) << "off at once, without a rebuild";
}

TEST (Metronome, StaysOnTheBeatWithGraphLatencyAndNeverReachesARender)
{
    ClickRig rig;
    auto* track = rig.addTrack();
    // At a level of 0.25 the impulse can be told apart from the click when the two add up on one
    // sample.
    ae::insertWaveClip (*track, "impulse", writeImpulse (rig.folder.getChildFile ("impulse.wav"), 22050, 0, 0.25f),
                        { { ae::TimePosition(), ae::TimeDuration::fromSeconds (0.5) }, {} }, ae::DeleteExistingClips::no);
    rig.addPlugin (*track, LatencyPlugin::xmlTypeName, 0);

    const auto withClick = rig.playSeconds (0.6);
    EXPECT_EQ (onsets (withClick), (std::vector<int> { LatencyPlugin::latencySamples, LatencyPlugin::latencySamples + 22050 }));
    // The first sample of the big tone is 1, so the sum is 0.25 + 0.7 = 0.95. A click that ignored
    // the graph's latency would sound 64 samples earlier and leave only 0.25 here.
    EXPECT_NEAR (withClick.getSample (0, LatencyPlugin::latencySamples), 0.25f + 0.7f * rig.big.getSample (0, 0), 1.0e-5f)
        << "the impulse and the bar click on the same output sample";

    rig.transport().stop (false, false);
    // The click track is still enabled, and 1.2 s spans the beats at 0, 0.5 and 1.0 s. A click in
    // the render would add many non-zero samples to the single one of the impulse.
    const auto rendered = renderToBuffer (*rig.edit, rig.folder.getChildFile ("render.wav"), 1.2);
    EXPECT_EQ (nonZeroSamples (rendered, 0), std::vector<int> { 0 }) << "only the impulse";
}
