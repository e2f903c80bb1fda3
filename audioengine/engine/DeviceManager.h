#pragma once

#include "audioengine/live/EngineDeviceCallback.h"
#include "audioengine/live/MidiInputDevices.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>
#include <shared_mutex>
#include <vector>

namespace audioengine
{
class Engine;

/** The engine's wrapper over juce::AudioDeviceManager. Every device call of the
    program goes through `deviceManager`. The engine never opens a device itself; it adds
    its one device callback (EngineDeviceCallback) to the manager when it is made, and the
    live playback contexts of every Edit register with it. */
class DeviceManager : private juce::ChangeListener
{
public:
    explicit DeviceManager (Engine&);
    ~DeviceManager() override;

    juce::AudioDeviceManager deviceManager;

    /** Opens the devices saved as "DEVICESETUP" in the engine's settings. On failure
        one line "AudioDeviceManager init: <error>" goes to juce::Logger. */
    void initialise (int defaultNumInputs = 2, int defaultNumOutputs = 2);
    void closeDevices();
    /** Stores createStateXml() as the audio_device_setup setting. */
    void saveSettings();

    /** Runs the pending device-list update and the deferred prepare-to-start call now,
        each only when pending. */
    void dispatchPendingUpdates();
    void flushPendingUpdates() { dispatchPendingUpdates(); }

    /** Marks the device list as changed; the rebuild runs on the next message-loop
        turn or on dispatchPendingUpdates. */
    void triggerDeviceListUpdate();
    /** Defers a prepare-to-start of the playback contexts (device rate/block change). */
    void triggerPrepareToStart();

    int getNumDeviceListUpdates() const { return numDeviceListUpdates; }
    int getNumPrepareToStartCalls() const { return numPrepareToStartCalls; }

    //==============================================================================
    /** The engine's device callback, already added to `deviceManager`. */
    EngineDeviceCallback& getEngineCallback() noexcept { return *engineCallback; }

    /** Any thread: the mean and maximum time of the engine's callback since the last reset,
        as the audio thread published it after its latest callback. */
    CallbackTiming readCallbackTiming() const noexcept { return engineCallback->readCallbackTiming(); }
    /** Any thread: the audio thread starts a new measurement at its next callback. */
    void requestCallbackTimingReset() noexcept { engineCallback->requestCallbackTimingReset(); }

    /** Message thread: graph hand-overs of the live contexts that waited a block because the
        reclaim queue was full. */
    std::int64_t getNumDeferredGraphHandOvers() const;

    /** Any thread: blocks in which a live clip found its samples (or pages) not read ahead. */
    std::int64_t getNumStreamedClipMisses() const;

    /** Any thread: device blocks that ended past their callback's time (the machine could not
        keep up, or a graph worker was late); counted like an xrun. */
    std::int64_t getNumMissedBlocks() const noexcept { return engineCallback->getNumMissedBlocks(); }

    /** Message thread: the graph workers of live playback, stored as the "graphThreads"
        setting and applied at once while a device runs (negative or absent: the machine's
        cores minus one; 0: the device thread alone). The stored setting is read at the first
        device change notice (or the first call here), and applied then. */
    void setGraphThreads (int numWorkers);
    /** Message thread: the "graphThreads" setting (-1 when absent). */
    int getGraphThreads();

    //==============================================================================
    /** MIDI inputs under a shared lock: a returned entry stays valid while a copy of
        it lives, even after the list was replaced. */
    int getNumMidiInDevices() const;
    std::shared_ptr<MidiInputDevice> getMidiInDevice (int index) const;
    std::shared_ptr<MidiInputDevice> findMidiInputDeviceForID (const juce::String& deviceID) const;
    void setDefaultMidiInDevice (const juce::String& deviceID);
    juce::String getDefaultMidiInDeviceID() const;

    /** Re-reads the computer's MIDI ports and replaces the list (writer lock): one
        PhysicalMidiInputDevice per port (a port still there keeps its object), open while
        enabled, and after them the engine's virtual inputs ("all_midi_in" delivers every
        physical input). A port that went away is closed. */
    void rescanMidiDeviceList();

    /** Forgets the virtual device's settings, drops it from the virtual inputs for the rest
        of the engine's life and rescans. Message thread. */
    void deleteVirtualMidiDevice (VirtualMidiInputDevice&);
    /** Replaces the list with the given devices (used by the rescan and by tests). */
    void setMidiInputDevices (std::vector<std::shared_ptr<MidiInputDevice>>);

    //==============================================================================
    /** Audio inputs of the open device: one mono input per input channel, then one stereo
        input per adjacent pair (1+2, 3+4, ...), named from the device's channel names. Same
        locking and lifetime as the MIDI list. An id depends only on the device's name and
        its channels, so an Edit's assignments survive a reopen of the same device; an entry
        still there after a rescan keeps its object. */
    int getNumWaveInDevices() const;
    std::shared_ptr<WaveInputDevice> getWaveInDevice (int index) const;
    std::shared_ptr<WaveInputDevice> findWaveInputDeviceForID (const juce::String& deviceID) const;
    /** The first stereo pair, or the only channel of a one-channel device; null without inputs. */
    std::shared_ptr<WaveInputDevice> getDefaultWaveInDevice() const;

    /** Message thread: rebuilds the wave input list from the current audio device (empty
        when none is open). The device-list update runs it. */
    void rescanWaveDeviceList();

    /** The id of a hardware input of the named device over the given channels (0-based). */
    static juce::String waveInputDeviceID (const juce::String& audioDeviceName, const std::vector<int>& channels);

    /** Called after a device list update, on the message thread. */
    std::function<void()> onDeviceListChanged;
    /** Called for a deferred prepare-to-start, on the message thread. */
    std::function<void()> onPrepareToStart;

private:
    Engine& engine;
    std::unique_ptr<EngineDeviceCallback> engineCallback;
    mutable std::shared_mutex midiLock;
    std::vector<std::shared_ptr<MidiInputDevice>> midiInputs;
    std::vector<std::shared_ptr<VirtualMidiInputDevice>> virtualMidiInputs;     // message thread
    std::vector<std::shared_ptr<PhysicalMidiInputDevice>> physicalMidiInputs;   // message thread
    juce::String defaultMidiInID;
    mutable std::shared_mutex waveLock;
    std::vector<std::shared_ptr<WaveInputDevice>> waveInputs;

    struct PendingUpdater;
    std::unique_ptr<PendingUpdater> deviceListUpdater, prepareToStartUpdater;
    int numDeviceListUpdates = 0, numPrepareToStartCalls = 0;
    bool graphThreadsSettingRead = false;

    void runDeviceListUpdate();
    void runPrepareToStart();
    void readGraphThreadsSetting();
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    JUCE_DECLARE_NON_COPYABLE (DeviceManager)
};
} // namespace audioengine
