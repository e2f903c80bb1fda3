/*
 * Sends each plug-in examination either to a worker process through the coordinator or straight to
 * the format in this process. The worker's code goes into an atomic owned elsewhere, which must
 * outlive this object.
 */
#include "audioengine/scanning/CustomScanner.h"

namespace audioengine::PluginScanHelpers
{
CustomScanner::CustomScanner (std::function<juce::File()> workerExecutable, std::function<bool()> use, std::atomic<int>& o)
    : coordinator (std::move (workerExecutable)), useWorker (std::move (use)), outcome (o)
{
}

bool CustomScanner::isExaminedOutOfProcess (const juce::String& formatName)
{
    return formatName.containsIgnoreCase ("VST") || formatName.containsIgnoreCase ("LADSPA");
}

bool CustomScanner::findPluginTypesFor (juce::AudioPluginFormat& format, juce::OwnedArray<juce::PluginDescription>& result,
                                        const juce::String& fileOrIdentifier)
{
    // An empty useWorker counts as yes. This path leaves `outcome` as it was and answers true even
    // when no type was found.
    if (! isExaminedOutOfProcess (format.getName()) || (useWorker && ! useWorker()))
    {
        format.findAllTypesForFile (result, fileOrIdentifier);
        return true;
    }

    juce::OwnedArray<juce::PluginDescription> found;
    const auto code = coordinator.examine (format.getName(), fileOrIdentifier, found,
                                           [] { return juce::Thread::currentThreadShouldExit(); });
    outcome.store (code);

    // Types are handed on for code 0 alone, so a partial find does not reach the list.
    if (code != 0)
        return false;

    // `found` deletes its own objects on return, hence the copies.
    for (auto* description : found)
        result.add (std::make_unique<juce::PluginDescription> (*description));
    return true;
}

void CustomScanner::scanFinished()
{
    coordinator.endWorker();
}
} // namespace audioengine::PluginScanHelpers
