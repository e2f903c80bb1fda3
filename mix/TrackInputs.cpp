// The input entry points that the session's device open, recovery and every new Edit call:
// routing reads, which tracks want a hardware input, and enabling the engine's inputs.
#include "engine/EngineManager.h"
#include "mix/RoutingValue.h"

namespace quillmoor
{
namespace
{
// Carries the stored arm, monitor and routing maps, keyed by native track key, into the engine's
// input devices. syncTrackInputAssignments is the centre: it disarms tracks that have no input to
// record, looks for usable devices, then sends each track by type and routing to the MIDI, routed
// or hardware assignment, which share one InputPass for their settings and findings. While the
// graph is held or the Edit renders, the pass only sets playbackContextPending and leaves the
// inputs as they are. refreshInputDevicesAndAssignments enables the devices before it runs that
// pass.
bool isPlayableMidiInput (const audioengine::MidiInputDevice& device)
{
    return device.getDeviceType() == audioengine::InputDevice::physicalMidiDevice
           || (device.getDeviceType() == audioengine::InputDevice::virtualMidiDevice && device.getDeviceID() == audioengine::VirtualMidiInputDevice::allMidiInsID);
}

// Looks up without inserting, so asking about an unknown track leaves the map unchanged, and
// returns a copy that stays valid when the map changes.
template <typename Map>
auto valueOr (const Map& map, const juce::String& key, typename Map::mapped_type fallback)
{
    const auto found = map.find (key);
    return found != map.end() ? found->second : fallback;
}
} // namespace

juce::String EngineManager::getRoutingType (const juce::String& nativeKey) const
{
    return routing::typeOf (valueOr (trackInputRoutings, nativeKey, {}));
}

juce::String EngineManager::getRoutingSourceId (const juce::String& nativeKey) const
{
    return routing::sourceIdOf (valueOr (trackInputRoutings, nativeKey, {}));
}

bool EngineManager::takesAudioInput (audioengine::AudioTrack& track) const
{
    // Bus tracks are recognised by busTrackKeys alone here; the stored track type is consulted
    // only for MIDI.
    return ! isMidiTrack (track) && busTrackKeys.count (nativeTrackKey (track)) == 0;
}

bool EngineManager::recordsFromHardwareInput (audioengine::AudioTrack& track) const
{
    const auto type = getRoutingType (nativeTrackKey (track));
    // An empty routing type means the same as "device": a track nobody has routed records from the
    // hardware input.
    return takesAudioInput (track) && (type.isEmpty() || type == "device");
}

bool EngineManager::isHardwareInputWanted (bool includeMonitoring)
{
    if (edit == nullptr)
        return false;

    for (auto* track : audioengine::getTracksOfType<audioengine::AudioTrack> (*edit, true))
    {
        if (! recordsFromHardwareInput (*track))
            continue;

        const auto key = nativeTrackKey (*track);
        // An armed track always counts; a monitored one only if the caller asks for it.
        if (valueOr (trackArmStates, key, false) || (includeMonitoring && valueOr (trackInputMonitorStates, key, false)))
            return true;
    }

    return false;
}

juce::String EngineManager::getPreferredMidiInputDeviceName() const
{
    auto& devices = engine.getDeviceManager();

    // The default device wins if it is enabled and playable; otherwise the first such device in
    // list order is taken.
    if (auto preferred = devices.findMidiInputDeviceForID (devices.getDefaultMidiInDeviceID()))
        if (preferred->isEnabled() && isPlayableMidiInput (*preferred))
            return preferred->getName();

    for (int i = 0; i < devices.getNumMidiInDevices(); ++i)
        if (auto device = devices.getMidiInDevice (i)) // null when the list shrank meanwhile
            if (device->isEnabled() && isPlayableMidiInput (*device))
                return device->getName();

    return {};
}

void EngineManager::enableAllWaveInputDevices()
{
    // New takes of this session are written into the project's "audio-files" folder.
    const auto path = editFile.getFullPathName();
    // A project file "/work/song/song.x" gives the folder "/work/song", so takes go to
    // "/work/song/audio-files/" under the engine's default name pattern. Without a path the mask
    // stays empty and the devices keep theirs.
    const auto folder = path.upToLastOccurrenceOf ("/", false, false);
    takeFileMask = path.isEmpty() || folder.isEmpty() ? juce::String()
                                                      : folder + "/audio-files/" + audioengine::WaveInputDevice::defaultFilenameMask;

    auto& devices = engine.getDeviceManager();
    auto* current = getAudioDeviceManager().getCurrentAudioDevice();
    const auto active = current != nullptr ? current->getActiveInputChannels() : juce::BigInteger();
    // This is -1 when no channel is active, which makes every hardware input below unusable.
    const int highest = active.getHighestBit();

    for (int i = 0; i < devices.getNumWaveInDevices(); ++i)
    {
        const auto device = devices.getWaveInDevice (i);
        if (device == nullptr)
            continue;

        if (takeFileMask.isNotEmpty())
            device->setFilenameMask (takeFileMask);

        // With no device open there are no active channels to test against, and a track device
        // doesn't depend on them, so both are simply enabled.
        if (current == nullptr || device->isTrackDevice())
        {
            device->setEnabled (true);
            continue;
        }

        // A hardware input is usable only while every channel it reads is open.
        bool usable = ! device->getChannelIndexes().empty();
        // With channels 0 to 2 open, an input that reads 2 and 3 fails, since 3 lies above the
        // highest open channel. The range test also keeps a negative index away from the bit
        // lookup.
        for (const auto channel : device->getChannelIndexes())
            usable = usable && channel >= 0 && channel <= highest && active[channel];

        // This also switches off an input whose channels have been closed since the last call.
        device->setEnabled (usable);
    }
}

void EngineManager::enableAllMidiInputDevices()
{
    auto& devices = engine.getDeviceManager();

    for (int i = 0; i < devices.getNumMidiInDevices(); ++i)
        if (auto device = devices.getMidiInDevice (i))
            if (isPlayableMidiInput (*device))
                device->setEnabled (true);

    // Both steps go over the whole device list again, so a device that has just appeared gets the
    // merge setting and the listener too.
    applyMidiMergeToInputs();
    listenToHardwareMidiInputs();
}

void EngineManager::listenToHardwareMidiInputs()
{
    auto& devices = engine.getDeviceManager();

    // The containsListener test lets this run after every input pass without registering the
    // listener twice.
    for (int i = 0; i < devices.getNumMidiInDevices(); ++i)
        if (auto device = devices.getMidiInDevice (i))
            if (device->getDeviceType() == audioengine::InputDevice::physicalMidiDevice
                && ! device->containsListener (&hardwareMidiListener))
                device->addListener (&hardwareMidiListener);
}

void EngineManager::refreshInputDevicesAndAssignments()
{
    if (! sessionAudioOpen || edit == nullptr)
        return;

    // Delivers waiting device changes first, so that the enabling loops below go over the current
    // list.
    engine.getDeviceManager().dispatchPendingUpdates();
    enableAllWaveInputDevices();
    enableAllMidiInputDevices();
    allocatePlaybackContextUnlessRendering();

    // Makes assignInput skip its reuse of existing instances, so that tracks are targeted afresh
    // on the new devices. It is reset right after the pass, because ordinary passes should leave a
    // working assignment alone.
    rebuildInputsOnSync = true;
    syncTrackInputAssignments (false);
    rebuildInputsOnSync = false;

    // Comes last because the pass above puts a stopped transport back where it found it and would
    // overwrite this position.
    if (pendingDevicePositionSet)
        edit->getTransport().setPosition (pendingDevicePosition);
}

bool EngineManager::hasOpenDeviceWithoutInput()
{
    auto& devices = getAudioDeviceManager();
    // With no device open at all the answer is false: this reports an open device that lacks an
    // input, not a closed one.
    return devices.getCurrentAudioDevice() != nullptr && devices.getAudioDeviceSetup().inputDeviceName.isEmpty();
}

juce::String EngineManager::activeAudioInputName() const
{
    auto& devices = engine.getDeviceManager();

    // The default input is preferred; failing that, the first enabled one that isn't another
    // track's output.
    if (const auto preferred = devices.getDefaultWaveInDevice(); preferred != nullptr && preferred->isEnabled())
        return preferred->getName();

    for (int i = 0; i < devices.getNumWaveInDevices(); ++i)
        if (const auto device = devices.getWaveInDevice (i); device != nullptr && device->isEnabled() && ! device->isTrackDevice())
            return device->getName();

    return {};
}

audioengine::InputDeviceInstance* EngineManager::assignInput (audioengine::AudioTrack& track, const InputMatch& matches,
                                                            std::optional<int> index)
{
    auto& inputs = edit->getEditInputDevices();

    // An instance that already feeds the track from a matching device is kept, which avoids
    // clearing and retargeting it on each pass.
    if (! rebuildInputsOnSync)
        for (auto* instance : inputs.getDevicesForTargetTrack (track))
            if (matches (instance->getInputDevice()))
                return instance;

    // Inputs can't be rewired now. The flag records that the work is still due, and the caller
    // gets nullptr as for any failed assignment.
    if (graphHold || edit->isRendering())
    {
        playbackContextPending = true;
        return nullptr;
    }

    allocatePlaybackContextUnlessRendering();
    // The old inputs go before the new one is targeted, so the track doesn't end up with two.
    inputs.clearAllInputs (track, nullptr);

    if (auto* context = edit->getTransport().getCurrentPlaybackContext())
        for (auto* instance : context->getAllInputs())
            if (matches (instance->getInputDevice()))
                return instance->setTarget (track.itemID, false, nullptr, index).wasOk() ? instance : nullptr;

    return nullptr;
}

void EngineManager::syncTrackInputAssignments (bool forRecordStart)
{
    if (edit == nullptr)
        return;

    auto& transport = edit->getTransport();

    // Without an input device open, hardware-input tracks cannot stay armed (never while a
    // take runs).
    const bool wasWithoutInput = noAudioInputOpen;
    noAudioInputOpen = hasOpenDeviceWithoutInput();
    juce::StringArray disarmed;

    // Disarming is skipped at a record start, during a take and while a recording override is set.
    // MIDI tracks and tracks fed by a bus or another track keep their arm state, because they
    // don't need the hardware input.
    if (! forRecordStart && ! transport.isRecording() && noAudioInputOpen && ! inputHealth.recordingOverride.has_value())
        for (auto* track : audioengine::getTracksOfType<audioengine::AudioTrack> (*edit, true))
            if (auto armed = trackArmStates.find (nativeTrackKey (*track)); armed != trackArmStates.end() && armed->second
                                                                             && recordsFromHardwareInput (*track))
            {
                armed->second = false;
                disarmed.add (track->getName());
            }

    if (! disarmed.isEmpty())
        announceDisarmedTracks (disarmed);

    // Listeners hear of a change in either direction, input lost or input regained, and of each
    // disarming.
    if ((wasWithoutInput != noAudioInputOpen || ! disarmed.isEmpty()) && trackInputStateChangedCallback)
        trackInputStateChangedCallback();

    // Each pass starts without a problem; the assignments below then keep the first one they meet.
    recordStartProblem = {};

    if (graphHold || edit->isRendering())
    {
        playbackContextPending = true;
        return;
    }

    ++fullInputSyncCount;
    // Taken before the playback context is allocated, so that the end of the pass can tell whether
    // the position may be restored.
    const bool stopped = ! transport.isPlaying() && ! transport.isRecording();
    const auto position = transport.getPosition();
    allocatePlaybackContextUnlessRendering();

    auto& devices = engine.getDeviceManager();
    auto activeInput = activeAudioInputName();
    // No enabled input was found although devices are listed, so they are enabled once and the
    // search is repeated. The MIDI side does the same.
    if (activeInput.isEmpty() && devices.getNumWaveInDevices() > 0)
    {
        enableAllWaveInputDevices();
        activeInput = activeAudioInputName();
    }

    auto preferredMidi = getPreferredMidiInputDeviceName();
    if (preferredMidi.isEmpty() && devices.getNumMidiInDevices() > 0)
    {
        enableAllMidiInputDevices();
        preferredMidi = getPreferredMidiInputDeviceName();
    }

    InputPass pass;
    pass.forRecordStart = forRecordStart;
    // False only during plain playback outside a record start: a track armed then gets its input
    // but isn't record-enabled. When stopped, or while a take runs, it is true.
    pass.recordEnableAllowed = forRecordStart || ! transport.isPlaying() || transport.isRecording();
    pass.activeInput = activeInput;
    pass.preferredMidi = preferredMidi;
    pass.sessionInput = getAudioDeviceManager().getAudioDeviceSetup().inputDeviceName;

    for (auto* track : audioengine::getTracksOfType<audioengine::AudioTrack> (*edit, true))
    {
        const auto key = nativeTrackKey (*track);
        const auto type = getRoutingType (key);

        // Tested before the routing type, so a MIDI track never reaches the audio assignments
        // whatever its routing says.
        if (isMidiTrack (*track))
            assignMidiInput (*track, pass);
        else if (type == "bus" || type == "track")
            assignRoutedInput (*track, pass);
        else if (type.isEmpty() || type == "device")
            assignHardwareInput (*track, pass);
        else
            edit->getEditInputDevices().clearAllInputs (*track, nullptr);
    }

    // Compared with the last pass, so the callback fires only when the set of tracks on a
    // substitute input really changed.
    if (pass.inputUsing != trackInputUsing)
    {
        trackInputUsing = std::move (pass.inputUsing);
        if (inputUsingChangedCallback)
            inputUsingChangedCallback();
    }

    announceReplacedInputs (pass.replacedInputs);
    updateRoutedInputRenderFlags();

    // The monitor mode belongs to the device, not to a track, so it is set once after the loop,
    // and only if some track asked for a live input. Devices already in automatic mode are left
    // untouched.
    if (pass.assignedLiveInput)
        for (int i = 0; i < devices.getNumWaveInDevices(); ++i)
            if (const auto device = devices.getWaveInDevice (i); device != nullptr && device->isEnabled()
                                                                 && device->getMonitorMode() != audioengine::InputDevice::MonitorMode::automatic)
                device->setMonitorMode (audioengine::InputDevice::MonitorMode::automatic);

    listenToHardwareMidiInputs();
    updateLowLatencyMonitoringState();

    // Only a transport that was stopped is put back; setting the position during playback would
    // make it jump.
    if (stopped)
        transport.setPosition (position);
}

void EngineManager::assignMidiInput (audioengine::AudioTrack& track, InputPass& pass)
{
    const auto key = nativeTrackKey (track);
    const bool armed = valueOr (trackArmStates, key, false);
    const bool monitored = valueOr (trackInputMonitorStates, key, false);
    // The thru track gets live input even when it is neither armed nor monitored.
    const bool thru = midiThruTrackId.isNotEmpty() && midiThruTrackId == getTrackAppId (track);
    // The track's own source counts only under a "midi" routing; otherwise the preferred device of
    // this pass is used.
    const auto requested = getRoutingType (key) == "midi" ? getRoutingSourceId (key) : juce::String();
    const auto wanted = requested.isNotEmpty() ? requested : pass.preferredMidi;

    if (wanted.isNotEmpty() && (armed || monitored || thru))
    {
        pass.assignedLiveInput = true;
        auto* instance = assignInput (track, [&wanted] (const audioengine::InputDevice& device)
        {
            const bool playable = device.getDeviceType() == audioengine::InputDevice::physicalMidiDevice
                                  || (device.getDeviceType() == audioengine::InputDevice::virtualMidiDevice
                                      && device.getDeviceID() == audioengine::VirtualMidiInputDevice::allMidiInsID);
            return playable && device.getName() == wanted;
        }, 0);

        if (instance != nullptr)
        {
            if (auto* midi = dynamic_cast<audioengine::MidiInputDevice*> (&instance->getInputDevice()))
            {
                midi->setMergingRecordings (false);
                midi->setReplacingExistingClips (false);
                // The merge choice only decides whether old content stays audible; the device's
                // own merging and replacing are both switched off. Settings latched for a take win
                // over the current ones.
                midi->keepContentAudibleWhileRecording = (takeMidiRecordSettings ? *takeMidiRecordSettings : midiRecordSettings).merge;
            }

            instance->setRecordingEnabled (track.itemID, armed && pass.recordEnableAllowed);
            // Thru asks for monitoring only while the track is unarmed; explicit monitoring
            // applies either way.
            instance->setInputOnlyMonitoring (track.itemID, monitored || (thru && ! armed));
            midiInputWarningCodes.erase (key);
            return;
        }

        const auto message = "Track '" + track.getName() + "' could not use MIDI input '" + wanted + "'";
        // An earlier track's problem is kept, so the message names the first failure.
        if (armed && recordStartProblem.isEmpty())
            recordStartProblem = message;

        reportMidiInputWarning (track, key, "midi-input-assignment-failed", message);
        return;
    }

    // Neither a routing nor a preferred device supplied a name, yet the track needs input.
    if (wanted.isEmpty() && (armed || monitored))
    {
        reportMidiInputWarning (track, key, "midi-no-input-device",
                                "No MIDI input device found for track '" + track.getName() + "'. Connect a MIDI controller, then re-arm the track.");
        edit->getEditInputDevices().clearAllInputs (track, nullptr);
        return;
    }

    // Reached when nothing asks for input, or when only thru does and no device exists. Neither
    // deserves a warning.
    midiInputWarningCodes.erase (key);
    edit->getEditInputDevices().clearAllInputs (track, nullptr);
}

void EngineManager::assignRoutedInput (audioengine::AudioTrack& track, InputPass& pass)
{
    const auto key = nativeTrackKey (track);
    const bool armed = valueOr (trackArmStates, key, false);
    const bool monitored = valueOr (trackInputMonitorStates, key, false);
    auto* source = findTrackById (getRoutingSourceId (key));
    auto& inputs = edit->getEditInputDevices();

    // A track can't be its own source, and a source that no longer exists is treated like no
    // request: the inputs are released.
    if ((! armed && ! monitored) || source == nullptr || source == &track)
    {
        inputs.clearAllInputs (track, nullptr);
        return;
    }

    auto& device = *source->getWaveInputDevice();
    // The source's own device must not monitor, as its sound already reaches the track by another
    // way. The mode is written only when it differs.
    if (device.getMonitorMode() != audioengine::InputDevice::MonitorMode::off)
        device.setMonitorMode (audioengine::InputDevice::MonitorMode::off);

    audioengine::InputDeviceInstance* instance = nullptr;
    const auto current = inputs.getDevicesForTargetTrack (track);

    // Exactly this one source is already connected, so the inputs stay and only the record and
    // monitor flags below are refreshed.
    if (current.size() == 1 && &current.getFirst()->getInputDevice() == &device)
    {
        instance = current.getFirst();
    }
    else if (graphHold || edit->isRendering())
    {
        playbackContextPending = true;
    }
    else
    {
        allocatePlaybackContextUnlessRendering();
        inputs.clearAllInputs (track, nullptr);
        inputs.getInstanceStateForInputDevice (device);

        if (auto* context = edit->getTransport().getCurrentPlaybackContext())
        {
            // The source's device is looked for among audio and MIDI instances alike.
            auto candidates = context->getAudioInputs();
            candidates.addArray (context->getMidiInputs());

            for (auto* candidate : candidates)
                if (&candidate->getInputDevice() == &device)
                {
                    if (candidate->setTarget (track.itemID, false, nullptr).wasOk())
                        instance = candidate;
                    // There is one instance to find, so the search ends here even if targeting
                    // failed; instance then stays nullptr.
                    break;
                }
        }
    }

    if (instance != nullptr)
    {
        // The track hears its source through the source's output, which the routed-input
        // pass sends into it; the input instance only records, so nothing is heard twice.
        instance->setRecordingEnabled (track.itemID, armed);
        instance->setInputOnlyMonitoring (track.itemID, false);
        return;
    }

    // Ordinary passes stay silent; only a record start needs to know why an armed track can't
    // record.
    if (armed && pass.forRecordStart && recordStartProblem.isEmpty())
        recordStartProblem = "Track '" + track.getName() + "' could not record '" + source->getName() + "'";
}

void EngineManager::assignHardwareInput (audioengine::AudioTrack& track, InputPass& pass)
{
    const auto key = nativeTrackKey (track);
    const bool armed = valueOr (trackArmStates, key, false);
    const bool monitored = valueOr (trackInputMonitorStates, key, false);
    const auto requested = getRoutingSourceId (key);
    auto effective = pass.activeInput;
    // Keeps only the first problem, and only for an armed track at a record start.
    const auto problemIfArmed = [&] (const juce::String& sentence)
    {
        if (armed && pass.forRecordStart && recordStartProblem.isEmpty())
            recordStartProblem = sentence;
    };

    // A request that names the session's own input needs no search: the active input already
    // stands for it.
    if (requested.isNotEmpty() && requested != pass.sessionInput)
    {
        auto& devices = engine.getDeviceManager();
        bool listed = false;
        for (int i = 0; i < devices.getNumWaveInDevices() && ! listed; ++i)
            if (const auto device = devices.getWaveInDevice (i))
                listed = ! device->isTrackDevice() && device->getName() == requested;

        // The requested device exists by name, so the track gets it instead of the active input.
        if (listed)
        {
            effective = requested;
        }
        else if (pass.sessionInput.isEmpty() || effective.isEmpty())
        {
            effective = {};
            problemIfArmed ("Track '" + track.getName() + "' requests input '" + requested + "', but the active input is '" + pass.sessionInput + "'");
        }
        else
        {
            // The requested input is missing but another is active, so the track uses that one. If
            // "A" is requested and the session has "B", the group "A" notes "B" as its replacement
            // and lists the track only if it is armed or monitored, while inputUsing marks it in
            // any case.
            auto& group = pass.replacedInputs[requested];
            group.first = pass.sessionInput;
            if (armed || monitored)
                group.second.addIfNotAlreadyThere (track.getName());
            pass.inputUsing[key] = pass.sessionInput;
        }
    }

    if (effective.isEmpty())
    {
        problemIfArmed ("Track '" + track.getName() + "' has no available audio input");
        return;
    }

    // A track that neither records nor monitors gives its input up.
    if (! armed && ! monitored)
    {
        edit->getEditInputDevices().clearAllInputs (track, nullptr);
        return;
    }

    // Set before the attempt, so the monitor modes are checked at the end of the pass even if this
    // assignment fails.
    pass.assignedLiveInput = true;
    auto* instance = assignInput (track, [&effective] (const audioengine::InputDevice& device)
    {
        return device.getDeviceType() == audioengine::InputDevice::waveDevice && device.getName() == effective;
    }, 0);

    if (instance == nullptr)
    {
        problemIfArmed ("Track '" + track.getName() + "' could not use audio input '" + effective + "'");
        return;
    }

    // During plain playback an armed track keeps its input but isn't record-enabled; monitoring
    // doesn't depend on that.
    instance->setRecordingEnabled (track.itemID, armed && pass.recordEnableAllowed);
    instance->setInputOnlyMonitoring (track.itemID, monitored);
}

//==============================================================================
juce::var EngineManager::setMidiRecordSettings (const juce::var& settings)
{
    midiRecordSettings = midiRecordSettings.mergedWith (settings);
    // While a take's settings are latched, the devices keep those; the new ones are stored but not
    // yet used.
    applyMidiMergeToInputs();

    auto* result = new juce::DynamicObject();
    result->setProperty ("success", true);
    return juce::var (result);
}

void EngineManager::latchTakeMidiRecordSettings()
{
    // A copy, so changing the settings during the take doesn't alter how that take behaves.
    takeMidiRecordSettings = midiRecordSettings;
    applyMidiMergeToInputs();
}

void EngineManager::applyMidiMergeToInputs()
{
    const auto merge = (takeMidiRecordSettings ? *takeMidiRecordSettings : midiRecordSettings).merge;
    auto& devices = engine.getDeviceManager();

    for (int i = 0; i < devices.getNumMidiInDevices(); ++i)
        if (auto device = devices.getMidiInDevice (i))
        {
            device->setMergingRecordings (false);
            device->setReplacingExistingClips (false);
            device->keepContentAudibleWhileRecording = merge;
        }
}

bool EngineManager::setMidiThruTrack (const juce::String& trackId)
{
    // An empty id skips the check and switches thru off. An unknown or non-MIDI track is refused
    // and the previous thru track stays.
    if (trackId.isNotEmpty())
    {
        auto* track = findTrackById (trackId);
        if (track == nullptr || ! isMidiTrack (*track))
            return false;
    }

    midiThruTrackId = trackId;
    // Runs after the id is stored, because assignMidiInput reads it to connect the new thru track
    // and release the old one.
    syncTrackInputAssignments (false);
    return true;
}
} // namespace quillmoor
