#pragma once

#include <juce_core/juce_core.h>

namespace audioengine
{
/** The engine's own settings in the property storage; the stored key is the name. */
enum class SettingID
{
    clickTrackSampleBig,
    clickTrackSampleSmall,
    lastClickTrackLevel,
    countInMode,
    useSeparateProcessForScanning,
    audio_device_setup,
    graphThreads,          // workers of live playback (absent: cores minus one; 0: none)
    renderGraphThreads     // workers of a render that asks for the default
};

/** The key under which a setting is stored. */
juce::String getSettingName (SettingID);
} // namespace audioengine
