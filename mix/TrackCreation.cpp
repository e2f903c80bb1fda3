// Making and removing the live Edit's audio tracks on the page's behalf.
#include "audioengine/model/Identifiers.h"
#include "audioengine/model/LevelMeterPlugin.h"
#include "engine/EngineManager.h"
#include "mix/RoutingValue.h"
#include "mix/TrackRules.h"
#include "mix/TrackState.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace quillmoor
{
namespace
{
using namespace trackstate;
using trackrules::makeEngineError;

/** The stored track type for the type the page names. */
juce::String trackTypeFor (const juce::String& requested)
{
    const auto lower = requested.toLowerCase();

    if (lower == "instrument" || lower == "midi")
        return "midi";

    if (lower == "aux" || lower == "bus")
        return lower;

    return "audio";
}

/** Where a new track goes so that it takes position `index` among the audio tracks: first
    below 1, after the audio track before that position, at the end from the count on. */
audioengine::TrackInsertPoint insertPointFor (audioengine::Edit& edit, const juce::Array<audioengine::AudioTrack*>& tracks, int index)
{
    if (index < 1)
        return { nullptr, nullptr };

    if (index >= tracks.size())
        return audioengine::TrackInsertPoint::getEndOfTracks (edit);

    auto* preceding = tracks[index - 1];
    return { preceding->getParentTrack(), preceding };
}
} // namespace

juce::var EngineManager::createTrack (const juce::String& type, const juce::String& name, int index, const juce::String& requestedId,
                                      const juce::String& colour, const juce::String& timeBase, int channelCount)
{
    if (edit == nullptr)
        return makeEngineError ("INVALID_STATE", "No edit loaded");

    if (type.equalsIgnoreCase ("master"))
        return makeEngineError ("VALIDATION", "Cannot create a master track");

    // A page id must read back as the same number: the track JSON reports ids as numbers,
    // and a saved session names its tracks by them.
    const auto id = requestedId.isNotEmpty() ? requestedId : makeUniqueAppTrackId();
    const auto refuseId = [&id] { return makeEngineError ("VALIDATION", "Duplicate or invalid track ID: " + id); };

    if (id.isEmpty() || id == "999" || (requestedId.isNotEmpty() && ! trackrules::isDecimalTrackId (requestedId)))
        return refuseId();

    auto tracks = audioengine::getTracksOfType<audioengine::AudioTrack> (*edit, true);
    for (auto* existing : tracks)
        if (getTrackAppId (*existing) == id)
            return refuseId();

    auto track = edit->insertNewAudioTrack (insertPointFor (*edit, tracks, index), nullptr);
    if (track == nullptr)
        return {};

    track->setName (name.isNotEmpty() ? name : "Track " + juce::String (tracks.size() + 1));

    if (colour.isNotEmpty())
        track->setColour (juce::Colour (parseHexColor (colour)));

    // The second meter sits after every insert, so the page's meters read the track's
    // final output.
    if (auto meter = edit->getPluginCache().createNewPlugin (audioengine::LevelMeterPlugin::xmlTypeName, juce::PluginDescription()))
        track->pluginList.insertPlugin (meter, -1);

    const auto trackType = trackTypeFor (type);
    const bool stereo = channelCount >= 2 || trackType == "midi";

    auto& state = track->state;
    state.setProperty (qmAppTrackId, id, nullptr);
    state.setProperty (qmTrackType, trackType, nullptr);
    state.setProperty (qmTimeBase, trackrules::normalizeTimeBase (timeBase, trackType), nullptr);
    state.setProperty (qmChannelCount, stereo ? 2 : 1, nullptr);
    state.setProperty (qmAutomationMode, "read", nullptr);

    // A stereo track starts with its channels hard left and hard right through its
    // channel pan; every track takes the session's pan depth.
    setUpPansOfNewTrack (*track);

    if (trackType == "bus")
        busTrackKeys.insert (nativeTrackKey (*track));

    applySoloIsolation (*track);
    return serializeTrack (*track);
}

bool EngineManager::deleteTrack (const juce::String& id)
{
    // The master track is never an audio track, so every track found here may go,
    // whatever its name.
    auto* track = findTrackById (id);
    if (track == nullptr)
        return false;

    const auto key = nativeTrackKey (*track);
    trackArmStates.erase (key);
    trackInputMonitorStates.erase (key);
    trackInputRoutings.erase (key);
    trackOutputRoutings.erase (key);
    busTrackKeys.erase (key);
    // The track's automation lanes stay under its old key: "every lane" still lists them,
    // and nothing collects or drives them once no track has that key.

    // Plug-ins keyed from the track lose their key source; they are held until the track
    // is gone, so none is released in between.
    juce::ReferenceCountedArray<audioengine::Plugin> keyedFromTrack;
    for (auto* plugin : edit->getPluginCache())
        if (plugin->getSidechainSourceID() == track->itemID)
            keyedFromTrack.add (plugin);

    for (auto* plugin : keyedFromTrack)
        plugin->state.removeProperty (audioengine::IDs::sidechainSourceID, nullptr);

    // Tracks that played into the deleted one go back to the master and say so: a routing
    // that names a track no longer there would read as if it still held, and bringing the
    // track back would leave them playing past it.
    for (auto* other : audioengine::getTracksOfType<audioengine::AudioTrack> (*edit, true))
    {
        const auto stored = other != track ? trackOutputRoutings.find (nativeTrackKey (*other)) : trackOutputRoutings.end();
        if (stored == trackOutputRoutings.end())
            continue;
        const auto type = routing::typeOf (stored->second);
        if ((type == "track" || type == "bus") && findTrackById (routing::idOf (stored->second, "targetId", "trackId")) == track)
        {
            trackOutputRoutings.erase (stored);
            other->getOutput().setOutputToDefaultDevice();
        }
    }

    edit->deleteTrack (track);

    // Tracks that took the deleted one as their input fall back to their own output.
    applyRoutedInputSources();
    syncTrackInputAssignments (false);
    return true;
}
} // namespace quillmoor
