#pragma once

#include "audioengine/model/Edit.h"

#include <functional>
#include <unordered_map>

namespace quillmoor
{
/** The audio tracks of the live Edit by the program's track id. The index is rebuilt on the
    first lookup after a track was added, removed or moved, or a track's id changed, so a
    lookup costs one hash probe while the track list stays as it is. */
class TrackIdIndex final : private juce::ValueTree::Listener
{
public:
    using IdOf = std::function<juce::String (audioengine::AudioTrack&)>;

    TrackIdIndex() = default;
    ~TrackIdIndex() override;

    /** The one audio track of `edit` whose id (as `idOf` gives it) is `id`; nullptr when no
        track or more than one carries it. */
    audioengine::AudioTrack* find (audioengine::Edit& edit, const juce::String& id, const IdOf& idOf);

    /** Forgets the index: the next lookup builds it again. */
    void invalidate() noexcept { stale = true; }

private:
    juce::ValueTree watched;
    bool stale = true;
    std::unordered_map<juce::String, audioengine::AudioTrack*> tracksById; // nullptr: carried by several

    void watch (const juce::ValueTree& editState);
    void rebuild (audioengine::Edit& edit, const IdOf& idOf);

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override;
    void valueTreeRedirected (juce::ValueTree&) override { stale = true; }

    JUCE_DECLARE_NON_COPYABLE (TrackIdIndex)
};
} // namespace quillmoor
