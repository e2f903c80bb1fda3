/*
 * Checks web addresses and hands them to the desktop's opener in a child process.
 * openExternalUrl() runs the check and then calls the function in externalUrlOpenerSlot(), which
 * starts the opener through launchDesktopOpener() unless it was replaced. The launcher does not
 * look at its target, and it returns once the child has been started.
 */
#include "foundation/ExternalUrl.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quillmoor::desktop
{
namespace
{
/** Control characters and every kind of space, whatever the locale says. */
bool isSpaceOrControl (juce::juce_wchar c)
{
    return c <= 0x20 || c == 0x7f || (c >= 0x80 && c <= 0xa0) || c == 0x1680 || (c >= 0x2000 && c <= 0x200b)
        || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000 || c == 0xfeff;
}
} // namespace

bool isOpenableExternalUrl (const juce::String& url)
{
    if (url.length() > 8192)
        return false;

    for (auto p = url.getCharPointer(); ! p.isEmpty(); ++p)
    {
        if (isSpaceOrControl (*p))
            return false;
    }

    juce::String rest;
    if (url.startsWithIgnoreCase ("https://"))
        rest = url.substring (8);
    else if (url.startsWithIgnoreCase ("http://"))
        rest = url.substring (7);
    else
        return false;

    // The authority ends at the first of these four characters. Browsers read a backslash here as
    // a slash, so "host\@other" has to give "host" and not "other".
    const auto authority = rest.upToFirstOccurrenceOf ("/", false, false)
                               .upToFirstOccurrenceOf ("?", false, false)
                               .upToFirstOccurrenceOf ("#", false, false)
                               .upToFirstOccurrenceOf ("\\", false, false);
    const auto host = authority.fromLastOccurrenceOf ("@", false, false);
    return host.isNotEmpty() && ! host.startsWithChar (':');
}

juce::StringArray openerCommand (const juce::String& target)
{
    return { "xdg-open", target };
}

bool launchDesktopOpener (const juce::String& target)
{
    std::vector<std::string> arguments;
    for (const auto& argument : openerCommand (target))
        arguments.push_back (argument.toStdString());

    // These pointers lead into `arguments`, which must stay unchanged until the spawn; the null
    // marks the end of the vector.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back (argument.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init (&actions);
    ::posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

    pid_t pid = 0;
    const auto failed = ::posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0;
    ::posix_spawn_file_actions_destroy (&actions);

    if (failed)
        return false;

    // An ended child stays a zombie until somebody waits for it. The thread holds only a copy of
    // the pid, so it may outlive this call.
    std::thread ([pid]
    {
        int status = 0;
        ::waitpid (pid, &status, 0);
    }).detach();

    // True means that the child was started, not that it managed to open the target.
    return true;
}

ExternalUrlOpener& externalUrlOpenerSlot()
{
    static ExternalUrlOpener opener = [] (const juce::String& url) { return launchDesktopOpener (url); };
    return opener;
}

bool openExternalUrl (const juce::String& url)
{
    if (! isOpenableExternalUrl (url))
        return false;

    auto& opener = externalUrlOpenerSlot();
    return opener != nullptr && opener (url);
}
} // namespace quillmoor::desktop
