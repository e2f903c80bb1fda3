/*
 * Turns the tracks' output routing, aux sends and aux returns into two mirrored maps of direct
 * links, and answers reachability questions by walking them. The constructor does all the reading
 * of tracks and plug-ins; later queries use only the maps, so a routing change needs a new object.
 * The maps hold plain track pointers, so the tracks must outlive their use here.
 */
#include "audioengine/model/SignalPaths.h"

#include "audioengine/model/AuxSendPlugin.h"
#include "audioengine/model/Edit.h"

namespace audioengine
{
SignalPaths::SignalPaths (const Edit& edit)
{
    auto tracks = getAudioTracks (edit);
    std::map<int, std::vector<AudioTrack*>> returnsByBus;

    // Returns are gathered first, as a send may sit on a track listed before the one that returns
    // its bus.
    for (auto* t : tracks)
        for (auto* p : t->pluginList)
            if (auto* ret = dynamic_cast<AuxReturnPlugin*> (p))
                returnsByBus[ret->getBusNumber()].push_back (t);

    auto link = [this] (AudioTrack* from, AudioTrack* to)
    {
        auto& out = destinations[from];
        // Self-links and repeats are dropped: two sends from A to a bus returned on B give one
        // link.
        if (from != to && std::find (out.begin(), out.end(), to) == out.end())
        {
            out.push_back (to);
            sources[to].push_back (from);
        }
    };

    for (auto* t : tracks)
    {
        if (auto* dest = t->getOutput().getDestinationTrack())
            link (t, dest);

        for (auto* p : t->pluginList)
            if (auto* send = dynamic_cast<AuxSendPlugin*> (p))
                if (auto it = returnsByBus.find (send->getBusNumber()); it != returnsByBus.end())
                    for (auto* r : it->second)
                        link (t, r);
    }
}

const std::vector<AudioTrack*>& SignalPaths::getDestinations (const AudioTrack* t) const
{
    auto it = destinations.find (t);
    return it != destinations.end() ? it->second : none;
}

const std::vector<AudioTrack*>& SignalPaths::getSources (const AudioTrack* t) const
{
    auto it = sources.find (t);
    return it != sources.end() ? it->second : none;
}

std::set<const AudioTrack*> SignalPaths::reachableFrom (const std::vector<const AudioTrack*>& starts, bool downstream) const
{
    std::set<const AudioTrack*> seen (starts.begin(), starts.end());
    std::vector<const AudioTrack*> pending (starts.begin(), starts.end());

    while (! pending.empty())
    {
        auto* t = pending.back();
        pending.pop_back();

        // Only newly seen tracks are queued, so a loop from A to B and back to A still ends.
        for (auto* n : downstream ? getDestinations (t) : getSources (t))
            if (seen.insert (n).second)
                pending.push_back (n);
    }

    return seen;
}

bool SignalPaths::anyConnected (const AudioTrack* start, bool downstream, const std::function<bool (const AudioTrack&)>& predicate) const
{
    for (auto* t : reachableFrom ({ start }, downstream))
        if (t != start && predicate (*t))
            return true;

    return false;
}
} // namespace audioengine
