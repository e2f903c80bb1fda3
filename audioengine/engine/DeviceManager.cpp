/*
 * Ties the framework's device manager to the engine: it installs the engine's callback, keeps the
 * MIDI and wave input lists, and brings playing Edits in line after a device change. A change
 * notice only triggers two updaters; a later message-loop turn or dispatchPendingUpdates then
 * rebuilds the lists and prepares the contexts. Each published list has its own shared mutex and
 * is replaced whole, while the separate vectors of virtual and physical MIDI inputs have no lock
 * and stay on the message thread.
 */
#include "audioengine/engine/DeviceManager.h"

#include "audioengine/engine/Engine.h"
#include "audioengine/graph/StreamedClipReader.h"
#include "audioengine/model/Edit.h"
#include "audioengine/model/TransportControl.h"

#include <utility>

namespace audioengine
{
/** Runs one deferred job on the next message-loop turn, or at once when flushed. */
struct DeviceManager::PendingUpdater : public juce::AsyncUpdater
{
    // Triggers that arrive before the job has run collapse into one run.
    explicit PendingUpdater (std::function<void()> f) : job (std::move (f)) {}
    // A queued update must not call a job whose captured owner is being destroyed.
    ~PendingUpdater() override { cancelPendingUpdate(); }
    void handleAsyncUpdate() override { job(); }
    std::function<void()> job;
};

// The callback is built from deviceManager, which is declared earlier in the class and so is
// constructed before it and destroyed after it.
DeviceManager::DeviceManager (Engine& e)
    : engine (e),
      engineCallback (std::make_unique<EngineDeviceCallback> (deviceManager)),
      deviceListUpdater (std::make_unique<PendingUpdater> ([this] { runDeviceListUpdate(); })),
      prepareToStartUpdater (std::make_unique<PendingUpdater> ([this] { runPrepareToStart(); }))
{
    deviceManager.addChangeListener (this);
    deviceManager.addAudioCallback (engineCallback.get());

    // This input exists from the start; physical ports join it with the first rescan.
    virtualMidiInputs.push_back (std::make_shared<VirtualMidiInputDevice> (VirtualMidiInputDevice::allMidiInsName,
                                                                          VirtualMidiInputDevice::allMidiInsID));
    setMidiInputDevices ({ virtualMidiInputs.begin(), virtualMidiInputs.end() });
}

DeviceManager::~DeviceManager()
{
    // The order matters: the callback comes off first so the audio thread no longer enters it, and
    // the listener goes before the device is closed so that closing cannot schedule new updates.
    // Cancelling then drops those already queued.
    deviceManager.removeAudioCallback (engineCallback.get());
    deviceManager.removeChangeListener (this);
    deviceListUpdater->cancelPendingUpdate();
    prepareToStartUpdater->cancelPendingUpdate();
    closeDevices();

    {
        std::unique_lock lock (waveLock);
        waveInputs.clear();
    }

    // The virtual inputs stop following the ports before the ports close.
    setMidiInputDevices ({});
    virtualMidiInputs.clear();

    // Closed explicitly, because a holder elsewhere may keep the port object alive beyond this
    // destructor.
    for (auto& port : physicalMidiInputs)
        port->close();
}

void DeviceManager::initialise (int defaultNumInputs, int defaultNumOutputs)
{
    auto saved = engine.getPropertyStorage().getXmlProperty (SettingID::audio_device_setup);

    if (saved != nullptr && ! saved->hasTagName ("DEVICESETUP"))
        saved.reset();

    // With no usable saved state this opens the default device, and the final `true` allows the
    // same fallback when the saved device cannot be opened.
    auto error = deviceManager.initialise (defaultNumInputs, defaultNumOutputs, saved.get(), true);

    if (error.isNotEmpty())
        juce::Logger::writeToLog ("AudioDeviceManager init: " + error);

    rescanMidiDeviceList();
}

void DeviceManager::closeDevices()
{
    deviceManager.closeAudioDevice();
}

void DeviceManager::saveSettings()
{
    // createStateXml returns null while no explicit setup has been chosen; the stored setting is
    // then left as it is.
    if (auto xml = deviceManager.createStateXml())
        engine.getPropertyStorage().setXmlProperty (SettingID::audio_device_setup, *xml);
}

void DeviceManager::triggerDeviceListUpdate()   { deviceListUpdater->triggerAsyncUpdate(); }
void DeviceManager::triggerPrepareToStart()     { prepareToStartUpdater->triggerAsyncUpdate(); }

void DeviceManager::dispatchPendingUpdates()
{
    // A change notice of the framework's manager still in the queue comes first: it is
    // what schedules the two updates below.
    deviceManager.dispatchPendingMessages();

    // Running an update here also clears its pending state, so the message loop does not run it a
    // second time.
    deviceListUpdater->handleUpdateNowIfNeeded();
    prepareToStartUpdater->handleUpdateNowIfNeeded();
}

void DeviceManager::runDeviceListUpdate()
{
    ++numDeviceListUpdates;
    rescanWaveDeviceList();
    rescanMidiDeviceList();

    // The live inputs of every playing Edit follow the lists.
    for (auto* edit : engine.getActiveEdits())
        if (auto* context = edit->getTransport().getCurrentPlaybackContext())
            context->updateInputs();

    // Called last, so the handler sees the new lists and contexts that have already been told
    // about them.
    if (onDeviceListChanged)
        onDeviceListChanged();
}

void DeviceManager::runPrepareToStart()
{
    ++numPrepareToStartCalls;

    // Live contexts follow the device's rate and block size. A change takes the old graph
    // off the device and frees it before the new one is built: building re-initialises the
    // plug-ins, which must never happen while the audio thread runs them.
    if (auto* device = deviceManager.getCurrentAudioDevice())
    {
        const auto rate = device->getCurrentSampleRate();
        const auto block = device->getCurrentBufferSizeSamples();

        // Only a context that reports a change is rebuilt; the others keep playing on their
        // present graph.
        for (auto* edit : engine.getActiveEdits())
            if (auto* context = edit->getTransport().getCurrentPlaybackContext())
                if (context->setSampleRateAndBlockSize (rate, block))
                {
                    context->releaseGraph();
                    edit->getTransport().ensureContextAllocated (true);
                }
    }

    // Called even when no device is open or no context changed.
    if (onPrepareToStart)
        onPrepareToStart();
}

// Sums only the contexts that exist now, so the total can fall when a playback context goes away.
std::int64_t DeviceManager::getNumDeferredGraphHandOvers() const
{
    std::int64_t total = 0;

    for (auto* edit : engine.getActiveEdits())
        if (auto* context = edit->getTransport().getCurrentPlaybackContext())
            total += context->getGraphHandOver().getNumDeferredHandOvers();

    return total;
}

void DeviceManager::readGraphThreadsSetting()
{
    // Read once, when a device first comes and goes (or is asked for), rather than while the
    // engine is being made: the program still prepares its settings then.
    if (std::exchange (graphThreadsSettingRead, true))
        return;

    // An absent setting is passed on as -1, the value that leaves the number of workers to the
    // machine's core count.
    engineCallback->setNumGraphWorkers (static_cast<int> (engine.getPropertyStorage().getProperty (SettingID::graphThreads, -1)));
}

// Makes sure the stored value has reached the callback, then asks the callback, so both getter and
// playback go by the same number.
int DeviceManager::getGraphThreads()
{
    readGraphThreadsSetting();
    return engineCallback->getRequestedGraphWorkers();
}

// Marks the setting as read before anything else, so the first device notice does not read and
// apply it again. A negative count removes the property, which makes the next start read -1.
void DeviceManager::setGraphThreads (int numWorkers)
{
    JUCE_ASSERT_MESSAGE_THREAD

    graphThreadsSettingRead = true;

    if (numWorkers < 0)
        engine.getPropertyStorage().removeProperty (SettingID::graphThreads);
    else
        engine.getPropertyStorage().setProperty (SettingID::graphThreads, numWorkers);

    engineCallback->setNumGraphWorkers (numWorkers);
}

std::int64_t DeviceManager::getNumStreamedClipMisses() const
{
    return engine.getStreamedClipReader().getNumMisses();
}

void DeviceManager::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Done before the triggers, so the worker count is in place when the deferred prepare-to-start
    // rebuilds graphs.
    readGraphThreadsSetting();
    triggerDeviceListUpdate();
    triggerPrepareToStart();
}

//==============================================================================
int DeviceManager::getNumMidiInDevices() const
{
    std::shared_lock lock (midiLock);
    return static_cast<int> (midiInputs.size());
}

// The shared_ptr is copied while the lock is held, so a rescan cannot free the device between
// lookup and return. An index out of range gives null, as can happen when the list shrinks after
// the caller asked for its size.
std::shared_ptr<MidiInputDevice> DeviceManager::getMidiInDevice (int index) const
{
    std::shared_lock lock (midiLock);
    return juce::isPositiveAndBelow (index, static_cast<int> (midiInputs.size())) ? midiInputs[static_cast<size_t> (index)] : nullptr;
}

std::shared_ptr<MidiInputDevice> DeviceManager::findMidiInputDeviceForID (const juce::String& deviceID) const
{
    std::shared_lock lock (midiLock);

    for (auto& d : midiInputs)
        if (d->getDeviceID() == deviceID)
            return d;

    return nullptr;
}

// The id is stored without a look at the list, so it may name a port that is not connected at
// present.
void DeviceManager::setDefaultMidiInDevice (const juce::String& deviceID)
{
    std::unique_lock lock (midiLock);
    defaultMidiInID = deviceID;
}

juce::String DeviceManager::getDefaultMidiInDeviceID() const
{
    std::shared_lock lock (midiLock);
    return defaultMidiInID;
}

// Works in three steps: match the present ports to known objects, let go of ports that vanished,
// then update the rest and publish them with the virtual inputs at the end. Indexes can therefore
// shift after a rescan, while ids stay usable.
void DeviceManager::rescanMidiDeviceList()
{
    JUCE_ASSERT_MESSAGE_THREAD

    std::vector<std::shared_ptr<PhysicalMidiInputDevice>> ports;

    for (auto& info : juce::MidiInput::getAvailableDevices())
    {
        // A port still there keeps its object, so holders see one device.
        auto existing = std::find_if (physicalMidiInputs.begin(), physicalMidiInputs.end(),
                                      [&] (auto& d) { return d->getDeviceID() == info.identifier; });
        ports.push_back (existing != physicalMidiInputs.end() ? *existing
                                                              : std::make_shared<PhysicalMidiInputDevice> (info.name, info.identifier));
    }

    // Comparing pointers is enough, because a port that is still there kept its object above. A
    // vanished one is detached from every virtual input before it closes, so none goes on
    // following a closed port.
    for (auto& old : physicalMidiInputs)
        if (std::find (ports.begin(), ports.end(), old) == ports.end())
        {
            for (auto& v : virtualMidiInputs)
                v->stopFollowing (*old);

            old->close();
        }

    physicalMidiInputs = std::move (ports);

    std::vector<std::shared_ptr<MidiInputDevice>> list;

    for (auto& port : physicalMidiInputs)
    {
        port->updateOpenState();

        // Runs on every rescan, also for ports that stayed, so followInput has to accept an input
        // it already follows.
        for (auto& v : virtualMidiInputs)
            if (v->getDeviceID() == VirtualMidiInputDevice::allMidiInsID)
                v->followInput (*port);

        list.push_back (port);
    }

    list.insert (list.end(), virtualMidiInputs.begin(), virtualMidiInputs.end());
    setMidiInputDevices (std::move (list));
}

void DeviceManager::deleteVirtualMidiDevice (VirtualMidiInputDevice& device)
{
    JUCE_ASSERT_MESSAGE_THREAD

    device.restoreSettings (juce::ValueTree ("MIDIINPUTSETTINGS"));

    // Holders of a copy keep a valid device; it just no longer carries any port.
    for (auto& port : physicalMidiInputs)
        device.stopFollowing (*port);

    // The published list can still hold a reference here. The rescan swaps that list out, and if
    // nobody else has a copy the device is destroyed then, so the caller must not use its
    // reference after this call.
    virtualMidiInputs.erase (std::remove_if (virtualMidiInputs.begin(), virtualMidiInputs.end(),
                                             [&] (auto& v) { return v.get() == &device; }),
                             virtualMidiInputs.end());
    rescanMidiDeviceList();
}

void DeviceManager::setMidiInputDevices (std::vector<std::shared_ptr<MidiInputDevice>> devices)
{
    std::vector<std::shared_ptr<MidiInputDevice>> old;

    {
        std::unique_lock lock (midiLock);
        old.swap (midiInputs);
        midiInputs = std::move (devices);
    }

    // `old` releases its references outside the lock.
}

//==============================================================================
int DeviceManager::getNumWaveInDevices() const
{
    std::shared_lock lock (waveLock);
    return static_cast<int> (waveInputs.size());
}

std::shared_ptr<WaveInputDevice> DeviceManager::getWaveInDevice (int index) const
{
    std::shared_lock lock (waveLock);
    return juce::isPositiveAndBelow (index, static_cast<int> (waveInputs.size())) ? waveInputs[static_cast<size_t> (index)] : nullptr;
}

std::shared_ptr<WaveInputDevice> DeviceManager::findWaveInputDeviceForID (const juce::String& deviceID) const
{
    std::shared_lock lock (waveLock);

    for (auto& d : waveInputs)
        if (d->getDeviceID() == deviceID)
            return d;

    return nullptr;
}

std::shared_ptr<WaveInputDevice> DeviceManager::getDefaultWaveInDevice() const
{
    std::shared_lock lock (waveLock);

    for (auto& d : waveInputs)
        if (d->getNumChannels() == 2)
            return d;

    // Any device with two or more channels has a pair in the list, so a single entry means one
    // mono channel.
    return waveInputs.size() == 1 ? waveInputs.front() : nullptr;
}

// Takes 0-based channels but writes them 1-based: device "Type/Name" with channels 0 and 1 gives
// "wavein:Type/Name:1+2".
juce::String DeviceManager::waveInputDeviceID (const juce::String& audioDeviceName, const std::vector<int>& channels)
{
    juce::StringArray numbers;

    for (auto c : channels)
        numbers.add (juce::String (c + 1));

    return "wavein:" + audioDeviceName + ":" + numbers.joinIntoString ("+");
}

void DeviceManager::rescanWaveDeviceList()
{
    JUCE_ASSERT_MESSAGE_THREAD

    juce::StringArray channelNames;
    juce::String audioDeviceName;

    if (auto* device = deviceManager.getCurrentAudioDevice())
    {
        channelNames = device->getInputChannelNames();
        // The type is part of the name, so devices of equal name under two driver types get
        // different ids.
        audioDeviceName = device->getTypeName() + "/" + device->getName();
    }

    auto channelName = [&] (int c)
    {
        // A blank channel name falls back to its 1-based number: index 2 becomes "Input 3".
        auto n = channelNames[c].trim();
        return n.isNotEmpty() ? n : "Input " + juce::String (c + 1);
    };

    std::vector<std::pair<juce::String, std::vector<int>>> wanted;

    for (int c = 0; c < channelNames.size(); ++c)
        wanted.push_back ({ channelName (c), { c } });

    // The bound c + 1 leaves an odd last channel without a pair: five channels give five mono
    // inputs, then 1+2 and 3+4.
    for (int c = 0; c + 1 < channelNames.size(); c += 2)
        wanted.push_back ({ channelName (c) + " + " + channelName (c + 1), { c, c + 1 } });

    std::vector<std::shared_ptr<WaveInputDevice>> list;

    {
        // Reading under the shared lock lets other readers carry on while the new list is put
        // together; the writer lock below is held just for the swap.
        std::shared_lock lock (waveLock);

        for (auto& want : wanted)
        {
            const auto id = waveInputDeviceID (audioDeviceName, want.second);
            const auto& name = want.first;
            // The name must match as well as the id, so a renamed channel gets a new object. Its
            // id stays the same, and lookups by id still find it.
            auto existing = std::find_if (waveInputs.begin(), waveInputs.end(),
                                          [&] (auto& d) { return d->getDeviceID() == id && d->getName() == name; });
            list.push_back (existing != waveInputs.end() ? *existing
                                                         : std::make_shared<WaveInputDevice> (name, id, want.second));
        }
    }

    std::vector<std::shared_ptr<WaveInputDevice>> old;

    {
        std::unique_lock lock (waveLock);
        old.swap (waveInputs);
        waveInputs = std::move (list);
    }

    // `old` releases its references outside the lock.
}
} // namespace audioengine
