#pragma once

#include "audioengine/engine/Engine.h"
#include "audioengine/live/MidiInputDevices.h"
#include "audioengine/model/Edit.h"
#include "devices/DeviceChangeReporter.h"
#include "devices/split/SplitBackend.h"
#include "engine/MidiInputTap.h"
#include "engine/SessionAudioTypes.h"
#include "foundation/Clock.h"
#include "mix/AutomationLaneStore.h"
#include "mix/MidiRecordSettings.h"
#include "mix/TrackIdIndex.h"
#include "recording/AudioInputHealth.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace audioengine
{
class AuxSendPlugin;
}

namespace quillmoor
{
class AudioDropoutPoller;
class MidiPreviewSynth;
class TransportAppStateFollower;

/** The one owner of the audio engine, the live Edit and the session's audio devices.

    It builds the engine with the program's behaviour hooks and settings file, replaces the
    live Edit on every session open (holding the playback graph back while an edit is done
    in bulk or a session is restored), opens the session's devices on the chosen driver at
    the session's rate with every fallback, runs device changes one at a time through its
    queue, recovers from device trouble, blocks play and record while the device runs at
    another rate, and keeps the live MIDI paths that do not record (input tap, keyboard
    note-off, panic, note preview).

    Threads: the message thread owns everything here. The exceptions are named where they
    are: the preview synth and the input probe run as device callbacks, the MIDI input tap
    is filled from MIDI threads, and device reports arrive on device threads and are
    posted on. */
class EngineManager final : private juce::ChangeListener,
                            private juce::Timer
{
public:
    struct Options
    {
        /** The driver type the session asks for. */
        juce::String sessionDriverType = "CoreAudio (Split I/O)";

        /** Times of the stall window, the bulk-edit activity, new track ids and the plug-in
            scan worker's waits. */
        const Clock* clock = &Clock::system();

        /** The plug-in scan worker program; none means "Quillmoor Plugin Scanner" beside the
            running program. */
        juce::File scanWorkerProgram {};

        /** Makes the hardware layer of the split input/output driver type. When set, the
            constructor registers the framework's own driver types and then the split type
            over this backend (never the default: it opens when chosen); none registers no
            type, and the framework creates its own on first use. */
        std::function<std::shared_ptr<split::Backend>()> splitBackend {};
    };

    explicit EngineManager (std::unique_ptr<audioengine::PropertyStorage> storage);
    EngineManager (std::unique_ptr<audioengine::PropertyStorage> storage, Options options);
    ~EngineManager() override;

    //==============================================================================
    // Callbacks installed by others (each may be empty)

    std::function<void (const juce::String& code, const juce::String& title, const juce::String& message)> noticeCallback;
    std::function<void()> sampleRateBlockStopCallback;
    std::function<void()> inputStallStopCallback;
    std::function<void()> recordingStopCallback;
    std::function<void()> inputUsingChangedCallback;
    std::function<void()> trackInputStateChangedCallback;
    std::function<bool (audioengine::TimePosition)> recordingSeekCallback;
    std::function<void (std::function<void()>)> insertChangeRunner;
    std::function<void (const juce::String& trackId, const juce::String& code, const juce::String& message)> trackNoticeCallback;

    //==============================================================================
    // Lifetime

    /** Once-only teardown of everything that talks to devices, the transport or the Edit:
        afterwards there is no Edit, no open device, no timer of the manager's own and no
        device callback of its own, and device actions are refused. Safe to call again. */
    void prepareToShutdown();
    bool isShuttingDown() const noexcept { return shuttingDown; }

    audioengine::Engine& getEngine() noexcept { return engine; }
    juce::AudioDeviceManager& getAudioDeviceManager() noexcept { return engine.getDeviceManager().deviceManager; }
    audioengine::Edit* getEdit() const noexcept { return edit.get(); }
    juce::AudioFormatManager& getFormatManager() noexcept { return formatManager; }
    MidiInputTap& getMidiInputTap() noexcept { return midiInputTap; }
    AudioInputHealth& getInputHealth() noexcept { return inputHealth; }
    MidiPreviewSynth& getPreviewSynth() noexcept { return *previewSynth; }
    AudioDropoutPoller& getDropoutPoller() noexcept { return *dropoutPoller; }
    const Clock& getClock() const noexcept { return clock; }
    double getMidiDeviceListingMs() const noexcept { return midiDeviceListingMs; }
    bool isTimerRunning() const noexcept { return juce::Timer::isTimerRunning(); }

    /** Bridge ticks (960 a quarter note) to timeline time on the live Edit's tempo
        sequence, and back; 0 without an Edit. */
    audioengine::TimePosition ticksToTime (double ticks) const;
    double timeToTicks (audioengine::TimePosition) const;

    /** The newest warning the engine raised, emptied. */
    juce::String takeLastEngineWarning();

    //==============================================================================
    // Live Edit and graph holds

    /** Replaces the live Edit with a new, empty one. */
    void createNewEdit();
    int getEditGeneration() const noexcept { return editGeneration; }
    /** Binds the engine behaviour's MIDI playback cache to the live Edit (null: none). */
    void bindPlaybackSequenceCache (audioengine::Edit*);

    /** Allocates the playback context now, or marks it pending while a render holds the
        engine. */
    void allocatePlaybackContextUnlessRendering();

    /** Ends the hydration hold if one is held; with `reallocate` the playback graph catches
        up (now, or when the last other hold goes). */
    void endHydrationGraphHold (const juce::String& reason, bool reallocate);
    void beginHydrationGraphHold();
    bool hasHydrationGraphHold() const noexcept { return hydrationGraphHold != nullptr; }

    /** Initialises a new insert by hand while the hydration hold keeps the graph back. */
    void prepareInsertWhileGraphHeld (audioengine::Plugin&);

    /** Opens a bulk edit on an idle transport (or refreshes the activity of the open one). */
    void beginBulkEdit();
    /** Closes the open bulk edit and records how many graph rebuilds it saw. */
    void endBulkEdit();
    /** A command on the keep list: the open bulk edit stays open. */
    void noteBulkEditActivity();
    bool hasOpenBulkEdit() const noexcept { return bulkEditHold != nullptr; }
    std::int64_t getBulkEditLastActivityMs() const noexcept { return bulkEditLastActivityMs; }
    int getLastBulkEditRebuildCount() const noexcept { return lastBulkEditRebuildCount; }

    bool graphHold = false;               ///< set while a bounce render holds the engine
    bool playbackContextPending = false;  ///< an allocation was put off because of a render
    juce::File editFile;                  ///< given to every new Edit

    //==============================================================================
    // Session audio devices

    /** Opens the session's devices on the session's driver type at `rate` (0 or less: the
        device's own rate), with every fallback. Returns the open result; an empty object
        when there is no driver type at all. Blocks the message thread while drivers open. */
    juce::var prepareSessionAudioDevices (const juce::String& input, const juce::String& output, double rate);

    /** The same as a "session" device action on the queue; `reply` gets the result once. */
    void prepareSessionAudioDevicesAsync (const juce::String& input, const juce::String& output, double rate, DeviceActionReply reply);

    /** Queues one device action; `reply` is called exactly once on the message thread,
        possibly before this returns (unless the action is abandoned at shutdown). */
    void runDeviceActionAsync (const juce::String& kind, const juce::String& input, const juce::String& output, double rate,
                               std::function<std::optional<DeviceCreationPlan>()> buildPlan, std::function<juce::var()> action,
                               DeviceActionReply reply, DeviceActionOptions options = {});
    void runQueuedSessionPrepare();
    void releaseDeviceActions (int ticket);

    /** A hold of the queue for the device actions of one multi-step change. */
    int takeDeviceActionHold (std::function<bool()> alive);

    std::optional<juce::var> refusalFor (const SessionPrepareRequest&);
    /** A device action runs or a session device preparation is queued. */
    bool isDeviceChangeUnderWay() const noexcept { return activeSessionPrepare.has_value() || ! queuedSessionPrepares.empty(); }
    juce::var applyDeviceAction (SessionPrepareRequest&);

    /** Closes the session's devices and cancels the session-bound device actions. */
    void closeSessionAudioDevices();

    /** {"ready", "audioReady", "midiScanComplete", "preparing"}. */
    juce::var getDeviceSetupReadiness() const;

    void openLaunchDeviceForSessionOpen();
    void prewarmStartupDevice();
    void releaseStandbyDevices() {}
    void abandonSessionAudioPrepares();
    static bool createsSessionDevicesOnWorker (const juce::String&) { return false; }
    static void addOpenOnWorker (DeviceCreationPlan&, double) {}
    static bool holdsEndpointsExclusively (const juce::String& typeName) { return typeName == "Windows Audio (Exclusive Mode)"; }

    bool isSessionAudioOpen() const noexcept { return sessionAudioOpen; }
    bool isSessionAudioDeferred() const noexcept { return sessionAudioDeferred; }
    bool areMidiInputsReady() const noexcept { return midiInputsReady; }
    double getSessionSampleRate() const noexcept { return sessionSampleRate; }
    const std::optional<InputOpenFallback>& getInputOpenFallback() const noexcept { return inputOpenFallback; }

    //==============================================================================
    // Driver type choice and saved device settings

    juce::AudioIODeviceType* findSessionAudioDeviceType();
    /** The name of the type a session's device would open on now, by the same rules as
        `findSessionAudioDeviceType`, without scanning, logging or announcing anything. */
    juce::String prospectiveSessionDriverType();
    /** While the start-up scan lists the device types on its worker, `prospectiveSessionDriverType`
        reads no list and answers the type the open would try first. */
    void setStartupDeviceScanRunning (bool running) noexcept { startupDeviceScanRunning = running; }
    juce::String getChosenDriverTypeSetting();
    void setChosenDriverTypeSetting (const juce::String& type);
    void writeAppSetting (const juce::String& key, const juce::var& value);
    void setChosenBufferSize (const juce::String& type, const juce::String& device, int size);
    /** The size saved for a type and output device; 0 when none. */
    int getChosenBufferSize (const juce::String& type, const juce::String& device);
    void rememberCurrentDriverTypeNames();
    std::optional<std::pair<juce::String, juce::String>> firstRunAsioChoice();
    const std::map<juce::String, std::pair<juce::String, juce::String>>& getDriverTypeDeviceNames() const { return driverTypeDeviceNames; }

    juce::String requestedDriverType;   ///< the type a device action asked for; empty when none
    int pendingBufferSize = 0;          ///< chosen while no session audio was open
    juce::String pendingBufferDriverType, pendingBufferDevice;

    static juce::String inputOpenedWithoutChannelsError (const juce::String& name);

    //==============================================================================
    // Recovery and the sample-rate block

    void wireDeviceChangeReporting();
    juce::String reopenAudioDevice (double sampleRate, const juce::String& reason);
    void stopTransportForSampleRateBlock();
    void pause();
    /** False for a split device whose output side (or, with an input side, whose input
        side) has not called back within the last 750 ms; true for every other device. */
    bool hasRecentAudioOutputCallback (juce::AudioIODevice*) const;
    void preserveTransportPositionAfterDeviceChange (audioengine::TimePosition);
    void restorePendingDeviceTransportPosition();

    /** Handles a device's report on the message thread (what the posted report runs). */
    void handleDeviceInvalidated (DeviceInvalidation, const juce::String& reason);
    void handleSampleRateChangedExternally (double newRate, const juce::String& deviceName);

    void updateSampleRateBlock (bool reevaluateOtherAppBlock);
    juce::var serializeSampleRateBlock() const;
    juce::String describeSampleRateBlock() const;
    const std::optional<SampleRateBlock>& getSampleRateBlock() const noexcept { return sampleRateBlock; }
    void setSessionSampleRateAsync (double sampleRate, DeviceActionReply done);

    //==============================================================================
    // Live MIDI: keyboard note-off, panic, note preview

    /** The on-screen keyboard's note-on: echoed through the input tap and played on every
        armed or monitored MIDI track and the MIDI thru track (a held note ends first). */
    void virtualMidiNoteOn (int note, int velocity);
    void virtualMidiNoteOff (int note);
    void virtualMidiAllNotesOff();
    void panicAllInstrumentTracks();
    void previewMidiNoteOn (const juce::String& trackId, int note, int velocity);
    void previewMidiNoteOff (const juce::String& trackId, int note);
    void stopActiveMidiPreview();
    /** Deletes the engine's virtual input "Quillmoor Virtual Keyboard" that older versions
        made; a device of that name that is not a virtual input is left alone. */
    void removeLegacyVirtualKeyboardDevice();

    /** The tracks that took each held on-screen keyboard note (note to track item ids). */
    std::unordered_map<int, std::vector<audioengine::EditItemID>> heldKeyboardNotes;

    //==============================================================================
    // Tracks: identity and lookup

    juce::String getTrackAppId (audioengine::Track&);
    juce::String makeUniqueAppTrackId() const;
    audioengine::AudioTrack* findTrackById (const juce::String& id);
    audioengine::AudioTrack* findTrackByNativeKey (const juce::String& key) const;
    audioengine::Track* findInsertHostById (const juce::String& id);
    juce::String getInsertHostAppId (audioengine::Track&);
    static bool isMidiTrack (const audioengine::Track&);
    bool isBusTrack (const juce::String& id);
    static juce::uint32 parseHexColor (const juce::String& text);
    static juce::String nativeTrackKey (const audioengine::Track&);
    /** Any id whose leading integer (read as the C library's atoll reads it) is 999. */
    static bool isMasterTrackId (const juce::String& id);

    //==============================================================================
    // Tracks: the JSON the page reads

    /** The track object every track operation answers; may assign app ids. */
    juce::var serializeTrack (audioengine::AudioTrack&);
    /** The master track object; needs no Edit. */
    juce::var serializeMasterTrack() const;
    /** Every audio track in the Edit's order, then the master; empty without an Edit. */
    juce::var getAllTracks();

    /** The capability object answered to "getCapabilities", keys in their fixed order: each
        flag true exactly when `serves` says this build answers every command behind it; a
        list with nothing behind it is empty. It reads no state, so it is the same with or
        without an Edit or a device. */
    static juce::var getCapabilities (const std::function<bool (const juce::String&)>& serves);

    /** The commands a capability flag stands for (none for a fixed fact). */
    static juce::StringArray capabilityCommands (const juce::String& key);

    //==============================================================================
    // Tracks: order and buses

    /** Moves a track to `newIndex` among the audio tracks (clamped); its JSON, or void
        without an Edit or for an unknown id. */
    juce::var reorderTrack (const juce::String& id, int newIndex);
    /** Moves the listed tracks, in list order, to the end; unknown ids, empty ids and the
        master's are skipped. */
    void reorderTracksBatch (const juce::StringArray& ids);
    /** A new bus at the end of the tracks: its JSON, a "VALIDATION" error for an id that
        is not well formed or is taken, or void without an Edit. */
    juce::var createBusTrack (const juce::String& name, const juce::String& busId, int channelCount);
    /** Every bus track in track order. */
    juce::var getAllBusTracks();

    //==============================================================================
    // Tracks: colour and real-time properties

    /** The master JSON for a master id, the track's JSON, or void for an unknown id. */
    juce::var getTrackById (const juce::String& id);
    /** Sets the colour from hexadecimal text; the master keeps its own. Void when not found. */
    juce::var setTrackColor (const juce::String& id, const juce::String& colour);
    /** Stores an object as the track's real-time properties, removes them for any other
        value. Void when not found. */
    juce::var setTrackRealTimeProperties (const juce::String& id, const juce::var& value);

    //==============================================================================
    // Pan depth, pan law and track pans

    /** The session's pan law: the level of a centred signal on each side, in dB. */
    double getPanDepth() const noexcept { return panDepthDb; }
    /** Takes -2.5, -3, -4.5 or -6 (within 1e-6; the given number is stored) and applies it
        to every audio track; false, and nothing changes, for any other value. */
    bool setPanDepth (double depthDb);
    /** Brings one track in line with the pan depth: its channel pan's depth and, for a
        mono audio track, its volume plug-in's pan law. */
    void applyPanLawToTrack (audioengine::AudioTrack&);
    /** The track's channel pan plug-in, made right after its volume plug-in when missing.
        Without `force` only a track of two or more channels gets one; null otherwise. */
    audioengine::Plugin* ensureChannelPanPlugin (audioengine::AudioTrack&, bool force);
    /** A new track's pans: a track of two or more channels starts hard left and right
        through its channel pan; then the pan depth applies. Called by track creation. */
    void setUpPansOfNewTrack (audioengine::AudioTrack&);
    /** The first plug-in of type "channelpan" on the track, or null. */
    static audioengine::Plugin* findChannelPanPlugin (const audioengine::AudioTrack&);
    /** An "audio" track of fewer than two channels. */
    static bool isMonoAudioTrack (const audioengine::Track&);
    /** Pans a mono track (channel index ignored) or one channel of a stereo track (index 0
        or negative: left, 1: right). The master id answers the master JSON unchanged, an
        unknown id the "NOT_FOUND" error. */
    juce::var setTrackPan (const juce::String& id, double pan, int channelIndex);
    // Tracks: creation, deletion and the settings the page edits one at a time
    //
    // Each setter answers the track's JSON, the master JSON for a master id (unchanged
    // unless named otherwise), void when no audio track carries the id, or an error
    // {"error": {"code", "message"}}. Program properties are written without undo.

    /** Creates an audio track of `type` ("audio", "instrument"/"midi", "aux", "bus"; never
        "master") after the audio track at `index` - 1 (first below 1, last from the
        track count on), with the page's id or a new one. Answers its JSON, an error for
        no Edit, a master type or an id that is empty, the master's, taken or not 1 to
        18 decimal digits without a leading zero, or void when the engine made no track. */
    juce::var createTrack (const juce::String& type, const juce::String& name, int index, const juce::String& id,
                           const juce::String& colour, const juce::String& timeBase, int channelCount);

    /** Deletes an audio track with its per-track entries; plug-ins keyed from it lose
        their key source. False when no audio track carries the id. */
    bool deleteTrack (const juce::String& id);

    /** Renames; void for the master id too (its name is fixed). */
    juce::var setTrackName (const juce::String& id, const juce::String& name);
    /** The user's mute; the engine mute follows through syncTrackMuteFlag. */
    juce::var setTrackMute (const juce::String& id, bool muted);
    juce::var setTrackSolo (const juce::String& id, bool soloed);
    /** For the master id this sets the master's trim. */
    juce::var setTrackAutomationTrim (const juce::String& id, bool on);
    /** Solo safe, then the track's solo isolation re-evaluated. */
    juce::var setTrackSoloSafe (const juce::String& id, bool safe);
    /** Each value that is not void is stored as a boolean; a void one leaves its flag. */
    juce::var setTrackPanLink (const juce::String& id, const juce::var& link, const juce::var& inverse);
    /** The fader from decibels (+6 dB at most, -100 dB or less is silence); for the
        master id the Edit's master fader. */
    juce::var setTrackGain (const juce::String& id, double gainDb);
    /** "off", "read", "touch", "latch", "touch_latch" or "write" in any letter case;
        the mute flags of the track's stored lanes follow at once. Errors for an unknown
        mode and an unknown track. */
    juce::var setTrackAutomationMode (const juce::String& id, const juce::String& mode);

    /** True for bus and aux tracks and for solo-safe tracks. */
    bool shouldTrackBeSoloIsolated (const audioengine::AudioTrack&) const;
    /** Writes the engine's solo-isolate flag when it differs from the rule above. */
    void applySoloIsolation (audioengine::AudioTrack&);

    //==============================================================================
    // Mute flags: the user's mute against the mute lanes

    /** After a lane was applied or removed: a track mute lane brings its track's engine
        mute in line. Other lanes, or no such track: nothing. */
    void syncMuteFlagsForLane (const juce::var& lane);

    /** The engine mute a track should have: the user's mute, released while one of its
        mute lanes plays and its automation mode (off while automation is suspended) is
        not "off". A track without a user mute adopts its present engine mute. */
    void syncTrackMuteFlag (audioengine::AudioTrack&);

    /** Applies each lane stored under a native track key ("master") to its curve and
        syncs its mute flags, in stored order. */
    void reapplyAutomationLanesUnder (const juce::String& key);

    /** The lane store's lanes under a native track key ("master" for the master track),
        in their order; an absent key starts an empty list. */
    juce::Array<juce::var>& getStoredAutomationLanes (const juce::String& key) { return trackAutomationLanes.lanesUnder (key); }

    /** A send's engine state follows its user mute (`qmSendUserMuted`, adopted from the
        enabled switch the first time): a muted send is disabled unless one of its send
        mute lanes drives it now, in which case the lane's curve does the muting. */
    void syncSendMuteFlag (audioengine::AuxSendPlugin&);

    /** The aux send whose `qmAppSendId` is `sendId`, on any audio track (nested ones too,
        never the master), first in track order; null for an empty id or without an Edit. */
    audioengine::AuxSendPlugin* findSendByAppId (const juce::String& sendId) const;

    //==============================================================================
    // Automation lanes on engine curves

    /** The engine parameter a lane's "target" drives, or null. May create the track's
        channel pan plug-in (pan lanes of two-channel tracks, mute lanes). */
    audioengine::AutomatableParameter::Ptr resolveLaneParameter (const juce::var& lane);

    /** Brings the curve of the lane's parameter in line with the lane: emptied when the
        lane does not play (its mode off, suspended, bypassed, no points), otherwise the
        lane's points by the smallest rewrite; a held preview value bypasses the curve and
        sets the parameter. Never fails; the parameter then follows the curve at the
        playhead. */
    void applyLaneToCurveOnly (const juce::var& lane);

    /** Writes the curve's bypass flag when it differs. */
    static void setCurveBypass (audioengine::AutomationCurve&, bool bypassed);

    /** The automation mode that decides whether lanes under `key` ("master" or a native
        track key) play: "off" while suspended; null when no track has the key. */
    std::optional<juce::String> automationModeOfKey (const juce::String& key) const;

    /** The mode a lane plays in: the master's for a master lane, else its track's ("read"
        when the track is gone); "off" while suspended. */
    juce::String automationModeOfLane (const juce::var& lane);

    //==============================================================================
    // The lane store ("automation." commands)

    /** Copies of the lanes of a track ("999": the master; empty: every lane). */
    juce::var getAutomationLanes (const juce::String& trackId);
    /** Drops the lane's preview value, then stores it: the owner's JSON, an error, or void. */
    juce::var setAutomationLane (const juce::var& lane);
    /** Keeps `previewValue` for the lane's id when given, then stores the request's own
        object: {"applied": true}, an error, or void. */
    juce::var setAutomationLaneDuringWrite (const juce::var& lane, std::optional<double> previewValue);
    juce::var storeAutomationLane (const juce::var& lane, bool duringWrite);
    /** Deletes one lane of that id (the last under the first key holding one); true when
        one was deleted. */
    bool deleteAutomationLane (const juce::String& laneId);
    /** The owner's JSON (the lane itself when its track is gone), or void. */
    juce::var setAutomationLaneBypass (const juce::String& laneId, bool bypassed);
    void setAutomationSuspended (bool suspended);
    bool isAutomationSuspended() const noexcept { return automationSuspended; }
    /** Applies the lanes of one send again and syncs its mute; hands nothing back. */
    void reapplySendAutomation (const juce::String& sendId);
    /** The stored lanes whose target is the insert, in stored order. */
    juce::Array<juce::var> automationLanesOfInsert (const juce::String& insertId) const;
    /** Applies each stored lane of the insert to its curve again, with its mute flags: the
        insert's plug-in was made anew (restored, moved to another track, re-activated). */
    void reapplyInsertAutomationLanes (const juce::String& insertId);
    /** Drops every stored lane of the insert, emptying the curves they drove (the insert is
        being deleted). */
    void removeInsertAutomationLanes (const juce::String& insertId);
    /** Applies every stored lane again with its mute flags (after a tempo change). */
    void reapplyAllAutomationLanes();

    //==============================================================================
    // Automation hand-back

    /** One control that a playing lane drives, with its value at the playhead in the
        page's units (dB for volume and send level, 0 or 1 for mutes). */
    struct DrivenAutomationControl
    {
        juce::String kind, trackId, sendId, insertId, parameterId;
        int channelIndex = 0;
        float value = 0.0f;
        juce::var lane;

        /** kind|trackId|sendId|channelIndex|insertId|parameterId */
        juce::String key() const;
    };

    using DrivenAutomationControls = std::map<juce::String, DrivenAutomationControl>;

    /** Every control a playing lane drives now, by key. Changes no setting (resolving a
        pan or mute lane may still make its track's channel pan plug-in). */
    DrivenAutomationControls collectDrivenAutomationControls();
    /** Gives every control of `before` that is not driven any more its automated value as
        its own setting. */
    void commitAutomationHandbacks (const DrivenAutomationControls& before);

    /** The controls driven now, taken before a change whose hand-back follows it; empty
        inside a hand-back batch, whose end hands back for all its changes at once. */
    DrivenAutomationControls collectDrivenBeforeChange();

    /** A hand-back batch stores lanes and switches automation modes without a hand-back
        after each change: when the outermost batch closes, every control driven when it
        opened and not driven any more takes its automated value, once. Restoring a session
        stores thousands of lanes in one. Batches nest. */
    void beginAutomationHandbackBatch();
    void endAutomationHandbackBatch();

    /** Track ids whose pan was handed back, and insert ids whose parameter was; taking
        empties the list. */
    juce::StringArray takePendingPanHandbacks() { return std::exchange (pendingPanHandbacks, {}); }
    juce::StringArray takePendingInsertHandbacks() { return std::exchange (pendingInsertHandbacks, {}); }

    //==============================================================================
    // Track inputs (the entry points the session open and recovery call)

    juce::String getRoutingType (const juce::String& nativeKey) const;
    juce::String getRoutingSourceId (const juce::String& nativeKey) const;
    bool takesAudioInput (audioengine::AudioTrack&) const;
    bool recordsFromHardwareInput (audioengine::AudioTrack&) const;
    bool isHardwareInputWanted (bool includeMonitoring);
    juce::String getPreferredMidiInputDeviceName() const;
    void enableAllWaveInputDevices();
    void enableAllMidiInputDevices();
    /** Attaches the hardware MIDI listener (and so the input tap) to every physical MIDI
        input that does not have it yet. */
    void listenToHardwareMidiInputs();
    /** The full path pattern of new take files: "<project folder>/audio-files/<mask>";
        empty for the engine's own naming. */
    const juce::String& getTakeFileMask() const noexcept { return takeFileMask; }
    const juce::String& getRecordStartProblem() const noexcept { return recordStartProblem; }
    void refreshInputDevicesAndAssignments();
    /** One full input assignment pass: every track's input instance is pointed at what its
        routing asks for (or the session's input in its place), record-enabled while armed and
        the transport allows it, and monitored as set. A record-start pass record-enables
        whatever the transport does and leaves the first problem as the record-start problem. */
    void syncTrackInputAssignments (bool forRecordStart);

    //==============================================================================
    // Track arming and the input notices

    /** "tracks.setArm": the track's JSON, a "VALIDATION" error whose sentence names what to
        change (No Input, No Output, no audio input open), or void for an unknown track.
        Disarming is never refused. */
    juce::var setTrackArm (const juce::String& trackId, bool armed);
    /** The sentence refusing to arm a hardware-input track while the open device has no
        input; empty otherwise (and with no device open at all). */
    juce::String noAudioInputArmRefusal (audioengine::AudioTrack&);
    bool isTrackArmed (const juce::String& nativeKey) const;
    /** A device is open whose setup names no input device. */
    bool hasOpenDeviceWithoutInput();

    /** The first call after construction, or after the session's devices closed, sends the
        replaced-input notices held back while the session was restored; later calls do
        nothing. */
    void armTrackInputNotices();
    /** The session's devices closed: replaced-input notices are held back again and each may
        be sent once more. */
    void resetTrackInputNotices();
    static juce::String trackInputReplacedNoticeMessage (const juce::String& requested, const juce::String& inUse,
                                                         const juce::StringArray& trackNames);
    static juce::String disarmedNoticeMessage (const juce::StringArray& trackNames);

    /** The recorder's refusal texts share the slot of the record-start problem. */
    void setRecordStartProblem (const juce::String& text) { recordStartProblem = text; }

    /** A take waits for its first note (the transport state's "isWaitingForNote"). */
    void setWaitingForNote (bool waiting) noexcept { waitingForNote = waiting; }
    bool isWaitingForNote() const noexcept { return waitingForNote; }
    /** Clears the latched MIDI record settings of the last take. */
    void clearTakeMidiRecordSettings() { takeMidiRecordSettings.reset(); applyMidiMergeToInputs(); }
    /** How many input assignment passes got past the render check. */
    int getFullInputSyncCount() const noexcept { return fullInputSyncCount; }

    //==============================================================================
    // Track routing: outputs, routed inputs, feedback refusals and input monitoring

    /** Stores the page's output routing and applies it; the track JSON or an error object. */
    juce::var setTrackOutputRouting (const juce::String& trackId, const juce::var& routing);
    /** Stores the page's input routing and applies it; the track JSON or an error object. */
    juce::var setTrackInputRouting (const juce::String& trackId, const juce::var& routing);
    /** Switches input monitoring; the track JSON, or void for an unknown track. */
    juce::var setTrackInputMonitor (const juce::String& trackId, bool enabled);

    /** Derives every track's engine output from the stored input and output routings. */
    void applyRoutedInputSources();
    /** True when sending `source`'s output into `destination` would close a loop of outputs. */
    bool wouldCreateCycle (audioengine::AudioTrack* source, audioengine::AudioTrack* destination) const;
    /** True when audio of `from` reaches `to` through outputs, routed inputs, aux sends and,
        when asked, plug-in key inputs. A track always reaches itself. */
    bool trackFeeds (audioengine::AudioTrack& from, audioengine::AudioTrack& to, bool includeKeyInputs);
    /** Routes `source`'s engine output into `destination` unless that closes a loop. */
    bool setTrackOutputToTrack (audioengine::AudioTrack& source, audioengine::AudioTrack& destination);
    /** The words that say how `from` reaches `to`, for a refusal sentence. */
    juce::String feedRoutePhrase (audioengine::AudioTrack& from, audioengine::AudioTrack& to);
    /** The refusal of a send from `source` into `destination`; nothing when it is allowed. */
    std::optional<juce::String> sendFeedbackRefusal (audioengine::AudioTrack& source, audioengine::AudioTrack& destination);
    /** The first armed routed-input track that cannot record its source; nothing when none. */
    std::optional<juce::String> recordSourceRefusal();

    /** A routing batch defers the routed-input pass and the input sync to its end, where
        each runs once when any routing inside asked for it. Batches nest. */
    void beginRoutingBatch() noexcept { ++routingBatchDepth; }
    void endRoutingBatch();
    int getRoutedInputGeneration() const noexcept { return static_cast<int> (routedInputGeneration); }

    /** Writes the three routed-input render properties of every track; true when any
        property was written or removed. */
    bool updateRoutedInputRenderFlags();
    /** Switches the Edit's low-latency monitoring to what the tracks and the user's
        setting ask for, and tells the dropout monitor. */
    void updateLowLatencyMonitoringState();

    //==============================================================================
    // MIDI record and thru settings

    juce::var setMidiRecordSettings (const juce::var& settings);
    void latchTakeMidiRecordSettings();
    void applyMidiMergeToInputs();
    const MidiRecordSettings& getMidiRecordSettings() const noexcept { return midiRecordSettings; }
    const std::optional<MidiRecordSettings>& getTakeMidiRecordSettings() const noexcept { return takeMidiRecordSettings; }

    /** Makes an instrument track the one that plays live MIDI input; an empty id clears the
        choice. False, changing nothing, for an unknown id or a track that is not a MIDI track. */
    bool setMidiThruTrack (const juce::String& trackId);
    const juce::String& getMidiThruTrackId() const noexcept { return midiThruTrackId; }

    //==============================================================================
    // Transport state (message thread)

    /** The object the transport bar draws, keys in their fixed order (position, tempo,
        loop, time signature, sample-rate block, MIDI record options, device figures); void
        without an Edit. Advances the count-in display as a side effect. */
    juce::var getTransportState() const;

    /** The smaller state plug-in editor windows get, copied from a transport state with a
        default for each missing key; "position" only when asked for. */
    static juce::var getPluginWindowTransportState (const juce::var& transportState, bool includePosition);

    /** The recorder's writers of the count-in display: a counted-in recording starts at
        `recordStart`; a seek during the count-in holds the display on a new start; every
        operation that ends a count-in ends the display. */
    void beginCountInDisplay (audioengine::TimePosition recordStart);
    void holdCountInDisplayAt (audioengine::TimePosition recordStart);
    void endCountInDisplay();

    /** A counted-in recording is still in its count-in (the page sees the record start). */
    bool isCountingIn() const noexcept { return countInDisplayActive; }
    /** The record start the count-in display holds, when it holds one. */
    std::optional<audioengine::TimePosition> getCountInRecordStart() const
    {
        return countInRecordStartSet ? std::optional<audioengine::TimePosition> (countInRecordStart) : std::nullopt;
    }

    //==============================================================================
    // Transport control and settings (message thread; each does nothing without an Edit)

    /** Starts playback from the current position, rebuilding the graph from the current
        routing when starting from standstill. False, changing nothing, without an Edit,
        while the engine is busy or while the session's sample rate is blocked. */
    bool play();

    /** Stops (unless the engine is busy), silences the instruments and rewinds to 0. */
    void stop();

    /** Moves the playhead to bridge ticks; a seek during a recording goes to the recorder
        first and otherwise ends the recording and plays on from there. A time that is not
        finite or is negative is ignored. */
    void seekToTicks (double ticks);

    /** Sets the first tempo (clamped to 20..300 bpm); content keeps its beat positions. */
    void setTempo (double bpm);
    void setTimeSignature (int numerator, int denominator);

    /** Remembers the range (it survives a new Edit), sets the loop points and loops. */
    void setLoopRange (double startTicks, double endTicks);
    /** On: the remembered range again at the current tempo (nothing without one). Off: stops looping. */
    void setLoopEnabled (bool);
    /** Stops looping; the remembered range and the loop points stay. */
    void clearLoop();
    void setMetronomeEnabled (bool);
    /** Kept in the engine's settings ("countInMode"); turning it off ends a count-in display. */
    void setCountInEnabled (bool);

    /** A bounce holds the engine, or the Edit is rendering. */
    bool isEngineBusy() const;

    /** The last loop range given, in ticks as given; empty before the first. */
    const std::optional<std::pair<double, double>>& getRememberedLoopRangeTicks() const noexcept { return loopRangeTicks; }
    /** Replaces the remembered range as it is (an audition takes it away while it plays and
        puts it back after); the transport's loop points and switch are left alone. */
    void setRememberedLoopRangeTicks (std::optional<std::pair<double, double>> range) { loopRangeTicks = std::move (range); }

    /** The page's time selection, in ticks as given (not corrected when start is after end).
        Clearing keeps the positions. It is kept here for the commands that use it and is not
        part of the transport state. */
    struct SelectionRange
    {
        bool hasRange = false;
        double startTicks = 0, endTicks = 0;
    };

    void setSelectionRange (double startTicks, double endTicks);
    void clearSelectionRange() noexcept { selectionRange.hasRange = false; }
    const SelectionRange& getSelectionRange() const noexcept { return selectionRange; }

private:
    /** A reallocation inhibitor on the live Edit's transport. */
    using GraphHold = audioengine::TransportControl::ReallocationInhibitor;

    /** Shared between the manager and its timers and posted answers. */
    struct SessionPrepareToken
    {
        EngineManager* owner = nullptr;   // cleared when abandoned; message thread
        std::atomic<bool> cancelled { false };
    };

    //==============================================================================
    Options options;
    const Clock& clock;

    // Session audio state.
    bool sessionAudioOpen = false;
    double sessionSampleRate = 0;
    std::optional<SampleRateBlock> sampleRateBlock;
    juce::String sessionDriverType;
    bool firstRunAsioChoiceMade = false;
    std::optional<std::pair<juce::String, juce::String>> firstRunAsioDriver;
    bool startupDeviceScanRunning = false;    ///< the start-up scan lists the device types on its worker
    juce::String loggedDriverChoice;          ///< the platform's driver choice last logged (DriverTypeChoice.cpp)
    juce::String reportedUnavailableSavedDriver; ///< the saved driver choice whose fall-back was announced
    juce::String asioDriverTypeName { "ASIO" };
    std::unique_ptr<TransportAppStateFollower> transportFollower;
    bool shuttingDown = false;
    bool midiInputsReady = false;
    bool sessionAudioDeferred = true;
    std::optional<InputOpenFallback> inputOpenFallback;
    int deviceActionHoldTicket = 0, lastDeviceActionHoldTicket = 0;
    std::function<bool()> deviceActionHoldAlive;
    std::map<juce::String, std::pair<juce::String, juce::String>> driverTypeDeviceNames;
    std::optional<SessionPrepareRequest> activeSessionPrepare;
    bool waitingForMicrophone = false;
    std::deque<SessionPrepareRequest> queuedSessionPrepares;
    std::shared_ptr<SessionPrepareToken> sessionPrepareToken;
    int lastPrepareTicket = 0;
    int deviceRepliesInProgress = 0;
    bool trackInputSyncRunning = false, playbackStartInProgress = false;
    audioengine::TimePosition pendingDevicePosition;
    bool pendingDevicePositionSet = false;

    /** Queues every message of a physical MIDI input into the tap, on that input's MIDI
        thread: decode and push, nothing else (no allocation, lock or engine call). */
    class HardwareMidiInputListener final : public audioengine::PhysicalMidiInputDevice::Listener
    {
    public:
        explicit HardwareMidiInputListener (MidiInputTap& t) noexcept : tap (t) {}
        void handleIncomingMidiMessage (const juce::MidiMessage&) override;

    private:
        MidiInputTap& tap;
    };

    // MIDI input, engine and live Edit.
    MidiInputTap midiInputTap;
    HardwareMidiInputListener hardwareMidiListener { midiInputTap };
    double midiDeviceListingMs = 0;
    audioengine::Engine engine;
    std::unique_ptr<AudioDropoutPoller> dropoutPoller;   // ticks from construction until shutdown preparation
    AudioInputHealth inputHealth;
    std::unique_ptr<audioengine::Edit> edit;
    TrackIdIndex trackIdIndex;
    int fullInputSyncCount = 0;
    int editGeneration = 0;
    std::unique_ptr<GraphHold> bulkEditHold;
    std::int64_t bulkEditLastActivityMs = 0;
    int bulkEditStartRebuildCount = -1, lastBulkEditRebuildCount = -1;
    std::unique_ptr<GraphHold> hydrationGraphHold;
    juce::ReferenceCountedArray<audioengine::Plugin> heldInserts;
    juce::String recordStartProblem;

    // The input notices: replaced inputs held back until armed, each sent once per session,
    // and the last MIDI warning code per track.
    using ReplacedInputGroups = std::map<juce::String, std::pair<juce::String, juce::StringArray>>;
    bool trackInputNoticesArmed = false;
    std::set<juce::String> notifiedReplacedInputs;
    ReplacedInputGroups deferredReplacedInputNotices;
    std::unordered_map<juce::String, juce::String> midiInputWarningCodes;
    bool noAudioInputOpen = false, rebuildInputsOnSync = false;
    juce::String takeFileMask;   // where new takes of this session are written
    std::unordered_map<juce::String, juce::String> trackInputUsing;
    bool bufferSuggestionShown = false;
    juce::AudioFormatManager formatManager;
    mutable std::unique_ptr<juce::PropertiesFile> appSettingsCache;   // opened on first use
    std::unordered_map<juce::String, bool> trackInputMonitorStates, trackArmStates;
    std::unordered_map<juce::String, juce::var> trackInputRoutings, trackOutputRoutings;
    std::unique_ptr<MidiPreviewSynth> previewSynth;
    juce::String activePreviewTrackId;
    int activePreviewNote = -1;
    bool activePreviewUsesSynth = false;
    AutomationLaneStore trackAutomationLanes;
    std::unordered_map<juce::String, double> writePreviewValues;
    juce::StringArray pendingPanHandbacks, pendingInsertHandbacks;
    juce::String masterAutomationMode { "read" };
    bool masterAutomationTrim = false, automationSuspended = false;
    MidiRecordSettings midiRecordSettings;
    std::optional<MidiRecordSettings> takeMidiRecordSettings;
    bool waitingForNote = false;
    juce::String midiThruTrackId;

    // Transport: the remembered loop range, the page's selection and the count-in display
    // (advanced by getTransportState, hence mutable).
    std::optional<std::pair<double, double>> loopRangeTicks;
    SelectionRange selectionRange;
    mutable audioengine::TimePosition countInRecordStart;
    mutable bool countInRecordStartSet = false, countInDisplayActive = false, countInPreRollSeen = false, countInDisplayHeld = false;
    std::unordered_set<juce::String> busTrackKeys;
    std::uint32_t routedInputGeneration = 0;
    int routingBatchDepth = 0;
    int handbackBatchDepth = 0;
    DrivenAutomationControls handbackBatchDriven;   // taken when the outermost hand-back batch opened
    bool routedInputsApplyPending = false, inputAssignmentsSyncPending = false;
    double panDepthDb = -3.0;

    juce::WeakReference<EngineManager>::Master masterReference;
    friend class juce::WeakReference<EngineManager>;

    //==============================================================================
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;

    void suggestLargerBuffer (int transportState);
    AudioInputHealth::Context inputHealthContext();
    bool isVirtualInputDevice (const juce::String& deviceName);
    void writeClickSounds();
    void registerDeviceTypes();
    void releaseBulkEditHold();
    /** Ends the holds, the preview and the keyboard notes, stops and frees the playback of
        the live Edit, and deletes it. */
    void releaseLiveEdit (const juce::String& reason);
    /** After the session's devices opened or reopened: the engine's input lists are brought
        up to date and the inputs assigned again. */
    void refreshInputsAfterDeviceOpen();
    bool hasMidiInputDevices() const;

    /** What one assignment pass knows and builds up. */
    struct InputPass
    {
        bool forRecordStart = false, recordEnableAllowed = false;
        bool assignedLiveInput = false;
        juce::String activeInput, preferredMidi, sessionInput;
        std::unordered_map<juce::String, juce::String> inputUsing;
        ReplacedInputGroups replacedInputs;
    };
    using InputMatch = std::function<bool (const audioengine::InputDevice&)>;

    juce::String activeAudioInputName() const;
    /** The track's instance of a matching device: the one it has (unless every input is
        being rebuilt), else the context's first match targeted at the track; null on failure. */
    audioengine::InputDeviceInstance* assignInput (audioengine::AudioTrack&, const InputMatch&, std::optional<int> index);
    void assignMidiInput (audioengine::AudioTrack&, InputPass&);
    void assignRoutedInput (audioengine::AudioTrack&, InputPass&);
    void assignHardwareInput (audioengine::AudioTrack&, InputPass&);
    void announceDisarmedTracks (const juce::StringArray& names);
    void announceReplacedInputs (const ReplacedInputGroups&);
    void reportMidiInputWarning (audioengine::AudioTrack&, const juce::String& key, const juce::String& code, const juce::String& message);
    void rescanMidiInputsIfNoneListed();

    juce::var openResult (bool success, const juce::String& error) const;
    juce::PropertiesFile& appSettings() const;

    void startSessionPrepare (SessionPrepareRequest);
    void finishNow (SessionPrepareRequest&);
    void replyAll (SessionPrepareRequest&, const juce::var& value);
    void settleThenApply (SessionPrepareRequest, DeviceCreationPlan);
    void askMicrophoneThenOpen (SessionPrepareRequest);
    bool willOpenAnInput (const SessionPrepareRequest&);
    void finishActiveRun (int ticket);
    std::shared_ptr<SessionPrepareToken> prepareToken();
    void dropHoldIfHolderGone();

    bool sessionRateNeedsReopen (double rate) const;
    juce::AudioIODeviceType* currentDeviceType();
    /** Where the session's own type does not exist: the saved choice while it lists an
        output, else the platform's choice (DriverTypeChoice.cpp). */
    juce::AudioIODeviceType* chooseSavedOrPlatformType();

    JUCE_DECLARE_NON_COPYABLE (EngineManager)
};
} // namespace quillmoor
