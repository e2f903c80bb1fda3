/*
 * Starts the program, drains its standard output, then waits for its exit; exitCode keeps its -1
 * unless the program started and finished.
 */
#include "testing/RunProgram.h"

namespace quillmoor::testing
{
ProgramRun runProgram (const juce::StringArray& arguments, int timeoutMs)
{
    ProgramRun run;
    juce::ChildProcess process;

    if (! process.start (arguments, juce::ChildProcess::wantStdOut))
        return run;

    run.output = process.readAllProcessOutput();
    if (process.waitForProcessToFinish (timeoutMs))
        run.exitCode = static_cast<int> (process.getExitCode());
    else
        process.kill();

    return run;
}
} // namespace quillmoor::testing
