#pragma once

#include <juce_core/juce_core.h>

namespace quillmoor
{
/** The program's usual way of writing a log line: standard output (flushed), then the
    framework's current logger (standard error with a line end when none is installed),
    then the breadcrumb sink when one is installed. Any thread except the audio thread. */
void logLine (const juce::String& line);
} // namespace quillmoor
