/*
 * Looks for GPU device nodes by name in a device folder and turns the answer into one choice of
 * drawing path for the process.
 */
#include "app/webview/RenderingPath.h"

namespace quillmoor::webview::renderingpath
{
namespace
{
bool hasEntryNamed (const juce::File& folder, const juce::String& prefix)
{
    // A missing "dri" folder counts as no device.
    if (! folder.isDirectory())
        return false;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, prefix + "*", juce::File::findFilesAndDirectories))
    {
        // "renderD128", "nvidia0"; not "nvidiactl" or "nvidia-modeset".
        const auto rest = entry.getFile().getFileName().substring (prefix.length());
        if (rest.isNotEmpty() && rest.containsOnly ("0123456789"))
            return true;
    }

    return false;
}
} // namespace

bool hasGpuDevice (const juce::File& devices)
{
    return hasEntryNamed (devices.getChildFile ("dri"), "renderD") || hasEntryNamed (devices, "nvidia");
}

bool drawsWithoutGl()
{
    // Set by the first call only; a device that appears later does not change the answer.
    static const bool withoutGl = ! hasGpuDevice (juce::File ("/dev"));
    return withoutGl;
}
} // namespace quillmoor::webview::renderingpath
