// What the track settings do to the sound: offline renders of wave clips on tracks the
// engine manager created, measured with sox.
#include "mix/tests/TrackTestSupport.h"

namespace quillmoor
{
namespace
{
constexpr double settingsRenderRate = 44100.0;

/** The largest magnitude in [start, start + length) seconds of a render. */
double peakOf (const juce::File& file, double start, double length)
{
    const juce::StringArray trim { "trim", juce::String (start), juce::String (length) };
    return std::max (std::abs (soxStat (file, "Maximum amplitude", trim)), std::abs (soxStat (file, "Minimum amplitude", trim)));
}

struct TrackRender : public TrackFixture
{
    juce::File folder = testing::makeTempFolder ("track-render");
    juce::File sine = writeSineFile (folder.getChildFile ("sine.wav"), 1000.0, 0.5, settingsRenderRate);
    int renders = 0;

    /** A mono audio track made as the page makes it, playing the sine from `start`. */
    juce::String addSineTrack (double start)
    {
        const auto id = manager->createTrack ("audio", {}, -1, {}, {}, {}, 1)["id"].toString();
        placeClip (*manager->findTrackById (id), sine, start, 0.5);
        return id;
    }

    juce::File render()
    {
        return renderFirstSecond (*manager->getEdit(), folder.getChildFile ("render-" + juce::String (++renders) + ".wav"), settingsRenderRate);
    }
};

TEST_F (TrackRender, GainLowersTheLevelByTheDecibelsAsked)
{
    const auto id = addSineTrack (0.0);
    const auto leftChannel = juce::StringArray { "remix", "1", "trim", "0", "0.5" };
    const auto reference = soxStat (render(), "RMS     amplitude", leftChannel);

    EXPECT_NEAR (static_cast<double> (manager->setTrackGain (id, -6.0)["faderGain"]), -6.0, 1.0e-4);
    const auto lowered = soxStat (render(), "RMS     amplitude", leftChannel);

    EXPECT_NEAR (20.0 * std::log10 (reference / lowered), 6.0, 0.02);
}

TEST_F (TrackRender, MuteSilencesAndUnmuteRestores)
{
    const auto id = addSineTrack (0.0);

    EXPECT_TRUE (static_cast<bool> (manager->setTrackMute (id, true)["isMuted"]));
    EXPECT_EQ (peakOf (render(), 0.0, 1.0), 0.0);

    manager->setTrackMute (id, false);
    EXPECT_GT (peakOf (render(), 0.0, 1.0), 0.1);
}

TEST_F (TrackRender, SoloPlaysTheSoloedAndTheSoloSafeTracks)
{
    // A plays the first half second, B the second, C nothing but its own silence.
    const auto a = addSineTrack (0.0);
    const auto b = addSineTrack (0.5);

    manager->setTrackSolo (a, true);
    auto file = render();
    EXPECT_GT (peakOf (file, 0.0, 0.5), 0.1) << "A is soloed";
    EXPECT_EQ (peakOf (file, 0.5, 0.5), 0.0) << "B is not";

    manager->setTrackSoloSafe (b, true);
    file = render();
    EXPECT_GT (peakOf (file, 0.0, 0.5), 0.1);
    EXPECT_GT (peakOf (file, 0.5, 0.5), 0.1) << "solo safe keeps B playing";
}
} // namespace
} // namespace quillmoor
