#pragma once

#include <juce_core/juce_core.h>

/** Readers of the routing objects the page stores per track. */
namespace quillmoor::routing
{
/** The "type" member as text; empty when missing or when the routing is not an object. */
inline juce::String typeOf (const juce::var& routing)
{
    return routing.isObject() ? routing.getProperty ("type", {}).toString() : juce::String();
}

/** The id under `key`, or under `fallbackKey` when that is missing or empty. */
inline juce::String idOf (const juce::var& routing, const char* key, const char* fallbackKey)
{
    if (! routing.isObject())
        return {};

    const auto id = routing.getProperty (key, {}).toString();
    return id.isNotEmpty() ? id : routing.getProperty (fallbackKey, {}).toString();
}

/** The source an input routing names: "sourceId", else "deviceId". */
inline juce::String sourceIdOf (const juce::var& routing)
{
    return idOf (routing, "sourceId", "deviceId");
}
} // namespace quillmoor::routing
