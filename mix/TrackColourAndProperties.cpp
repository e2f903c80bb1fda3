// A track's colour and the real-time properties the page keeps on it.
#include "engine/EngineManager.h"
#include "regions/RealTimeProperties.h"

namespace quillmoor
{
// Resolves a page id to its track, applies at most one change and answers with the track as it
// then stands; an id that matches nothing gives a void var.
juce::var EngineManager::getTrackById (const juce::String& id)
{
    if (isMasterTrackId (id))
        return serializeMasterTrack();

    auto* track = findTrackById (id);
    return track != nullptr ? serializeTrack (*track) : juce::var();
}

juce::var EngineManager::setTrackColor (const juce::String& id, const juce::String& colour)
{
    // A colour sent for the master is not stored; the answer is its present state.
    if (isMasterTrackId (id))
        return serializeMasterTrack();

    auto* track = findTrackById (id);
    if (track == nullptr)
        return {};

    track->setColour (juce::Colour (parseHexColor (colour)));
    return serializeTrack (*track);
}

juce::var EngineManager::setTrackRealTimeProperties (const juce::String& id, const juce::var& value)
{
    // Looks among audio tracks only, so the master's id ends in the void answer.
    auto* track = findTrackById (id);
    if (track == nullptr)
        return {};

    writeRealTimeProperties (track->state, value);
    return serializeTrack (*track);
}
} // namespace quillmoor
