/*
 * Turns "midi." methods into calls on the engine or the insert manager. Held notes and the thru
 * track go to the engine, while the preview with a duration goes to the insert manager through a
 * second dispatcher. Each dispatcher gives no value for a name it does not serve, so a caller can
 * tell that nothing was done.
 */
#include "commands/CommandDispatcher.h"
#include "commands/EngineCommands.h"

#include "bridge/BridgeReply.h"
#include "commands/RequestParams.h"
#include "engine/EngineManager.h"
#include "inserts/InsertManager.h"
#include "foundation/Json.h"

namespace quillmoor::commands
{
std::optional<juce::var> dispatchMidiCommand (EngineManager& engine, const juce::String& method, const juce::var& params)
{
    const RequestParams p { params };
    const auto integer = [&p] (const char* name, int fallback) { return p.integer (name, fallback); };
    const auto trackId = p.text ("trackId");

    // The branches that start or stop notes share the true at the end; the thru track and unknown
    // names return on their own.
    if (method == "midi.previewNoteOn")
        engine.previewMidiNoteOn (trackId, integer ("pitch", 60), integer ("velocity", 100));
    else if (method == "midi.previewNoteOff")
        engine.previewMidiNoteOff (trackId, integer ("pitch", 60));
    else if (method == "midi.virtualNoteOn")
        engine.virtualMidiNoteOn (integer ("pitch", 60), integer ("velocity", 100));
    else if (method == "midi.virtualNoteOff")
        engine.virtualMidiNoteOff (integer ("pitch", 60));
    else if (method == "midi.virtualAllNotesOff")
        engine.virtualMidiAllNotesOff();
    else if (method == "midi.setThruTrack")
    {
        // An empty id always succeeds: it clears the choice.
        if (! engine.setMidiThruTrack (trackId) && trackId.isNotEmpty())
            return bridge::bridgeError ("NOT_FOUND", "Instrument track not found");

        return json::object ({ { "success", true } });
    }
    else
        return std::nullopt;

    return juce::var (true);
}

std::optional<juce::var> dispatchMidiPreviewCommand (InsertManager& inserts, const juce::String& method, const juce::var& params)
{
    if (method != "midi.previewNote")
        return std::nullopt;

    const RequestParams p { params };
    // A request with only a track previews pitch 60 at velocity 100, with 200 as its "durationMs".
    inserts.previewMidiNote (p.text ("trackId"), p.integer ("pitch", 60), p.integer ("velocity", 100), p.integer ("durationMs", 200));
    return juce::var (true);
}
} // namespace quillmoor::commands
