/*
 * Keeps one JSON object as text in a single property of a state tree, and hands it back parsed.
 */
#include "regions/RealTimeProperties.h"

#include "foundation/Json.h"

namespace quillmoor
{
const juce::Identifier quillmoorRealTimeProperties { "quillmoorRealTimeProperties" };

namespace
{
/** A JSON object: the framework counts arrays as objects too. */
bool isJsonObject (const juce::var& value)
{
    return value.getDynamicObject() != nullptr;
}
} // namespace

juce::var readRealTimeProperties (const juce::ValueTree& state)
{
    const auto text = state.getProperty (quillmoorRealTimeProperties).toString();
    if (text.isEmpty())
        return {};

    auto parsed = json::parse (text);
    if (! parsed.ok() || ! isJsonObject (parsed.value))
        return {};

    return parsed.value;
}

void writeRealTimeProperties (juce::ValueTree& state, const juce::var& value)
{
    if (! state.isValid())
        return;

    // An empty object is still an object and is stored; an array, a string or a void value takes
    // the other branch. The null undo manager keeps either change out of the undo history.
    if (isJsonObject (value))
        state.setProperty (quillmoorRealTimeProperties, json::toString (value, json::Layout::singleLine), nullptr);
    else
        state.removeProperty (quillmoorRealTimeProperties, nullptr);
}
} // namespace quillmoor
