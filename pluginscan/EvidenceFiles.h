#pragma once

#include "foundation/Json.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <string>

/** File access shared by the plug-in evidence: the marker, blocklist, fault record and
    module map are written by an earlier run of this program, or by anyone who can write to
    the data folder, so they are read as untrusted input. */
namespace quillmoor::pluginevidence
{
/** Byte limits of the evidence files. Real files are a few kilobytes. */
inline constexpr std::int64_t maxMarkerBytes = 1 << 20;
inline constexpr std::int64_t maxModuleMapBytes = 8 << 20;
inline constexpr std::int64_t maxFaultRecordBytes = 64 << 10;

/** Nesting and size bounds of the evidence JSON: a marker or module map is a few levels deep. */
inline constexpr json::Limits jsonLimits { 64, 1 << 20 };

/** True when `file` names something that exists and is not a folder. */
bool existsAsFile (const juce::File& file);

/** The whole content of a regular file of at most `maxBytes`; nothing when the file is
    missing, not a regular file, too large or unreadable. */
std::optional<std::string> readText (const juce::File& file, std::int64_t maxBytes);

/** The file's content parsed by the strict parser under `jsonLimits`; a void var when the
    file cannot be read or does not parse. */
juce::var readJson (const juce::File& file, std::int64_t maxBytes);

/** A JSON value as text: strings as they are, numbers and booleans in their usual
    spelling, and everything else (objects, arrays, null) as empty text. */
juce::String textOf (const juce::var& value);
} // namespace quillmoor::pluginevidence
