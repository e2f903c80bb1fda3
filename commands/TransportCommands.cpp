#include "commands/TransportCommands.h"
#include "devices/DeviceChannels.h"

#include "bridge/BridgeReply.h"
#include "commands/CommandDispatcher.h"
#include "commands/CommandHost.h"
#include "commands/RequestParams.h"
#include "engine/EngineManager.h"
#include "mix/BoundedPlayback.h"
#include "recording/RecordingManager.h"

namespace quillmoor::commands
{
namespace
{
/** Whether the session has an output the transport's audio reaches. */
bool hasOpenOutput (EngineManager& engine)
{
    auto* device = engine.getAudioDeviceManager().getCurrentAudioDevice();
    return device != nullptr && device->isOpen() && quillmoor::devices::hasOutputChannels (*device);
}

/** "transport.play": the refusals the page can act on, else the state. A running bounce is
    named first: it ends by itself, and play would wait for it with any output. Without an
    open output nothing would be heard while the playhead ran, so play is refused and says
    where an output is chosen. */
juce::var playTransport (EngineManager& engine, CommandHost& host)
{
    if (engine.isEngineBusy())
        return bridge::bridgeError ("ENGINE_BUSY", "A bounce is still finishing. Try again in a moment.");

    if (! hasOpenOutput (engine))
        return bridge::bridgeError ("NO_AUDIO_OUTPUT", "No audio output is open. Choose one in File > Session Settings.");

    if (! engine.play() && engine.getSampleRateBlock())
    {
        host.pushTransportStateIfChanged();
        return bridge::bridgeError ("SAMPLE_RATE_MISMATCH", "Cannot play: " + engine.describeSampleRateBlock());
    }

    host.pushTransportStateIfChanged();
    return host.getAuthoritativeTransportState();
}

/** The commands answered with the authoritative state (the recorder's recording flag). */
std::optional<juce::var> runPlayheadCommand (EngineManager& engine, CommandHost& host, const juce::String& verb, const RequestParams& p)
{
    if (verb == "getState")
        return host.getAuthoritativeTransportState();

    // A take running when the transport is played, paused or stopped is kept: it is
    // finalised into its regions first.
    if (auto* recorder = host.recorder(); recorder != nullptr && recorder->isTakeActive()
                                          && (verb == "play" || verb == "pause" || verb == "stop"))
        host.finalizeRecordingStop();

    if (verb == "play")
        return playTransport (engine, host);

    if (verb == "pause")
        engine.pause();
    else if (verb == "stop")
        engine.stop();
    else if (verb == "seek")
    {
        // A time the reader refuses moves nothing.
        if (const auto ticks = p.ticks ("ticks", "millis", engine))
            engine.seekToTicks (*ticks);
    }
    else
        return std::nullopt;

    host.pushTransportStateIfChanged();
    return host.getAuthoritativeTransportState();
}

/** The setters, answered with the engine's transport state. */
bool runSetter (EngineManager& engine, const juce::String& verb, const RequestParams& p)
{
    const auto enabled = [&p] { return p.flag ("enabled"); };
    const auto range = [&p, &engine] (auto use)
    {
        const auto start = p.ticks ("startTicks", "startMillis", engine);
        const auto end = p.ticks ("endTicks", "endMillis", engine);
        if (start && end)
            use (*start, *end);
    };

    if (verb == "setTempo")
        engine.setTempo (p.number ("bpm", 120.0));
    else if (verb == "setTimeSignature")
        engine.setTimeSignature (p.integer ("numerator", 4), p.integer ("denominator", 4));
    else if (verb == "setLoop")
        range ([&engine] (double start, double end) { engine.setLoopRange (start, end); });
    else if (verb == "setSelectionRange")
    {
        if (p.flag ("hasRange"))
            range ([&engine] (double start, double end) { engine.setSelectionRange (start, end); });
        else
            engine.clearSelectionRange();
    }
    else if (verb == "setLoopEnabled")
        engine.setLoopEnabled (enabled());
    else if (verb == "clearLoop")
        engine.clearLoop();
    else if (verb == "setMetronome")
        engine.setMetronomeEnabled (enabled());
    else if (verb == "setCountIn")
        engine.setCountInEnabled (enabled());
    else
        return false;

    return true;
}
} // namespace

std::optional<juce::var> dispatchTransportCommand (EngineManager& engine, CommandHost& host, const juce::String& method, const juce::var& params)
{
    const RequestParams p { params };

    if (method == "recording.setMidiRecordSettings")
    {
        auto reply = engine.setMidiRecordSettings (p.all());
        host.pushTransportStateIfChanged();
        return reply;
    }

    if (! method.startsWith ("transport."))
        return std::nullopt;

    const auto verb = method.substring (juce::String ("transport.").length());
    auto* audition = host.audition();

    if (verb == "cancelAuditionRange")
    {
        if (audition != nullptr)
            audition->cancel();
        return engine.getTransportState();
    }

    // Any other command that may change the transport ends a running audition first, leaving
    // the transport to the command; an unknown name ends it too.
    if (audition != nullptr && verb != "getState")
        audition->finish ("interrupted", "Transport command replaced audition", false);

    if (auto reply = runPlayheadCommand (engine, host, verb, p))
        return reply;

    if (! runSetter (engine, verb, p))
        return juce::var ("error: unknown transport method: " + method);

    // A new tempo keeps audio clips at their seconds, so their ticks change, and lanes are
    // applied again at the playhead, which can move faders: the region and track lists go
    // out again, or the page would go on with the old ones.
    if (verb == "setTempo" || verb == "setTimeSignature")
    {
        host.pushRegionListIfChanged();
        host.pushTrackListIfChanged();
    }
    host.pushTransportStateIfChanged();
    return engine.getTransportState();
}
} // namespace quillmoor::commands
