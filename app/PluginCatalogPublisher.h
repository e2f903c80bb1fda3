#pragma once

#include <juce_core/juce_core.h>

class PluginScanner;

namespace quillmoor
{
class InsertManager;
class ResourceProvider;

/** Publishes the insert catalog (what the page's plug-in browser offers) as one JSON
    resource, "quillmoor/plugin-catalog/available-<revision>.json", rebuilt only when what it
    is built from changed: a new publication of the scanned list, a saved crash blocklist,
    or a copy that failed to load. Every rebuild has a new revision and so a new path; only
    the latest path is served. Message thread. */
class PluginCatalogPublisher
{
public:
    PluginCatalogPublisher (InsertManager&, PluginScanner&, ResourceProvider&);

    /** Brings the resource up to date: {"revision", "resourcePath", "total"}. */
    juce::var refreshAndDescribe();

    /** The next request rebuilds even when nothing it watches changed (after a scan). */
    void invalidate();

    int getRevision() const noexcept { return revision; }

private:
    struct CacheKey
    {
        int publications = -1, blocklistGeneration = 0, failedCopies = 0;
        bool operator== (const CacheKey&) const = default;
    };

    InsertManager& inserts;
    PluginScanner& scanner;
    ResourceProvider& resources;

    CacheKey cacheKey;
    int revision = 0;
    int total = 0;
    juce::String resourcePath;

    JUCE_DECLARE_NON_COPYABLE (PluginCatalogPublisher)
};
} // namespace quillmoor
