#include "DiagnosticsTestSupport.h"

#include "testing/TestSupport.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quillmoor::testing
{
SpawnedProcess::SpawnedProcess (const juce::StringArray& arguments, StandardError standardError)
{
    const bool captureStandardError = standardError == StandardError::captured;
    int fds[2];
    int errorFds[2] = { -1, -1 };

    if (::pipe (fds) != 0)
        return;

    if (captureStandardError && ::pipe (errorFds) != 0)
    {
        ::close (fds[0]);
        ::close (fds[1]);
        return;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose (&actions, fds[0]);
    posix_spawn_file_actions_addclose (&actions, fds[1]);

    if (captureStandardError)
    {
        posix_spawn_file_actions_adddup2 (&actions, errorFds[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose (&actions, errorFds[0]);
        posix_spawn_file_actions_addclose (&actions, errorFds[1]);
    }

    std::vector<std::string> storage;

    for (const auto& argument : arguments)
        storage.push_back (argument.toStdString());

    std::vector<char*> argv;

    for (auto& s : storage)
        argv.push_back (s.data());

    argv.push_back (nullptr);

    if (posix_spawn (&processId, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        processId = -1;

    posix_spawn_file_actions_destroy (&actions);
    ::close (fds[1]);
    outputFd = fds[0];

    if (captureStandardError)
    {
        ::close (errorFds[1]);
        errorFd = errorFds[0];
    }
}

SpawnedProcess::~SpawnedProcess()
{
    kill (true);

    for (int fd : { outputFd, errorFd })
        if (fd >= 0)
            ::close (fd);
}

juce::String SpawnedProcess::readLineContaining (const juce::String& text, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);

    while (juce::Time::getMillisecondCounter() < deadline)
    {
        const auto remaining = static_cast<int> (deadline - juce::Time::getMillisecondCounter());
        const auto line = readLine (std::max (remaining, 1));

        if (line.contains (text))
            return line;

        if (line.isEmpty() && outputFd < 0)
            break;
    }

    return {};
}

void SpawnedProcess::sendSignal (int signalNumber)
{
    if (processId > 0 && ! reaped)
        ::kill (processId, signalNumber);
}

int SpawnedProcess::waitForExit (int timeoutMs)
{
    if (processId <= 0)
        return -1;

    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);

    while (! reaped)
    {
        // Keep both pipes flowing, so a child that still writes never blocks on them.
        for (int* fd : { &outputFd, &errorFd })
        {
            if (*fd < 0)
                continue;

            pollfd entry { *fd, POLLIN, 0 };

            while (::poll (&entry, 1, 0) > 0)
            {
                char chunk[4096];
                const auto n = ::read (*fd, chunk, sizeof (chunk));

                if (n <= 0)
                    break;

                if (fd == &errorFd)
                    errorBytes.append (chunk, static_cast<std::size_t> (n));
            }
        }

        int status = 0;
        const auto result = ::waitpid (processId, &status, WNOHANG);

        if (result == processId)
        {
            reaped = true;
            exitStatus = status;
            break;
        }

        if (juce::Time::getMillisecondCounter() >= deadline)
            return -1;

        juce::Thread::sleep (10);
    }

    return exitStatus;
}

juce::String SpawnedProcess::standardErrorText()
{
    if (errorFd >= 0)
    {
        char chunk[4096];
        ssize_t n = 0;

        while ((n = ::read (errorFd, chunk, sizeof (chunk))) > 0)
            errorBytes.append (chunk, static_cast<std::size_t> (n));
    }

    return juce::String::fromUTF8 (errorBytes.data(), static_cast<int> (errorBytes.size()));
}

juce::String SpawnedProcess::readLine (int timeoutMs)
{
    std::string line;
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);

    while (outputFd >= 0 && juce::Time::getMillisecondCounter() < deadline)
    {
        pollfd entry { outputFd, POLLIN, 0 };

        if (::poll (&entry, 1, 50) <= 0)
            continue;

        char c = 0;

        if (::read (outputFd, &c, 1) != 1)
        {
            // The process closed its output (it ended): nothing more will come.
            ::close (outputFd);
            outputFd = -1;
            break;
        }

        if (c == '\n')
            return juce::String (line);

        line += c;
    }

    return {};
}

void SpawnedProcess::kill (bool reap)
{
    if (processId <= 0 || reaped)
        return;

    ::kill (processId, SIGKILL);

    if (reap)
    {
        int status = 0;
        while (::waitpid (processId, &status, 0) < 0 && errno == EINTR) {}
        reaped = true;
    }
}

juce::File markerHolderProgram()
{
    return juce::File (QM_MARKER_HOLDER_PATH);
}

juce::File crashChildProgram()
{
    return juce::File (QM_CRASH_CHILD_PATH);
}

juce::String sha256Of (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return juce::SHA256 (bytes).toHexString();
}

juce::var procReference (int pid)
{
    const auto python = juce::File ("/usr/bin/python3").existsAsFile() ? juce::String ("/usr/bin/python3") : juce::String ("python3");
    const auto script = juce::File (QUILLMOOR_SOURCE_DIR).getChildFile ("diagnostics/tests/proc_reference.py");

    juce::ChildProcess process;

    if (! process.start (juce::StringArray { python, script.getFullPathName(), juce::String (pid) }))
        return {};

    return juce::JSON::parse (process.readAllProcessOutput());
}

std::int64_t vmRssBytes()
{
    std::ifstream status ("/proc/self/status");
    std::string line;

    while (std::getline (status, line))
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::stoll (line.substr (6)) * 1024;

    return -1;
}
} // namespace quillmoor::testing
