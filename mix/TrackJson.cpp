// The track and master objects the page reads, and the track list that joins them.
#include "audioengine/model/VolumeAndPanPlugin.h"
#include "engine/EngineManager.h"
#include "foundation/Json.h"
#include "foundation/NumberText.h"
#include "mix/AutomationLanes.h"
#include "mix/GainConversion.h"
#include "mix/TrackState.h"
#include "regions/RealTimeProperties.h"

#include <cmath>

namespace quillmoor
{
namespace
{
using namespace trackstate;

// Converts the slider position to decibels. A track without a volume plug-in reports 0 dB, which
// is unity gain.
juce::var faderGainOf (const audioengine::VolumeAndPanPlugin* volume)
{
    return volume != nullptr ? static_cast<double> (gain::decibelsForFaderPosition (volume->getSliderPos())) : 0.0;
}

juce::var panOf (const audioengine::VolumeAndPanPlugin* volume)
{
    return volume != nullptr ? static_cast<double> (volume->getPan()) : 0.0;
}

/** Deep copies of the stored lanes, so the reply shares no object. The store holds JSON
    values only (copied through JSON text, or parsed from the page's request), so a plain
    deep copy gives what a JSON round trip would, at a fraction of the cost: every track
    setter answers with these copies. */
juce::var copiedLanes (const AutomationLaneStore& store, const juce::String& key)
{
    juce::Array<juce::var> copies;
    if (const auto* found = store.find (key))
        for (const auto& lane : *found)
            copies.add (lane.clone());

    return copies;
}

/** The stereo pans stored as "left,right"; a missing piece keeps its hard-panned default. */
juce::var storedChannelPans (const juce::ValueTree& state)
{
    juce::StringArray pieces;
    // An empty text yields no pieces, so both defaults apply, and "-0.5" alone gives -0.5 and 1.0.
    // An empty piece, as in ",0.5", still counts as a piece and reads as 0.
    pieces.addTokens (state[qmChannelPans].toString(), ",", "");

    juce::Array<juce::var> pans;
    for (int i = 0; i < 2; ++i)
        pans.add (i < pieces.size() ? pieces[i].getDoubleValue() : (i == 0 ? -1.0 : 1.0));

    return pans;
}

// Uses find, so reading a missing key adds no entry to the map, as operator[] would. The
// fallback's type comes from the map, which is what lets callers pass {} for an empty value.
template <typename Map>
auto valueOr (const Map& map, const juce::String& key, typename Map::mapped_type fallback)
{
    auto found = map.find (key);
    return found != map.end() ? found->second : fallback;
}
} // namespace

// Joins three sources: properties stored in the track's state, the manager's maps, and the live
// engine track. A setter that answers with this object must make its changes first, because
// everything is read afresh here.
juce::var EngineManager::serializeTrack (audioengine::AudioTrack& track)
{
    const auto& state = track.state;
    // The maps and the bus set are looked up by this native key, not by the app id that the page
    // knows.
    const auto key = nativeTrackKey (track);

    auto typeText = state[qmTrackType].toString();
    // A track without a stored type gets one worked out for the reply: a name containing "Master"
    // in any case comes first, then membership of the bus set, then plain audio. The result is not
    // written back to the state.
    if (typeText.isEmpty())
        typeText = track.getName().containsIgnoreCase ("Master") ? "master" : busTrackKeys.count (key) > 0 ? "bus" : "audio";

    // Either mark makes a bus, so a track in the bus set is reported as "bus" even if its stored
    // type is "audio".
    const bool isBus = typeText == "bus" || busTrackKeys.count (key) > 0;
    const auto* volume = track.getVolumePlugin();
    const auto colour = track.getColour();
    const bool stereo = static_cast<int> (state.getProperty (qmChannelCount, 1)) >= 2;

    // A stored user mute wins over the engine's mute flag, which is asked when no such property
    // exists. A colour with zero alpha counts as unset and becomes a void value. For a mono track
    // channelPans holds one entry, the volume plug-in's pan; for stereo it holds two.
    auto result = json::object ({
        { "id", static_cast<juce::int64> (text::parseLeadingDecimal (getTrackAppId (track))) },
        { "name", track.getName() },
        { "type", isBus ? juce::String ("bus") : typeText },
        { "isBus", isBus },
        { "timeBase", state.hasProperty (qmTimeBase) ? state[qmTimeBase].toString() : juce::String (typeText == "midi" ? "musical" : "linear") },
        { "isMuted", state.hasProperty (qmUserMuted) ? static_cast<bool> (state[qmUserMuted]) : track.isMuted (false) },
        { "isSoloed", track.isSolo (false) },
        { "isSoloSafe", static_cast<bool> (state.getProperty (qmSoloSafe, false)) },
        { "isArmed", valueOr (trackArmStates, key, false) },
        { "inputMonitor", valueOr (trackInputMonitorStates, key, false) },
        { "automationMode", state.getProperty (qmAutomationMode, "read").toString() },
        { "automationTrim", static_cast<bool> (state.getProperty (qmAutomationTrim, false)) },
        { "color", colour.getAlpha() != 0 ? juce::var (colour.toDisplayString (false)) : juce::var() },
        { "faderGain", faderGainOf (volume) },
        { "pan", panOf (volume) },
        { "channelCount", stereo ? 2 : 1 },
        { "channelPans", stereo ? storedChannelPans (state) : juce::var (juce::Array<juce::var> { panOf (volume) }) },
        { "panLink", static_cast<bool> (state.getProperty (qmPanLink, false)) },
    });

    // Some of the keys below are conditional: with nothing to report the key is left out, so a
    // reader has to test for its presence.
    auto* object = result.getDynamicObject();
    if (auto properties = readRealTimeProperties (state); properties.getDynamicObject() != nullptr)
        object->setProperty ("realTimeProperties", properties);

    object->setProperty ("panInverse", static_cast<bool> (state.getProperty (qmPanInverse, false)));
    object->setProperty ("inputRouting", valueOr (trackInputRoutings, key, {}));

    if (auto using_ = trackInputUsing.find (key); using_ != trackInputUsing.end())
        object->setProperty ("inputUsing", using_->second);

    if (const auto refusal = noAudioInputArmRefusal (track); refusal.isNotEmpty())
        object->setProperty ("recordEnableRefusal", refusal);

    object->setProperty ("outputRouting", valueOr (trackOutputRoutings, key, {}));

    if (auto* destination = track.getOutput().getDestinationTrack())
        object->setProperty ("outputDestinationTrackId",
                             static_cast<juce::int64> (text::parseLeadingDecimal (getTrackAppId (*destination))));

    object->setProperty ("automationLanes", copiedLanes (trackAutomationLanes, key));
    return result;
}

// Mostly fixed values; the live parts are the fader, pan, automation mode and trim, and the lanes
// filed under "master". Without an Edit it still answers, with 0 dB and centre pan.
juce::var EngineManager::serializeMasterTrack() const
{
    const auto volume = edit != nullptr ? edit->getMasterVolumePlugin() : nullptr;

    return json::object ({
        { "id", 999 },
        { "name", "Master" },
        { "type", "master" },
        { "isBus", false },
        { "timeBase", "linear" },
        { "isMuted", false },
        { "isSoloed", false },
        { "isSoloSafe", false },
        { "isArmed", false },
        { "inputMonitor", false },
        { "automationMode", masterAutomationMode },
        { "automationTrim", masterAutomationTrim },
        { "color", "ef4444" },
        { "channelCount", 2 },
        { "faderGain", faderGainOf (volume.get()) },
        { "pan", panOf (volume.get()) },
        { "channelPans", juce::Array<juce::var> { -1, 1 } },
        { "inputRouting", {} },
        { "outputRouting", {} },
        { "automationLanes", copiedLanes (trackAutomationLanes, "master") },
    });
}

// Without an Edit the list is empty, with no master either; otherwise the master comes last.
juce::var EngineManager::getAllTracks()
{
    juce::Array<juce::var> list;
    if (edit == nullptr)
        return list;

    for (auto* track : audioengine::getTracksOfType<audioengine::AudioTrack> (*edit, true))
        list.add (serializeTrack (*track));

    if (edit->getMasterTrack() != nullptr)
        list.add (serializeMasterTrack());

    return list;
}
} // namespace quillmoor
