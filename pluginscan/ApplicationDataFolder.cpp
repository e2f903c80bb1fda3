/*
 * Forwards to the product data folder and keeps no path itself.
 */
#include "pluginscan/ApplicationDataFolder.h"

#include "foundation/Folders.h"

namespace quillmoor::pluginscan
{
juce::File applicationDataFolder()
{
    return folders::productDataFolder();
}
} // namespace quillmoor::pluginscan
