// What the program can do, asked once by the page: feature flags, each true exactly when
// this build answers the commands behind it.
#include "engine/EngineManager.h"

#include <array>

namespace quillmoor
{
namespace
{
/** One member of the capability object, in the object's fixed order: the commands a flag
    stands for (all of them must be served for it to be true), or a fixed value for the
    facts that need no command. */
struct CapabilityRow
{
    // Both the property name in the result and the key that capabilityCommands looks up. The row
    // only points at the text, so it has to be a string literal or something else that lives as
    // long as the table.
    const char* key;
    /** At most two; the unused ones are null. */
    std::array<const char*, 2> commands;
    // Rows that name only a key and commands get the default, flag. A row without commands needs
    // one of the kinds that ignore them, because a flag with no command comes out false.
    enum Kind
    {
        flag,   ///< true when every command is served
        fixedFalse,
        fixedTrue,
        channels,
        exportFormats,       ///< ["wav"] when the commands are served, else []
        stretchQualities     ///< ["fast", "high"] when the commands are served, else []
    } kind = flag;
};

// The order of the rows is the order of the properties in the result. One command may stand behind
// several rows, as recording.start does for audio recording, MIDI recording, record modes and
// panic, so withdrawing it turns all of those flags false together.
const CapabilityRow capabilityTable[] = {
    { "canRecordAudio", { "recording.start", "tracks.setArm" } },
    { "supportsAuxiliaryInputCapture", { "inputCapture.begin" } },
    { "canRecordMidi", { "recording.start", "recording.applyRetrospective" } },
    { "hasInserts", { "inserts.create" } },
    { "hasSends", { "sends.create" } },
    { "hasBuses", { "buses.create" } },
    { "supportsLowLatencyMonitoring", { "devices.setAutoLowLatencyMonitoring" } },
    { "supportsLatencyCalibration", { "latency.calibrate" } },
    { "maxChannelsPerTrack", {}, CapabilityRow::channels },
    { "canSelectAudioDevices", { "devices.getAudio" } },
    { "canEnumerateMidiDevices", { "devices.getMidi" } },
    { "canHostExternalPlugins", { "plugins.scan" } },
    { "supportsPluginScanCancel", { "plugins.scan", "plugins.cancelScan" } },
    { "supportsTimeSignature", { "transport.setTimeSignature" } },
    { "supportsTempoMap", {}, CapabilityRow::fixedFalse },
    { "supportsAutomation", { "automation.setLane" } },
    { "supportsMidiQuantize", { "regions.setMidiNotes" } },
    { "supportsMidiControllers", { "regions.setMidiControllers" } },
    { "supportsRealTimeProperties", { "tracks.setRealTimeProperties" } },
    { "supportsMidiRecordModes", { "recording.start", "recording.setMidiRecordSettings" } },
    { "supportsClipLooping", { "regions.setLoop" } },
    { "supportsInputDeviceChangeNotices", { "devices.getMidi" } },
    { "supportsBounce", { "bounce.mix" } },
    { "supportsStemBounce", { "bounce.tracks" } },
    { "supportedExportFormats", { "bounce.mix" }, CapabilityRow::exportFormats },
    { "supportsBounceNormalize", { "bounce.mix" } },
    { "supportsTrackFreeze", {}, CapabilityRow::fixedFalse },
    { "supportsRenderInPlace", {}, CapabilityRow::fixedFalse },
    { "supportsDestructiveAudioEditing", { "regions.invertPhase" } },
    { "supportsNativeFileBrowser", { "fs.chooseAudioFiles" } },
    { "supportsMediaPool", { "clips.getAll" } },
    { "supportsVideoTrack", {}, CapabilityRow::fixedFalse },
    { "supportsNotationView", {}, CapabilityRow::fixedFalse },
    { "supportsCrashRecovery", {}, CapabilityRow::fixedFalse },
    { "supportsRoutingPatchbay", { "tracks.setOutputRouting" } },
    { "supportsHardwareRoutingNodes", { "tracks.setInputRouting", "devices.getAudio" } },
    { "supportsMidiPanic", { "recording.start" } },
    { "supportsSendPan", { "sends.setPan" } },
    { "supportsQuillmoorFxDesigner", { "inserts.create", "quillmoorFx.setChain" } },
    { "supportsQuillmoorFxDesignerAi", { "inserts.create", "quillmoorFx.setChat" } },
    { "insertTelemetry", { "inserts.subscribeTelemetry" } },
    { "relaysPluginAutomation", { "inserts.setAutomationEnabledParams" } },
    { "supportsInsertKeyInput", { "inserts.setKeyInput" } },
    { "hostsMidiEditorWindow", { "midiEditor.openWindow" } },
    { "hostsAutomationWindow", { "automationWindow.open" } },
    { "supportsAudioPeaksGeneration", { "audio.writePeaksFile" } },
    { "timeStretchQualities", { "regions.timeStretch" }, CapabilityRow::stretchQualities },
    { "supportsMediaPreview", { "preview.play" } },
    { "supportsStreamingPreview", { "preview.play" } },
    { "supportsEngineLiveStreams", { "liveStream.open" } },
    { "audioStaysNative", {}, CapabilityRow::fixedTrue },
    { "canConfigureAudioDriver", { "devices.setDriverType" } },
    { "setsDeviceSampleRateFromSession", { "devices.prepareSessionAudio" } },
};

// Adding or removing a row stops the build until this number is changed too, so the set of
// capabilities cannot change by accident.
static_assert (std::size (capabilityTable) == 53);
} // namespace

// Searches the table from the top and returns the commands of the first row with this key. The
// list is empty for an unknown key and also for a row with a fixed value such as supportsTempoMap,
// so an empty result does not tell the two apart.
juce::StringArray EngineManager::capabilityCommands (const juce::String& key)
{
    for (const auto& row : capabilityTable)
        if (key == row.key)
        {
            juce::StringArray commands;
            for (const auto* command : row.commands)
                if (command != nullptr)
                    commands.add (command);
            return commands;
        }
    return {};
}

// Builds the object afresh on each call by asking the callback about the commands of each row. A
// command shared by several rows is asked about several times, so the callback should be cheap and
// give steady answers. With a null callback every value that depends on commands is false or an
// empty list, while the fixed ones stay as they are.
juce::var EngineManager::getCapabilities (const std::function<bool (const juce::String&)>& serves)
{
    auto* o = new juce::DynamicObject();

    for (const auto& row : capabilityTable)
    {
        // Starts false when the first slot is null, and the loop can only turn true into false, so
        // a single command belongs in the first slot. A null second slot counts as met. For
        // supportsPluginScanCancel, serving plugins.scan without plugins.cancelScan gives false.
        bool served = row.commands[0] != nullptr;
        for (const auto* command : row.commands)
            served = served && (command == nullptr || (serves != nullptr && serves (command)));

        switch (row.kind)
        {
            case CapabilityRow::flag:             o->setProperty (row.key, served); break;
            case CapabilityRow::fixedFalse:       o->setProperty (row.key, false); break;
            case CapabilityRow::fixedTrue:        o->setProperty (row.key, true); break;
            case CapabilityRow::channels:         o->setProperty (row.key, 2); break;
            case CapabilityRow::exportFormats:
                // Stays an array in both cases, so the page can read it as a list without checking
                // its type first.
                o->setProperty (row.key, served ? juce::Array<juce::var> { "wav" } : juce::Array<juce::var>());
                break;
            case CapabilityRow::stretchQualities:
                o->setProperty (row.key, served ? juce::Array<juce::var> { "fast", "high" } : juce::Array<juce::var>());
                break;
        }
    }

    // The var takes a counted reference to the object, which until here is a raw pointer without
    // an owner; an early return added above would leak it.
    return juce::var (o);
}
} // namespace quillmoor
