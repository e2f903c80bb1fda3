#pragma once

#include "audioengine/render/Renderer.h"

namespace audioengine
{
class Edit;
}

/** How far a bounce renders past the end of its range, shared by the mix, the stems and
    the track range. Message thread. */
namespace quillmoor::tailrules
{
/** The tail allowance: 0 for a request of 0 seconds or less (no tail at all, whatever
    the plug-ins); otherwise the request raised to the longest finite tail length of the
    Edit's enabled plug-ins, the master volume included. */
double resolveTailSeconds (const audioengine::Edit&, double requestedSeconds);

/** The longest repeat gap any enabled plug-in of the Edit reports (RepeatGaps); 0 when
    none does. */
double longestRepeatGapSeconds (const audioengine::Edit&);

/** Sets the render's silence hold: the longest repeat gap when the parameters allow a
    tail, else 0, so that the silence between two repeats does not end the tail. */
void holdThroughRepeatGaps (const audioengine::Edit&, audioengine::Renderer::Parameters&);
} // namespace quillmoor::tailrules
