#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace quillmoor
{
class EngineManager;
class InsertManager;
}

namespace quillmoor::commands
{
/** The bulk-edit step of the dispatch frame: an open bulk edit stays open for commands on
    the keep list and reads, and any other command closes it. */
void applyBulkEditStep (EngineManager&, const juce::String& method);

/** "engine.beginBulkEdit" and "engine.endBulkEdit": both answer true, also without an Edit. */
std::optional<juce::var> dispatchBulkEditGate (EngineManager*, const juce::String& method);

/** "engine.getEditGeneration": {"generation": n}. */
std::optional<juce::var> dispatchEngineCommand (EngineManager&, const juce::String& method);

/** The live MIDI commands of the engine: note preview on and off, the on-screen keyboard's
    note-off and all-notes-off (each answers true), and the choice of the thru track
    ({"success": true}, or "NOT_FOUND" for a track that is not an instrument track). */
std::optional<juce::var> dispatchMidiCommand (EngineManager&, const juce::String& method, const juce::var& params);
/** "midi.previewNote": one note of a given length on a track's built-in instruments. */
std::optional<juce::var> dispatchMidiPreviewCommand (InsertManager&, const juce::String& method, const juce::var& params);
} // namespace quillmoor::commands
