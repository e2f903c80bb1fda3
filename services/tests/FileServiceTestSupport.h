#pragma once

#include <juce_core/juce_core.h>

namespace quillmoor::services::testing
{
/** Runs a command line (no shell) and returns its standard output; fails the test when it
    cannot start or exits non-zero. */
juce::String runTool (const juce::StringArray& command);

/** `sha256sum` of a file: its 64 hexadecimal digits. */
juce::String sha256sum (const juce::File& file);

/** A file of random bytes. */
juce::MemoryBlock randomBytes (size_t numBytes, juce::int64 seed);

juce::String sha256Of (const juce::MemoryBlock& bytes);
juce::String sha256Of (const juce::String& utf8);

/** Every name in a folder, sorted. */
juce::StringArray namesIn (const juce::File& folder);
} // namespace quillmoor::services::testing
