#pragma once

#include "audioengine/scanning/PluginScanMasterProcess.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace audioengine::PluginScanHelpers
{
/** The examination the engine installs on its known plug-in list. Formats whose name
    contains "VST" or "LADSPA" (any case) are examined in the scan worker; every other
    format (LV2: its examination reads Turtle files and runs no plug-in code) in this
    process. A failed examination answers false with no types, so the list refuses the
    file, and leaves its code in `outcome`. When the worker cannot be started the file is
    not examined at all (code 3): a plug-in that crashes would otherwise take the program
    down at every scan. */
class CustomScanner final : public juce::KnownPluginList::CustomScanner
{
public:
    CustomScanner (std::function<juce::File()> workerExecutable, std::function<bool()> useWorker, std::atomic<int>& outcome);

    bool findPluginTypesFor (juce::AudioPluginFormat&, juce::OwnedArray<juce::PluginDescription>& result,
                             const juce::String& fileOrIdentifier) override;

    /** Ends the worker: called when a directory scanner of the list goes away. */
    void scanFinished() override;

    static bool isExaminedOutOfProcess (const juce::String& formatName);

    PluginScanMasterProcess coordinator;

private:
    std::function<bool()> useWorker;
    std::atomic<int>& outcome;
};
} // namespace audioengine::PluginScanHelpers
