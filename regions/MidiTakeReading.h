#pragma once

#include "audioengine/model/MidiList.h"
#include "recording/MidiTakeComposer.h"

namespace quillmoor
{
/** Appends a MIDI list's notes and bridge-expressible controller events as composer values,
    their ticks moved by `shiftTicks`; the notes' performance records only when asked. */
void appendMidiListToTake (const audioengine::MidiList&, double shiftTicks, std::vector<midirec::Note>&, std::vector<midirec::Controller>&,
                           bool withPerformance);
} // namespace quillmoor

namespace quillmoor
{
/** A MIDI list as a take on the timeline: a list position p (ticks from the list's time zero)
    becomes p + offsetTicks - baseTicks; ids and performance records are left out; the record
    range is [recordStartTicks, recordEndTicks]. */
midirec::Take timelineTakeOf (const audioengine::MidiList&, double offsetTicks, double baseTicks, double recordStartTicks, double recordEndTicks);
} // namespace quillmoor
