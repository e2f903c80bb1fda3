#pragma once

#include "engine/EngineManager.h"
#include "engine/QuillmoorPropertyStorage.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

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
} // namespace quillmoor
