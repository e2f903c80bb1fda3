#pragma once

#include <functional>
#include <map>
#include <set>
#include <vector>

namespace audioengine
{
class AudioTrack;
class Edit;

/** Who feeds whom among an Edit's audio tracks, as the mute/solo rules see it: a track
    feeds its output's destination track and every track that returns the bus of one of
    its sends. Built on the message thread in one pass over tracks and plug-ins. */
class SignalPaths
{
public:
    explicit SignalPaths (const Edit&);

    const std::vector<AudioTrack*>& getDestinations (const AudioTrack*) const;
    const std::vector<AudioTrack*>& getSources (const AudioTrack*) const;

    /** True when a track reached from `start` (downstream or upstream, `start` itself
        excluded) satisfies the predicate. */
    bool anyConnected (const AudioTrack* start, bool downstream, const std::function<bool (const AudioTrack&)>&) const;

    /** Every track reached from the given ones (downstream or upstream), the given ones included. */
    std::set<const AudioTrack*> reachableFrom (const std::vector<const AudioTrack*>& starts, bool downstream) const;

private:
    std::map<const AudioTrack*, std::vector<AudioTrack*>> destinations, sources;
    std::vector<AudioTrack*> none;
};
} // namespace audioengine
