/*
 * Connects the shared sample instrument store to the file service and to two push functions while
 * one wiring object lives. The constructor sets the content root, then installs a downloader, a
 * status callback and a relay for plug-in windows. The destructor removes those three again but
 * leaves the content root set.
 */
#include "app/SampleContentWiring.h"

#include "plugins/instruments/SampleContentBridge.h"
#include "plugins/instruments/SampleContentInstall.h"
#include "services/FileSystemManager.h"

namespace quillmoor
{
using instruments::SampleInstrumentStore;

SampleContentWiring::SampleContentWiring (services::FileSystemManager& files, Push toMainView, Push toPluginWindows)
{
    auto& store = SampleInstrumentStore::shared();
    store.setContentRoot (SampleInstrumentStore::defaultContentRoot());

    // The lambda holds `files` by reference, so the file service must stay alive until the
    // destructor has replaced this downloader.
    store.setDownloader ([&files] (const juce::String& url, const juce::File& destination, std::function<void (juce::int64, juce::int64)> progress)
    {
        services::DownloadOptions options;
        options.progress = std::move (progress);
        options.byteLimit = instruments::install::maxZoneBytes;
        auto result = files.downloadFile (url, destination.getFullPathName(), options);

        // Only a failed download that reports `limitBytes` gets this text; other failures keep the
        // service's own error. The property is set on the object `result` shares, so the returned
        // value carries it.
        if (! static_cast<bool> (result["success"]) && result.hasProperty ("limitBytes"))
            result.getDynamicObject()->setProperty ("error", "the file is larger than 256 MB");
        return result;
    });

    store.setStatusCallback ([toMainView, toPluginWindows] (const juce::String& id, const instruments::ContentStatus& status)
    {
        const auto data = instruments::sampleContentStatusToVar (id, status);
        toMainView ("sampleContentStatus", data);
        toPluginWindows ("sampleContentStatus", data);
    });
    instruments::setPluginWindowRelay ([toPluginWindows] (const juce::var& status) { toPluginWindows ("sampleContentStatus", status); });
}

SampleContentWiring::~SampleContentWiring()
{
    auto& store = SampleInstrumentStore::shared();
    instruments::setPluginWindowRelay ({});
    store.setStatusCallback ({});
    store.setDownloader ({});
}

void SampleContentWiring::beginShutdown()
{
    SampleInstrumentStore::shared().beginShutdown();
}

bool SampleContentWiring::isBusy() const
{
    return SampleInstrumentStore::shared().isBusy();
}
} // namespace quillmoor
