/*
 * Builds an engine with one Edit for model tests and tallies the ValueTree callbacks their changes
 * cause. A test works on the fixture's Edit, then compares the tallies with the writes it expects.
 * The tallies grow from construction onwards, so a test interested in one step calls reset() just
 * before it.
 */
#pragma once

#include "audioengine/engine/Engine.h"
#include "audioengine/model/Edit.h"
#include "audioengine/model/Identifiers.h"

#include <gtest/gtest.h>

namespace audioengine::testing
{
inline std::unique_ptr<Engine> makeEngine()
{
    return std::make_unique<Engine> (std::make_unique<PropertyStorage> ("Quillmoor Engine Tests"),
                                      std::make_unique<UIBehaviour>(), std::make_unique<EngineBehaviour>());
}

/** An engine with one empty Edit. */
struct EditFixture : public ::testing::Test
{
    std::unique_ptr<Engine> engine = makeEngine();
    // Declared after the engine it is built from. Members are destroyed in reverse order, so the
    // Edit goes while its engine still exists.
    std::unique_ptr<Edit> edit = createEmptyEdit (*engine, {});

    AudioTrack::Ptr addTrack() { return edit->insertNewAudioTrack (TrackInsertPoint::getEndOfTracks (*edit), nullptr); }
};

/** Counts the ValueTree callbacks of everything below one tree. */
struct NotificationCounter : public juce::ValueTree::Listener
{
    explicit NotificationCounter (juce::ValueTree t) : tree (t) { tree.addListener (this); }
    ~NotificationCounter() override { tree.removeListener (this); }

    // Kept as a member because a listener is registered on this ValueTree object, not on the
    // shared data behind it; a temporary would take the registration with it.
    juce::ValueTree tree;
    int propertyChanges = 0, childrenAdded = 0, childrenRemoved = 0, orderChanges = 0;
    juce::Array<juce::Identifier> changedProperties;

    void reset() { propertyChanges = childrenAdded = childrenRemoved = orderChanges = 0; changedProperties.clear(); }

    /** Property changes other than the Edit's change marker. */
    int propertyChangesExceptMarker() const
    {
        int n = 0;
        for (auto& p : changedProperties)
            if (p != IDs::lastSignificantChange)
                ++n;
        return n;
    }

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& p) override { ++propertyChanges; changedProperties.add (p); }
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override { ++childrenAdded; }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override { ++childrenRemoved; }
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override { ++orderChanges; }
};
} // namespace audioengine::testing
