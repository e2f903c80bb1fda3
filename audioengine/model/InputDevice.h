#pragma once

#include "audioengine/live/MidiListenerList.h"
#include "audioengine/model/Clip.h"
#include "audioengine/model/EditItemID.h"
#include "audioengine/model/Identifiers.h"
#include "audioengine/model/Time.h"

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
    flags, kept in the device's INPUTDEVICE element of the Edit. */
class InputDeviceInstance
{
public:
    InputDeviceInstance (EditInputDevices&, InputDevice&);
    virtual ~InputDeviceInstance() = default;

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

    /** True when the destination hears this input live: the device's monitor mode is on, or
        automatic while the destination is record-enabled, or the destination monitors the
        input alone. */
    bool isHeardBy (EditItemID) const;

    //==============================================================================
    /** Looping MIDI recordings hand their finished passes over while they run; inputs that
        record no MIDI have none. Message thread. */

    /** Turns the passes finished since the last call (up to `passCount`) into clips on the
        target and appends each handed-over pass's index to `passIndices`. */
    virtual juce::ReferenceCountedArray<Clip> commitLoopPasses (EditItemID, TimeRange, int /*passCount*/, std::vector<int>& /*passIndices*/) { return {}; }
    /** The pass in progress so far, times from the pass start. */
    virtual juce::MidiMessageSequence getRecordedLoopPass (EditItemID, TimeRange, int /*pass*/) { return {}; }
    /** The shift in seconds applied to recorded events. */
    virtual double getRecordedEventTimeAdjustment() const { return 0.0; }

    /** Message thread: whether this input, recording to the track now, silences the
        track's clips (see EditInputDevices::updateTrackContentMuting). */
    virtual bool shouldTrackContentsBeMuted (const Track&) const { return false; }

protected:
    EditInputDevices& owner;

private:
    InputDevice& device;

    juce::ValueTree findDestination (EditItemID) const;

    JUCE_DECLARE_NON_COPYABLE (InputDeviceInstance)
};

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
    /** The device's instance in this Edit, created when missing. */
    InputDeviceInstance& getInputInstance (InputDevice&);
    /** Destroys the instance of a device that is going away (its state stays). */
    void releaseInputInstance (InputDevice&);

    /** Live instances with a destination on the track, ordered by slot. */
    juce::Array<InputDeviceInstance*> getDevicesForTargetTrack (AudioTrack&) const;
    /** Removes every destination on the track, also of devices without a live instance. */
    void clearAllInputs (AudioTrack&, juce::UndoManager* = nullptr);
    /** Message thread: while recording, a track's clips are silent when the engine behaviour
        mutes track contents while recording and an input recording to it says so. Call after
        a recording starts or stops, or the inputs' merge flags change; no rebuild. */
    void updateTrackContentMuting();

    /** For a track being deleted: removes its destinations and everything its own track
        devices feed (their INPUTDEVICE elements and live instances). */
    void removeTrack (AudioTrack&);

private:
    std::vector<std::unique_ptr<InputDeviceInstance>> instances;

    juce::ValueTree getDevicesState (bool createIfMissing) const;

    JUCE_DECLARE_NON_COPYABLE (EditInputDevices)
};
} // namespace audioengine
