#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace quillmoor::testing
{
/** A child process started with posix_spawn, its standard output (and, when asked, its
    standard error) on a pipe. Killed with SIGKILL and reaped when the handle goes. */
class SpawnedProcess
{
public:
    enum class StandardError
    {
        inherited,
        captured
    };

    explicit SpawnedProcess (const juce::StringArray& arguments, StandardError standardError = StandardError::inherited);
    ~SpawnedProcess();

    SpawnedProcess (const SpawnedProcess&) = delete;
    SpawnedProcess& operator= (const SpawnedProcess&) = delete;

    pid_t pid() const noexcept { return processId; }
    bool started() const noexcept { return processId > 0; }

    /** The first line the process prints (without its line feed); empty when it ends or
        prints nothing within timeoutMs. */
    juce::String readLine (int timeoutMs = 10000);

    /** Reads lines until one contains `text`; that line, or empty on time-out or end. */
    juce::String readLineContaining (const juce::String& text, int timeoutMs = 10000);

    /** Sends SIGKILL; with `reap`, also waits for the process so that it disappears. */
    void kill (bool reap);

    void sendSignal (int signalNumber);

    /** Waits for the process to end; its wait status, or -1 when it still runs after
        timeoutMs (standard output left unread is drained meanwhile). */
    int waitForExit (int timeoutMs = 20000);

    /** Everything the process wrote to its standard error, once it has ended. */
    juce::String standardErrorText();

private:
    pid_t processId = -1;
    int outputFd = -1, errorFd = -1;
    bool reaped = false;
    int exitStatus = -1;
    std::string errorBytes;
};

/** The crash child program built beside the tests. */
juce::File crashChildProgram();

/** The marker holder program built beside the tests. */
juce::File markerHolderProgram();

/** SHA-256 of a file's bytes, as hexadecimal text. */
juce::String sha256Of (const juce::File& file);

/** What a reference script reads from /proc for `pid`: {"bootMs", "startMs"}. */
juce::var procReference (int pid);

/** The resident size of this process in bytes, straight from /proc/self/status. */
std::int64_t vmRssBytes();
} // namespace quillmoor::testing
