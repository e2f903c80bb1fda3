#pragma once

#include "audioengine/model/InputDevice.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

namespace audioengine
{
/** A MIDI port of the computer (on Linux a port of the ALSA sequencer, as the framework's
    MidiInput lists them). It is open while it is enabled and closed when disabled or gone;
    every message of the open port reaches the listeners on the framework's MIDI thread.

    handleIncomingMidiMessage (the MidiInputCallback) is the entry point that thread calls;
    tests feed a device through it from threads of their own. */
class PhysicalMidiInputDevice : public MidiInputDevice,
                                public juce::MidiInputCallback
{
public:
    PhysicalMidiInputDevice (juce::String name, juce::String deviceID);
    ~PhysicalMidiInputDevice() override;

    /** Opens or closes the port (message thread). */
    void setEnabled (bool) override;

    /** Message thread: opens the port when enabled and not open yet (a port that cannot be
        opened stays closed until the next call). */
    void updateOpenState();
    /** Message thread: the port went away; closes it. */
    void close();
    bool isOpen() const noexcept { return port != nullptr; }

    /** The MIDI thread's entry point: delivers the message to every listener. */
    void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage&) override;

private:
    std::unique_ptr<juce::MidiInput> port;
};

/** A MIDI input made by the engine. The engine's own "all_midi_in" ("All MIDI Ins") delivers
    the messages of every open physical input: it listens to each of them. */
class VirtualMidiInputDevice : public MidiInputDevice,
                               private MidiMessageListener
{
public:
    static constexpr const char* allMidiInsID = "all_midi_in";
    static constexpr const char* allMidiInsName = "All MIDI Ins";

    VirtualMidiInputDevice (juce::String name, juce::String deviceID);
    ~VirtualMidiInputDevice() override;

    /** Message thread: this device carries the messages of `source` from now on. */
    void followInput (PhysicalMidiInputDevice&);
    /** Message thread: stops carrying `source`; returns once its messages no longer arrive. */
    void stopFollowing (PhysicalMidiInputDevice&);

private:
    juce::Array<PhysicalMidiInputDevice*> followed;   // message thread

    void handleIncomingMidiMessage (const juce::MidiMessage&) override;

    JUCE_DECLARE_NON_COPYABLE (VirtualMidiInputDevice)
};
} // namespace audioengine
