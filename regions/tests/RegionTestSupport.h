#pragma once

#include "audioengine/model/Clip.h"
#include "audioengine/model/Edit.h"
#include "audioengine/model/Track.h"
#include "engine/EngineManager.h"
#include "engine/QuillmoorPropertyStorage.h"
#include "foundation/Json.h"
#include "regions/RegionManager.h"
#include "testing/ChildProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace quillmoor
{
/** An engine manager with a fresh Edit at 120 bpm, its region model, and a private folder
    for the audio files a test makes with sox. */
struct RegionFixture : public ::testing::Test
{
    ManualClock clock { 1'700'000'000'000 };
    std::unique_ptr<EngineManager> manager = std::make_unique<EngineManager> (
        std::make_unique<settings::QuillmoorPropertyStorage> ("Quillmoor Pro"), EngineManager::Options { "Scripted", &clock });
    RegionManager regions { *manager };
    juce::File folder = testing::makeTempFolder ("regions");

    void SetUp() override { manager->createNewEdit(); }
    void TearDown() override { folder.deleteRecursively(); }

    audioengine::AudioTrack& addTrack (const juce::String& id)
    {
        auto& edit = *manager->getEdit();
        auto track = edit.insertNewAudioTrack (audioengine::TrackInsertPoint::getEndOfTracks (edit), nullptr);
        track->state.setProperty ("qmAppTrackId", id, nullptr);
        return *track;
    }

    /** `sox -n -r <rate> -c <channels> -b 24 <name> synth <seconds> sine <hz>`. */
    juce::File makeSine (const juce::String& name, double seconds, int channels = 2, const juce::String& hz = "440", int rate = 48000)
    {
        const auto file = folder.getChildFile (name);
        const auto finished = testing::runToEnd ({ "sox", "-n", "-r", juce::String (rate), "-c", juce::String (channels), "-b", "24",
                                                   file.getFullPathName(), "synth", juce::String (seconds), "sine", hz });
        EXPECT_TRUE (finished.succeeded()) << finished.errors;
        return file;
    }

    static juce::String compact (const juce::var& value) { return json::toString (value, json::Layout::compact); }
};
} // namespace quillmoor
