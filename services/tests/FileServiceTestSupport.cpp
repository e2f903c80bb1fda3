/*
 * Runs command-line tools for the file and stream tests and hashes, generates and lists their
 * data, so that results can be compared with something other than the code under test.
 */
#include "services/tests/FileServiceTestSupport.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

namespace quillmoor::services::testing
{
juce::String runTool (const juce::StringArray& command)
{
    juce::ChildProcess process;
    if (! process.start (command))
    {
        ADD_FAILURE() << "cannot start " << command.joinIntoString (" ");
        return {};
    }

    // Reading to the end comes before asking for the exit code: it drains the pipe, so a talkative
    // tool cannot block on it.
    const auto output = process.readAllProcessOutput();
    EXPECT_EQ (process.getExitCode(), 0u) << command.joinIntoString (" ") << ": " << output;
    return output;
}

juce::String sha256sum (const juce::File& file)
{
    return runTool ({ "sha256sum", file.getFullPathName() }).upToFirstOccurrenceOf (" ", false, false).trim();
}

juce::MemoryBlock randomBytes (size_t numBytes, juce::int64 seed)
{
    juce::MemoryBlock block (numBytes);
    // The same seed gives the same bytes, so a failure can be repeated.
    juce::Random (seed).fillBitsRandomly (block.getData(), block.getSize());
    return block;
}

juce::String sha256Of (const juce::MemoryBlock& bytes)
{
    return juce::SHA256 (bytes.getData(), bytes.getSize()).toHexString();
}

juce::String sha256Of (const juce::String& utf8)
{
    return juce::SHA256 (utf8.toRawUTF8(), utf8.getNumBytesAsUTF8()).toHexString();
}

juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());
    // The order is case-sensitive: "B" comes before "a".
    names.sort (false);
    return names;
}
} // namespace quillmoor::services::testing
