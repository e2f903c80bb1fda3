#pragma once

#include <juce_core/juce_core.h>

#include <map>

namespace quillmoor
{
/** The native copy of the main page's local storage, kept in memory for the life of the
    main window. Each update is applied whole or not at all. Message thread only. */
class LocalStorageMirror
{
public:
    /** `params` may hold "replace" (the complete storage, text values) and "set" (changed
        keys: a text stores it, null removes it). False, changing nothing, when neither is
        an object or any value has another type. */
    bool apply (const juce::var& params);

    const std::map<juce::String, juce::String>& values() const noexcept { return entries; }

private:
    std::map<juce::String, juce::String> entries;
};
} // namespace quillmoor
