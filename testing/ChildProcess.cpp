#include "testing/ChildProcess.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quillmoor::testing
{
namespace
{
using Clock = std::chrono::steady_clock;

int millisLeft (Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
    return left > 0 ? static_cast<int> (left) : 0;
}
} // namespace

ChildProcess::ChildProcess (const std::vector<std::string>& args)
{
    int fds[2];

    if (args.empty() || ::pipe2 (fds, O_CLOEXEC) != 0)
        return;

    std::vector<char*> argv;

    for (const auto& arg : args)
        argv.push_back (const_cast<char*> (arg.c_str()));

    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], STDOUT_FILENO);

    if (::posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;

    posix_spawn_file_actions_destroy (&actions);
    ::close (fds[1]);
    outputFd = fds[0];
    ::fcntl (outputFd, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess()
{
    if (pid > 0 && ! reaped)
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
    }

    if (outputFd >= 0)
        ::close (outputFd);
}

bool ChildProcess::readAvailable (int pollMs)
{
    if (outputFd < 0)
    {
        ::poll (nullptr, 0, std::min (pollMs, 10));
        return false;
    }

    pollfd p { outputFd, POLLIN, 0 };

    if (::poll (&p, 1, pollMs) <= 0)
        return true;

    char buffer[4096];
    const auto n = ::read (outputFd, buffer, sizeof (buffer));

    if (n > 0)
    {
        pending.append (buffer, static_cast<size_t> (n));
        return true;
    }

    if (n == 0)
    {
        ::close (outputFd);
        outputFd = -1;
        return false;
    }

    return true;
}

std::optional<std::string> ChildProcess::readLine (int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

    for (;;)
    {
        if (const auto end = pending.find ('\n'); end != std::string::npos)
        {
            auto line = pending.substr (0, end);
            pending.erase (0, end + 1);
            return line;
        }

        if (millisLeft (deadline) == 0 || ! readAvailable (std::min (millisLeft (deadline), 100)))
            return std::nullopt;
    }
}

ChildProcess::Outcome ChildProcess::waitForEnd (int timeoutMs)
{
    Outcome outcome;

    if (pid <= 0)
        return outcome;

    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
    int status = 0;

    while (! reaped)
    {
        readAvailable (std::min (millisLeft (deadline), 50));

        if (::waitpid (pid, &status, WNOHANG) == pid)
            reaped = true;
        else if (millisLeft (deadline) == 0)
            return outcome;
    }

    while (readAvailable (100))
    {
    }

    outcome.ended = true;
    outcome.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    outcome.signal = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
    outcome.output = std::exchange (pending, {});
    return outcome;
}
} // namespace quillmoor::testing
