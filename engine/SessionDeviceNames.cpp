/*
 * Turns a device name stored in a session into one to open on the given type: first the no-input
 * marker, then a listed name, then the default.
 */
#include "engine/SessionDeviceNames.h"

namespace quillmoor
{
juce::String resolveSessionDeviceName (juce::AudioIODeviceType& type, const juce::StringArray& names, const juce::String& wanted,
                                       bool forInput)
{
    if (forInput && wanted == "__none__" && type.hasSeparateInputsAndOutputs())
        return {};

    if (wanted.isNotEmpty() && names.contains (wanted))
        return wanted;

    const auto index = type.getDefaultDeviceIndex (forInput);
    // An index of -1, or one past the list, gives an empty name.
    return juce::isPositiveAndBelow (index, names.size()) ? names[index] : juce::String();
}
} // namespace quillmoor
