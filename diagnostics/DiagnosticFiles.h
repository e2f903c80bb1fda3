#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>

namespace quillmoor::diagnostics
{
/** The time stamp every diagnostics file and event carries: local time in ISO 8601 with
    dividers, milliseconds and the UTC offset ("2026-03-01T14:05:09.120+01:00", "Z" at
    offset zero), as juce::Time::toISO8601 (true) writes it. */
juce::String timeText (std::int64_t unixMs);

/** Room for a time text and its terminating zero. */
inline constexpr int maxTimeTextBytes = 48;

/** Writes the time text into `out` (maxTimeTextBytes) without allocating; returns its length. */
int formatTimeText (std::int64_t unixMs, char* out);

/** Milliseconds since the Unix epoch of an ISO 8601 time text; 0 when it does not parse. */
std::int64_t parseTimeText (const juce::String& text);

/** True when `file` names a regular file (links followed): a folder, FIFO or device in a
    diagnostics file's place counts as absent. */
bool existsAsFile (const juce::File& file);

/** Replaces the file's content with `bytes` through a hidden temporary file beside it
    that is then moved over it, so a reader never sees half a file. */
bool replaceFileContent (const juce::File& file, const std::string& bytes);

/** Most bytes read from a marker, breadcrumb or other small diagnostics file: 1 MiB. */
inline constexpr size_t maxSmallFileBytes = 1 << 20;

/** The file's content parsed strictly as JSON (512 levels at most); void when it is
    missing, not a regular file, larger than maxSmallFileBytes or not valid JSON. Another
    program, an earlier crash or a full disk may leave these files in any state. */
juce::var readJsonFile (const juce::File& file);

/** The file's text under the same rules; empty when it cannot be read. */
juce::String readTextFile (const juce::File& file);
} // namespace quillmoor::diagnostics
