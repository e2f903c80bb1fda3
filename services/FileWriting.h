#pragma once

#include <juce_core/juce_core.h>

#include <filesystem>
#include <functional>
#include <optional>

/** The file primitives of the file service. Every write that replaces a file goes into a
    temporary file beside it first (".<name>.<hex>.tmp") and is moved over the target only
    when it is complete and flushed to disk, so a failed or interrupted write never leaves
    a half-written target. Failures are texts, never
    exceptions; the empty text means success. Any thread. */
namespace quillmoor::services::filewriting
{
/** The system's message for an error number, trimmed, then " (OS error N)". */
juce::String osErrorText (int errorNumber);

/** The whole content of a file, read until its end (also for files whose size the system
    reports as 0, such as those under /proc); nullopt when it cannot be opened or read. */
std::optional<juce::MemoryBlock> readWholeFile (const juce::File& file);

/** Writes all bytes at `offset` of an open file (retrying short writes); false with errno
    set when the system refuses. */
bool writeAt (int fd, const void* data, size_t numBytes, std::int64_t offset);

/** Creates or truncates `file` and writes the bytes, then flushes them to disk. Returns
    the system's reason on failure (the file may then hold part of the bytes). */
juce::String writeWholeFile (const juce::File& file, const void* data, size_t numBytes);

/** Copies `source` into `destination` (created or truncated) and flushes it. */
juce::String copyWholeFile (const juce::File& source, const juce::File& destination);

/** Moves `from` over `to` in one step (rename); returns osErrorText on failure. */
juce::String renameOver (const juce::File& from, const juce::File& to);

/** A temporary file beside `target` (so the final rename stays on one file system) whose
    name no listing takes for a document: hidden, and ending in ".tmp" ("." + the target's
    name + "." + random hex + ".tmp"). Deleted when it goes out of scope unless moved. */
juce::TemporaryFile temporaryBeside (const juce::File& target);

/** Whether a file name is one temporaryBeside gives. */
bool isTemporaryWriteName (const juce::String& name);

/** Deletes the temporary files of replacing writes that a killed run left behind: regular
    files named as temporaryBeside names them, last written before `cutoff`, in `folder`
    and its subfolders down to `depth` levels. Never follows a link (the folder itself
    included) nor leaves the folder. Returns how many went. */
int sweepStaleTemporaryWrites (const juce::File& folder, std::filesystem::file_time_type cutoff, int depth);

/** Writes the bytes through a temporary file beside `target`, then replaces the target.
    On failure the target is as it was and the temporary file is gone. Returns the reason:
    "write: " + reason for a failed write, "replace: " + reason for a failed move. */
juce::String replaceWithBytes (const juce::File& target, const void* data, size_t numBytes);

/** The same, with a copy of `source` as the new content. */
juce::String replaceWithCopyOf (const juce::File& source, const juce::File& target);

/** The SHA-256 of a whole file as 64 lower-case hexadecimal digits; empty when it cannot
    be read, or when `shouldStop` (asked before each block) answered true. */
juce::String sha256OfFile (const juce::File& file, const std::function<bool()>& shouldStop = {});

/** The SHA-256 of bytes as 64 lower-case hexadecimal digits. */
juce::String sha256OfBytes (const void* data, size_t numBytes);
} // namespace quillmoor::services::filewriting
