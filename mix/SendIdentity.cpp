// Sends as the page names and reads them: ids, lookup, the pans in effect, the place in a
// track's chain and the send JSON.
#include "audioengine/model/AuxSendPlugin.h"
#include "audioengine/model/Edit.h"
#include "audioengine/model/Track.h"
#include "audioengine/model/VolumeAndPanPlugin.h"
#include "audioengine/model/VolumeFaderLaw.h"
#include "engine/EngineManager.h"
#include "foundation/Json.h"
#include "foundation/NumberText.h"
#include "mix/SendManager.h"
#include "mix/SendState.h"
#include "mix/TrackState.h"

#include <cmath>

namespace quillmoor
{
namespace
{
using namespace sendstate;

bool hasTwoOrMoreChannels (const audioengine::AudioTrack& track)
{
    return static_cast<int> (track.state.getProperty (trackstate::qmChannelCount, 1)) >= 2;
}

/** Cuts the list, or fills it with zeros, to `size` values. */
std::vector<double> resizedPans (std::vector<double> pans, size_t size)
{
    pans.resize (size, 0.0);
    return pans;
}

/** The fader position of a send's level as the page's decibels (-100 for silence). */
double levelDbOfPosition (float position)
{
    return position > 0.0f ? 20.0 * std::log (static_cast<double> (position)) + 6.0 : -100.0;
}
} // namespace

SendManager::SendManager (EngineManager& e) : engine (e) {}

juce::String SendManager::getSendAppId (audioengine::Plugin& send) const
{
    if (const auto stored = send.state[qmAppSendId].toString(); stored.isNotEmpty())
        return stored;

    const auto id = juce::String (static_cast<juce::int64> (send.itemID.getRawID()));
    send.state.setProperty (qmAppSendId, id, nullptr);
    return id;
}

audioengine::AuxSendPlugin* SendManager::findSendById (const juce::String& id) const
{
    // Every send this manager makes stores its id, so the engine manager's lookup finds it.
    return engine.findSendByAppId (id);
}

std::vector<double> SendManager::parsePans (const juce::String& text)
{
    std::vector<double> pans;
    if (text.isEmpty())
        return pans;

    for (int from = 0;;)
    {
        const auto comma = text.indexOfChar (from, ',');
        auto piece = text.substring (from, comma < 0 ? text.length() : comma).getCharPointer();
        pans.push_back (juce::CharacterFunctions::readDoubleValue (piece));

        if (comma < 0)
            return pans;

        from = comma + 1;
    }
}

std::vector<double> SendManager::effectivePansFor (audioengine::Plugin& send, audioengine::AudioTrack& source) const
{
    const bool stereo = hasTwoOrMoreChannels (source);

    if (static_cast<bool> (send.state.getProperty (qmSendFollowMainPan, false)))
    {
        if (! stereo)
        {
            const auto* volume = source.getVolumePlugin();
            return { volume != nullptr ? static_cast<double> (volume->getPan()) : 0.0 };
        }

        return resizedPans (parsePans (source.state.getProperty (trackstate::qmChannelPans, "-1,1").toString()), 2);
    }

    auto pans = parsePans (send.state[qmSendChannelPans].toString());
    if (pans.empty())
        pans = { static_cast<double> (send.state.getProperty (qmSendPan, 0.0)) };

    // A single stored pan does not place a stereo source: its channels stay hard left and right.
    if (stereo && pans.size() <= 1)
        pans = { -1.0, 1.0 };

    return resizedPans (std::move (pans), stereo ? 2 : 1);
}

int SendManager::sendChainPositionFor (const audioengine::AudioTrack& track, bool preFader)
{
    // A mono audio track's post-fader sends sit in front of the fader too and follow its gain
    // themselves (see applyPanMatrix), so that they see the track before its pan.
    const int offset = preFader || EngineManager::isMonoAudioTrack (track) ? 0 : 1;

    for (int i = 0; i < track.pluginList.size(); ++i)
        if (dynamic_cast<audioengine::VolumeAndPanPlugin*> (track.pluginList[i]) != nullptr)
            return i + offset;

    return -1;
}

juce::var SendManager::serializeSend (audioengine::Plugin& send, audioengine::AudioTrack& source) const
{
    const auto pans = effectivePansFor (send, source);

    juce::Array<juce::var> channelPans;
    for (const auto pan : pans)
        channelPans.add (pan);

    const auto* auxSend = dynamic_cast<audioengine::AuxSendPlugin*> (&send);
    const auto level = auxSend != nullptr ? auxSend->gainParam->getCurrentValue() : 0.0f;
    const auto bypassed = send.state.hasProperty (qmSendUserMuted) ? static_cast<bool> (send.state[qmSendUserMuted])
                                                                     : ! send.isEnabled();

    return json::object ({
        { "id", getSendAppId (send) },
        { "sourceTrackId", static_cast<juce::int64> (text::parseLeadingDecimal (engine.getTrackAppId (source))) },
        { "destinationTrackId",
          static_cast<juce::int64> (text::parseLeadingDecimal (send.state[qmSendDestinationTrackId].toString())) },
        { "slotIndex", static_cast<int> (send.state.getProperty (qmSendSlotIndex, 0)) },
        { "levelDb", levelDbOfPosition (level) },
        { "pan", pans.empty() ? 0.0 : pans.front() },
        { "channelPans", channelPans },
        { "bypassed", bypassed },
        { "preFader", static_cast<bool> (send.state.getProperty (qmSendPreFader, false)) },
        { "followMainPan", static_cast<bool> (send.state.getProperty (qmSendFollowMainPan, false)) },
    });
}

juce::var SendManager::getAllSends() const
{
    juce::Array<juce::var> sends;

    if (const auto* edit = engine.getEdit())
        for (auto* track : audioengine::getAudioTracks (*edit))
            for (auto* plugin : track->pluginList)
                if (dynamic_cast<audioengine::AuxSendPlugin*> (plugin) != nullptr)
                    sends.add (serializeSend (*plugin, *track));

    return sends;
}

audioengine::AudioTrack* SendManager::sourceTrackOf (audioengine::Plugin& send) const
{
    const auto* edit = engine.getEdit();
    return edit != nullptr ? dynamic_cast<audioengine::AudioTrack*> (audioengine::getTrackContainingPlugin (*edit, &send)) : nullptr;
}

juce::var SendManager::serializeOnItsTrack (audioengine::AuxSendPlugin& send) const
{
    auto* track = sourceTrackOf (send);
    return track != nullptr ? serializeSend (send, *track) : juce::var();
}
} // namespace quillmoor
