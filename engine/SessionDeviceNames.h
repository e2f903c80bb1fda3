#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

namespace quillmoor
{
/** The device of `type` that a name stored in a session stands for. "__none__" for an
    input means no input on a type with separate inputs and outputs; a name the type lists
    is itself; anything else is the type's default device for the direction (empty when it
    has none). `names` are the type's input names (forInput) or output names. */
juce::String resolveSessionDeviceName (juce::AudioIODeviceType& type, const juce::StringArray& names, const juce::String& wanted,
                                       bool forInput);
} // namespace quillmoor
