#include "audioengine/model/InputDevice.h"

namespace audioengine
{
std::unique_ptr<InputDeviceInstance> createMidiInputDeviceInstance (EditInputDevices& owner, MidiInputDevice& device)
{
    // MIDI inputs neither monitor nor record yet: a plain instance keeps their destinations.
    return std::make_unique<InputDeviceInstance> (owner, device);
}
} // namespace audioengine
