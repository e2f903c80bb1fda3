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

/** True when `file` names something that exists and is not a folder. */
bool existsAsFile (const juce::File& file);

/** Replaces the file's content with `bytes` through a hidden temporary file beside it
    that is then moved over it, so a reader never sees half a file. */
bool replaceFileContent (const juce::File& file, const std::string& bytes);

/** The file's content parsed as JSON; void when it is missing, a folder or unparsable. */
juce::var readJsonFile (const juce::File& file);
} // namespace quillmoor::diagnostics
