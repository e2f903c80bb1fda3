#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quillmoor::testing
{
/** A program a test starts and watches: its standard output is read through a pipe, and
    its end is reported with the exit code or the signal that ended it. A child still
    running when the object goes is killed and reaped. */
class ChildProcess
{
public:
    /** Starts args[0] with the remaining arguments; the environment is inherited. */
    explicit ChildProcess (const std::vector<std::string>& args);
    ~ChildProcess();

    bool isStarted() const { return pid > 0; }
    pid_t getPid() const { return pid; }

    /** The next whole line of output (without its line end), or nothing when none came
        within `timeoutMs` or the output ended. */
    std::optional<std::string> readLine (int timeoutMs = 10000);

    struct Outcome
    {
        bool ended = false;     ///< false when the time-out passed first
        int exitCode = -1;      ///< when it exited
        int signal = 0;         ///< when a signal ended it
        std::string output;     ///< everything not yet taken by readLine
    };

    /** Waits up to `timeoutMs` for the child to end, collecting its output. */
    Outcome waitForEnd (int timeoutMs = 30000);

private:
    bool readAvailable (int pollMs);

    pid_t pid = -1;
    int outputFd = -1;
    std::string pending;
    bool reaped = false;

    ChildProcess (const ChildProcess&) = delete;
    ChildProcess& operator= (const ChildProcess&) = delete;
};
} // namespace quillmoor::testing
