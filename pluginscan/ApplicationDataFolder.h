#pragma once

#include <juce_core/juce_core.h>

namespace quillmoor::pluginscan
{
/** The folder of the plug-in list, the scan failure memory, the crash evidence and the
    measurement guard's files: the product data folder, $XDG_DATA_HOME/Quillmoor Pro. */
juce::File applicationDataFolder();
} // namespace quillmoor::pluginscan
