/*
 * Opens and closes the computer's MIDI ports and passes their messages to listeners, directly or
 * through a virtual device that gathers several ports. A message enters on the framework's MIDI
 * thread. A virtual device that follows the port is one of the port's listeners, so it hands the
 * message to its own listeners within the same call. The list of followed ports belongs to the
 * message thread and mirrors the listener registrations, which the virtual device's destructor
 * undoes.
 */
#include "audioengine/live/MidiInputDevices.h"

namespace audioengine
{
PhysicalMidiInputDevice::PhysicalMidiInputDevice (juce::String name, juce::String deviceID)
    : MidiInputDevice (std::move (name), std::move (deviceID), physicalMidiDevice)
{
}

PhysicalMidiInputDevice::~PhysicalMidiInputDevice()
{
    // The port calls back into this object, so it has to stop before any part of the object is
    // destroyed.
    close();
}

void PhysicalMidiInputDevice::setEnabled (bool shouldBeEnabled)
{
    // Comes first, as updateOpenState() decides by isEnabled().
    MidiInputDevice::setEnabled (shouldBeEnabled);
    updateOpenState();
}

void PhysicalMidiInputDevice::updateOpenState()
{
    if (! isEnabled())
    {
        close();
        return;
    }

    if (port == nullptr)
    {
        port = juce::MidiInput::openDevice (getDeviceID(), this);

        if (port != nullptr)
            port->start();
    }
}

void PhysicalMidiInputDevice::close()
{
    // Stopping the port returns once the framework's MIDI thread no longer calls us.
    if (auto old = std::move (port))
        old->stop();
}

void PhysicalMidiInputDevice::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message)
{
    deliverToListeners (message);
}

//==============================================================================
VirtualMidiInputDevice::VirtualMidiInputDevice (juce::String name, juce::String deviceID)
    : MidiInputDevice (std::move (name), std::move (deviceID), virtualMidiDevice)
{
}

VirtualMidiInputDevice::~VirtualMidiInputDevice()
{
    for (auto* source : followed)
        source->removeListener (this);
}

void VirtualMidiInputDevice::followInput (PhysicalMidiInputDevice& source)
{
    if (! followed.contains (&source))
    {
        followed.add (&source);
        source.addListener (this);
    }
}

void VirtualMidiInputDevice::stopFollowing (PhysicalMidiInputDevice& source)
{
    // Unregisters only if the source was really followed, so a repeated call has no effect.
    if (followed.removeAllInstancesOf (&source) > 0)
        source.removeListener (this);
}

void VirtualMidiInputDevice::handleIncomingMidiMessage (const juce::MidiMessage& message)
{
    if (isEnabled())
        deliverToListeners (message);
}
} // namespace audioengine
