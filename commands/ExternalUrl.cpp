/*
 * Checks a web address and passes it to the desktop's opener in a child process. The launch runs
 * the check itself, so a refused address never starts a process.
 */
#include "commands/ExternalUrl.h"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>
#include <vector>

extern char** environ;

namespace quillmoor::commands
{
bool isOpenableExternalUrl (const juce::String& url)
{
    if (url.length() > 8192)
        return false;

    for (auto p = url.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c <= 0x20 || c == 0x7f || juce::CharacterFunctions::isWhitespace (c))
            return false;
    }

    juce::String rest;
    if (url.startsWithIgnoreCase ("https://"))
        rest = url.substring (8);
    else if (url.startsWithIgnoreCase ("http://"))
        rest = url.substring (7);
    else
        return false;

    const auto authority = rest.upToFirstOccurrenceOf ("/", false, false)
                               .upToFirstOccurrenceOf ("?", false, false)
                               .upToFirstOccurrenceOf ("#", false, false);
    const auto host = authority.fromLastOccurrenceOf ("@", false, false);
    return host.isNotEmpty() && ! host.startsWithChar (':');
}

juce::StringArray externalUrlOpenerCommand (const juce::String& url)
{
    return { "xdg-open", url };
}

bool openInDefaultBrowser (const juce::String& url)
{
    if (! isOpenableExternalUrl (url))
        return false;

    const auto command = externalUrlOpenerCommand (url);
    std::vector<std::string> arguments;
    for (const auto& argument : command)
        arguments.push_back (argument.toStdString());

    // These pointers refer into the strings of `arguments`, so that vector must be complete before
    // this loop and stay unchanged until the spawn returns.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back (argument.data());
    // The spawn call finds the end of the arguments by this null pointer.
    argv.push_back (nullptr);

    pid_t pid = 0;
    if (::posix_spawnp (&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;

    // Waiting blocks until the opener exits, so it has its own thread; without it the ended child
    // would remain a zombie.
    std::thread ([pid]
    {
        int status = 0;
        ::waitpid (pid, &status, 0);
    }).detach();

    return true;
}
} // namespace quillmoor::commands
