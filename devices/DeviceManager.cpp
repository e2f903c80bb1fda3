// The device service's queries: audio devices of the current driver type, MIDI inputs,
// latency figures, the driver settings, the driver's own settings window and the MIDI input
// that records. The changes are in DeviceChanges.cpp.
#include "devices/DeviceManager.h"

#include "diagnostics/ProgramLog.h"
#include "engine/AsioDriverMatch.h"
#include "engine/EngineManager.h"
#include "foundation/AppSettings.h"
#include "foundation/Json.h"

#include <chrono>
#include <thread>

namespace quillmoor
{
namespace
{
/** An application setting as text ("" when unset or unreadable). */
juce::String readAppSetting (const juce::String& key)
{
    // Opening the settings can yield null. The empty text returned then reads as 0 through
    // getIntValue, just like a key that was never set.
    const auto settings = settings::openAppSettings();
    return settings != nullptr ? settings->getValue (key) : juce::String();
}

// 480 samples at 48000 Hz give 10 ms. A rate of 0, as reported without a device, gives 0 instead
// of a division by zero.
double samplesToMs (double samples, double rate)
{
    return rate > 0 ? samples / rate * 1000.0 : 0.0;
}

audioengine::DeviceManager& engineDevices (EngineManager& engine)
{
    return engine.getEngine().getDeviceManager();
}

/** The engine's MIDI inputs the page lists: hardware ports and the merged "all_midi_in". */
bool isListedMidiInput (const audioengine::MidiInputDevice& device)
{
    // The merged input is a virtual device, so the hardware type test misses it and its ID has to
    // be matched. Other virtual inputs stay out of the page's list.
    return device.getDeviceType() == audioengine::InputDevice::physicalMidiDevice
           || device.getDeviceID() == audioengine::VirtualMidiInputDevice::allMidiInsID;
}

/** Calls `visit` with each MIDI input, one entry at a time under the list's reader lock; an
    entry removed meanwhile stays valid through its shared copy. */
template <typename Visit>
void forEachMidiInput (EngineManager& engine, Visit&& visit)
{
    auto& midi = engineDevices (engine);
    // The count is read again on each pass and a null entry is skipped, so the list may shrink
    // during the walk. A visitor that returns false ends it early.
    for (int i = 0; i < midi.getNumMidiInDevices(); ++i)
        if (auto device = midi.getMidiInDevice (i))
            if (! visit (*device))
                return;
}
} // namespace

DeviceManager::DeviceManager (EngineManager& engine) : DeviceManager (engine, Options {})
{
}

// The one-argument constructor also ends up here. A null clock and an empty pause function are
// replaced, so the other methods can use both without checking. Only a pointer to the clock is
// kept, so a clock passed in must outlive this object.
DeviceManager::DeviceManager (EngineManager& engine, Options o) : engineManager (engine), options (std::move (o))
{
    if (options.clock == nullptr)
        options.clock = &Clock::system();

    if (! options.pauseAfterClose)
        options.pauseAfterClose = [] (int ms)
        {
            // The whole pause, even when a signal (a child process ending) cuts the sleep short.
            std::this_thread::sleep_until (std::chrono::steady_clock::now() + std::chrono::milliseconds (ms));
        };
}

juce::AudioDeviceManager& DeviceManager::devices() const
{
    return engineManager.getAudioDeviceManager();
}

// Gives null when no type has this name, so callers must check. The returned object belongs to
// JUCE's device manager and must not be deleted.
juce::AudioIODeviceType* DeviceManager::typeNamed (const juce::String& name) const
{
    juce::AudioIODeviceType* found = nullptr;
    for (auto* type : devices().getAvailableDeviceTypes())
        if (type->getTypeName() == name)
            found = type;

    return found;
}

juce::AudioIODeviceType* DeviceManager::currentTypeObject() const
{
    return devices().getCurrentDeviceTypeObject();
}

//==============================================================================
juce::var DeviceManager::getAudioDevices() const
{
    // Without session audio the framework's current type is whichever it made first, not
    // the driver chosen for the next open: the list is the chosen driver's.
    auto* type = typeNamed (getCurrentDriverType());
    // When no available type bears the chosen name, JUCE's current type stands in. If that is
    // missing too, the result is an empty list, not a void value.
    if (type == nullptr)
        type = currentTypeObject();

    juce::Array<juce::var> list;
    if (type == nullptr)
        return list;

    const auto now = options.clock->wallMillis();
    // A stored time of 0 means no scan has been made yet, so the first call scans. After a scan at
    // 10000, a call at 12999 reuses the known names and one at 13000 scans again. The stored time
    // is mutable because this query is const.
    if (lastDeviceRescanMs == 0 || now - lastDeviceRescanMs >= rescanIntervalMs)
    {
        type->scanForDevices();
        lastDeviceRescanMs = now;
    }

    const auto setup = devices().getAudioDeviceSetup();
    auto* device = devices().getCurrentAudioDevice();
    // Channel counts are known only for the open device. Without one they stay 0, which leaves
    // "channels" out of the entries.
    const int inputChannels = device != nullptr ? device->getInputChannelNames().size() : 0;
    const int outputChannels = device != nullptr ? device->getOutputChannelNames().size() : 0;

    // The id is just the device name, so a device that both records and plays appears twice with
    // the same id. Only "isInput" tells the two entries apart.
    for (const bool isInput : { true, false })
    {
        const auto& inUse = isInput ? setup.inputDeviceName : setup.outputDeviceName;
        const int channels = isInput ? inputChannels : outputChannels;

        for (const auto& name : type->getDeviceNames (isInput))
        {
            auto entry = json::object ({ { "id", name }, { "name", name }, { "isInput", isInput }, { "isDefault", name == inUse } });
            if (name == inUse && channels > 0)
                entry.getDynamicObject()->setProperty ("channels", channels);
            list.add (entry);
        }
    }

    return list;
}

juce::var DeviceManager::getMidiDevices() const
{
    juce::Array<juce::var> list;
    forEachMidiInput (engineManager, [&list] (const audioengine::MidiInputDevice& device)
    {
        if (isListedMidiInput (device))
            list.add (json::object ({ { "id", device.getDeviceID() },
                                      { "name", device.getName() },
                                      { "isInput", true },
                                      { "isEnabled", device.isEnabled() } }));
        // True keeps the walk going, so an input left out of the list doesn't hide those after it.
        return true;
    });
    return list;
}

juce::var DeviceManager::getDeviceLatency() const
{
    double inputMs = 0, outputMs = 0, bufferMs = 0, rate = 0;
    int bufferSize = 0;

    if (auto* device = devices().getCurrentAudioDevice())
    {
        // The rate is read first because the three conversions below divide by it.
        rate = device->getCurrentSampleRate();
        bufferSize = device->getCurrentBufferSizeSamples();
        inputMs = samplesToMs (device->getInputLatencyInSamples(), rate);
        outputMs = samplesToMs (device->getOutputLatencyInSamples(), rate);
        bufferMs = samplesToMs (bufferSize, rate);
    }

    // The round trip adds the two latencies the device reports and leaves the buffer out. At 48000
    // Hz, 240 samples in and 480 out give 5 + 10 = 15 ms, whatever "bufferMs" says.
    return json::object ({ { "inputLatencyMs", inputMs },
                           { "outputLatencyMs", outputMs },
                           { "bufferMs", bufferMs },
                           { "roundTripMs", inputMs + outputMs },
                           { "sampleRate", rate },
                           { "bufferSize", bufferSize } });
}

juce::String DeviceManager::getCurrentDriverType() const
{
    // JUCE's current type counts only while session audio is open. Otherwise the engine manager
    // names the type the next open would use, and the device list and the settings both follow
    // that answer.
    if (engineManager.isSessionAudioOpen())
        return devices().getCurrentAudioDeviceType();

    return engineManager.prospectiveSessionDriverType();
}

juce::var DeviceManager::getAudioDriverSettings() const
{
    const auto current = getCurrentDriverType();

    auto* type = typeNamed (current);
    if (type == nullptr)
        type = currentTypeObject();

    // With no type object at all, "supportsNoInput" is false while "separateInputOutput" below
    // falls back to true.
    const bool separate = type != nullptr && type->hasSeparateInputsAndOutputs();

    juce::Array<juce::var> asioDrivers;
    // ASIO drivers are gathered only while another type is current, so under ASIO this array is
    // empty. Names that isGenericAsioDriver accepts are left out.
    if (current != "ASIO")
        for (auto* asio : devices().getAvailableDeviceTypes())
            if (asio->getTypeName() == "ASIO")
                for (const auto& name : asio->getDeviceNames (false))
                    if (! asio::isGenericAsioDriver (name))
                        asioDrivers.add (name);

    juce::Array<juce::var> bufferSizes;
    int currentBufferSize = 0;
    double rate = 0, inputMs = 0, outputMs = 0;
    bool hasControlPanel = false;

    // Without an open device the size list stays empty, the figures stay 0 and no control panel is
    // offered.
    if (auto* device = devices().getCurrentAudioDevice())
    {
        for (const auto size : device->getAvailableBufferSizes())
            bufferSizes.add (size);

        currentBufferSize = device->getCurrentBufferSizeSamples();
        rate = device->getCurrentSampleRate();
        inputMs = samplesToMs (device->getInputLatencyInSamples(), rate);
        outputMs = samplesToMs (device->getOutputLatencyInSamples(), rate);
        hasControlPanel = device->hasControlPanel();
    }

    return json::object ({ { "driverTypes", juce::Array<juce::var> { current } },
                           { "currentDriverType", current },
                           { "supportsNoInput", separate },
                           { "asioDrivers", asioDrivers },
                           { "bufferSizes", bufferSizes },
                           { "currentBufferSize", currentBufferSize },
                           { "sampleRate", rate },
                           { "separateInputOutput", type != nullptr ? separate : true },
                           { "inputLatencyMs", inputMs },
                           { "outputLatencyMs", outputMs },
                           { "autoLowLatencyMonitoring", readAppSetting ("autoLowLatencyMonitoring").getIntValue() != 0 },
                           { "hasControlPanel", hasControlPanel } });
}

//==============================================================================
juce::var DeviceManager::showDriverControlPanel (juce::String* errorOut)
{
    juce::String error;
    auto* device = devices().getCurrentAudioDevice();
    auto* edit = engineManager.getEdit();

    // Every exit goes through here. `errorOut` is written only for a non-empty text, so a caller
    // must pass in an empty string to tell success from failure. The settings are read at this
    // point, after any reopening, and so show the new device state.
    const auto finish = [this, errorOut] (const juce::String& text)
    {
        if (errorOut != nullptr && text.isNotEmpty())
            *errorOut = text;
        return getAudioDriverSettings();
    };

    if (device == nullptr || ! device->hasControlPanel())
        return finish ("This audio driver has no settings window of its own.");

    // Both refusals come before anything is touched. The steps below free the playback context and
    // close the device, which would cut a running recording off.
    if (edit != nullptr && edit->getTransport().isRecording())
        return finish ("The driver's settings can't be opened while recording. Stop recording first.");

    logLine ("[driver] Opening the '" + device->getName() + "' control panel");
    // JUCE returns true only when the panel changed something that needs the device reopened. On
    // false, playback and device are left as they are, and no error is reported.
    if (! device->showControlPanel())
        return finish ({});

    // The playing state has to be read before the context is freed, since it decides at the end
    // whether playback starts again.
    const bool wasPlaying = edit != nullptr && edit->getTransport().isPlaying();
    if (edit != nullptr)
        edit->getTransport().freePlaybackContext();

    // The setup is copied before the close so that the same devices can be asked for again. If
    // both names are empty nothing is reopened, and the check below reports the error.
    auto setup = devices().getAudioDeviceSetup();
    devices().closeAudioDevice();
    if (setup.inputDeviceName.isNotEmpty() || setup.outputDeviceName.isNotEmpty())
        devices().setAudioDeviceSetup (setup, false);

    // Success is judged by whether a device is now open, not by the text setAudioDeviceSetup
    // returns. A failure doesn't stop the method: the engine still has to catch up with the lost
    // device.
    if (devices().getCurrentAudioDevice() == nullptr)
        error = "The audio device didn't reopen after its settings changed.";

    engineDevices (engineManager).saveSettings();
    // Device changes the engine has queued are handled now, so that the playback context allocated
    // below is built on the reopened device's state.
    engineDevices (engineManager).dispatchPendingUpdates();

    if (edit != nullptr)
    {
        // During a graph hold or a render the context isn't allocated here; the pending flag
        // records that it is still owed.
        if (engineManager.graphHold || edit->isRendering())
            engineManager.playbackContextPending = true;
        else
            edit->getTransport().ensureContextAllocated();
    }

    engineManager.syncTrackInputAssignments (false);
    engineManager.updateSampleRateBlock (true);
    logLine ("[driver] Control panel closed with changes; device reopened" + (error.isNotEmpty() ? ": " + error : juce::String()));

    // Playback resumes only if it ran before, the same Edit is still current and nothing has
    // restarted it already. `wasPlaying` implies a non-null Edit, so the order of these tests
    // guards the last one.
    if (wasPlaying && edit == engineManager.getEdit() && ! edit->getTransport().isPlaying())
        engineManager.play();

    return finish (error);
}

void DeviceManager::setPreferredMidiInputDevice (const juce::String& deviceId)
{
    const auto wanted = deviceId.isNotEmpty() ? deviceId : juce::String (audioengine::VirtualMidiInputDevice::allMidiInsID);

    auto& midi = engineDevices (engineManager);
    // The lookup comes before any change, so an unknown id leaves the current recording input in
    // place.
    const auto device = midi.findMidiInputDeviceForID (wanted);
    if (device == nullptr)
        return;

    // The input is enabled before it becomes the default, since a disabled one delivers no notes.
    // The track assignments are synced last so that they see the new default.
    device->setEnabled (true);
    midi.setDefaultMidiInDevice (wanted);
    engineManager.syncTrackInputAssignments (false);
}
} // namespace quillmoor
