#pragma once

#include "audioengine/engine/PluginManager.h"
#include "pluginscan/MeasurementMarker.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <memory>
#include <vector>

namespace quillmoor::measurementguard
{
class MeasurementPluginGuard;
}

/** The external plug-ins of a measurement's session copy: which they are, whether a crash
    has blocked any of them from measurements, the diagnostic breadcrumb left before the
    copy loads them, and the watches that let the guard's marker name the plug-in being
    created or released. Message thread. */
namespace quillmoor::loudness
{
/** One entry per distinct identifier of the PLUGIN elements of type "vst" (depth first, in
    order): the trimmed "filename", the "name" and the format the identifier tells. */
std::vector<measurementguard::PluginEntry> externalPluginsIn (const juce::ValueTree& state);

/** The refusal when any of the plug-ins is on the guard's measurement blocklist, else an
    empty text. */
juce::String blocklistRefusal (const measurementguard::MeasurementPluginGuard&, const std::vector<measurementguard::PluginEntry>& plugins);

/** Notes "native.measurement.loudness.loadCopy" (or ".spectrum.") with the plug-ins, when
    there are any. */
void noteCopyBreadcrumb (const std::vector<measurementguard::PluginEntry>& plugins, bool spectrum);

/** The entry a created or released plug-in is reported as: the first with its file or
    identifier, else the first with its (non-empty) name, else a new entry made from the
    description. */
measurementguard::PluginEntry plannedEntryFor (const juce::PluginDescription&, const std::vector<measurementguard::PluginEntry>& plugins);

/** Whether the marker has to name the whole list while the copy loads: some listed plug-in
    (by the known-plug-in list) comes from a format that creates it with the message thread
    free, so its creation cannot be watched. */
bool marksWholeListWhileLoading (audioengine::PluginManager&, const std::vector<measurementguard::PluginEntry>& plugins);

/** While it lives, every external instance the manager creates on the message thread is
    announced to `onCreate` first; it is then made by the hook that was installed before
    (or the formats). Puts that hook back when it goes. */
class ScopedPluginCreationWatch
{
public:
    ScopedPluginCreationWatch (audioengine::PluginManager&, std::function<void (const juce::PluginDescription&)> onCreate);
    ~ScopedPluginCreationWatch();

private:
    audioengine::PluginManager& manager;
    audioengine::PluginManager::InstanceCreationHook previous;

    JUCE_DECLARE_NON_COPYABLE (ScopedPluginCreationWatch)
};

/** While it lives, every external instance the manager releases is appended to `collected`
    instead of being deleted later. Puts the previous callback back when it goes. */
class ScopedReleasedInstanceWatch
{
public:
    ScopedReleasedInstanceWatch (audioengine::PluginManager&, std::vector<std::unique_ptr<juce::AudioPluginInstance>>& collected);
    ~ScopedReleasedInstanceWatch();

private:
    audioengine::PluginManager& manager;
    audioengine::PluginManager::ReleasedInstanceCallback previous;

    JUCE_DECLARE_NON_COPYABLE (ScopedReleasedInstanceWatch)
};
} // namespace quillmoor::loudness
