#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace quillmoor
{
/** The state-tree property that holds a clip's or track's real-time properties: an
    object the page owns, kept as one line of JSON text. */
extern const juce::Identifier quillmoorRealTimeProperties;

/** The stored real-time properties when their text parses to a JSON object; void when
    the property is absent, empty, not JSON, or JSON of another kind. */
juce::var readRealTimeProperties (const juce::ValueTree& state);

/** Stores an object as single-line JSON text (non-ASCII written as it is), so listeners
    hear of it only when the text changes; any other value removes the property. An
    invalid tree is left alone. */
void writeRealTimeProperties (juce::ValueTree& state, const juce::var& value);
} // namespace quillmoor
