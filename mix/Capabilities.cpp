// What the program can do, asked once by the page: a constant object of feature flags.
#include "engine/EngineManager.h"

namespace quillmoor
{
juce::var EngineManager::getCapabilities()
{
    auto* o = new juce::DynamicObject();
    for (const auto* key : { "canRecordAudio", "supportsAuxiliaryInputCapture", "canRecordMidi", "hasInserts", "hasSends", "hasBuses",
                             "supportsLowLatencyMonitoring", "supportsLatencyCalibration", "maxChannelsPerTrack",
                             "canSelectAudioDevices", "canEnumerateMidiDevices", "canHostExternalPlugins", "supportsPluginScanCancel",
                             "supportsTimeSignature", "supportsTempoMap", "supportsAutomation", "supportsMidiQuantize",
                             "supportsMidiControllers", "supportsRealTimeProperties", "supportsMidiRecordModes", "supportsClipLooping",
                             "supportsInputDeviceChangeNotices", "supportsBounce", "supportsStemBounce", "supportedExportFormats",
                             "supportsBounceNormalize", "supportsTrackFreeze", "supportsRenderInPlace", "supportsDestructiveAudioEditing",
                             "supportsNativeFileBrowser", "supportsMediaPool", "supportsVideoTrack", "supportsNotationView",
                             "supportsCrashRecovery", "supportsRoutingPatchbay", "supportsHardwareRoutingNodes", "supportsMidiPanic",
                             "supportsSendPan", "supportsQuillmoorFxDesigner", "supportsQuillmoorFxDesignerAi", "insertTelemetry",
                             "relaysPluginAutomation", "supportsInsertKeyInput", "hostsMidiEditorWindow", "hostsAutomationWindow",
                             "supportsAudioPeaksGeneration", "timeStretchQualities", "supportsMediaPreview", "supportsStreamingPreview",
                             "supportsEngineLiveStreams", "audioStaysNative", "canConfigureAudioDriver",
                             "setsDeviceSampleRateFromSession" })
        o->setProperty (key, true);

    o->setProperty ("maxChannelsPerTrack", 2);
    o->setProperty ("supportedExportFormats", juce::Array<juce::var> { "wav" });
    o->setProperty ("timeStretchQualities", juce::Array<juce::var> { "fast", "high" });
    for (const auto* key : { "supportsTempoMap", "supportsTrackFreeze", "supportsRenderInPlace", "supportsVideoTrack",
                             "supportsNotationView", "supportsCrashRecovery" })
        o->setProperty (key, false);

    return juce::var (o);
}
} // namespace quillmoor
