#pragma once

#include <juce_core/juce_core.h>

namespace quillmoor::diagnostics
{
/** A plug-in identifier without private folder names: a file path or a URL with a path
    is reduced to its last component; anything else (an Audio Unit triple, a built-in
    type id) comes back trimmed but otherwise unchanged. */
juce::String diagnosticPluginIdentifier (const juce::String& identifier);

/** {"pluginName", "pluginFormat", "pluginIdentifier" (privacy-safe), "insertId" (only
    when not empty)}. */
juce::var pluginBreadcrumbDetails (const juce::String& pluginName,
                                   const juce::String& pluginFormat,
                                   const juce::String& pluginIdentifier,
                                   const juce::String& insertId);

/** Details for an insert as the insert layer reports it ("isExternal", "pluginName",
    "format", "pluginId", "pluginType"); built-in inserts get the format "built-in" and
    their type as identifier. */
juce::var pluginBreadcrumbDetailsForInsert (const juce::var& insert, const juce::String& insertId);
} // namespace quillmoor::diagnostics
