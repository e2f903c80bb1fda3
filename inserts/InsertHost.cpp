/*
 * Tells the inserts of a track's plug-in list apart from the engine's own stages and keeps their
 * slot numbers and ids as properties on each plug-in's state. isInsertPlugin is the filter the
 * list walks share, so a new engine stage type has to be added to its list or it will be numbered
 * as an insert. slotOf reads the number that normaliseSlots writes and densePositionForSlot
 * compares. Properties are written with a null undo manager, so undo does not take back an id or a
 * slot.
 */
#include "inserts/InsertHost.h"

#include "audioengine/model/AuxSendPlugin.h"
#include "audioengine/model/Edit.h"
#include "audioengine/model/Plugin.h"
#include "audioengine/model/Track.h"

#include <cstdint>
#include <set>

namespace quillmoor
{
bool InsertHost::isInsertPlugin (audioengine::Plugin& plugin)
{
    // The engine's own stages of a channel strip; everything else in a chain is an insert.
    static const juce::StringArray engineStageTypes { "volume", "level",    "auxsend", "auxreturn", "freezePoint", "insert",
                                                      "rack",   "vca",      "ReWire",  "text",      "channelpan",  "qmLoudnessTap" };

    return ! engineStageTypes.contains (plugin.getPluginType());
}

juce::Array<audioengine::Track*> InsertHost::allHosts (const audioengine::Edit& edit)
{
    juce::Array<audioengine::Track*> hosts;

    for (auto* track : audioengine::getAudioTracks (edit))
        hosts.add (track);

    if (auto* master = edit.getMasterTrack())
        hosts.add (master);

    return hosts;
}

int InsertHost::slotOf (const audioengine::Plugin& plugin)
{
    // A void value would convert to 0, which is a real slot, so an absent property has to be
    // caught before the cast.
    const auto value = plugin.state.getProperty (insertprops::slotIndex);
    return value.isVoid() ? -1 : static_cast<int> (value);
}

juce::String InsertHost::ensureInsertId (audioengine::Plugin& plugin)
{
    auto id = plugin.state.getProperty (insertprops::appInsertId).toString();

    if (id.isEmpty())
    {
        // Storing the text fixes the id from here on: later calls return the stored property even
        // if the engine gives the plug-in another item id.
        id = plugin.itemID.toString();
        plugin.state.setProperty (insertprops::appInsertId, id, nullptr);
    }

    return id;
}

int InsertHost::densePositionForSlot (const audioengine::Track& track, int slot, const audioengine::Plugin* excluded)
{
    // Indexes count every plug-in of the list, the excluded one too: the caller places the
    // insert relative to the list as it stands.
    int firstInsert = -1, afterLowerSlot = -1, afterLastReturn = 0;

    for (int index = 0; index < track.pluginList.size(); ++index)
    {
        auto* plugin = track.pluginList[index];
        if (plugin == excluded)
            continue;

        if (dynamic_cast<audioengine::AuxReturnPlugin*> (plugin) != nullptr)
            afterLastReturn = index + 1;

        if (! isInsertPlugin (*plugin))
            continue;

        if (firstInsert < 0)
            firstInsert = index;

        const auto s = slotOf (*plugin);
        if (s >= 0 && (slot < 0 || s < slot))
            afterLowerSlot = index + 1;
    }

    // With the fader at index 0, slot 0 at index 1 and slot 5 at index 2, a request for slot 3
    // gives 2, between the two. With no lower slot the first insert's index is used, or 0 in a
    // list without inserts.
    const auto base = afterLowerSlot >= 0 ? afterLowerSlot : juce::jmax (firstInsert, 0);
    return juce::jmax (base, afterLastReturn);
}

void InsertHost::collectInserts (const audioengine::Track& track, juce::Array<audioengine::Plugin*>& inserts)
{
    inserts.clearQuick();

    for (auto* plugin : track.pluginList)
        if (isInsertPlugin (*plugin))
            inserts.add (plugin);
}

void InsertHost::normaliseSlots (audioengine::Track& track)
{
    juce::Array<audioengine::Plugin*> inserts;
    collectInserts (track, inserts);
    normaliseSlots (inserts);
}

void InsertHost::normaliseSlots (const juce::Array<audioengine::Plugin*>& inserts)
{
    // Runs for every host on every list the page is sent: the slots a list holds (0 .. 19)
    // are kept as bits, any others in a set.
    std::uint64_t lowSlots = 0;
    std::set<int> otherSlots;
    const auto isTaken = [&] (int slot) { return slot < 64 ? ((lowSlots >> slot) & 1u) != 0 : otherSlots.count (slot) > 0; };
    const auto take = [&] (int slot)
    {
        if (slot < 64)
            lowSlots |= std::uint64_t (1) << slot;
        else
            otherSlots.insert (slot);
    };

    // Slots are never given back during the run, so the lowest free number only rises and the
    // search need not restart at 0.
    int candidate = 0;
    const auto skipTaken = [&] { while (isTaken (candidate)) ++candidate; };

    for (auto* plugin : inserts)
    {
        auto slot = slotOf (*plugin);

        // The negative test comes first so that isTaken never shifts by a negative count. Slots 2,
        // 2, none, 0 become 2, 0, 1, 3: the last insert loses its 0 because an earlier one was
        // given it.
        if (slot < 0 || isTaken (slot))
        {
            skipTaken();
            slot = candidate;
            plugin->state.setProperty (insertprops::slotIndex, slot, nullptr);
        }

        take (slot);
        skipTaken();
    }
}
} // namespace quillmoor
