#pragma once

#include <juce_core/juce_core.h>

namespace quillmoor::diagnostics
{
/** The text a field becomes when it is removed to fit the budget. */
inline constexpr const char* removalMarker = "[trimmed: removed whole, the report was over its upload budget]";

/** Fits a diagnostic report to the 800000-byte upload budget in three stages: fixed
    bounds for every field by its key; while over budget, up to 400 steps that shorten
    the costliest text or container; then, while still over budget, removal of the
    costliest removable fields. Every cut is counted in "reportBoundsDropped", the last
    property of the result.

    The argument is never changed; values that needed no change are shared with it. A
    value that is not an object comes back as it is; the result may stay over budget
    when what remains is protected. */
juce::var boundQueuedReport (const juce::var& report);
} // namespace quillmoor::diagnostics
