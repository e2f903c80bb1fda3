/*
 * Carries the page's recording, input capture and on-screen keyboard requests to the recorder and
 * the engine, and keeps the page's picture of transport and regions in step. All of it depends on
 * the host having a recorder. Starting or discarding a take follows one pattern: act on the
 * recorder, push the changed state through the host, then answer with the transport state or an
 * error. Input captures stay apart from this: they answer directly and push nothing from here.
 */
#include "commands/RecordingCommands.h"

#include "bridge/BridgeReply.h"
#include "commands/CommandHost.h"
#include "commands/RequestParams.h"
#include "engine/EngineManager.h"
#include "foundation/Json.h"
#include "mix/BoundedPlayback.h"
#include "recording/RecordingManager.h"
#include "regions/RegionManager.h"

#include <cmath>

namespace quillmoor::commands
{
// Not-a-number, infinity, zero and negatives all give 20; infinity is caught before the upper
// limit could turn it into 1000. There is no lower limit: 0.5 stays 0.5, while 5000 becomes 1000.
double livePeakIntervalMs (double requested)
{
    if (! std::isfinite (requested) || requested <= 0)
        return 20.0;

    return std::min (requested, 1000.0);
}

namespace
{
// Both engine checks come before the progress reset, so a start refused by them leaves the host's
// progress as it was. The recorder's own refusal is explained afterwards, from the recorder's
// flags and the engine's message.
juce::var startRecording (EngineManager& engine, RecordingManager& recorder, CommandHost& host, const RequestParams& p)
{
    // Record while a take runs: the take is finished, nothing new starts.
    if (recorder.isTakeActive())
    {
        host.finalizeRecordingStop();
        return host.getAuthoritativeTransportState();
    }

    if (engine.getSampleRateBlock())
        return bridge::bridgeError ("SAMPLE_RATE_MISMATCH", "Cannot record: " + engine.describeSampleRateBlock());

    if (const auto refusal = engine.getInputHealth().recordingInputRefusal (engine.isHardwareInputWanted (false)))
        return bridge::bridgeError ("AUDIO_INPUT_UNAVAILABLE", *refusal);

    host.resetRecordingProgress();

    if (recorder.startRecording (livePeakIntervalMs (p.number ("peakIntervalMs", 20.0))))
    {
        if (auto* regions = host.regionManager())
            regions->forgetComposedMidiTakes();
        host.pushTransportStateIfChanged();
        host.pushRegionListWithLiveTakes();
        return host.getAuthoritativeTransportState();
    }

    host.pushTransportStateIfChanged();
    auto message = engine.getRecordStartProblem();
    // The first flag that holds decides the code, so a loop that is too short is reported ahead of
    // the others. The text comes separately from the engine, and the general sentence below stands
    // in when it is empty.
    const auto code = recorder.refusedLoopTooShort()       ? "LOOP_TOO_SHORT"
                      : recorder.refusedEngineBusy()       ? "ENGINE_BUSY"
                      : recorder.refusedInputUnavailable() ? "AUDIO_INPUT_UNAVAILABLE"
                                                           : "INVALID_STATE";
    if (message.isEmpty())
        message = "Cannot start recording: no active input is assigned to an armed track";

    return bridge::bridgeError (code, message);
}

/** The on-screen keyboard: its notes are recorded here and played by the engine manager. */
std::optional<juce::var> dispatchKeyboardCommand (EngineManager& engine, RecordingManager& recorder, CommandHost& host, const juce::String& method,
                                                  const RequestParams& p)
{
    if (method == "midi.virtualNoteOn")
    {
        const auto pitch = p.integer ("pitch", 60), velocity = p.integer ("velocity", 100);
        // The recorder gets the note before the engine does, and the engine gets it whether or not
        // a take began.
        const bool started = recorder.virtualMidiNoteOn (pitch, velocity);
        engine.virtualMidiNoteOn (pitch, velocity);

        // The note started a take that waited for it: the page sees it playing at once.
        if (started)
        {
            host.pushTransportStateIfChanged();
            host.pushRegionListWithLiveTakes();
        }
        return juce::var (true);
    }

    if (method == "midi.virtualNoteOff")
    {
        // The fallback pitch matches the one of note-on, so a release without a pitch ends a note
        // begun without one.
        const auto pitch = p.integer ("pitch", 60);
        recorder.virtualMidiNoteOff (pitch);
        engine.virtualMidiNoteOff (pitch);
        host.pushRegionListWithLiveTakes();
        return juce::var (true);
    }

    if (method == "midi.virtualAllNotesOff")
    {
        recorder.virtualMidiAllNotesOff();
        engine.virtualMidiAllNotesOff();
        host.pushRegionListWithLiveTakes();
        return juce::var (true);
    }

    return std::nullopt;
}
} // namespace

std::optional<juce::var> dispatchRecordingCommand (EngineManager& engine, CommandHost& host, const juce::String& method, const juce::var& params)
{
    // Without a recorder even the keyboard commands go unserved, so no note reaches the engine
    // from here.
    auto* recorder = host.recorder();
    if (recorder == nullptr)
        return std::nullopt;

    const RequestParams p { params };

    if (method.startsWith ("midi.virtual"))
        return dispatchKeyboardCommand (engine, *recorder, host, method, p);

    if (method == "inputCapture.begin")
    {
        juce::String error;
        if (! recorder->beginAuxiliaryInputCapture (error))
            return bridge::bridgeError ("INVALID_STATE", error);
        return json::object ({ { "success", true } });
    }

    if (method == "inputCapture.finish")
    {
        // `false` asks for the captured result, and a reply that is no object means that no
        // capture was active; "inputCapture.cancel" passes `true` and ignores what comes back.
        const auto capture = recorder->getAuxiliaryCapture().finish (false);
        return capture.isObject() ? capture : bridge::bridgeError ("INVALID_STATE", "No native input capture is active");
    }

    if (method == "inputCapture.getLevel")
    {
        auto& capture = recorder->getAuxiliaryCapture();
        return json::object ({ { "active", capture.isRunning() },
                               { "peak", static_cast<double> (capture.takePeak()) },
                               { "durationMs", capture.getCapturedMs() } });
    }

    if (method == "inputCapture.cancel")
    {
        recorder->getAuxiliaryCapture().finish (true);
        return json::object ({ { "success", true } });
    }

    if (! method.startsWith ("recording."))
        return std::nullopt;

    if (method == "recording.start")
    {
        // Recording takes the transport from a running audition, as transport commands do.
        if (auto* audition = host.audition())
            audition->finish ("interrupted", "Transport command replaced audition", false);

        return startRecording (engine, *recorder, host, p);
    }

    if (method == "recording.stop")
    {
        // Without a take there is nothing to stop: the state is the answer.
        if (recorder->isTakeActive())
            host.finalizeRecordingStop();

        return host.getAuthoritativeTransportState();
    }

    if (method == "recording.applyRetrospective")
    {
        auto* regions = host.regionManager();
        // Without a region manager the command counts as not served, rather than as an error.
        if (regions == nullptr)
            return std::nullopt;

        auto reply = recorder->applyRetrospective (p.text ("trackId"), *regions);
        host.pushRegionListIfChanged();
        return reply;
    }

    if (method == "recording.discard")
    {
        // No check for a running take is made, so the page gets "recordingComplete" either way. It
        // goes out after the transport and region pushes, which lets the page hear of the discard
        // with those already updated.
        host.resetRecordingProgress();
        recorder->stopRecording (true);
        host.pushTransportStateIfChanged();
        host.pushRegionListIfChanged();
        host.pushToJS ("recordingComplete", json::object ({ { "wasDiscarded", true } }));
        return host.getAuthoritativeTransportState();
    }

    return std::nullopt;
}
} // namespace quillmoor::commands
