#pragma once

#include "engine/SessionAudioTypes.h"
#include "foundation/Clock.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <cmath>
#include <functional>
#include <optional>

namespace quillmoor
{
class EngineManager;

/** The page's audio and MIDI device service: the lists of audio devices, MIDI inputs and
    driver settings the Session Settings page shows, and the changes it asks for (input and
    output device, driver type, buffer size, automatic low-latency monitoring, the MIDI input
    that records).

    Queries answer at once. Audio changes never touch the devices when called: each becomes
    one device action of the engine manager's queue, and its callback runs once, later (or at
    once when the engine refuses), on the message thread.

    Message thread only. */
class DeviceManager
{
public:
    struct Options
    {
        /** Where the rescan throttle reads the time. */
        const Clock* clock = &Clock::system();

        /** Waits out a closed device before another driver type opens (milliseconds); the
            default blocks the calling thread. */
        std::function<void (int milliseconds)> pauseAfterClose;
    };

    explicit DeviceManager (EngineManager&);
    DeviceManager (EngineManager&, Options);

    /** The input name that means "no input device": the session runs on its output alone. */
    static constexpr const char* noInput = "__none__";

    /** How long a closed device rests before another driver type opens. */
    static constexpr int driverSwitchPauseMs = 1500;

    /** The largest buffer size a request may ask for, in samples. */
    static constexpr int maxBufferSize = 32768;

    /** A requested buffer size as a count of samples: a number from 1 to maxBufferSize,
        else 0 (no change). */
    static int bufferSizeFromRequest (double requested) noexcept
    {
        return std::isfinite (requested) && requested >= 1.0 && requested <= maxBufferSize ? static_cast<int> (requested) : 0;
    }

    /** The driver type's device list is rescanned at most this often. */
    static constexpr std::int64_t rescanIntervalMs = 3000;

    //==============================================================================
    // Queries

    /** [{"id", "name", "isInput", "isDefault", "channels"?}]: the current driver type's
        inputs, then its outputs; "isDefault" marks the device in use. Rescans the type's
        devices when the last rescan is 3000 ms old or more. */
    juce::var getAudioDevices() const;

    /** [{"id", "name", "isInput", "isEnabled"}]: the computer's MIDI inputs and the engine's
        merged input "all_midi_in". */
    juce::var getMidiDevices() const;

    /** {"inputLatencyMs", "outputLatencyMs", "bufferMs", "roundTripMs", "sampleRate",
        "bufferSize"} of the open device; all 0 without one (and every millisecond figure 0
        at a rate of 0). */
    juce::var getDeviceLatency() const;

    /** The driver settings object: "driverTypes" (one element), "currentDriverType",
        "supportsNoInput", "asioDrivers", "bufferSizes", "currentBufferSize", "sampleRate",
        "separateInputOutput", "inputLatencyMs", "outputLatencyMs", "autoLowLatencyMonitoring",
        "hasControlPanel". */
    juce::var getAudioDriverSettings() const;

    /** Opens the device's own settings window and reopens the device when the user changed
        something; returns the driver settings. A refusal or failure is written to `errorOut`. */
    juce::var showDriverControlPanel (juce::String* errorOut);

    /** Makes the MIDI input with this id the one that records ("all_midi_in" when empty);
        an unknown id changes nothing. */
    void setPreferredMidiInputDevice (const juce::String& deviceId);

    //==============================================================================
    // Changes (queued device actions)

    using ErrorCallback = std::function<void (const juce::String& error)>;
    using ValueCallback = std::function<void (const juce::var& value, const juce::String& error)>;

    /** Chooses the input ("__none__": no input) or output device by name; an empty name
        stands for the type's default device. The callback gets "" or the error text. A
        non-zero `holdTicket` equal to the engine's current hold runs before queued actions. */
    void setPreferredDeviceAsync (bool isInput, const juce::String& name, ErrorCallback callback, int holdTicket = 0);

    /** Switches the driver type; the value is the driver settings. */
    void setAudioDriverTypeAsync (const juce::String& driverType, ValueCallback callback);

    /** Reopens the device at `bufferSize` samples (0 or less, or the current size: nothing
        reopens); the value is the driver settings, which show the size the device took. */
    void setAudioBufferSizeAsync (int bufferSize, ValueCallback callback);

    /** Writes "autoLowLatencyMonitoring" and re-evaluates the Edit's monitoring. */
    void setAutoLowLatencyMonitoringAsync (bool enabled, ValueCallback callback);

    //==============================================================================
    /** The device name a request stands for: "" for "__none__" as an input, a non-empty
        name unchanged, the type's default device for an empty name ("" when there is none). */
    juce::String resolvePreferredDevice (bool isInput, const juce::String& name) const;

    /** Present when the change reopens the devices. */
    std::optional<DeviceCreationPlan> planPreferredDeviceChange (bool isInput, const juce::String& name) const;

    /** Present when the driver type change closes an open device first (and waits 1500 ms). */
    std::optional<DeviceCreationPlan> planDriverTypeChange (const juce::String& driverType) const;

    /** The driver type the settings show: the open device's type, else the type a session's
        device would open on now (`EngineManager::prospectiveSessionDriverType`). */
    juce::String getCurrentDriverType() const;

    /** The error text of the last driver type switch ("" when it opened a device). */
    const juce::String& getLastTypeSwitchError() const noexcept { return lastTypeSwitchError; }

private:
    EngineManager& engineManager;
    Options options;
    mutable std::int64_t lastDeviceRescanMs = 0;
    juce::String lastTypeSwitchError;

    juce::AudioDeviceManager& devices() const;
    juce::AudioIODeviceType* currentTypeObject() const;
    juce::AudioIODeviceType* typeNamed (const juce::String& name) const;

    juce::var changeInput (const juce::String& name);
    juce::var changeOutput (const juce::String& name);
    juce::var changeDriverType (const juce::String& driverType);
    juce::var chooseDriverTypeWithoutSessionAudio (const juce::String& driverType);
    juce::var changeBufferSize (int bufferSize);
    juce::var chooseBufferSizeWithoutSessionAudio (int bufferSize);
    juce::var changeAutoLowLatencyMonitoring (bool enabled);

    /** Makes `typeName` current at `preferredRate` (0: the setup's own), closing and resting
        an open device first; stores the error text. */
    void switchDeviceType (const juce::String& typeName, double preferredRate);

    JUCE_DECLARE_NON_COPYABLE (DeviceManager)
};
} // namespace quillmoor
