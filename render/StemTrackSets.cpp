/*
 * Works out which tracks belong to a render by walking the routing between them. One walk follows
 * outputs and sends forwards from a track, another goes backwards to whatever feeds it, and a
 * third pulls in side-chain keys. The first two grow a list while stepping through it, and
 * skipping tracks already listed makes them end even when the routing loops. Masks hold positions
 * in the list of all tracks, so they are valid only while that list keeps its order.
 */
#include "render/StemTrackSets.h"

#include "audioengine/model/AuxSendPlugin.h"
#include "audioengine/model/Edit.h"

namespace quillmoor::stems
{
namespace
{
namespace ae = audioengine;

/** The bus numbers of the track's sends (enabled ones only when asked). */
juce::Array<int> sendBuses (const ae::AudioTrack& track, bool enabledOnly)
{
    juce::Array<int> buses;
    for (auto* plugin : track.pluginList.getPlugins())
        if (auto* send = dynamic_cast<ae::AuxSendPlugin*> (plugin); send != nullptr && (! enabledOnly || send->isEnabled()))
            buses.addIfNotAlreadyThere (send->getBusNumber());
    return buses;
}

// Matches by bus number alone; a disabled return counts unless enabledOnly is set.
bool returnsBus (const ae::AudioTrack& track, int bus, bool enabledOnly)
{
    for (auto* plugin : track.pluginList.getPlugins())
        if (auto* ret = dynamic_cast<ae::AuxReturnPlugin*> (plugin); ret != nullptr && (! enabledOnly || ret->isEnabled()) && ret->getBusNumber() == bus)
            return true;
    return false;
}
} // namespace

int trackIndex (const ae::Edit& edit, const ae::Track& track)
{
    // The cast only serves the pointer comparison; the track is not changed.
    return ae::getAllTracks (edit).indexOf (const_cast<ae::Track*> (&track));
}

juce::BigInteger stemTrackMask (const ae::Edit& edit, ae::AudioTrack& track, bool followRouting)
{
    juce::Array<ae::AudioTrack*> members { &track };

    // The size is read anew each time, so tracks added on the way are followed too. If A outputs
    // to B and B sends to a bus that C returns, the list grows from A to A, B and then A, B, C.
    // Without followRouting the loop never runs.
    for (int i = 0; followRouting && i < members.size(); ++i)
    {
        auto* member = members[i];

        if (auto* destination = member->getOutput().getDestinationTrack())
            members.addIfNotAlreadyThere (destination);

        for (const auto bus : sendBuses (*member, false))
            for (auto* other : ae::getAudioTracks (edit))
                if (returnsBus (*other, bus, false))
                    members.addIfNotAlreadyThere (other);
    }

    juce::BigInteger mask;
    for (auto* member : members)
        if (const auto index = trackIndex (edit, *member); index >= 0)
            mask.setBit (index);
    return mask;
}

juce::Array<ae::AudioTrack*> auxReturnSources (const ae::Edit& edit, ae::AudioTrack& track)
{
    juce::Array<ae::AudioTrack*> list { &track };
    const auto audioTracks = ae::getAudioTracks (edit);

    for (int i = 0; i < list.size(); ++i)
    {
        auto* reached = list[i];

        for (auto* feeder : audioTracks)
        {
            // Also stops the starting track from being added again when it feeds one of its own
            // sources.
            if (list.contains (feeder))
                continue;

            auto feeds = feeder->getOutput().getDestinationTrack() == reached;

            for (const auto bus : sendBuses (*feeder, true))
                feeds = feeds || returnsBus (*reached, bus, true);

            if (feeds)
                list.add (feeder);
        }
    }

    // The track was only the seed of the walk and is in the list once.
    list.removeFirstMatchingValue (&track);
    return list;
}

void addSilentKeySources (const ae::Edit& edit, ae::Renderer::Parameters& parameters)
{
    const auto allTracks = ae::getAllTracks (edit);

    // A key source may sit before its user in the list, where this pass has already been. If track
    // 5 is keyed by 2 and 2 by 1, the first pass adds 2, the second adds 1 and the third adds
    // nothing and ends the loop.
    for (bool added = true; added;)
    {
        added = false;

        for (int index = 0; index < allTracks.size(); ++index)
        {
            auto* track = dynamic_cast<ae::AudioTrack*> (allTracks[index]);
            if (track == nullptr || ! parameters.tracksToDo[index])
                continue;

            for (auto* plugin : track->pluginList.getPlugins())
            {
                if (! plugin->isEnabled() || ! plugin->getSidechainSourceID().isValid())
                    continue;

                auto* source = ae::findTrackForID (edit, plugin->getSidechainSourceID());
                const auto sourceIndex = source != nullptr ? allTracks.indexOf (source) : -1;

                if (sourceIndex >= 0 && ! parameters.tracksToDo[sourceIndex])
                {
                    // Both bits are needed: the first renders the source so that its key signal
                    // exists, the second keeps it out of the sound.
                    parameters.tracksToDo.setBit (sourceIndex);
                    parameters.silentTracks.setBit (sourceIndex);
                    added = true;
                }
            }
        }
    }
}
} // namespace quillmoor::stems
