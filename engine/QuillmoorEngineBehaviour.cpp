/*
 * Chooses the program that scans plug-ins, sets the Edit's size limits and keeps one pending
 * warning, which a lock guards between the thread that reports it and the one that takes it.
 */
#include "engine/QuillmoorEngineBehaviour.h"

namespace quillmoor
{
juce::File QuillmoorEngineBehaviour::scanWorkerBeside (const juce::File& programFile)
{
    const auto scanner = programFile.getSiblingFile ("Quillmoor Plugin Scanner");
    return scanner.existsAsFile() ? scanner : programFile;
}

juce::File QuillmoorEngineBehaviour::getPluginScanWorkerExecutable()
{
    // A default-constructed File means that no scanner was named.
    if (scanWorkerOverride != juce::File())
        return scanWorkerOverride;

    return scanWorkerBeside (juce::File::getSpecialLocation (juce::File::currentExecutableFile));
}

audioengine::EditLimits QuillmoorEngineBehaviour::getEditLimits()
{
    audioengine::EditLimits limits;
    limits.maxNumTracks = 400;
    limits.maxClipsInTrack = 1500;
    limits.maxPluginsOnClip = 5;
    limits.maxPluginsOnTrack = 64;
    limits.maxNumMasterPlugins = 20;
    return limits;
}

//==============================================================================
void QuillmoorUIBehaviour::showWarningMessage (const juce::String& message)
{
    const juce::ScopedLock sl (lock);
    lastWarning = message;
}

juce::String QuillmoorUIBehaviour::takeLastWarning()
{
    const juce::ScopedLock sl (lock);
    // Read and emptied under one lock, so a warning that arrives meanwhile is kept for the next
    // call.
    return std::exchange (lastWarning, {});
}
} // namespace quillmoor
