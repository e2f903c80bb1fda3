// What the track settings do to the sound: offline renders of wave clips on tracks the
// engine manager created, measured with sox.
#include "audioengine/model/Clip.h"
#include "audioengine/render/EditRenderer.h"
#include "mix/tests/TrackTestSupport.h"
#include "testing/ChildProcess.h"

#include <cmath>

namespace quillmoor
{
namespace
{
constexpr double renderRate = 44100.0;

/** A mono sine file of `seconds` at 1 kHz, amplitude 0.5. */
juce::File writeSine (const juce::File& file, double seconds)
{
    const auto numSamples = static_cast<int> (seconds * renderRate);
    juce::AudioBuffer<float> sine (1, numSamples);
    for (int i = 0; i < numSamples; ++i)
        sine.setSample (0, i, 0.5f * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / renderRate)));

    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (file.createOutputStream().release(), renderRate, 1, 32, {}, 0));
    writer->writeFromAudioSampleBuffer (sine, 0, numSamples);
    return file;
}

/** One figure of `sox <file> -n [effects] stat` ("RMS     amplitude", "Maximum amplitude", ...). */
double soxStat (const juce::File& file, const juce::String& figure, const juce::StringArray& effects = {})
{
    juce::StringArray arguments { "sox", file.getFullPathName(), "-n" };
    arguments.addArray (effects);
    arguments.add ("stat");

    const auto finished = testing::runToEnd (arguments, 60000);
    EXPECT_TRUE (finished.succeeded()) << finished.errors;

    for (const auto& line : juce::StringArray::fromLines (finished.errors))
        if (line.startsWith (figure))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getDoubleValue();

    ADD_FAILURE() << "sox printed no " << figure;
    return std::nan ("");
}

/** The largest magnitude in [start, start + length) seconds of a render. */
double peakOf (const juce::File& file, double start, double length)
{
    const juce::StringArray trim { "trim", juce::String (start), juce::String (length) };
    return std::max (std::abs (soxStat (file, "Maximum amplitude", trim)), std::abs (soxStat (file, "Minimum amplitude", trim)));
}

struct TrackRender : public TrackFixture
{
    juce::File folder = testing::makeTempFolder ("track-render");
    juce::File sine = writeSine (folder.getChildFile ("sine.wav"), 0.5);
    int renders = 0;

    /** A mono audio track made as the page makes it, playing the sine from `start`. */
    juce::String addSineTrack (double start)
    {
        const auto id = manager->createTrack ("audio", {}, -1, {}, {}, {}, 1)["id"].toString();
        const auto clip = audioengine::insertWaveClip (*manager->findTrackById (id), "sine", sine,
                                                       { { audioengine::TimePosition::fromSeconds (start),
                                                           audioengine::TimeDuration::fromSeconds (0.5) }, {} },
                                                       audioengine::DeleteExistingClips::no);
        EXPECT_NE (clip, nullptr);
        return id;
    }

    /** The first second of the Edit as a 32-bit float file. */
    juce::File render()
    {
        audioengine::Renderer::Parameters params (*manager->getEdit());
        params.destFile = folder.getChildFile ("render-" + juce::String (++renders) + ".wav");
        params.time = { audioengine::TimePosition(), audioengine::TimeDuration::fromSeconds (1.0) };
        params.sampleRateForAudio = renderRate;
        params.bitDepth = 32;
        params.checkNodesForAudio = false;

        const auto result = audioengine::EditRenderer::renderNow (params);
        EXPECT_TRUE (result.succeeded()) << result.error;
        return params.destFile;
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
