// The order of the live Edit's audio tracks, and bus tracks: audio tracks that carry the
// program's bus identity, isolated from solo, and metered at the end of their plug-ins.
#include "audioengine/model/LevelMeterPlugin.h"
#include "engine/EngineManager.h"
#include "mix/TrackRules.h"
#include "mix/TrackState.h"

namespace quillmoor
{
namespace
{
using namespace trackstate;
} // namespace

// newIndex is the place the track should have once it has been taken out of the list. With A, B,
// C, D, moving A to 2 leaves B, C, D and inserts after C, giving B, C, A, D. An unknown id returns
// a void value.
juce::var EngineManager::reorderTrack (const juce::String& id, int newIndex)
{
    auto* track = findTrackById (id);
    if (track == nullptr)
        return {};

    auto others = audioengine::getTracksOfType<audioengine::AudioTrack> (*edit, true);
    // Must be read before the removal. The old index is also the track's present slot among the
    // others, so a target equal to it means there is nothing to move.
    const auto current = others.indexOf (track);
    others.removeAllInstancesOf (track);

    // The upper limit is the size itself, not size - 1, because that value stands for the place
    // after the last track.
    const auto target = juce::jlimit (0, others.size(), newIndex);
    if (target != current)
    {
        const auto point = target == 0               ? audioengine::TrackInsertPoint (nullptr, nullptr)
                           : target < others.size() ? audioengine::TrackInsertPoint (nullptr, others[target - 1])
                                                     : audioengine::TrackInsertPoint::getEndOfTracks (*edit);
        edit->moveTrack (track, point);
    }

    return serializeTrack (*track);
}

// Sends the listed tracks to the end one after another, so they finish in the given order behind
// the unlisted ones: A, B, C, D with the list C, A becomes B, D, C, A. Empty, unknown and master
// ids are skipped.
void EngineManager::reorderTracksBatch (const juce::StringArray& ids)
{
    if (edit == nullptr)
        return;

    juce::Array<audioengine::AudioTrack*> listed;
    for (const auto& id : ids)
        if (id.isNotEmpty() && ! isMasterTrackId (id))
            if (auto* track = findTrackById (id))
                listed.add (track);

    for (auto* track : listed)
        edit->moveTrack (track, audioengine::TrackInsertPoint::getEndOfTracks (*edit));
}

// The id is checked before anything is inserted, so a refused request leaves the Edit unchanged. A
// bad or duplicate id returns an error object; a missing Edit or a failed insertion returns a void
// value.
juce::var EngineManager::createBusTrack (const juce::String& name, const juce::String& busId, int channelCount)
{
    if (edit == nullptr)
        return {};

    const auto id = busId.isNotEmpty() ? busId : makeUniqueAppTrackId();

    // Only a plain decimal id reads back as the number the page gave, and never as the
    // master's 999 (which "0999" and "999abc" would).
    if (! trackrules::isDecimalTrackId (id) || isMasterTrackId (id))
        return trackrules::makeEngineError ("VALIDATION", "Invalid bus ID");

    for (auto* track : audioengine::getTracksOfType<audioengine::AudioTrack> (*edit, true))
        if (getTrackAppId (*track) == id)
            return trackrules::makeEngineError ("VALIDATION", "Duplicate bus ID: " + id);

    auto bus = edit->insertNewAudioTrack (audioengine::TrackInsertPoint::getEndOfTracks (*edit), nullptr);
    if (bus == nullptr)
        return {};

    // Must precede the default naming below, which counts the members of this set.
    busTrackKeys.insert (nativeTrackKey (*bus));

    auto& state = bus->state;
    state.setProperty (qmAppTrackId, id, nullptr);
    state.setProperty (qmTrackType, "bus", nullptr);
    state.setProperty (qmTimeBase, "linear", nullptr);
    state.setProperty (qmChannelCount, channelCount < 2 ? 1 : 2, nullptr);

    // Isolation keeps the bus sounding when another track is soloed.
    if (! bus->isSoloIsolate (false))
        bus->setSoloIsolate (true);

    if (name.isNotEmpty())
    {
        bus->setName (name);
    }
    else
    {
        // The new bus is already in the set and counts itself, so the first unnamed one becomes
        // "Bus 1".
        int buses = 0;
        for (auto* track : audioengine::getTracksOfType<audioengine::AudioTrack> (*edit, true))
            buses += busTrackKeys.count (nativeTrackKey (*track)) > 0 ? 1 : 0;

        bus->setName ("Bus " + juce::String (buses));
    }

    if (auto meter = edit->getPluginCache().createNewPlugin (audioengine::LevelMeterPlugin::xmlTypeName, {}))
        bus->pluginList.insertPlugin (meter, -1);

    return serializeTrack (*bus);
}

juce::var EngineManager::getAllBusTracks()
{
    juce::Array<juce::var> buses;
    if (edit == nullptr)
        return buses;

    for (auto* track : audioengine::getTracksOfType<audioengine::AudioTrack> (*edit, true))
        if (track->state[qmTrackType].toString() == "bus" || busTrackKeys.count (nativeTrackKey (*track)) > 0)
            buses.add (serializeTrack (*track));

    return buses;
}
} // namespace quillmoor
