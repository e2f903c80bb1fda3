#pragma once

#include <juce_core/juce_core.h>

namespace quillmoor::folders
{
/** The product's name as folders and files spell it. */
inline constexpr const char* productName = "Quillmoor Pro";

/** $XDG_DATA_HOME/Quillmoor Pro (default ~/.local/share/Quillmoor Pro): the product
    folder that holds Diagnostics, BridgeRequests, Hydration, plug-in lists and the rest. */
juce::File productDataFolder();

/** $XDG_CONFIG_HOME/Quillmoor Pro (default ~/.config/Quillmoor Pro): settings files. */
juce::File settingsFolder();

/** $XDG_STATE_HOME/Quillmoor Pro (default ~/.local/state/Quillmoor Pro): session logs. */
juce::File logsFolder();

/** The user's Documents folder + "Quillmoor Pro" (sessions live in its "Sessions"). */
juce::File documentsProductFolder();

/** The user's download folder: XDG_DOWNLOAD_DIR of $XDG_CONFIG_HOME/user-dirs.dirs, else
    ~/Downloads. */
juce::File downloadsFolder();

/** The program's private temporary folder, $XDG_CACHE_HOME/Quillmoor Pro/tmp, created
    with mode 0700 when missing (and its mode tightened when it is not). Never the shared
    /tmp. Returns an invalid File when it cannot be created. */
juce::File temporaryFolder();

/** True when `file` is `folder` itself or lies below it, after resolving symbolic links
    on both sides. Comparison is case-sensitive. A path that does not exist is resolved
    through its nearest existing parent, or through the target of a dangling link on it. */
bool isInside (const juce::File& file, const juce::File& folder);

/** The path with every symbolic link resolved (realpath); for a path that does not exist,
    the nearest existing parent is resolved and the rest appended, and a dangling link on
    the way is followed to its target. Invalid for a loop of links. */
juce::File resolved (const juce::File& file);
} // namespace quillmoor::folders
