#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace quillmoor::testing
{
/** A child process started with posix_spawn, its standard output on a pipe. Killed with
    SIGKILL and reaped when the handle goes. */
class SpawnedProcess
{
public:
    explicit SpawnedProcess (const juce::StringArray& arguments);
    ~SpawnedProcess();

    SpawnedProcess (const SpawnedProcess&) = delete;
    SpawnedProcess& operator= (const SpawnedProcess&) = delete;

    pid_t pid() const noexcept { return processId; }
    bool started() const noexcept { return processId > 0; }

    /** The first line the process prints (without its line feed); empty when it ends or
        prints nothing within timeoutMs. */
    juce::String readLine (int timeoutMs = 10000);

    /** Sends SIGKILL; with `reap`, also waits for the process so that it disappears. */
    void kill (bool reap);

private:
    pid_t processId = -1;
    int outputFd = -1;
    bool reaped = false;
};

/** The marker holder program built beside the tests. */
juce::File markerHolderProgram();

/** SHA-256 of a file's bytes, as hexadecimal text. */
juce::String sha256Of (const juce::File& file);

/** What a reference script reads from /proc for `pid`: {"bootMs", "startMs"}. */
juce::var procReference (int pid);

/** The resident size of this process in bytes, straight from /proc/self/status. */
std::int64_t vmRssBytes();
} // namespace quillmoor::testing
