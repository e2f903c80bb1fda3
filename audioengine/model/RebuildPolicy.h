#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace audioengine
{
/** Whether a change of the Edit tree changes what the playback graph must contain.
    `changed` is the element whose property changed (with `property` set), or the
    parent whose children were added, removed or reordered (`property` null; `child`
    the element added or removed, invalid for a reorder).
    Parameter values, automation, mute/solo, names, colours, the transport and program
    properties never need a rebuild: the graph reads them while it runs. */
bool treeChangeNeedsGraphRebuild (const juce::ValueTree& changed, const juce::Identifier* property,
                                  const juce::ValueTree& child = {});

/** Whether a change counts as significant for the Edit's change marker: anything
    outside TRANSPORT, except the marker itself. */
bool treeChangeIsSignificant (const juce::ValueTree& changed, const juce::Identifier* property);
} // namespace audioengine
