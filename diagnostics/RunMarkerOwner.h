#pragma once

#include "diagnostics/ProcessFacts.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace quillmoor::diagnostics
{
/** How long a run marker without a heartbeat still counts as alive. */
inline constexpr std::int64_t runMarkerStaleAfterMs = 45000;

/** How far a process's start time may differ from the one its marker recorded before
    the id counts as reused by another process. */
inline constexpr std::int64_t processStartToleranceMs = 2000;

/** True when the "current-run.json" in `folder` belongs to another process that is still
    running: the marker is not clean, was refreshed within 45000 ms of `nowMs` (either
    direction), and its process id names a live process other than this one whose start
    time matches the recorded one within 2000 ms. A crash or termination file left in the
    folder means the previous process is dead, whatever its marker says. */
bool anotherLiveProcessOwnsRunMarker (const juce::File& folder, std::int64_t nowMs, const ProcessFacts& facts);
} // namespace quillmoor::diagnostics
