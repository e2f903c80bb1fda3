#pragma once

#include <juce_core/juce_core.h>

namespace quillmoor::webview
{
/** Where a navigation may go. */
enum class NavigationVerdict
{
    allow,          ///< under the resource-provider root, or an internal blank page
    openExternally, ///< an http or https address: the user's browser shows it
    refuse          ///< anything else (files, data, script URLs, other schemes or hosts)
};

/** The scheme and host of the resource-provider root ("quillmoor://app/"). */
inline constexpr const char* resourceScheme = "quillmoor";
inline constexpr const char* resourceHost = "app";

/** True when the URL lies under the resource-provider root: scheme "quillmoor" and an
    authority of exactly "app" (no user, no port), compared without case. */
bool isUnderResourceRoot (const juce::String& url);

/** Judges a navigation of the web view to `url`. */
NavigationVerdict judgeNavigation (const juce::String& url);
} // namespace quillmoor::webview
