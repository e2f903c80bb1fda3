// The session's pan depth and the pans of tracks: the volume plug-in's pan law for mono
// audio tracks, the channel pan plug-in for tracks of two or more channels.
#include "audioengine/model/PluginCache.h"
#include "audioengine/model/VolumeAndPanPlugin.h"
#include "engine/EngineManager.h"
#include "mix/TrackRules.h"
#include "mix/TrackState.h"

#include <cmath>

namespace quillmoor
{
namespace
{
using namespace trackstate;

// Serves both to find an existing plug-in and to create one, so the two stay in step.
constexpr const char* channelPanType = "channelpan";
// Lets a depth that picked up a small rounding error still match: -2.5000005 is taken as -2.5.
constexpr double panDepthTolerance = 1.0e-6;

bool isDepth (double value, double depth)
{
    return std::abs (value - depth) <= panDepthTolerance;
}

/** The volume plug-in's law for a pan depth: 1 for -2.5 dB, 3 for -4.5, 4 for -6, else 2. */
int volumePanLawFor (double depthDb)
{
    if (isDepth (depthDb, -2.5))
        return 1;
    if (isDepth (depthDb, -4.5))
        return 3;
    if (isDepth (depthDb, -6.0))
        return 4;
    return 2;
}

int channelCountOf (const juce::ValueTree& state)
{
    return static_cast<int> (state.getProperty (qmChannelCount, 1));
}

// An id the plug-in does not know is skipped silently. The notification lets the parameter's
// listeners learn of the change.
void setParameterNotifying (audioengine::Plugin& plugin, const char* id, float value)
{
    if (auto parameter = plugin.getAutomatableParameterByID (id))
        parameter->setParameter (value, juce::sendNotification);
}

/** The stored per-channel pans as texts, split at every comma (empty pieces kept; an
    empty text gives none), then filled up to left and right. */
juce::StringArray channelPanTexts (const juce::ValueTree& state)
{
    const auto stored = state.hasProperty (qmChannelPans) ? state[qmChannelPans].toString() : juce::String ("-1,1");
    juce::StringArray pieces;

    if (stored.isNotEmpty())
    {
        // For "-0.5,0.25" the first pass finds the comma at 4 and adds "-0.5"; the second starts
        // at 5, finds no comma, adds "0.25" and stops.
        for (int from = 0;;)
        {
            const auto comma = stored.indexOfChar (from, ',');
            pieces.add (stored.substring (from, comma < 0 ? stored.length() : comma));

            if (comma < 0)
                break;

            from = comma + 1;
        }
    }

    while (pieces.size() < 2)
        pieces.add (pieces.isEmpty() ? "-1" : "1");

    return pieces;
}
} // namespace

//==============================================================================
bool EngineManager::isMonoAudioTrack (const audioengine::Track& track)
{
    // Reads the stored type alone, so a mono bus does not qualify, nor does a track with no stored
    // type, although serializeTrack may report that one as "audio".
    return track.state[qmTrackType].toString() == "audio" && channelCountOf (track.state) < 2;
}

audioengine::Plugin* EngineManager::findChannelPanPlugin (const audioengine::AudioTrack& track)
{
    for (auto* plugin : track.pluginList)
        if (plugin->getPluginType() == channelPanType)
            return plugin;

    return nullptr;
}

// Returns the existing plug-in or creates one. The result is null without an Edit, when creation
// fails, or for a mono track unless force is set. An existing plug-in is returned as it is,
// without refreshing its depth.
audioengine::Plugin* EngineManager::ensureChannelPanPlugin (audioengine::AudioTrack& track, bool force)
{
    if (edit == nullptr || (! force && channelCountOf (track.state) <= 1))
        return nullptr;

    if (auto* existing = findChannelPanPlugin (track))
        return existing;

    auto created = edit->getPluginCache().createNewPlugin (channelPanType, {});
    if (created == nullptr)
        return nullptr;

    // Set before insertion, so the plug-in joins the track with the session's depth already in
    // place.
    setParameterNotifying (*created, "depth", static_cast<float> (panDepthDb));

    const auto* volume = track.getVolumePlugin();
    // Places it directly after the volume plug-in: volume at index 2 gives 3. Without one, -1
    // appends to the list.
    const auto index = volume != nullptr ? track.pluginList.indexOf (volume) + 1 : -1;
    return track.pluginList.insertPlugin (created, index).get();
}

// A channel pan plug-in gets the depth whatever the track's channel count; the volume plug-in's
// law is changed for mono audio tracks alone.
void EngineManager::applyPanLawToTrack (audioengine::AudioTrack& track)
{
    if (auto* channelPan = findChannelPanPlugin (track))
        setParameterNotifying (*channelPan, "depth", static_cast<float> (panDepthDb));

    if (! isMonoAudioTrack (track))
        return;

    if (auto* volume = track.getVolumePlugin())
        volume->setPanLaw (volumePanLawFor (panDepthDb));
}

bool EngineManager::setPanDepth (double depthDb)
{
    if (! isDepth (depthDb, -2.5) && ! isDepth (depthDb, -3.0) && ! isDepth (depthDb, -4.5) && ! isDepth (depthDb, -6.0))
        return false;

    // Stored before the loop because applyPanLawToTrack reads it from here. Without an Edit the
    // value is still kept for tracks set up later.
    panDepthDb = depthDb;

    if (edit != nullptr)
        for (auto* track : audioengine::getTracksOfType<audioengine::AudioTrack> (*edit, true))
            applyPanLawToTrack (*track);

    return true;
}

// The channel count must already be in the track's state, since it decides whether the stereo pans
// and their plug-in are set up.
void EngineManager::setUpPansOfNewTrack (audioengine::AudioTrack& track)
{
    if (channelCountOf (track.state) >= 2)
    {
        track.state.setProperty (qmChannelPans, "-1,1", nullptr);
        ensureChannelPanPlugin (track, false);
    }

    applyPanLawToTrack (track);
}

//==============================================================================
juce::var EngineManager::setTrackPan (const juce::String& id, double pan, int channelIndex)
{
    pan = juce::jlimit (-1.0, 1.0, pan);

    // A master id gets the master object back with its pan unchanged.
    if (isMasterTrackId (id))
        return serializeMasterTrack();

    auto* track = findTrackById (id);
    if (track == nullptr)
        return trackrules::makeEngineError ("NOT_FOUND", "Track not found: " + id);

    auto* volume = track->getVolumePlugin();

    if (channelCountOf (track->state) < 2)
    {
        // Values within 0.005 of the centre snap to it: 0.004 becomes 0, while 0.01 stays.
        auto mono = static_cast<float> (pan);
        if (std::abs (mono) <= 0.005f)
            mono = 0.0f;

        if (volume != nullptr)
            volume->setPan (juce::jlimit (-1.0f, 1.0f, mono));

        return serializeTrack (*track);
    }

    // A negative index means left, 1 means right, and 2 or above changes neither pan. With "-1,1"
    // stored, a pan of 0.25 at index 1 gives "-1,0.25".
    auto pans = channelPanTexts (track->state);
    if (channelIndex < 2)
        pans.set (std::max (0, channelIndex), juce::String (pan));

    track->state.setProperty (qmChannelPans, pans.joinIntoString (","), nullptr);

    // A stereo track is placed by its channel pan alone.
    if (volume != nullptr)
        volume->setPan (0.0f);

    // Both sides are sent even when one changed, because the plug-in may have just been created
    // and would otherwise lack the other stored pan.
    if (auto* channelPan = ensureChannelPanPlugin (*track, false))
    {
        setParameterNotifying (*channelPan, "panL", static_cast<float> (pans[0].getDoubleValue()));
        setParameterNotifying (*channelPan, "panR", static_cast<float> (pans[1].getDoubleValue()));
    }

    return serializeTrack (*track);
}
} // namespace quillmoor
