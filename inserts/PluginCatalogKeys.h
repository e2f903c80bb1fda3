#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The keys by which the plug-in catalog groups the installed copies of one product, and
    the way from a binary inside a VST3 bundle to the bundle. Pure; any thread. */
namespace quillmoor::catalog
{
/** The separator of key parts, U+001F. */
inline constexpr juce::juce_wchar keySeparator = 0x1F;

/** One part of a product key: trimmed, lower case, reduced to a-z and 0-9. With
    `stripFormatSuffix` a trailing format word of a name (" (VST3)", " au" ...) goes first. */
juce::String canonicalPluginProductPart (const juce::String& text, bool stripFormatSuffix);

/** manufacturer U+001F name U+001F "instrument" or "effect": the same for every installed
    copy of one product, in any format. */
juce::String pluginProductKey (const juce::PluginDescription& description);

/** The format name, U+001F, then the product key: the same for the copies of one product
    in one format. */
juce::String copyGroupKey (const juce::PluginDescription& description);
} // namespace quillmoor::catalog

namespace quillmoor::pluginscan
{
/** For ".../<Name>.vst3/Contents/<arch>/<binary>.vst3" ("/" or "\" as separators, names
    compared ignoring case): the path up to the bundle folder. Empty for anything else.
    Never touches the disk. */
juce::String vst3BundleRootForBinary (const juce::String& path);
} // namespace quillmoor::pluginscan
