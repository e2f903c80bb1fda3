#pragma once

#include "app/tests/HeadlessWindow.h"
#include "app/tests/support/EditRender.h"
#include "app/tests/support/NumpyMix.h"

#include "audioengine/render/EditRenderer.h"
#include "testing/ChildProcess.h"

namespace quillmoor::testing
{
/** A headless main window with a fresh Edit at 120 bpm, tracks made by "tracks.create",
    audio files made with sox in a private folder, and offline renders of the Edit. */
struct RegionBridge : public ::testing::Test
{
    HeadlessWindow w;
    EngineManager& engine = w.window.getEngineManager();
    juce::File folder = makeTempFolder ("region-bridge");

    RegionBridge() { engine.createNewEdit(); }
    ~RegionBridge() override { folder.deleteRecursively(); }

    /** A stereo track unless asked otherwise (a mono track pans its channels to the middle). */
    juce::String createTrack (const juce::String& type = "audio", int channelCount = 2)
    {
        return w.call ("tracks.create", params ({ { "type", type }, { "channelCount", channelCount } }))["id"].toString();
    }

    /** `sox -n -r 48000 -c <channels> -b 24 <name> synth <args...>`. */
    juce::File sox (const juce::String& name, const juce::StringArray& synth, int channels = 2)
    {
        const auto file = folder.getChildFile (name);
        juce::StringArray arguments { "sox", "-n", "-r", "48000", "-c", juce::String (channels), "-b", "24", file.getFullPathName(), "synth" };
        arguments.addArray (synth);
        const auto finished = runToEnd (arguments);
        EXPECT_TRUE (finished.succeeded()) << finished.errors;
        return file;
    }

    /** Imports a file under `clipId`; the reply. */
    juce::var import (const juce::File& file, const juce::String& clipId)
    {
        return w.call ("clips.import", params ({ { "filePath", file.getFullPathName() }, { "clipId", clipId } }));
    }

    /** "regions.create" over [startSeconds, endSeconds) at 120 bpm (1920 ticks a second). */
    juce::var create (const juce::String& trackId, const juce::String& clipId, double startSeconds, double endSeconds,
                      std::initializer_list<std::pair<const char*, juce::var>> extra = {})
    {
        auto request = params ({ { "trackId", trackId }, { "clipId", clipId }, { "startTicks", startSeconds * 1920.0 },
                                 { "endTicks", endSeconds * 1920.0 } });
        for (const auto& [name, value] : extra)
            request.getDynamicObject()->setProperty (name, value);
        return w.call ("regions.create", request);
    }

    /** [start, end) of every region of a track in seconds, in timeline order. */
    std::vector<std::pair<double, double>> spansOf (const juce::String& trackId)
    {
        std::vector<std::pair<double, double>> spans;
        if (auto* track = engine.findTrackById (trackId))
            for (auto* clip : track->getClips())
                spans.emplace_back (clip->getPosition().getStart().inSeconds(), clip->getPosition().getEnd().inSeconds());
        return spans;
    }

    /** Renders [0, seconds) of the Edit to a 32-bit float WAV at 48 kHz. */
    juce::File render (const juce::String& name, double seconds)
    {
        const auto file = folder.getChildFile (name);
        EXPECT_EQ (renderEditToWav (*engine.getEdit(), file, seconds), "");
        return file;
    }

    /** The largest sample difference between a render and the sum of the pieces
        (file, offset in the file, start on the timeline, end on the timeline, in seconds),
        computed by numpy. */
    double largestDifference (const juce::File& rendered, const std::vector<MixPiece>& pieces)
    {
        return largestDifferenceFromMix (rendered, pieces);
    }
};
} // namespace quillmoor::testing
