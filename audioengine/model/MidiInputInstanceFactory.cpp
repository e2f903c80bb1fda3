/*
 * Makes the MIDI kind of input instance, handing ownership to the caller as the base type.
 */
#include "audioengine/model/MidiInputDeviceInstance.h"

namespace audioengine
{
std::unique_ptr<InputDeviceInstance> createMidiInputDeviceInstance (EditInputDevices& owner, MidiInputDevice& device)
{
    return std::make_unique<MidiInputDeviceInstanceBase> (owner, device);
}
} // namespace audioengine
