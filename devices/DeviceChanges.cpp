// The device service's changes: input and output device, driver type, buffer size and
// automatic low-latency monitoring. Each is one device action of the engine manager's queue;
// the change step below runs on the message thread when its turn comes.
#include "devices/DeviceManager.h"
#include "devices/DeviceChannels.h"

#include "diagnostics/ProgramLog.h"
#include "engine/EngineManager.h"
#include "foundation/Json.h"

namespace quillmoor
{
namespace
{
/** {"success", "error", "value"}: the reply of every change step. */
juce::var deviceActionResult (const juce::String& error, const juce::var& value)
{
    return json::object ({ { "success", error.isEmpty() }, { "error", error }, { "value", value } });
}

/** "" for a successful reply; else its error text, or a general one when it has none. The
    engine's own refusals ({"success": false, "error"}) read the same way. */
juce::String deviceActionError (const juce::var& reply)
{
    // A reply that isn't an object, or has no success property, counts as a failure, so a missing
    // answer never passes for a completed change.
    if (reply.isObject() && reply.hasProperty ("success") && static_cast<bool> (reply.getProperty ("success", false)))
        return {};

    const auto error = reply.isObject() ? reply.getProperty ("error", {}).toString() : juce::String();
    return error.isNotEmpty() ? error : juce::String ("The audio device action failed");
}

juce::String quoted (const juce::String& text)
{
    return "\"" + text + "\"";
}

juce::String unavailableDriverError (const juce::String& driverType)
{
    return "The audio driver " + quoted (driverType) + " isn't available on this computer.";
}

bool isListed (juce::AudioIODeviceType* type, bool isInput, const juce::String& name)
{
    return type != nullptr && type->getDeviceNames (isInput).contains (name);
}

int roundedMs (double from, double to)
{
    return juce::roundToInt (to - from);
}

DeviceActionReply valueReply (DeviceManager::ValueCallback callback)
{
    return [callback = std::move (callback)] (const juce::var& reply)
    {
        if (callback)
            callback (reply.isObject() ? reply.getProperty ("value", {}) : juce::var(), deviceActionError (reply));
    };
}
} // namespace

//==============================================================================
// Input and output device

juce::String DeviceManager::resolvePreferredDevice (bool isInput, const juce::String& name) const
{
    // Three cases share this: the no-input name resolves to an empty string, an explicit name
    // comes back as given without a check against the driver's list, and an empty name stands for
    // the driver's default device. The change steps do the list check.
    if (isInput && name == noInput)
        return {};

    if (name.isNotEmpty())
        return name;

    auto* type = currentTypeObject();
    if (type == nullptr)
        return {};

    const auto names = type->getDeviceNames (isInput);
    const auto index = type->getDefaultDeviceIndex (isInput);
    return juce::isPositiveAndBelow (index, names.size()) ? names[index] : juce::String();
}

// Describes the device pair the change would open, without opening it. No plan means that nothing
// would change or that no device can be named; the recording refusal below relies on the same
// answer.
std::optional<DeviceCreationPlan> DeviceManager::planPreferredDeviceChange (bool isInput, const juce::String& name) const
{
    auto* type = currentTypeObject();
    const auto resolved = resolvePreferredDevice (isInput, name);
    const auto setup = devices().getAudioDeviceSetup();

    DeviceCreationPlan plan;
    plan.type = type;

    if (isInput && name == noInput)
    {
        // Running without an input needs a driver that pairs inputs and outputs freely, and an
        // input that is in use now. The plan's input name stays empty.
        if (type == nullptr || ! type->hasSeparateInputsAndOutputs() || setup.inputDeviceName.isEmpty())
            return std::nullopt;

        plan.outputDevice = setup.outputDeviceName;
        plan.deviceLabel = setup.outputDeviceName;
        return plan;
    }

    if (type == nullptr || resolved.isEmpty() || resolved == (isInput ? setup.inputDeviceName : setup.outputDeviceName))
        return std::nullopt;

    plan.deviceLabel = resolved;
    plan.inputDevice = isInput ? resolved : setup.inputDeviceName;
    plan.outputDevice = isInput ? setup.outputDeviceName : resolved;

    // Such a driver opens one device for both directions, so both names must match.
    if (! type->hasSeparateInputsAndOutputs())
        plan.inputDevice = plan.outputDevice = resolved;

    return plan;
}

// Queues the change with three functions that each look at the devices when they are called: the
// plan, the change step and the recording refusal. The applyWithoutSession function answers with a
// success and changes nothing.
void DeviceManager::setPreferredDeviceAsync (bool isInput, const juce::String& name, ErrorCallback callback, int holdTicket)
{
    DeviceActionOptions requestOptions;
    requestOptions.holdTicket = holdTicket;
    requestOptions.applyWithoutSession = [] { return deviceActionResult ({}, {}); };

    // While recording, only a change to another device of the current type is refused:
    // "__none__" and the device in use are no such change.
    requestOptions.refusesWhileRecording = [this, isInput, name]
    {
        if (! planPreferredDeviceChange (isInput, name))
            return false;

        auto* type = currentTypeObject();
        // An empty name gets here only when its default differs from the device in use, so it
        // counts as a change of device. An explicit name the driver doesn't list is not refused
        // here; the change step answers it with an error.
        return name.isEmpty() || (type != nullptr && type->getDeviceNames (isInput).contains (name));
    };

    engineManager.runDeviceActionAsync (
        isInput ? "preferredInput" : "preferredOutput", isInput ? name : juce::String(), isInput ? juce::String() : name, 0,
        [this, isInput, name] { return planPreferredDeviceChange (isInput, name); },
        [this, isInput, name] { return isInput ? changeInput (name) : changeOutput (name); },
        [callback = std::move (callback)] (const juce::var& reply)
        {
            if (callback)
                callback (deviceActionError (reply));
        },
        std::move (requestOptions));
}

// Opens the new input, checks that it really runs, and falls back to the previous setup when it
// doesn't. The playback context is rebuilt only after a successful change; the reply carries the
// error text or none.
juce::var DeviceManager::changeInput (const juce::String& name)
{
    auto& dm = devices();
    auto* type = currentTypeObject();
    auto* edit = engineManager.getEdit();
    // Read before the device is touched, because reopening it or rebuilding the playback context
    // can disturb the transport position; it is put back once a working setup is in place.
    const auto position = edit != nullptr ? edit->getTransport().getPosition() : audioengine::TimePosition();

    if (name == noInput && (type == nullptr || ! type->hasSeparateInputsAndOutputs()))
        return deviceActionResult ("The audio driver " + quoted (dm.getCurrentAudioDeviceType())
                                       + " can't run without an input. Choose an input device",
                                   {});

    const auto resolved = resolvePreferredDevice (true, name);
    // An empty result is valid only as the answer to the no-input name; otherwise the driver has
    // no default input to offer.
    if (name != noInput && resolved.isEmpty())
        return deviceActionResult ("No audio input devices are available", {});

    // A name from the page reaches the driver only when the driver listed it.
    if (resolved.isNotEmpty() && ! isListed (type, true, resolved))
        return deviceActionResult ("The audio input " + quoted (resolved) + " isn't available on this computer.", {});

    const auto previous = dm.getAudioDeviceSetup();
    if (resolved == previous.inputDeviceName)
    {
        engineManager.refreshInputDevicesAndAssignments();
        return deviceActionResult ({}, {});
    }

    auto setup = previous;
    setup.inputDeviceName = resolved;
    // A setup that ran without an input can have no input channels enabled; keeping that empty
    // mask would open the new input with no channels.
    if (resolved.isNotEmpty() && setup.inputChannels.isZero())
        setup.useDefaultInputChannels = true;
    // A known session rate goes before the rate of the previous device; without one the copied
    // rate stays.
    if (engineManager.getSessionSampleRate() > 0)
        setup.sampleRate = engineManager.getSessionSampleRate();
    if (type != nullptr && ! type->hasSeparateInputsAndOutputs())
        setup.outputDeviceName = resolved;

    // The true argument marks the setup as the user's choice; the restore below passes false, so
    // going back isn't recorded as one.
    auto error = dm.setAudioDeviceSetup (setup, true);

    if (error.isEmpty())
    {
        // An empty error from the framework isn't enough. In order, the checks ask whether the
        // input was kept, whether the device is open, whether it plays, whether it has an error of
        // its own and whether it has input channels; the last is skipped for no input.
        auto* device = dm.getCurrentAudioDevice();
        const auto kept = dm.getAudioDeviceSetup().inputDeviceName;

        if (kept != resolved)
            error = "The audio device kept input '" + kept + "' instead of selecting '" + resolved + "'";
        else if (device == nullptr || ! device->isOpen())
            error = "The audio device did not open the selected input device";
        else if (! device->isPlaying())
            error = device->getLastError().isNotEmpty() ? device->getLastError()
                                                        : juce::String ("The audio device opened the selected input but did not start it");
        else if (device->getLastError().isNotEmpty())
            error = device->getLastError();
        else if (resolved.isNotEmpty() && ! quillmoor::devices::hasInputChannels (*device))
            error = EngineManager::inputOpenedWithoutChannelsError (resolved);
    }

    if (error.isNotEmpty())
    {
        // The first error stays in the reply in either case; a failed restore is added to it in
        // brackets and ends the step here.
        const auto restoreError = dm.setAudioDeviceSetup (previous, false);
        if (restoreError.isNotEmpty())
            return deviceActionResult (error + " (previous audio setup could not be restored: " + restoreError + ")", {});

        engineManager.refreshInputDevicesAndAssignments();
        engineManager.updateSampleRateBlock (true);
        if (edit != nullptr)
            engineManager.preserveTransportPositionAfterDeviceChange (position);
        return deviceActionResult (error, {});
    }

    if (edit != nullptr)
    {
        edit->getTransport().freePlaybackContext();
        engineManager.allocatePlaybackContextUnlessRendering();
    }
    engineManager.refreshInputDevicesAndAssignments();
    engineManager.updateSampleRateBlock (true);
    if (edit != nullptr)
        engineManager.preserveTransportPositionAfterDeviceChange (position);

    return deviceActionResult ({}, {});
}

// Differs from changeInput in its failure path: after an error the previous setup is opened again,
// and the same rebuild of context, assignments and rate follows for success and failure alike.
juce::var DeviceManager::changeOutput (const juce::String& name)
{
    auto& dm = devices();
    auto* type = currentTypeObject();
    auto* edit = engineManager.getEdit();
    const auto position = edit != nullptr ? edit->getTransport().getPosition() : audioengine::TimePosition();

    const auto resolved = resolvePreferredDevice (false, name);
    // No name given and no default output on offer: nothing changes, and the reply is a success.
    if (resolved.isEmpty())
        return deviceActionResult ({}, {});

    if (! isListed (type, false, resolved))
        return deviceActionResult ("The audio output " + quoted (resolved) + " isn't available on this computer.", {});

    // Written first: choosing the output in use still records the choice.
    engineManager.writeAppSetting ("quillmoorRequestedOutputDevice", name.isNotEmpty() ? juce::var (name) : juce::var());

    const auto previous = dm.getAudioDeviceSetup();
    // The requested name was stored above, with a void value for the default, so returning early
    // loses nothing.
    if (resolved == previous.outputDeviceName)
    {
        engineManager.syncTrackInputAssignments (false);
        return deviceActionResult ({}, {});
    }

    auto setup = previous;
    setup.outputDeviceName = resolved;
    if (engineManager.getSessionSampleRate() > 0)
        setup.sampleRate = engineManager.getSessionSampleRate();
    if (type != nullptr && ! type->hasSeparateInputsAndOutputs())
        setup.inputDeviceName = resolved;

    auto error = dm.setAudioDeviceSetup (setup, true);
    // The framework can report no error and still leave no device, so that case gets an error text
    // of its own.
    if (error.isEmpty() && dm.getCurrentAudioDevice() == nullptr)
        error = "No audio device could be opened (output '" + resolved + "').";

    if (error.isNotEmpty())
    {
        logLine ("[devices] Output '" + resolved + "' did not open: " + error + "; opening '" + previous.inputDeviceName + "' / '"
                 + previous.outputDeviceName + "' again");

        // A failed restore is only logged; the reply keeps the error of the output that was asked
        // for.
        if (const auto restoreError = dm.setAudioDeviceSetup (previous, false); restoreError.isNotEmpty())
            logLine ("[devices] The previous audio setup did not open again either: " + restoreError);
    }

    if (edit != nullptr)
    {
        edit->getTransport().freePlaybackContext();
        engineManager.allocatePlaybackContextUnlessRendering();
    }
    engineManager.syncTrackInputAssignments (false);
    engineManager.updateSampleRateBlock (true);
    if (edit != nullptr)
        engineManager.preserveTransportPositionAfterDeviceChange (position);

    return deviceActionResult (error, {});
}

//==============================================================================
// Driver type

std::optional<DeviceCreationPlan> DeviceManager::planDriverTypeChange (const juce::String& driverType) const
{
    auto& dm = devices();
    auto* type = typeNamed (driverType);
    // With no device open there is none to close and rest, so no plan is made; an unknown type is
    // left for changeDriverType to refuse.
    if (driverType.isEmpty() || driverType == dm.getCurrentAudioDeviceType() || type == nullptr || dm.getCurrentAudioDevice() == nullptr)
        return std::nullopt;

    // No driver type here builds its devices on a worker: the old device closes, rests and
    // then the new type opens on the message thread.
    DeviceCreationPlan plan;
    plan.type = type;
    plan.settleMs = driverSwitchPauseMs;
    plan.settleBeforeOpen = true;
    // Both names are copied at planning time, so the log line still names the old type when this
    // runs later. The order matters: names are remembered and the playback context is freed while
    // the device is still open, and only then is it closed.
    plan.beforeCreate = [this, from = dm.getCurrentAudioDeviceType(), to = driverType]
    {
        engineManager.rememberCurrentDriverTypeNames();
        if (auto* edit = engineManager.getEdit())
            edit->getTransport().freePlaybackContext();

        logLine ("[session-audio] Closing the '" + from + "' device before switching to '" + to + "'");
        devices().closeAudioDevice();
    };
    return plan;
}

void DeviceManager::setAudioDriverTypeAsync (const juce::String& driverType, ValueCallback callback)
{
    DeviceActionOptions requestOptions;
    requestOptions.applyWithoutSession = [this, driverType] { return chooseDriverTypeWithoutSessionAudio (driverType); };

    // A driver type names no device; only a device of that very name would count.
    requestOptions.refusesWhileRecording = [this, driverType]
    {
        auto* type = currentTypeObject();
        return driverType.isNotEmpty() && driverType != devices().getCurrentAudioDeviceType() && type != nullptr
               && type->getDeviceNames (true).contains (driverType);
    };

    engineManager.runDeviceActionAsync (
        "driverType", driverType, {}, 0, [this, driverType] { return planDriverTypeChange (driverType); },
        [this, driverType] { return changeDriverType (driverType); }, valueReply (std::move (callback)), std::move (requestOptions));
}

// Gives no result of its own: callers look at the current device and at lastTypeSwitchError
// afterwards. An unknown type or the current one returns early with that error empty.
void DeviceManager::switchDeviceType (const juce::String& typeName, double preferredRate)
{
    auto& dm = devices();
    lastTypeSwitchError = {};

    if (typeNamed (typeName) == nullptr || dm.getCurrentAudioDeviceType() == typeName)
        return;

    if (dm.getCurrentAudioDevice() != nullptr)
    {
        dm.closeAudioDevice();
        options.pauseAfterClose (driverSwitchPauseMs);
    }

    // The framework makes the type current and opens the setup it last used with it (its
    // default devices where that names none).
    dm.setCurrentAudioDeviceType (typeName, true);

    auto setup = dm.getAudioDeviceSetup();
    const auto ownRate = setup.sampleRate;
    if (preferredRate > 0)
        setup.sampleRate = preferredRate;

    lastTypeSwitchError = dm.setAudioDeviceSetup (setup, true);

    // With a preferred rate of 48000 and an own rate of 44100, a failed open at 48000 is tried
    // again at 44100. When the two are equal a second try would repeat the first, so there is
    // none.
    if (dm.getCurrentAudioDevice() == nullptr && preferredRate > 0 && ownRate > 0 && ! juce::approximatelyEqual (ownRate, preferredRate))
    {
        setup.sampleRate = ownRate;
        lastTypeSwitchError = dm.setAudioDeviceSetup (setup, true);
    }

    dm.sendChangeMessage();
}

juce::var DeviceManager::changeDriverType (const juce::String& driverType)
{
    auto& dm = devices();
    if (driverType.isEmpty() || driverType == dm.getCurrentAudioDeviceType())
        return deviceActionResult ({}, getAudioDriverSettings());

    // A type that does not exist here changes nothing and is not remembered.
    if (typeNamed (driverType) == nullptr)
        return deviceActionResult (unavailableDriverError (driverType), {});

    const auto oldType = dm.getCurrentAudioDeviceType();
    // Read before the switch closes the device. Without session audio beforehand, a missing device
    // is no failure and the new type is kept.
    const bool audioWasReady = engineManager.isSessionAudioOpen();

    if (auto* edit = engineManager.getEdit())
        edit->getTransport().freePlaybackContext();
    engineManager.rememberCurrentDriverTypeNames();

    switchDeviceType (driverType, engineManager.getSessionSampleRate());

    juce::String error;
    if (audioWasReady && dm.getCurrentAudioDevice() == nullptr)
    {
        // Copied before the switch back, which clears and refills lastTypeSwitchError.
        error = lastTypeSwitchError.isNotEmpty() ? lastTypeSwitchError
                                                 : "No audio device could be opened with the " + quoted (driverType) + " driver.";
        logLine ("[session-audio] The '" + driverType + "' device did not open: " + error + "; opening '" + oldType + "' again");

        switchDeviceType (oldType, engineManager.getSessionSampleRate());
        if (dm.getCurrentAudioDevice() == nullptr)
            logLine ("[session-audio] '" + oldType + "' did not open again either: " + lastTypeSwitchError);
    }
    else
    {
        // Reached only when the new type is kept, so this step doesn't remember a type that was
        // rolled back.
        engineManager.setChosenDriverTypeSetting (driverType);
    }

    // Runs after success and after going back, so what is saved is the type that ended up current.
    // Pending device updates are dispatched before the playback context is allocated.
    auto& engineDevices = engineManager.getEngine().getDeviceManager();
    engineDevices.saveSettings();
    engineDevices.dispatchPendingUpdates();
    engineManager.allocatePlaybackContextUnlessRendering();
    engineManager.syncTrackInputAssignments (false);
    engineManager.updateSampleRateBlock (true);

    return deviceActionResult (error, getAudioDriverSettings());
}

// Records a choice for later instead of opening a device: in memory, in the app setting and in the
// saved device setup.
juce::var DeviceManager::chooseDriverTypeWithoutSessionAudio (const juce::String& driverType)
{
    if (driverType.isEmpty())
        return deviceActionResult ({}, getAudioDriverSettings());

    auto* type = typeNamed (driverType);
    if (type == nullptr)
        return deviceActionResult (unavailableDriverError (driverType), {});

    engineManager.requestedDriverType = driverType;
    engineManager.setChosenDriverTypeSetting (driverType);

    // The saved device setup names the new type with its default devices, for the next open.
    auto& storage = engineManager.getEngine().getPropertyStorage();
    const auto saved = storage.getXmlProperty (audioengine::SettingID::audio_device_setup);
    juce::XmlElement setup = saved != nullptr ? *saved : juce::XmlElement ("DEVICESETUP");

    const auto defaultName = [type] (bool isInput)
    {
        const auto names = type->getDeviceNames (isInput);
        const auto index = type->getDefaultDeviceIndex (isInput);
        return juce::isPositiveAndBelow (index, names.size()) ? names[index] : juce::String();
    };

    setup.setAttribute ("deviceType", driverType);
    // These values belong to the previous device; left in place they would be carried over to the
    // new type. Attributes outside the list stay as saved.
    for (const auto* attribute : { "audioDeviceName", "audioDeviceInChans", "audioDeviceOutChans", "audioDeviceBufferSize" })
        setup.removeAttribute (attribute);
    setup.setAttribute ("audioOutputDeviceName", defaultName (false));
    setup.setAttribute ("audioInputDeviceName", defaultName (true));
    storage.setXmlProperty (audioengine::SettingID::audio_device_setup, setup);

    auto settings = getAudioDriverSettings();
    if (auto* object = settings.getDynamicObject())
        object->setProperty ("currentDriverType", driverType);

    return deviceActionResult ({}, settings);
}

//==============================================================================
// Buffer size

void DeviceManager::setAudioBufferSizeAsync (int bufferSize, ValueCallback callback)
{
    DeviceActionOptions requestOptions;
    requestOptions.applyWithoutSession = [this, bufferSize] { return chooseBufferSizeWithoutSessionAudio (bufferSize); };
    requestOptions.refusesWhileRecording = [this, bufferSize]
    {
        auto* type = currentTypeObject();
        return bufferSize > 0 && bufferSize != devices().getAudioDeviceSetup().bufferSize && type != nullptr
               && type->getDeviceNames (true).contains (juce::String (bufferSize));
    };

    engineManager.runDeviceActionAsync (
        "bufferSize", juce::String (bufferSize), {}, 0, [] { return std::optional<DeviceCreationPlan>(); },
        [this, bufferSize] { return changeBufferSize (bufferSize); }, valueReply (std::move (callback)), std::move (requestOptions));
}

// Low-latency monitoring is switched off before the reopen and its state updated afterwards;
// playback that ran before is resumed last.
juce::var DeviceManager::changeBufferSize (int bufferSize)
{
    auto& dm = devices();
    auto& engineDevices = engineManager.getEngine().getDeviceManager();
    auto* edit = engineManager.getEdit();

    // A recording transport doesn't count as playing here, so this step doesn't start it again as
    // plain playback.
    const bool wasPlaying = edit != nullptr && edit->getTransport().isPlaying() && ! edit->getTransport().isRecording();
    bool monitoringSwitchedOff = false;
    // The flag records that this step did the switching off, so the state update below isn't run
    // for monitoring that was already off or held.
    if (edit != nullptr && edit->getLowLatencyMonitoring() && ! engineManager.graphHold && ! edit->isRendering())
    {
        edit->setLowLatencyMonitoring (false, {});
        monitoringSwitchedOff = true;
    }

    // A size of zero or less, or the one in use, skips the reopen and is still answered with the
    // current settings.
    if (bufferSize > 0 && bufferSize != dm.getAudioDeviceSetup().bufferSize)
    {
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        if (edit != nullptr)
            edit->getTransport().freePlaybackContext();

        const auto t1 = juce::Time::getMillisecondCounterHiRes();
        auto setup = dm.getAudioDeviceSetup();
        setup.bufferSize = bufferSize;
        dm.setAudioDeviceSetup (setup, true);
        engineDevices.saveSettings();
        engineManager.setChosenBufferSize (dm.getCurrentAudioDeviceType(), setup.outputDeviceName, bufferSize);

        const auto t2 = juce::Time::getMillisecondCounterHiRes();
        // Pending updates are dispatched before the allocation, so the new playback context is
        // built after the engine has handled the device change.
        engineDevices.dispatchPendingUpdates();

        const auto t3 = juce::Time::getMillisecondCounterHiRes();
        engineManager.allocatePlaybackContextUnlessRendering();

        const auto t4 = juce::Time::getMillisecondCounterHiRes();
        logLine ("[driver] Buffer size " + juce::String (bufferSize) + ": free playback context " + juce::String (roundedMs (t0, t1))
                 + " ms, device reopen " + juce::String (roundedMs (t1, t2)) + " ms, Tracktion prepareToStart "
                 + juce::String (roundedMs (t2, t3)) + " ms, allocate playback context " + juce::String (roundedMs (t3, t4)) + " ms");
    }

    if (monitoringSwitchedOff)
        engineManager.updateLowLatencyMonitoringState();

    // The pointer comparison guards against an edit that was replaced during the reopen: playback
    // resumes only in the same edit, and only when it isn't running already.
    if (wasPlaying && edit == engineManager.getEdit() && ! edit->getTransport().isPlaying())
        engineManager.play();

    return deviceActionResult ({}, getAudioDriverSettings());
}

// Stores the size with the driver type and output device it was chosen for, both as pending values
// in memory and as the chosen size.
juce::var DeviceManager::chooseBufferSizeWithoutSessionAudio (int bufferSize)
{
    if (bufferSize > 0)
    {
        // A driver type requested earlier but not opened yet goes before the framework's current
        // one, so choosing a driver and then a size stores the size under the new driver.
        const auto type = engineManager.requestedDriverType.isNotEmpty() ? engineManager.requestedDriverType
                                                                         : devices().getCurrentAudioDeviceType();
        const auto device = devices().getAudioDeviceSetup().outputDeviceName;

        engineManager.pendingBufferSize = bufferSize;
        engineManager.pendingBufferDriverType = type;
        engineManager.pendingBufferDevice = device;
        engineManager.setChosenBufferSize (type, device, bufferSize);
    }

    auto settings = getAudioDriverSettings();
    // The reply shows the chosen size although no device has been reopened with it; a size of zero
    // or less leaves the settings as reported.
    if (auto* object = settings.getDynamicObject(); object != nullptr && bufferSize > 0)
        object->setProperty ("currentBufferSize", bufferSize);

    return deviceActionResult ({}, settings);
}

//==============================================================================
// Low-latency monitoring

void DeviceManager::setAutoLowLatencyMonitoringAsync (bool enabled, ValueCallback callback)
{
    engineManager.runDeviceActionAsync (
        "autoLowLatency", enabled ? "on" : "off", {}, 0, [] { return std::optional<DeviceCreationPlan>(); },
        [this, enabled] { return changeAutoLowLatencyMonitoring (enabled); }, valueReply (std::move (callback)));
}

juce::var DeviceManager::changeAutoLowLatencyMonitoring (bool enabled)
{
    // Written first, so a state update that reads the setting sees the new choice.
    engineManager.writeAppSetting ("autoLowLatencyMonitoring", enabled);
    engineManager.updateLowLatencyMonitoringState();
    return deviceActionResult ({}, getAudioDriverSettings());
}
} // namespace quillmoor
