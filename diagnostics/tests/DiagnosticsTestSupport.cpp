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
SpawnedProcess::SpawnedProcess (const juce::StringArray& arguments)
{
    int fds[2];

    if (::pipe (fds) != 0)
        return;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose (&actions, fds[0]);
    posix_spawn_file_actions_addclose (&actions, fds[1]);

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
}

SpawnedProcess::~SpawnedProcess()
{
    kill (true);

    if (outputFd >= 0)
        ::close (outputFd);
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
            break;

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
    return quillmoor::testing::buildFolder().getChildFile ("tests/qm_diagnostics_marker_holder");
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
    const auto script = quillmoor::testing::sourceFolder().getChildFile ("diagnostics/tests/proc_reference.py");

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
