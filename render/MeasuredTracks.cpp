/*
 * Works out which tracks a partial render of the session needs and builds the state tree for it.
 * dependencyMask grows a work list from the requested tracks until nothing new turns up and
 * returns it as bits; prunedCopyState turns those bits back into tracks, flushes them and copies
 * the Edit's tree, thinning out the rest. Both number the tracks by getAllTracks, so the track
 * list must not change between the two calls.
 */
#include "render/MeasuredTracks.h"

#include "audioengine/model/AuxSendPlugin.h"
#include "audioengine/model/Edit.h"

namespace quillmoor::loudness
{
namespace
{
namespace ae = audioengine;

bool holdsRack (const ae::Track& track)
{
    for (const auto& child : track.state)
        if (child.hasType ("PLUGIN") && child["type"].toString() == ae::RackInstance::xmlTypeName)
            return true;
    return false;
}
} // namespace

juce::BigInteger dependencyMask (const ae::Edit& edit, const juce::Array<ae::Track*>& tracks)
{
    const auto allTracks = ae::getAllTracks (edit);

    // The walk below follows only outputs, aux buses and side-chains, so one of these on any
    // track, even an unrelated one, ends the attempt.
    for (auto* track : allTracks)
        if (track->isPartOfSubmix() || track->isFolderTrack() || holdsRack (*track))
            return {};
    if (holdsRack (*edit.getMasterTrack()))
        return {};

    juce::Array<ae::AudioTrack*> work;
    for (auto* track : tracks)
    {
        auto* audio = dynamic_cast<ae::AudioTrack*> (track);
        if (audio == nullptr || track->isMasterTrack())
            return {};
        work.addIfNotAlreadyThere (audio);
    }

    const auto audioTracks = ae::getAudioTracks (edit);

    // The list grows while it is walked, so its size is read again on each pass, and adding a
    // track only once lets routing loops end. If A is measured and both A and C play into B, A
    // brings in B and then B brings in C.
    for (int i = 0; i < work.size(); ++i)
    {
        auto* t = work[i];

        if (auto* destination = t->getOutput().getDestinationTrack())
            work.addIfNotAlreadyThere (destination);

        for (auto* u : audioTracks)
            if (u != t && u->getOutput().getDestinationTrackID() == t->itemID)
                work.addIfNotAlreadyThere (u);

        for (auto* plugin : t->pluginList.getPlugins())
        {
            // Buses are followed from the return back to its senders; a send on t by itself pulls
            // in no track.
            if (auto* ret = dynamic_cast<ae::AuxReturnPlugin*> (plugin))
                for (auto* sender : audioTracks)
                    for (auto* p : sender->pluginList.getPlugins())
                        if (auto* send = dynamic_cast<ae::AuxSendPlugin*> (p); send != nullptr && send->getBusNumber() == ret->getBusNumber())
                            work.addIfNotAlreadyThere (sender);

            if (const auto source = plugin->getSidechainSourceID(); source.isValid())
            {
                auto* keyTrack = dynamic_cast<ae::AudioTrack*> (ae::findTrackForID (edit, source));
                if (keyTrack == nullptr)
                    return {};
                work.addIfNotAlreadyThere (keyTrack);
            }
        }
    }

    juce::BigInteger mask;
    for (auto* track : work)
    {
        const auto index = allTracks.indexOf (track);
        if (index < 0)
            return {};
        mask.setBit (index);
    }
    return mask;
}

juce::ValueTree prunedCopyState (ae::Edit& edit, const juce::BigInteger& mask)
{
    const auto allTracks = ae::getAllTracks (edit);
    juce::Array<juce::int64> keep;

    // For an empty mask getHighestBit is -1, so the loop does not run and no track is kept.
    for (int index = 0; index <= mask.getHighestBit(); ++index)
    {
        auto* track = mask[index] && index < allTracks.size() ? dynamic_cast<ae::AudioTrack*> (allTracks[index]) : nullptr;
        if (track == nullptr)
            continue;

        keep.add (track->itemID.getRawID());
        // The copy below is made from the tree, so values held only by the live plug-ins, clips
        // and track must be written there first.
        for (auto* plugin : track->pluginList.getPlugins())
            plugin->flushPluginStateToValueTree();
        for (auto* clip : track->getClips())
            if (auto* list = clip->getPluginList())
                for (auto* plugin : list->getPlugins())
                    plugin->flushPluginStateToValueTree();
        track->flushStateToValueTree();
        track->getOutput().flushStateToValueTree();
    }

    static const juce::StringArray strippedTypes { "PLUGIN", "AUTOMATIONTRACK", "CLIPSLOTS", "AUDIOCLIP", "MIDICLIP", "MARKERCLIP",
                                                   "STEPCLIP", "CHORDCLIP", "ARRANGERCLIP", "EDITCLIP", "CONTAINERCLIP" };

    const auto& live = edit.state;
    juce::ValueTree copy (live.getType());
    copy.copyPropertiesFrom (live, nullptr);

    for (const auto& child : live)
    {
        const auto type = child.getType().toString();
        const auto kept = type == "TRACK" && keep.contains (static_cast<juce::int64> (child["id"]));

        if ((type == "TRACK" && ! kept) || type == "MASTERTRACK" || type == "MASTERPLUGINS")
        {
            juce::ValueTree stripped (child.getType());
            stripped.copyPropertiesFrom (child, nullptr);
            // createCopy is needed because a ValueTree has one parent: appending the child itself
            // would take it out of the live session.
            for (const auto& grandChild : child)
                if (! strippedTypes.contains (grandChild.getType().toString()))
                    stripped.appendChild (grandChild.createCopy(), nullptr);
            copy.appendChild (stripped, nullptr);
        }
        else
        {
            copy.appendChild (child.createCopy(), nullptr);
        }
    }

    return copy;
}
} // namespace quillmoor::loudness
