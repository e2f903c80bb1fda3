#pragma once

#include "audioengine/live/MidiListenerList.h"
#include "audioengine/live/ReaderSafeList.h"
#include "audioengine/model/InputRecording.h"
#include "audioengine/model/EditItemID.h"
#include "audioengine/model/Identifiers.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace audioengine
{
class Edit;
class AudioTrack;
class Track;

/** A source that can be recorded from or monitored. A plain model object: it
    captures nothing itself. */
class InputDevice
{
public:
    enum DeviceType
    {
        waveDevice,
        trackWaveDevice,
        physicalMidiDevice,
        virtualMidiDevice,
        trackMidiDevice
    };

    /** off: never heard; automatic: heard while its track is armed; on: always heard. */
    enum class MonitorMode { off, automatic, on };

    InputDevice (juce::String name, juce::String deviceID, DeviceType);
    virtual ~InputDevice() = default;

    const juce::String& getName() const noexcept { return name; }
    const juce::String& getDeviceID() const noexcept { return deviceID; }
    DeviceType getDeviceType() const noexcept { return type; }

    /** Safe to read from any thread. */
    bool isEnabled() const noexcept { return enabled.load(); }
    virtual void setEnabled (bool e) { enabled = e; }

    /** True for the devices that carry another track's output. */
    bool isTrackDevice() const noexcept { return type == trackWaveDevice || type == trackMidiDevice; }
    bool isMidi() const noexcept { return type == physicalMidiDevice || type == virtualMidiDevice || type == trackMidiDevice; }

    MonitorMode getMonitorMode() const noexcept { return monitorMode; }
    void setMonitorMode (MonitorMode m) { monitorMode = m; }

private:
    const juce::String name, deviceID;
    const DeviceType type;
    std::atomic<bool> enabled { true };
    MonitorMode monitorMode = MonitorMode::automatic;

    JUCE_DECLARE_NON_COPYABLE (InputDevice)
};

/** An audio input: a set of the device's input channels, or a track's output. */
class WaveInputDevice : public InputDevice
{
public:
    /** The default mask: "%edit%_%track%_Take_%take%". */
    static const char* const defaultFilenameMask;

    WaveInputDevice (juce::String name, juce::String deviceID, std::vector<int> channelIndexes,
                     DeviceType = waveDevice);

    const std::vector<int>& getChannelIndexes() const noexcept { return channels; }
    int getNumChannels() const noexcept { return static_cast<int> (channels.size()); }

    void setFilenameMask (juce::String);
    const juce::String& getFilenameMask() const noexcept { return filenameMask; }

    /** The folder new takes go to: the mask's folder part (relative to `folder` when not
        absolute), or `folder` for a mask without one. */
    juce::File getTakeFolder (const juce::File& folder) const;

    /** The file a new take would be written to: this device's mask expanded. A mask with a
        folder part ("/path/audio-files/%edit%_%track%_Take_%take%") writes into that folder
        (relative to `folder` when not absolute); only its name part is expanded. */
    juce::File getNewTakeFile (const juce::File& folder, const juce::String& editName,
                               const juce::String& trackName, int take) const;

    /** Expands %edit%, %track% and %take% in the mask to a file directly inside `folder`.
        Empty names read "Untitled"; characters not legal in a file name (path separators
        included) are dropped, leading and trailing dots and spaces are trimmed, so the result
        never leaves the folder; ".wav" is appended when missing; when that file exists a
        numbered sibling that does not exist is returned instead. */
    static juce::File expandFilenameMask (const juce::String& mask, const juce::File& folder,
                                          const juce::String& editName, const juce::String& trackName, int take);

private:
    std::vector<int> channels;
    juce::String filenameMask { defaultFilenameMask };
};

/** A MIDI input (the device manager's list holds these). Its saved settings are attributes of one tree, read by name. */
class MidiInputDevice : public InputDevice
{
public:
    MidiInputDevice (juce::String name, juce::String deviceID, DeviceType = physicalMidiDevice);

    /** Attribute names of the saved settings. */
    static inline const juce::Identifier mergeRecordingsID { "mergeRecordings" },
                                         recEnabledID { "recEnabled" },
                                         replaceExistingID { "replaceExisting" },
                                         recordToNoteAutomationID { "recordToNoteAutomation" },
                                         channelID { "channel" },
                                         manualAdjustMsID { "manualAdjustMs" };

    bool isMergingRecordings() const;          ///< default on
    void setMergingRecordings (bool);
    bool isRecordingEnabledByDefault() const;  ///< "recEnabled", default on
    void setRecordingEnabledByDefault (bool);
    bool isReplacingExistingClips() const;     ///< default off
    void setReplacingExistingClips (bool);
    bool isRecordingToNoteAutomation() const;  ///< default off
    void setRecordingToNoteAutomation (bool);
    /** 1..16, or 0 for none (also for any value out of range). */
    int getChannel() const;
    void setChannel (int);
    double getManualAdjustmentMs() const;      ///< default 0
    void setManualAdjustmentMs (double);

    /** A copy of the saved settings (only the attributes that were set). */
    juce::ValueTree getSettings() const { return settings.createCopy(); }
    /** Replaces the saved settings with the known attributes of the given tree. */
    void restoreSettings (const juce::ValueTree&);

    /** Not saved: keeps the existing content audible while recording over it. */
    bool keepContentAudibleWhileRecording = false;

    //==============================================================================
    /** Whether addMidiAsTransaction merges what was recorded into the track's existing MIDI. */
    enum class MergeMode
    {
        always = 0,    ///< merge into an existing MIDI clip the range overlaps, when there is one
        never = 1,     ///< always a new clip
        optional = 2   ///< as `always` when this device merges recordings, else as `never`
    };

    /** Message thread: puts recorded MIDI on the audio track `targetID`, in an undo
        transaction of its own (it never joins the user's previous step). `sequence` holds
        times in seconds from the start of `range`.
        - With a take clip, the sequence becomes a further take of that clip (and the current
          one); nothing is returned.
        - Otherwise, when the mode merges and a MIDI clip of the track overlaps the range, the
          sequence is merged into it (the clip grows to cover it); nothing is returned.
        - Otherwise a new MIDI clip over the range holds the sequence and is returned.
        A valid channel is set on the clip it touches. An empty sequence, or an id that is not
        an audio track of the Edit, does nothing. */
    MidiClip::Ptr addMidiAsTransaction (Edit&, EditItemID targetID, MidiClip* takeClip, juce::MidiMessageSequence sequence,
                                        TimeRange range, MergeMode, MidiChannel);

    //==============================================================================
    /** Hears every message of the device on the thread that delivers it. */
    using Listener = MidiMessageListener;

    /** Message thread. */
    void addListener (Listener* l) { listeners.add (l); }
    /** Message thread: the listener is never called after this returns. */
    void removeListener (Listener* l) { listeners.remove (l); }
    bool containsListener (Listener* l) const { return listeners.contains (l); }

protected:
    /** Any thread: hands a message to the listeners; never allocates or waits. */
    void deliverToListeners (const juce::MidiMessage& m) noexcept { listeners.deliver (m); }

private:
    juce::ValueTree settings { "MIDIINPUTSETTINGS" };
    MidiListenerList listeners;

    bool getFlag (const juce::Identifier&, bool defaultValue) const;
};

class EditInputDevices;

/** One input device as used by one Edit: its destinations (target tracks) and their
    flags, kept in the device's INPUTDEVICE element of the Edit; its consumers; and, in the
    kinds that can record (audio and MIDI inputs), its recordings.

    Threads: everything here is for the message thread except where a comment says
    otherwise. Consumers are called on the audio thread (audio inputs) or on the MIDI thread
    that delivers a message (MIDI inputs). */
class InputDeviceInstance
{
public:
    using Consumer = InputConsumer;

    InputDeviceInstance (EditInputDevices&, InputDevice&);
    virtual ~InputDeviceInstance() = default;

    EditInputDevices& getOwner() const noexcept { return owner; }

    InputDevice& getInputDevice() const noexcept { return device; }
    juce::ValueTree getState() const;

    /** Makes the audio track with this id a destination at the given slot (0 when none).
        With moveToTrack the device's other destinations are removed. Fails for an id that is
        not an audio track of the Edit or a negative slot; setting an existing target again
        only updates its slot. */
    juce::Result setTarget (EditItemID targetID, bool moveToTrack, juce::UndoManager*,
                            std::optional<int> index = std::nullopt);
    /** Fails when the id is not a destination. */
    juce::Result removeTarget (EditItemID targetID, juce::UndoManager*);

    /** Destinations in the order they were added. */
    juce::Array<EditItemID> getTargets() const;
    bool isTarget (EditItemID) const;
    /** The destination's slot, or -1 when the id is not a destination. */
    int getTargetIndex (EditItemID) const;

    /** Per destination; ignored for an id that is not a destination. */
    void setRecordingEnabled (EditItemID, bool);
    bool isRecordingEnabled (EditItemID) const;
    /** Per destination: monitor the input alone, without the track's existing content. */
    void setInputOnlyMonitoring (EditItemID, bool);
    bool isInputOnlyMonitoring (EditItemID) const;
    /** Whether the destination hears this input: the monitor mode is on, or automatic with
        the destination record-enabled, or the destination monitors this input alone. */
    bool isMonitoredBy (EditItemID) const;
    /** The destinations that are record-enabled, in the order they were added. */
    juce::Array<EditItemID> getRecordEnabledTargets() const;

    //==============================================================================
    /** Attaches a consumer (adding one twice has no effect). */
    void addConsumer (Consumer* c) { consumers.add (c); }
    /** Returns once no thread can still be calling the consumer. */
    void removeConsumer (Consumer* c) { consumers.remove (c); }
    bool hasConsumer (Consumer* c) const { return consumers.contains (c); }
    /** Tells every consumer that the recording is being thrown away. */
    void discardConsumerRecordings() { consumers.forEach ([] (Consumer& c) { c.discardRecordings(); }); }

    //==============================================================================
    /** Starts recording to every record-enabled destination. Fails (with a text for the
        user) when nothing could start; a destination that could not start is left out and
        named in `warnings`. The default cannot record. */
    virtual juce::Result startRecording (const RecordingParameters&, juce::StringArray& warnings);
    /** Ends every recording of this instance: keeps or discards what was recorded and
        returns the clips it added. Does nothing when not recording. */
    virtual RecordedClips stopRecording (const StopRecordingParameters&) { return {}; }
    virtual bool isRecording() const { return false; }
    /** True while a recording to this destination runs. */
    virtual bool isRecording (EditItemID) const { return false; }
    /** For a destination track that is going away: its recording ends at once, keeping
        what was written and adding nothing. */
    virtual void abandonRecording (EditItemID) {}
    /** True when the track's own clips must be silent while this instance records to it. */
    virtual bool shouldTrackContentsBeMuted (const Track&) const { return false; }
    /** Seconds to add to recorded event times (MIDI inputs). */
    virtual double getRecordedEventTimeAdjustment() const { return 0.0; }

    //==============================================================================
    /** Looping MIDI recordings hand their finished passes over while they run; inputs that
        record no MIDI have none. Message thread. */

    /** Turns the passes finished since the last call (up to `passCount`) into clips on the
        target and appends each handed-over pass's index to `passIndices`. */
    virtual RecordedClips commitLoopPasses (EditItemID, TimeRange, int /*passCount*/, std::vector<int>& /*passIndices*/) { return {}; }
    /** The pass in progress so far, times from the pass start. */
    virtual juce::MidiMessageSequence getRecordedLoopPass (EditItemID, TimeRange, int /*pass*/) { return {}; }

protected:
    /** Any thread the input's data arrives on. */
    ReaderSafeList<Consumer> consumers;
    EditInputDevices& owner;

private:
    InputDevice& device;

    juce::ValueTree findState() const;
    juce::ValueTree findDestination (EditItemID) const;

    JUCE_DECLARE_NON_COPYABLE (InputDeviceInstance)
};

/** Makes the Edit's live instance of a MIDI input (physical, virtual or track MIDI). */
std::unique_ptr<InputDeviceInstance> createMidiInputDeviceInstance (EditInputDevices&, MidiInputDevice&);
/** Makes the Edit's live instance of an audio input (hardware channels or a track's output). */
std::unique_ptr<InputDeviceInstance> createWaveInputDeviceInstance (EditInputDevices&, WaveInputDevice&);

/** The input devices of one Edit, kept under INPUTDEVICES (created on first use). The
    devices must outlive the Edit's instances of them or be released first. */
class EditInputDevices
{
public:
    explicit EditInputDevices (Edit&);
    ~EditInputDevices();

    Edit& edit;

    /** The device's INPUTDEVICE element, created when missing. */
    juce::ValueTree getInstanceStateForInputDevice (InputDevice&);
    /** The device's INPUTDEVICE element, or an invalid tree when it has none. */
    juce::ValueTree findInstanceStateForInputDevice (const InputDevice&) const;
    /** The device's instance in this Edit, created when missing. */
    InputDeviceInstance& getInputInstance (InputDevice&);
    /** Destroys the instance of a device that is going away (its state stays). A recording
        of it ends as if stopped now; the playback context lets go of it first. */
    void releaseInputInstance (InputDevice&);
    /** The live instance of the device, or null. */
    InputDeviceInstance* findInputInstance (const InputDevice&) const;

    /** Live instances with a destination on the track, ordered by slot. */
    juce::Array<InputDeviceInstance*> getDevicesForTargetTrack (AudioTrack&) const;
    /** True while any live instance records. */
    bool isAnyInstanceRecording() const;
    /** Removes every destination on the track, also of devices without a live instance. */
    void clearAllInputs (AudioTrack&, juce::UndoManager* = nullptr);
    /** For a track being deleted: removes its destinations and everything its own track
        devices feed (their INPUTDEVICE elements and live instances). */
    void removeTrack (AudioTrack&);

private:
    std::vector<std::unique_ptr<InputDeviceInstance>> instances;
    /** INPUTDEVICES once found (looked up again when it leaves the Edit). */
    mutable juce::ValueTree devicesState;

    juce::ValueTree getDevicesState (bool createIfMissing) const;

    JUCE_DECLARE_NON_COPYABLE (EditInputDevices)
};
} // namespace audioengine
