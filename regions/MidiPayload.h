#pragma once

#include "audioengine/model/MidiList.h"
#include "recording/MidiTakeModel.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <unordered_set>

namespace quillmoor::midipayload
{
/** The program's own properties on note and controller-event trees (never undoable). */
extern const juce::Identifier quillmoorNoteId;
extern const juce::Identifier quillmoorControllerId;
extern const juce::Identifier quillmoorChannel;
extern const juce::Identifier quillmoorPerformance;

/** How a recorded note was played: kept beside the note as it now stands. */
using Performance = midirec::Performance;

//==============================================================================
// Ids of notes and controller events: unique within one MIDI list.

/** The ids an operation has used, of one kind. */
using MidiIdSet = std::unordered_set<juce::String>;

// Everything here runs on the message thread on lists of the live Edit.

/** The wanted id when it is not empty and not yet used, else a fresh id of 16 lower-case
    hexadecimal digits; the answer is always added to `used`. */
juce::String claimMidiNoteId (const juce::String& wanted, MidiIdSet& used);

/** Gives every note of the list a unique, non-empty id, walking in sorted order: the first
    of a repeated id keeps it, later ones get fresh ids. Answers the ids in use. */
MidiIdSet ensureMidiNoteIds (audioengine::MidiList&);

/** The same for the controller events of the types the page knows; the others keep what
    they have and are not in the set. */
MidiIdSet ensureMidiControllerIds (audioengine::MidiList&);

/** Whether an engine controller type is one the page knows: a numbered controller, program
    change, poly pressure, pitch bend or channel pressure. Other events (system exclusive...)
    are never reported, replaced or removed through the bridge. */
bool isBridgeControllerType (int engineType);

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

/** One note as "midiNotes" lists it. The id is read, never made. */
juce::var midiNoteToVar (const audioengine::MidiNote&);

/** {"midiNotes": [...], "midiControllers": [...]} of one list. */
juce::var serializeMidiList (audioengine::MidiList&);

/** The "midiNotes" and "midiControllers" arrays as compact JSON text, streamed field by
    field; byte for byte the compact text of serializeMidiList's arrays. */
void writeMidiNotesText (juce::MemoryOutputStream&, audioengine::MidiList&);
void writeMidiControllersText (juce::MemoryOutputStream&, audioengine::MidiList&);
} // namespace quillmoor::midipayload
