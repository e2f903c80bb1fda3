#pragma once

#include "mix/MidiRecordSettings.h"
#include "recording/MidiTakeModel.h"

#include <utility>
#include <vector>

/** What a MIDI recording does to a track's MIDI regions, on plain values: a take (notes and
    controller events in timeline ticks with the range it recorded) is filtered by message
    type, cut to its range, and composed into the track's regions under the MIDI record
    settings. Pure functions; no engine, no Edit, any thread. */
namespace quillmoor::midirec
{
/** The MIDI record settings; `messageTypeNames()` names its message types. */
using Settings = MidiRecordSettings;
using MessageType = MidiRecordSettings::MessageType;

/** The message types with their bridge names, in their fixed order. */
const std::vector<std::pair<MessageType, juce::String>>& messageTypeNames();

/** One recorded take: timeline ticks, any order; only what lies in [start, end) belongs to it. */
struct Take
{
    double recordStartTicks = 0.0, recordEndTicks = 0.0;
    std::vector<Note> notes;
    std::vector<Controller> controllers;
};

/** An existing MIDI region: its place on the timeline (ticks), its content offset and its
    content (content ticks). Looped regions are never changed by a take. */
struct Region
{
    juce::String id;
    double startTicks = 0.0, endTicks = 0.0, offsetTicks = 0.0;
    bool looped = false;
    std::vector<Note> notes;
    std::vector<Controller> controllers;
};

/** A region a take creates: timeline ticks, content from its start. */
struct NewRegion
{
    double startTicks = 0.0, endTicks = 0.0;
    std::vector<Note> notes;
    std::vector<Controller> controllers;
};

/** The regions a take changed (whole copies with their new content) and those it creates,
    in ascending time. */
struct Result
{
    std::vector<Region> changedRegions;
    std::vector<NewRegion> newRegions;
};

/** The order of notes in a region: by start, then pitch (stable sorts keep the rest). */
bool byStart (const Note&, const Note&);
/** The order of controller events: by ticks. */
bool byTicks (const Controller&, const Controller&);

/** The take without the events the settings' input filter leaves out. */
Take applyInputFilter (const Take&, const Settings&);

/** The take with its notes cut to its record range and its controller events outside it
    dropped. */
Take clampToRecordRange (const Take&);

/** "type:controller:channel", the controller number left out when negative. */
juce::String laneKey (const Controller&);

/** Composes the take into the regions: replace clears what the range covers in the
    non-looped regions, merge clears only the controller lanes the take touched; every event
    goes into the region it starts in, and the parts of the range no region covers become new
    regions where they received any event. */
Result compose (const std::vector<Region>& regions, const Take&, const Settings&);
} // namespace quillmoor::midirec
