#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace audioengine
{
class Edit;
class Track;
}

/** Which tracks a measurement must render, and the pruned copy of the session it renders.
    Message thread. */
namespace quillmoor::loudness
{
/** The tracks (bits over the Edit's list of all tracks) that must be rendered for the given
    audio tracks to sound as in the session: their outputs' destinations, the tracks routed
    into them, the senders of the buses they return and their side-chain sources, followed
    transitively. Empty when the dependencies cannot be narrowed safely: a folder track, a
    track in a submix or a rack anywhere in the Edit; a measured track that is missing, the
    master or not an audio track; a side-chain source that is missing or not an audio track.
    An empty set means: copy and render everything. */
juce::BigInteger dependencyMask (const audioengine::Edit&, const juce::Array<audioengine::Track*>& tracks);

/** A copy of the live Edit's state in which only the audio tracks of `mask` (not empty) keep
    their clips, plug-ins and automation; every other track keeps its properties and
    routing, so the copy has the live session's track order, ids and outputs. The master
    track and the master plug-in list lose their plug-ins. The dependency tracks' state is
    flushed first. */
juce::ValueTree prunedCopyState (audioengine::Edit&, const juce::BigInteger& mask);
} // namespace quillmoor::loudness
