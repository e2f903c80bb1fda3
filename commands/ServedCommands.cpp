#include "commands/ServedCommands.h"

#include <set>

namespace quillmoor::commands
{
bool servesCommand (const juce::String& method)
{
    static const std::set<juce::String> served {
        // tracks, buses, sends, transport and automation
        "tracks.setOutputRouting", "tracks.setInputRouting", "tracks.setRealTimeProperties", "buses.create", "sends.create",
        "sends.setPan", "transport.setTimeSignature", "automation.setLane",
        // regions and clips
        "regions.setLoop", "clips.getAll", "audio.writePeaksFile", "regions.setMidiNotes", "regions.setMidiControllers",
        // files, devices and the session's audio
        "fs.chooseAudioFiles", "devices.prepareSessionAudio", "devices.getAudio", "devices.getMidi", "devices.setDriverType",
        "devices.setAutoLowLatencyMonitoring", "latency.calibrate",
        // inserts
        "inserts.create", "inserts.setAutomationEnabledParams", "inserts.setKeyInput", "inserts.subscribeTelemetry",
        // the FX Designer's chain and chat
        "quillmoorFx.setChain", "quillmoorFx.setChat",
        // previews and live streams
        "preview.play", "liveStream.open",
        // bounces and region jobs
        "bounce.mix", "bounce.tracks", "regions.invertPhase",
        // recording, its settings and the plug-in scan
        "tracks.setArm", "recording.start", "recording.applyRetrospective", "inputCapture.begin", "recording.setMidiRecordSettings",
        "plugins.scan", "plugins.cancelScan",
        // sample content of the built-in samplers
        "instruments.contentStatus", "instruments.installContent", "instruments.setContentNeedsConnection",
    };
    return served.count (method) > 0;
}
} // namespace quillmoor::commands
