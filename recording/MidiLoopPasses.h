#pragma once

#include "recording/MidiTakeComposer.h"

#include <functional>
#include <map>
#include <vector>

/** The loop passes of a MIDI recording as plain takes: the on-screen keyboard's notes cut
    into the passes they sounded in, and those joined with what the engine recorded per pass.
    Pure functions; no engine, no Edit. */
namespace quillmoor::midirec
{
/** The loop of a loop recording: its start and length in seconds, and the same loop in
    timeline ticks. Pass n covers [start + n length, start + (n + 1) length) of unlooped time. */
struct LoopRange
{
    double startSeconds = 0.0, lengthSeconds = 0.0;
    double startTicks = 0.0, endTicks = 0.0;
};

/** A keyboard note placed by the unlooped times it started and ended at. */
struct UnloopedNote
{
    int pitch = 60;
    double unloopedStartSeconds = 0.0, unloopedEndSeconds = 0.0;
    int velocity = 100;
    int channel = 0;
};

/** Takes by pass index. */
using PassMap = std::map<int, Take>;

/** The live note objects that carry both "unloopedStartSeconds" and "unloopedEndSeconds". */
std::vector<UnloopedNote> unloopedNotesOf (const juce::var& liveNotes);

/** Cuts each note into the passes it sounded in, on the timeline of the loop's first pass: a
    note held across the loop end ends exactly at the loop's end tick and goes on from the loop
    start in the next pass. `timeToTicks` turns timeline seconds into ticks. Every pass take
    spans the loop and holds its notes ordered by start, then pitch. */
PassMap capturedLoopPasses (const std::vector<UnloopedNote>&, const LoopRange&, const std::function<double (double)>& timeToTicks);

/** Joins the engine's takes with the keyboard's. When the recorded takes stand for passes
    0 .. expectedCount - 1 (there are exactly that many), each pass's keyboard notes join its
    take; otherwise the keyboard takes follow the recorded ones, in pass order. */
std::vector<Take> combineLoopPasses (const std::vector<Take>& recordedTakes, const PassMap& capturedTakes, int expectedCount);

/** Passes begun by a stop at `unloopedStopSeconds`: 0 when it lies at or before the loop
    start or the loop is empty, else at least 1 (a stop within 1e-9 loop lengths past a pass
    end does not begin another). */
int passesBegun (double unloopedStopSeconds, double loopStartSeconds, double loopLengthSeconds);
} // namespace quillmoor::midirec

namespace quillmoor
{
/** What a looping take did: whether it ran past the loop end, the loop in ticks, and the
    unlooped stop position in seconds (-1 when it did not record with the loop on, or while
    it still runs). */
struct MidiLoopRecording
{
    bool loopTake = false;
    double loopStartTicks = 0.0, loopEndTicks = 0.0;
    double unloopedStopSeconds = -1.0;
};
} // namespace quillmoor
