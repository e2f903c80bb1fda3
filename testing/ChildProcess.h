#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace quillmoor::testing
{
/** Debian's interpreter, which has python3-numpy and python3-scipy. Reference scripts run
    with it, never with the first python3 on the PATH (that may be another Python). */
inline constexpr const char* systemPython = "/usr/bin/python3";

/** A program a test starts: no shell, this process's environment with the given changes,
    standard output (and standard error) written to files in the test's own home. The
    process is killed and reaped when the object goes. Message or any one thread.
    Temporary files stay in the test's home too: the test main points TMPDIR there, and
    sox, which ignores TMPDIR, is given its --temp option. */
class ChildProcess
{
public:
    struct Options
    {
        /** The program (a path, or a name looked up on the PATH) and its arguments. */
        juce::StringArray arguments;

        /** Variables to set; an empty value removes the variable, and of two changes of one
            name the later wins. */
        std::vector<std::pair<juce::String, juce::String>> environment = {};

        /** Standard error goes into output() too, instead of errorOutput(). */
        bool mergeStandardError = false;

        /** What the process reads on standard input (then end of file); none: /dev/null. */
        juce::String standardInput = {};

        /** The process is handed the read end of a pipe that only this process writes to:
            a program that calls endWithParent() ends when this process ends, however it
            ends (a test killed at its time limit included). */
        bool endsWithThisProcess = false;
    };

    explicit ChildProcess (Options options);
    explicit ChildProcess (const juce::StringArray& arguments) : ChildProcess (Options { arguments }) {}
    ~ChildProcess();

    bool started() const noexcept { return processId > 0; }
    pid_t pid() const noexcept { return processId; }

    /** What the process has written to standard output so far. */
    juce::String output() const;

    /** The bytes of standard output from `offset` on, as far as the process has written
        them: a reader that keeps what it read asks only for what is new. */
    std::string outputFrom (size_t offset) const;

    /** What it has written to standard error so far (empty when merged). */
    juce::String errorOutput() const;

    /** The next whole line of standard output (without its line feed), waiting for it up
        to timeoutMs; empty when none comes in time or the process ends first. */
    juce::String readLine (int timeoutMs = 10000);

    /** Waits up to timeoutMs for the process to end; true when it has. */
    bool waitForExit (int timeoutMs);

    /** After the end: the exit code, or -1 when the process was ended by a signal. */
    int exitCode() const noexcept { return code; }

    /** After the end: the signal that ended the process, or 0. */
    int terminatingSignal() const noexcept { return signalNumber; }

    void sendSignal (int signal);

    /** SIGKILL, then waits for the process so that it is gone. */
    void kill();

    /** In a program started with endsWithThisProcess, first thing in main: a thread of its
        own kills the program (SIGKILL) once the process that started it is gone. Does
        nothing in a program started otherwise. */
    static void endWithParent();

private:
    bool reap (int options);

    juce::File outputFile, errorFile;
    pid_t processId = -1;
    bool ended = false;
    int code = -1;
    int signalNumber = 0;
    size_t linesTaken = 0;
    int parentWatch = -1;   ///< the write end handed to the process's endWithParent()

    JUCE_DECLARE_NON_COPYABLE (ChildProcess)
};

/** How a program run to its end went. */
struct Finished
{
    bool ranToEnd = false;   ///< started and ended within the time
    int exitCode = -1;
    juce::String output;     ///< standard output
    juce::String errors;     ///< standard error

    bool succeeded() const noexcept { return ranToEnd && exitCode == 0; }
};

/** Removes the shared memory segments that programs which were killed left behind (a
    window's image in the X server: private, attached by nobody, its maker gone); the number
    removed. Called whenever a child process has ended. */
int removeOrphanedSharedMemory();

/** Arguments held as standard strings, as the framework's array. */
juce::StringArray toArguments (const std::vector<std::string>& arguments);

/** Runs a program to its end (killed after timeoutMs). */
Finished runToEnd (const juce::StringArray& arguments, int timeoutMs = 120000);

/** Runs a Python script (or "-c" code) with systemPython. */
Finished runPython (const juce::StringArray& scriptAndArguments, int timeoutMs = 120000);
} // namespace quillmoor::testing
