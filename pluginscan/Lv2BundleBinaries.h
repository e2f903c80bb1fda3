#pragma once

#include <juce_core/juce_core.h>

#include <map>

namespace quillmoor::pluginfault
{
/** The shared library each plug-in of one LV2 bundle names as its `lv2:binary`, by plug-in
    URI, read from that bundle alone (prefixed names and relative IRIs resolved by lilv).
    Paths have their links resolved. Plug-ins without a binary are left out; an unreadable
    bundle gives an empty map. */
std::map<juce::String, juce::String> lv2PluginBinaries (const juce::String& bundlePath);

/** The path with every link resolved, or the path itself when it cannot be resolved. */
juce::String resolvedPath (const juce::String& path);
} // namespace quillmoor::pluginfault
