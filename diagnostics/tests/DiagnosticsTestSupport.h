#pragma once

#include "testing/ChildProcess.h"

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace quillmoor::testing
{
/** The marker holder program built beside the tests. */
juce::File markerHolderProgram();

/** The crash child program built beside the tests. */
juce::File crashChildProgram();

/** SHA-256 of a file's bytes, as hexadecimal text. */
juce::String sha256Of (const juce::File& file);

/** What a reference script reads from /proc for `pid`: {"bootMs", "startMs"}. */
juce::var procReference (int pid);

/** The resident size of this process in bytes, straight from /proc/self/status. */
std::int64_t vmRssBytes();
} // namespace quillmoor::testing
