/*
 * Takes a list of loaded images at construction and compares it with a second list taken in
 * pinNewModules(), so the object has to exist before the plug-in is created and be asked to pin
 * afterwards.
 */
#include "audioengine/plugins/ModulePinning.h"

#include <algorithm>
#include <dlfcn.h>
#include <link.h>

namespace audioengine
{
ModulePinning::ModulePinning() : before (loadedImagePaths()) {}

std::vector<std::string> ModulePinning::loadedImagePaths()
{
    std::vector<std::string> paths;

    dl_iterate_phdr ([] (dl_phdr_info* info, size_t, void* data)
    {
        // The main program is listed with an empty name, which gives no path to reopen.
        if (info->dlpi_name != nullptr && info->dlpi_name[0] != 0)
            static_cast<std::vector<std::string>*> (data)->emplace_back (info->dlpi_name);

        return 0;
    }, &paths);

    return paths;
}

void ModulePinning::pinNewModules (const std::string& bundle) const
{
    const auto inBundle = [&bundle] (const std::string& path)
    {
        // The slash has to follow the prefix: bundle "/p/A" takes in "/p/A/x.so" but not
        // "/p/AB/x.so".
        return ! bundle.empty() && path.size() > bundle.size() && path.compare (0, bundle.size(), bundle) == 0 && path[bundle.size()] == '/';
    };

    // RTLD_NOLOAD yields a handle just for an image still resident, so one unloaded since the
    // listing is not brought back.
    for (const auto& path : loadedImagePaths())
        if (inBundle (path) || std::find (before.begin(), before.end(), path) == before.end())
            if (auto* handle = ::dlopen (path.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE))
                ::dlclose (handle);   // the mark stays; this reference goes
}
} // namespace audioengine
