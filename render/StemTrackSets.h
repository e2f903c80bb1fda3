#pragma once

#include "audioengine/render/Renderer.h"

#include <juce_core/juce_core.h>

namespace audioengine
{
class AudioTrack;
class Edit;
class Track;
}

/** Which tracks sound in a stem. Track sets are bits over the Edit's list of all tracks
    (audioengine::getAllTracks order), as the renderer indexes them. Message thread. */
namespace quillmoor::stems
{
/** The track's index in the list of all tracks; -1 when it is not there. */
int trackIndex (const audioengine::Edit&, const audioengine::Track&);

/** The track alone, or with `followRouting` also every track its output goes into and
    every track returning a bus its sends feed, followed transitively (enabled or not). */
juce::BigInteger stemTrackMask (const audioengine::Edit&, audioengine::AudioTrack&, bool followRouting);

/** The audio tracks that reach `track` through outputs or through an enabled send into an
    enabled return of the same bus, directly or through other tracks; the track itself is
    not included. */
juce::Array<audioengine::AudioTrack*> auxReturnSources (const audioengine::Edit&, audioengine::AudioTrack& track);

/** Adds to the render's track set, and to its silent set, every side-chain key source of
    an enabled plug-in on a rendered audio track that is not rendered yet (repeatedly, so
    that the sources' own keys come too). Sources already rendered stay audible. */
void addSilentKeySources (const audioengine::Edit&, audioengine::Renderer::Parameters&);
} // namespace quillmoor::stems
