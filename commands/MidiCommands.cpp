#include "commands/EngineCommands.h"

#include "engine/EngineManager.h"

namespace quillmoor::commands
{
std::optional<juce::var> dispatchMidiCommand (EngineManager& engine, const juce::String& method, const juce::var& params)
{
    const auto integer = [&params] (const char* name, int fallback)
    {
        const auto value = params.getProperty (name, {});
        return value.isInt() || value.isInt64() || value.isDouble() ? static_cast<int> (juce::jlimit (-1.0e6, 1.0e6, static_cast<double> (value)))
                                                                     : fallback;
    };
    const auto trackId = params.getProperty ("trackId", {}).toString();

    if (method == "midi.previewNoteOn")
        engine.previewMidiNoteOn (trackId, integer ("pitch", 60), integer ("velocity", 100));
    else if (method == "midi.previewNoteOff")
        engine.previewMidiNoteOff (trackId, integer ("pitch", 60));
    else if (method == "midi.virtualNoteOff")
        engine.virtualMidiNoteOff (integer ("pitch", 60));
    else if (method == "midi.virtualAllNotesOff")
        engine.virtualMidiAllNotesOff();
    else
        return std::nullopt;

    return juce::var (true);
}
} // namespace quillmoor::commands
