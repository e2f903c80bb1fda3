// The program's track ids of the live Edit's audio tracks, kept in a hash map that any change
// to the track list or to a track's id marks for rebuilding.
#include "mix/TrackIdIndex.h"

#include "audioengine/model/Track.h"
#include "mix/TrackState.h"

namespace quillmoor
{
TrackIdIndex::~TrackIdIndex()
{
    watched.removeListener (this);
}

audioengine::AudioTrack* TrackIdIndex::find (audioengine::Edit& edit, const juce::String& id, const IdOf& idOf)
{
    if (watched != edit.state)
        watch (edit.state);

    if (stale)
        rebuild (edit, idOf);

    const auto found = tracksById.find (id);
    return found != tracksById.end() ? found->second : nullptr;
}

void TrackIdIndex::watch (const juce::ValueTree& editState)
{
    watched.removeListener (this);
    watched = editState;
    watched.addListener (this);
    stale = true;
}

void TrackIdIndex::rebuild (audioengine::Edit& edit, const IdOf& idOf)
{
    tracksById.clear();

    // Reading an id may give a track without one its id: a change this pass already sees.
    for (auto* track : audioengine::getTracksOfType<audioengine::AudioTrack> (edit, true))
    {
        const auto [entry, added] = tracksById.try_emplace (idOf (*track), track);
        if (! added)
            entry->second = nullptr;
    }

    stale = false;
}

void TrackIdIndex::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    if (property == trackstate::qmAppTrackId)
        stale = true;
}

void TrackIdIndex::valueTreeChildAdded (juce::ValueTree&, juce::ValueTree& child)
{
    if (audioengine::TrackList::isTrack (child))
        stale = true;
}

void TrackIdIndex::valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree& child, int)
{
    if (audioengine::TrackList::isTrack (child))
        stale = true;
}

void TrackIdIndex::valueTreeChildOrderChanged (juce::ValueTree& parent, int, int)
{
    // The order decides which track a missing id goes to first: rebuild when tracks moved.
    if (parent == watched || audioengine::TrackList::isTrack (parent))
        stale = true;
}
} // namespace quillmoor
