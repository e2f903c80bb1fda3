#pragma once

#include "pluginscan/MeasurementMarker.h"

#include <juce_data_structures/juce_data_structures.h>

#include <vector>

namespace quillmoor::measurementguard
{
class MeasurementPluginGuard;
}

/** The external plug-ins of a measurement's session copy: which they are, whether a crash
    has blocked any of them from measurements, and the diagnostic breadcrumb left before
    the copy loads them. Message thread. */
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
} // namespace quillmoor::loudness
