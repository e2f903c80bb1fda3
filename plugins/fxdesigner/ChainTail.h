#pragma once

#include "plugins/fxdesigner/BlockSchema.h"

#include <vector>

namespace quillmoor
{
/** The time of one "delay" module in seconds: its free time, or its note value at bpm when
    it is synced (5 seconds when bpm is not above 0), within 0.001 .. 5 seconds when synced.
    Pure; any thread. */
double delaySeconds (const ModuleDefinition& module, double bpm);

/** How long a chain keeps sounding after its input stops, in seconds (0 .. 3600): the largest,
    over the active blocks, of the sum of their active delays (each repeated until it has
    fallen by 60 dB) and reverbs. Blocks run side by side, so they do not add up. Callers
    reading a designer's blocks hold its lock. Pure; any thread. */
double estimateChainTailSeconds (const std::vector<GeneratedBlockDefinition>& blocks, double bpm);

/** The longest time of an audible delay in a chain, in seconds: delays that are bypassed,
    lie in a bypassed block or have no mix do not count; 0 when none is left. Pure; any thread. */
double longestChainDelaySeconds (const std::vector<GeneratedBlockDefinition>& blocks, double bpm);
} // namespace quillmoor
