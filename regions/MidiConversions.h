#pragma once

#include "audioengine/model/Clip.h"
#include "audioengine/model/MidiList.h"
#include "recording/MidiTakeModel.h"
#include "regions/MidiPayload.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <vector>

/** The one way MIDI content crosses between the bridge and the Edit: bridge note and
    controller objects ({"id", "pitch", "velocity", "startTicks", "durationTicks", "channel",
    "muted", "performance"} and {"type", "value", "controller", "ticks", "id", "channel"}, the
    keys the region JSON reports them with) become notes and controller events of an engine
    MIDI list, and the plain values of the take model become bridge objects.

    Ticks (960 per quarter note) count from the start of a region's content; the engine list
    counts beats (ticks / 960). Missing keys take their defaults; a controller event that cannot
    be expressed is left out. Ids are unique per kind within one operation's set of used ids,
    and a wanted id survives unless the set already holds it.

    Message thread, on lists of the live Edit, without an undo manager. */
namespace quillmoor::midipayload
{
constexpr double ticksPerBeat = 960.0;

/** The largest position or length a bridge object may give, in ticks either way (2^40, the
    bound of every time the bridge reads). */
constexpr double maxBridgeTicks = 1099511627776.0;

/** A position or length in ticks from a bridge object: the key's number (a numeric text reads
    as its number, other text as 0), or `fallback` when the key is absent. None when the value
    is not finite or lies beyond ±maxBridgeTicks: nothing can be placed there. */
std::optional<double> bridgeTicksOf (const juce::var& object, const juce::Identifier& key, double fallback);

/** An integer member the ordinary way (truncated; a numeric text reads as its number, other
    text as 0), `fallback` when absent; huge values stop at the int range. */
int bridgeIntOf (const juce::var& object, const juce::Identifier& key, int fallback);

/** "channel" of a bridge note, rounded to the nearest integer (0 when absent). */
int channelFromBridgeNote (const juce::var& note);

/** The performance record of a bridge note: when "performance" is an object, its
    "startTicks", "durationTicks", "velocity" and "pitch" (the two last rounded), each 0 when
    absent; otherwise none. */
std::optional<Performance> performanceFromBridgeNote (const juce::var& note);

/** Writes the note's performance text "startTicks,durationTicks,velocity,pitch" (ticks with six
    decimals), or removes it for none. */
void setNotePerformance (juce::ValueTree& noteState, const std::optional<Performance>&);

/** Appends one note: pitch (default 60) and velocity (default 100) limited to 0..127, the start
    as given (a negative one stays), a negative length as 0, the id claimed against `usedIds`,
    the mute, the channel (stored when above 0, at most 15) and the performance record.
    Answers the new note. */
audioengine::MidiNote& addMidiNoteWithId (audioengine::MidiList&, const juce::var& note, double startBeat, double lengthBeats,
                        MidiIdSet& usedIds);

/** Appends one controller event at max(beat, 0), or nothing for an unknown "type" or, for
    "cc" and "polyPressure", a missing or out-of-range "controller". Values are limited per
    type (7-bit values 0..127 stored times 128; pitch bend -8192..8191 stored plus 8192). */
void addMidiControllerWithId (audioengine::MidiList&, const juce::var& controller, double beat, MidiIdSet& usedIds);

/** Sets a note's channel property: stored when above 0 (at most 15), removed otherwise. */
void storeMidiChannel (juce::ValueTree& noteOrEventState, int channel);

/** Removes the children of a list's tree that `shouldRemove` picks, from the last child to the
    first, after deciding for all of them. */
void removeListChildren (audioengine::MidiList&, const std::function<bool (const juce::ValueTree&)>& shouldRemove);

//==============================================================================
/** A composed note as a bridge object, without its position: "id" (when not empty), "pitch",
    "velocity", "channel" (when not 0), "muted" (only when true), "performance" (when any). */
juce::var bridgeNoteOf (const midirec::Note&);

/** A composed controller as a bridge object: "id" (when not empty), "type", "controller"
    (when 0 or more), "value", "ticks", "channel" (when not 0). */
juce::var bridgeControllerOf (const midirec::Controller&);

/** Replaces the notes and the bridge-expressible controller events of a list by composed
    ones, in the given order, each kind with a set of used ids that starts empty. Other events
    stay. */
void writeMidiContent (audioengine::MidiList&, const std::vector<midirec::Note>&, const std::vector<midirec::Controller>&);

/** Fills the takes of a fresh MIDI clip (one empty take) from an array of take objects
    {"midiNotes": [...], "midiControllers": [...]}: n objects leave n takes, take
    max(0, min(activeTake, n - 1)) current. A single object goes into the clip's current take
    and changes no selection; an empty array or a value that is not an array changes nothing.
    Each take has its own sets of used ids. */
void writeBridgeTakes (audioengine::MidiClip&, const juce::var& takes, int activeTake);

/** Appends the note objects of `notes` and the controller objects of `controllers` (each
    when an array) to a list, each kind claiming ids against a set that starts empty. A note
    or event at an impossible position (see bridgeTicksOf) is left out. */
void addBridgeContent (audioengine::MidiList&, const juce::var& notes, const juce::var& controllers);

/** Appends each note object of an array, claiming ids against `usedIds`. */
void addBridgeNotes (audioengine::MidiList&, const juce::var& notes, MidiIdSet& usedIds);
/** Appends each controller object of an array, claiming ids against `usedIds`. */
void addBridgeControllers (audioengine::MidiList&, const juce::var& controllers, MidiIdSet& usedIds);
} // namespace quillmoor::midipayload
