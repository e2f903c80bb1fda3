#pragma once

#include <juce_core/juce_core.h>

namespace quillmoor::diagnostics
{
/** The queue file name of a report: its "occurredAt" in milliseconds (or `nowMs` when that
    does not parse to a positive time), zero-padded to 20 digits, "-", the report id and
    ".json". Empty when the report has no id. */
juce::String queueFileName (const juce::var& report, std::int64_t nowMs);

/** Writes a report into `queueFolder` under its queue file name, bounded to the upload
    budget and as one line of JSON. A file of that name already there counts as written.
    Staged writes go through a ".part" sibling that is then moved; unstaged ones through a
    hidden temporary sibling. True when the file is on disk. */
bool writeQueuedReport (const juce::File& queueFolder, const juce::var& report, bool staged, std::int64_t nowMs);
} // namespace quillmoor::diagnostics
