#pragma once

#include <string>
#include <vector>

namespace audioengine
{
/** Keeps the code of external plug-ins mapped until the process ends.

    A plug-in's module may leave threads of its own running after its last instance is gone
    (plug-ins built with JUCE 7.0.5 for Linux keep a message thread that outlives their
    module's exit), and unloading the module would pull the code from under them. So every
    image that appears while an instance is created, and every image inside the plug-in's
    bundle (a VST3 module may have been loaded before, to describe it), is marked never to
    be unloaded. */
class ModulePinning
{
public:
    /** Notes the images loaded now. */
    ModulePinning();

    /** Marks every image loaded since construction, and every image whose path begins with
        `bundle` + "/" (when not empty), as never to be unloaded. Any thread. */
    void pinNewModules (const std::string& bundle = {}) const;

    /** The paths of the images of this process, in the loader's order. */
    static std::vector<std::string> loadedImagePaths();

private:
    std::vector<std::string> before;
};
} // namespace audioengine
