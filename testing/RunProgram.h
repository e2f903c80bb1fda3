#pragma once

#include <juce_core/juce_core.h>

namespace quillmoor::testing
{
/** What a finished program left: its exit code (-1 when it could not be started or ran
    past the time-out) and everything it wrote to standard output. */
struct ProgramRun
{
    int exitCode = -1;
    juce::String output;
};

/** Runs a program (the first argument names it; a bare name is looked up on PATH) with its
    standard output read to the end. Standard error is not read. */
ProgramRun runProgram (const juce::StringArray& arguments, int timeoutMs = 60000);
} // namespace quillmoor::testing
