#include "testing/ChildProcess.h"

#include "testing/TestSupport.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/shm.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace quillmoor::testing
{
namespace
{
/** Where a program started with endsWithThisProcess finds the pipe's read end. */
constexpr const char* parentWatchVariable = "QUILLMOOR_PARENT_WATCH_FD";
constexpr int parentWatchDescriptor = 3;

/** This process's environment with the changes applied; where a name is changed more than
    once, the last change wins (a program reads the first entry of a name, so each name is
    given once). */
std::vector<std::string> environmentWith (const std::vector<std::pair<juce::String, juce::String>>& changes)
{
    const auto lastChangeOf = [&changes] (const std::string& name) -> const juce::String*
    {
        const juce::String* value = nullptr;
        for (const auto& change : changes)
            if (change.first.toStdString() == name)
                value = &change.second;
        return value;
    };

    std::vector<std::string> entries;

    for (auto** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string text (*entry);
        if (lastChangeOf (text.substr (0, text.find ('='))) == nullptr)
            entries.push_back (text);
    }

    for (size_t i = 0; i < changes.size(); ++i)
    {
        const auto& [key, value] = changes[i];
        if (lastChangeOf (key.toStdString()) == &changes[i].second && value.isNotEmpty())
            entries.push_back ((key + "=" + value).toStdString());
    }

    return entries;
}

std::vector<char*> pointersTo (std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (auto& text : texts)
        pointers.push_back (text.data());
    pointers.push_back (nullptr);
    return pointers;
}
} // namespace

ChildProcess::ChildProcess (Options options)
{
    const auto folder = makeTempFolder ("child");
    outputFile = folder.getChildFile ("output.txt");
    errorFile = folder.getChildFile ("errors.txt");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    const auto inputFile = folder.getChildFile ("input.txt");
    if (options.standardInput.isNotEmpty())
        inputFile.replaceWithText (options.standardInput, false, false, nullptr);
    const auto inputPath = options.standardInput.isNotEmpty() ? inputFile.getFullPathName() : juce::String ("/dev/null");
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, inputPath.toRawUTF8(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, outputFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (options.mergeStandardError)
        posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, errorFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    // The read end goes to descriptor 3 of the child, named in its environment; this
    // process keeps the write end, and nothing it starts inherits either.
    int watch[2] = { -1, -1 };
    if (options.endsWithThisProcess && ::pipe2 (watch, O_CLOEXEC) == 0)
    {
        // A descriptor handed onto its own number would keep its close-on-exec flag.
        if (watch[0] == parentWatchDescriptor)
        {
            const auto moved = ::fcntl (watch[0], F_DUPFD_CLOEXEC, parentWatchDescriptor + 1);
            ::close (watch[0]);
            watch[0] = moved;
        }
        parentWatch = watch[1];
        if (watch[0] >= 0)
        {
            posix_spawn_file_actions_adddup2 (&actions, watch[0], parentWatchDescriptor);
            options.environment.push_back ({ parentWatchVariable, juce::String (parentWatchDescriptor) });
        }
    }

    std::vector<std::string> arguments;
    for (const auto& argument : options.arguments)
        arguments.push_back (argument.toStdString());

    // sox's own temporary files ignore TMPDIR; its --temp option keeps them in the test's
    // home.
    if (! arguments.empty() && juce::File (options.arguments[0]).getFileName() == "sox")
        arguments.insert (arguments.begin() + 1, { "--temp", makeTempFolder ("sox-temp").getFullPathName().toStdString() });
    auto environment = environmentWith (options.environment);
    auto argv = pointersTo (arguments);
    auto envp = pointersTo (environment);

    if (arguments.empty() || ::posix_spawnp (&processId, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        processId = -1;

    posix_spawn_file_actions_destroy (&actions);
    if (watch[0] >= 0)
        ::close (watch[0]);
}

ChildProcess::~ChildProcess()
{
    kill();
    if (parentWatch >= 0)
        ::close (parentWatch);
}

juce::String ChildProcess::output() const
{
    return outputFile.loadFileAsString();
}

std::string ChildProcess::outputFrom (size_t offset) const
{
    std::string bytes;
    const int descriptor = ::open (outputFile.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return bytes;

    char buffer[65536];
    for (auto at = static_cast<off_t> (offset);;)
    {
        const auto n = ::pread (descriptor, buffer, sizeof (buffer), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes.append (buffer, static_cast<size_t> (n));
        at += n;
    }
    ::close (descriptor);
    return bytes;
}

juce::String ChildProcess::errorOutput() const
{
    return errorFile.loadFileAsString();
}

juce::String ChildProcess::readLine (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);

    for (;;)
    {
        // Only whole lines count: the text after the last line feed may still grow.
        const auto text = output();
        const auto lines = juce::StringArray::fromLines (text.upToLastOccurrenceOf ("\n", false, false));

        if (text.containsChar ('\n') && static_cast<size_t> (lines.size()) > linesTaken)
            return lines[static_cast<int> (linesTaken++)];

        if (ended || juce::Time::getMillisecondCounter() >= deadline || (! started()) || reap (WNOHANG))
            return {};

        juce::Thread::sleep (5);
    }
}

bool ChildProcess::reap (int options)
{
    if (! started() || ended)
        return ended;

    int status = 0;
    pid_t result = 0;
    while ((result = ::waitpid (processId, &status, options)) < 0 && errno == EINTR) {}

    if (result != processId)
        return false;

    ended = true;
    code = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    signalNumber = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
    removeOrphanedSharedMemory();
    return true;
}

int removeOrphanedSharedMemory()
{
    // A window's image in the X server's shared memory is a private segment its program
    // removes only when it closes the window; a program that is killed leaves it behind, and
    // nothing can reach it again. A segment counts as left behind when it is private, nobody
    // has it attached and the process that made it is gone (one that is alive may not have
    // attached it yet).
    std::ifstream table ("/proc/sysvipc/shm");
    std::string line;
    std::getline (table, line);   // the column names
    int removed = 0;

    while (std::getline (table, line))
    {
        std::istringstream fields (line);
        long long key = -1, id = -1, perms = 0, size = 0, creator = 0, lastUser = 0, attached = -1, owner = -1;
        if (! (fields >> key >> id >> perms >> size >> creator >> lastUser >> attached >> owner))
            continue;

        if (key != IPC_PRIVATE || attached != 0 || owner != static_cast<long long> (::geteuid()) || creator <= 0)
            continue;
        if (::kill (static_cast<pid_t> (creator), 0) == 0 || errno != ESRCH)
            continue;
        if (::shmctl (static_cast<int> (id), IPC_RMID, nullptr) == 0)
            ++removed;
    }

    return removed;
}

bool ChildProcess::waitForExit (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);

    while (! reap (WNOHANG))
    {
        if (! started() || juce::Time::getMillisecondCounter() >= deadline)
            return false;
        juce::Thread::sleep (5);
    }

    return true;
}

void ChildProcess::sendSignal (int signal)
{
    if (started() && ! ended)
        ::kill (processId, signal);
}

void ChildProcess::kill()
{
    if (! started() || ended)
        return;

    ::kill (processId, SIGKILL);
    reap (0);
}

void ChildProcess::endWithParent()
{
    const auto* named = std::getenv (parentWatchVariable);
    if (named == nullptr || juce::String (named).getIntValue() != parentWatchDescriptor)
        return;

    // The programs this one starts are not watched: they neither inherit nor see the pipe.
    ::unsetenv (parentWatchVariable);
    if (::fcntl (parentWatchDescriptor, F_SETFD, FD_CLOEXEC) != 0)
        return;

    // Nothing is ever written: the read end wakes only when the last writer has gone.
    std::thread ([]
    {
        pollfd watch { parentWatchDescriptor, POLLIN, 0 };
        while (::poll (&watch, 1, -1) < 0 && errno == EINTR)
        {
        }
        ::kill (::getpid(), SIGKILL);
    }).detach();
}

juce::StringArray toArguments (const std::vector<std::string>& arguments)
{
    juce::StringArray result;

    for (const auto& argument : arguments)
        result.add (juce::String (argument));

    return result;
}

Finished runToEnd (const juce::StringArray& arguments, int timeoutMs)
{
    ChildProcess child (arguments);
    Finished finished;
    finished.ranToEnd = child.started() && child.waitForExit (timeoutMs);
    finished.exitCode = child.exitCode();
    finished.output = child.output();
    finished.errors = child.errorOutput();
    return finished;
}

Finished runPython (const juce::StringArray& scriptAndArguments, int timeoutMs)
{
    auto arguments = scriptAndArguments;
    arguments.insert (0, systemPython);
    return runToEnd (arguments, timeoutMs);
}
} // namespace quillmoor::testing
