/*
 * Loads a single LV2 bundle into a lilv world of its own and maps each plug-in's URI to the
 * link-resolved path of its library. The world, the bundle node and the parsed path are C
 * resources, released by deleters or an explicit free. An empty bundle path or a failed set-up
 * step gives an empty map.
 */
#include "pluginscan/Lv2BundleBinaries.h"

// The lilv compiled into the framework library (its LV2 host support), never a second copy.
#include <lilv/lilv.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace quillmoor::pluginfault
{
juce::String resolvedPath (const juce::String& path)
{
    char resolved[PATH_MAX];
    return ::realpath (path.toRawUTF8(), resolved) != nullptr ? juce::String::fromUTF8 (resolved) : path;
}

namespace
{
struct WorldDeleter
{
    void operator() (LilvWorld* world) const { lilv_world_free (world); }
};

struct NodeDeleter
{
    void operator() (LilvNode* node) const { lilv_node_free (node); }
};

juce::String resolvedPathOfFileUri (const LilvNode* uri)
{
    if (uri == nullptr || ! lilv_node_is_uri (uri))
        return {};

    char* path = lilv_file_uri_parse (lilv_node_as_uri (uri), nullptr);

    if (path == nullptr)
        return {};

    // The text is copied into a String first, because the buffer belongs to this function and is
    // released on the next line.
    const auto resolved = resolvedPath (juce::String::fromUTF8 (path));
    lilv_free (path);
    return resolved;
}
} // namespace

std::map<juce::String, juce::String> lv2PluginBinaries (const juce::String& bundlePath)
{
    std::map<juce::String, juce::String> binaries;
    const std::unique_ptr<LilvWorld, WorldDeleter> world (lilv_world_new());

    if (world == nullptr || bundlePath.isEmpty())
        return binaries;

    auto folder = bundlePath;

    // Relative names resolve against the last slash: without it, "echo.ttl" in "/x/echo.lv2" would
    // become "/x/echo.ttl", outside the bundle.
    if (! folder.endsWithChar ('/'))
        folder << '/';

    // Declared after the world, so it is freed before the world it was made from.
    const std::unique_ptr<LilvNode, NodeDeleter> bundle (lilv_new_file_uri (world.get(), nullptr, folder.toRawUTF8()));

    if (bundle == nullptr)
        return binaries;

    lilv_world_load_bundle (world.get(), bundle.get());
    const auto* plugins = lilv_world_get_all_plugins (world.get());

    LILV_FOREACH (plugins, i, plugins)
    {
        const auto* plugin = lilv_plugins_get (plugins, i);

        if (const auto library = resolvedPathOfFileUri (lilv_plugin_get_library_uri (plugin)); library.isNotEmpty())
            binaries.emplace (juce::String::fromUTF8 (lilv_node_as_uri (lilv_plugin_get_uri (plugin))), library);
    }

    return binaries;
}
} // namespace quillmoor::pluginfault
