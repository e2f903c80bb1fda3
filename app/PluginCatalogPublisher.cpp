/*
 * Compares three counters with those of the last build and serialises the catalog again when one
 * differs; otherwise the previous description is returned.
 */
#include "app/PluginCatalogPublisher.h"

#include "app/ResourceProvider.h"
#include "foundation/Json.h"
#include "inserts/InsertManager.h"
#include "pluginscan/PluginScanner.h"

namespace quillmoor
{
PluginCatalogPublisher::PluginCatalogPublisher (InsertManager& i, PluginScanner& s, ResourceProvider& r) : inserts (i), scanner (s), resources (r)
{
}

juce::var PluginCatalogPublisher::refreshAndDescribe()
{
    // The key is read before the catalog, so a counter that moves during the build causes another
    // rebuild at the next call.
    const CacheKey key { scanner.getSnapshotPublicationCount(), scanner.getBlocklistGeneration(), inserts.getFailedExternalPluginIds().size() };

    if (! (key == cacheKey) || resourcePath.isEmpty())
    {
        const auto catalog = inserts.getAvailablePlugins();
        cacheKey = key;
        total = catalog.isArray() ? catalog.size() : 0;
        resourcePath = "quillmoor/plugin-catalog/available-" + juce::String (++revision) + ".json";
        resources.setPluginCatalogPage (resourcePath, json::toString (catalog, json::Layout::multiLine));
    }

    return json::object ({ { "revision", revision }, { "resourcePath", resourcePath }, { "total", total } });
}

void PluginCatalogPublisher::invalidate()
{
    // The default key holds -1 publications, which no real count equals.
    cacheKey = {};
}
} // namespace quillmoor
