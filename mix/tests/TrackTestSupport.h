#pragma once

#include "audioengine/model/Clip.h"
#include "audioengine/render/EditRenderer.h"
#include "engine/EngineManager.h"
#include "engine/QuillmoorPropertyStorage.h"
#include "testing/ChildProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quillmoor
{
/** An engine manager with a fresh Edit on a clock held still, and audio tracks added at
    the end of it with the program's id and type. */
struct TrackFixture : public ::testing::Test
{
    ManualClock clock { 1'700'000'000'000 };
    std::unique_ptr<EngineManager> manager = std::make_unique<EngineManager> (
        std::make_unique<settings::QuillmoorPropertyStorage> ("Quillmoor Pro"), EngineManager::Options { "Scripted", &clock });

    void SetUp() override { manager->createNewEdit(); }

    audioengine::AudioTrack& addTrack (const juce::String& id = {}, const juce::String& type = {})
    {
        auto& edit = *manager->getEdit();
        auto track = edit.insertNewAudioTrack (audioengine::TrackInsertPoint::getEndOfTracks (edit), nullptr);
        if (id.isNotEmpty())
            track->state.setProperty ("qmAppTrackId", id, nullptr);
        if (type.isNotEmpty())
            track->state.setProperty ("qmTrackType", type, nullptr);
        return *track;
    }
};

//==============================================================================
// Sound checks: sine files in, offline renders of the live Edit out, measured with sox.

/** Writes a mono sine of `hz` at amplitude 0.5, `seconds` long, as a 32-bit float WAV. */
inline juce::File writeSineFile (const juce::File& file, double hz, double seconds, double rate)
{
    juce::AudioBuffer<float> sine (1, static_cast<int> (seconds * rate));
    for (int i = 0; i < sine.getNumSamples(); ++i)
        sine.setSample (0, i, 0.5f * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * hz * i / rate)));

    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 1, 32, {}, 0));
    writer->writeFromAudioSampleBuffer (sine, 0, sine.getNumSamples());
    return file;
}

/** Puts a wave clip of `file` on the track over [start, start + seconds). */
inline void placeClip (audioengine::AudioTrack& track, const juce::File& file, double start, double seconds)
{
    const auto clip = audioengine::insertWaveClip (track, file.getFileNameWithoutExtension(), file,
                                                   { { audioengine::TimePosition::fromSeconds (start),
                                                       audioengine::TimeDuration::fromSeconds (seconds) }, {} },
                                                   audioengine::DeleteExistingClips::no);
    EXPECT_NE (clip, nullptr);
}

/** Renders the first second of the Edit into a 32-bit float file. */
inline juce::File renderFirstSecond (audioengine::Edit& edit, const juce::File& destination, double rate)
{
    audioengine::Renderer::Parameters params (edit);
    params.destFile = destination;
    params.time = { audioengine::TimePosition(), audioengine::TimeDuration::fromSeconds (1.0) };
    params.sampleRateForAudio = rate;
    params.bitDepth = 32;
    params.checkNodesForAudio = false;

    const auto result = audioengine::EditRenderer::renderNow (params);
    EXPECT_TRUE (result.succeeded()) << result.error;
    return destination;
}

/** One figure of `sox <file> -n [effects] stat`, by the start of its line ("RMS     amplitude",
    "Maximum amplitude", ...). */
inline double soxStat (const juce::File& file, const juce::String& figure, const juce::StringArray& effects = {})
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
} // namespace quillmoor
