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
