// The input entry points that the session's device open, recovery and every new Edit call:
// routing reads, which tracks want a hardware input, and enabling the engine's inputs.
#include "engine/EngineManager.h"
#include "mix/RoutingValue.h"

namespace quillmoor
{
namespace
{
bool isPlayableMidiInput (const audioengine::MidiInputDevice& device)
{
    return device.getDeviceType() == audioengine::InputDevice::physicalMidiDevice
           || (device.getDeviceType() == audioengine::InputDevice::virtualMidiDevice && device.getDeviceID() == audioengine::VirtualMidiInputDevice::allMidiInsID);
}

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
    return ! isMidiTrack (track) && busTrackKeys.count (nativeTrackKey (track)) == 0;
}

bool EngineManager::recordsFromHardwareInput (audioengine::AudioTrack& track) const
{
    const auto type = getRoutingType (nativeTrackKey (track));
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
        if (valueOr (trackArmStates, key, false) || (includeMonitoring && valueOr (trackInputMonitorStates, key, false)))
            return true;
    }

    return false;
}

juce::String EngineManager::getPreferredMidiInputDeviceName() const
{
    auto& devices = engine.getDeviceManager();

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
    // The engine lists no wave inputs of its own yet: only the take-file mask that new
    // takes of this session are named by is worked out here.
    const auto path = editFile.getFullPathName();
    const auto folder = path.upToLastOccurrenceOf ("/", false, false);
    takeFileMask = path.isEmpty() || folder.isEmpty() ? juce::String()
                                                      : folder + "/audio-files/" + audioengine::WaveInputDevice::defaultFilenameMask;
}

void EngineManager::enableAllMidiInputDevices()
{
    auto& devices = engine.getDeviceManager();

    for (int i = 0; i < devices.getNumMidiInDevices(); ++i)
        if (auto device = devices.getMidiInDevice (i))
            if (isPlayableMidiInput (*device))
                device->setEnabled (true);

    applyMidiMergeToInputs();
    listenToHardwareMidiInputs();
}

void EngineManager::listenToHardwareMidiInputs()
{
    auto& devices = engine.getDeviceManager();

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

    engine.getDeviceManager().dispatchPendingUpdates();
    enableAllWaveInputDevices();
    enableAllMidiInputDevices();
    allocatePlaybackContextUnlessRendering();

    rebuildInputsOnSync = true;
    syncTrackInputAssignments (false);
    rebuildInputsOnSync = false;

    if (pendingDevicePositionSet)
        edit->getTransport().setPosition (pendingDevicePosition);
}

void EngineManager::syncTrackInputAssignments (bool)
{
    if (edit == nullptr)
        return;

    recordStartProblem = {};

    if (graphHold || edit->isRendering())
    {
        playbackContextPending = true;
        return;
    }

    ++fullInputSyncCount;
    auto& transport = edit->getTransport();
    const bool stopped = ! transport.isPlaying() && ! transport.isRecording();
    const auto position = transport.getPosition();
    allocatePlaybackContextUnlessRendering();

    updateRoutedInputRenderFlags();

    listenToHardwareMidiInputs();
    updateLowLatencyMonitoringState();

    if (stopped)
        transport.setPosition (position);
}

//==============================================================================
juce::var EngineManager::setMidiRecordSettings (const juce::var& settings)
{
    midiRecordSettings = midiRecordSettings.mergedWith (settings);
    applyMidiMergeToInputs();

    auto* result = new juce::DynamicObject();
    result->setProperty ("success", true);
    return juce::var (result);
}

void EngineManager::latchTakeMidiRecordSettings()
{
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
    if (trackId.isNotEmpty())
    {
        auto* track = findTrackById (trackId);
        if (track == nullptr || ! isMidiTrack (*track))
            return false;
    }

    midiThruTrackId = trackId;
    syncTrackInputAssignments (false);
    return true;
}
} // namespace quillmoor
