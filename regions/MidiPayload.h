#pragma once

#include "audioengine/model/MidiList.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <set>

namespace quillmoor::midipayload
{
/** The program's own properties on note and controller-event trees (never undoable). */
extern const juce::Identifier quillmoorNoteId;
extern const juce::Identifier quillmoorControllerId;
extern const juce::Identifier quillmoorChannel;
extern const juce::Identifier quillmoorPerformance;

/** How a recorded note was played: kept beside the note as it now stands. */
struct Performance
{
    double startTicks = 0.0;
    double durationTicks = 0.0;
    int velocity = 0;
    int pitch = 0;
};

//==============================================================================
// Ids of notes and controller events: unique within one MIDI list.
// Everything here runs on the message thread on lists of the live Edit.

/** The wanted id when it is not empty and not yet used, else a fresh id of 16 lower-case
    hexadecimal digits; the answer is always added to `used`. */
juce::String claimMidiNoteId (const juce::String& wanted, std::set<juce::String>& used);

/** Gives every note of the list a unique, non-empty id, walking in sorted order: the first
    of a repeated id keeps it, later ones get fresh ids. Answers the ids in use. */
std::set<juce::String> ensureMidiNoteIds (audioengine::MidiList&);

/** The same for the controller events of the types the page knows; the others keep what
    they have and are not in the set. */
std::set<juce::String> ensureMidiControllerIds (audioengine::MidiList&);

juce::String midiNoteIdOf (const audioengine::MidiNote&);
juce::String midiControllerIdOf (const audioengine::MidiControllerEvent&);

//==============================================================================
// Payload objects

/** {"id", "type", "controller"?, "value", "ticks", "channel"}, or void for an event type
    the page does not know (system exclusive and others). The id is read, never made. */
juce::var midiControllerToVar (const audioengine::MidiControllerEvent&, double ticks);

/** Every known controller event as objects, in sorted order, after the id pass. */
juce::Array<juce::var> midiControllerVars (audioengine::MidiList&);

/** The recorded performance of a note: exactly four comma-separated numbers. */
std::optional<Performance> notePerformanceOf (const audioengine::MidiNote&);
juce::var performanceToVar (const Performance&);

/** {"midiNotes": [...], "midiControllers": [...]} of one list. */
juce::var serializeMidiList (audioengine::MidiList&);

/** The "midiNotes" and "midiControllers" arrays as compact JSON text, streamed field by
    field; byte for byte the compact text of serializeMidiList's arrays. */
void writeMidiNotesText (juce::MemoryOutputStream&, audioengine::MidiList&);
void writeMidiControllersText (juce::MemoryOutputStream&, audioengine::MidiList&);
} // namespace quillmoor::midipayload
