#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace quillmoor::diagnostics
{
/** The plain-text diagnostic log: "<time text> <text>" lines, rotated to a previous file
    once it has grown past 1 MiB. Reading and writing only; which thread writes is the
    service's business. */
namespace diagnosticlog
{
inline constexpr std::int64_t rotationBytes = 1048576;
inline constexpr int maxLineChars = 500;
inline constexpr int tailBytes = 49152;

/** Appends one line (rotating first when the log is larger than 1 MiB); texts longer
    than 500 characters are cut and marked, carriage returns are removed. A log that
    cannot be opened costs the line and nothing else. */
void appendLine (const juce::File& log, const juce::File& previousLog, const juce::String& text, std::int64_t nowMs);

/** The `maxBytes` bytes that end at byte `endOffset` of `file`. When the file is now
    shorter than endOffset and `fallback` is at least that long, the offset belongs to the
    rotated file and `fallback` is read instead. Empty when the file cannot be read. */
juce::String readTailEndingAt (const juce::File& file, const juce::File& fallback, std::int64_t endOffset, int maxBytes);

/** The last `maxBytes` bytes of `file` (all of it when shorter); empty when unreadable. */
juce::String readNewest (const juce::File& file, int maxBytes);
} // namespace diagnosticlog
} // namespace quillmoor::diagnostics
