#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace quillmoor
{
namespace services
{
class FileSystemManager;
}

/** Connects the process's sample instrument store to the main window: its content root,
    its downloader (the file service's download, at most 256 MB a zone file, https only)
    and its status pushes ("sampleContentStatus": every store change to the main view, then
    to the open plug-in windows; a changed connection mark, which the main view set itself,
    to the plug-in windows only). The quit stops the store without
    waiting and counts it among the workers; going away takes the callbacks back. Message
    thread. */
class SampleContentWiring
{
public:
    using Push = std::function<void (const juce::String& event, const juce::var& data)>;

    SampleContentWiring (services::FileSystemManager& files, Push toMainView, Push toPluginWindows);
    ~SampleContentWiring();

    /** The quit's "cancel-async-work": no new loads, running ones stop at their next step. */
    void beginShutdown();

    /** While a load or install still runs, or the store's threads are being stopped. */
    bool isBusy() const;

private:
    JUCE_DECLARE_NON_COPYABLE (SampleContentWiring)
};
} // namespace quillmoor
