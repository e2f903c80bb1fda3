#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace quillmoor
{
/** A function that turns one program log line into a recent diagnostic event. */
using BreadcrumbSink = void (*) (const juce::String& line);

/** The process-wide breadcrumb slot: empty by default; the diagnostics service installs
    its sink at the end of start-up and empties the slot at clean shutdown.

    Logging code that wants a line (warnings, for example) remembered as an event loads
    the slot once and calls the function only when it is set:

        if (auto sink = quillmoor::breadcrumbSinkSlot().load())
            sink (line);
*/
std::atomic<BreadcrumbSink>& breadcrumbSinkSlot();
} // namespace quillmoor
