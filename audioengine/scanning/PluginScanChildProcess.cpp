/*
 * Runs the worker's side of the plug-in scan over a stream socket whose descriptor is named on the
 * command line. start() checks that descriptor, installs the crash handlers, sends READY and
 * leaves two detached threads behind. One reads frames and passes each SCAN to the message thread,
 * where examine() loads the file and answers with a RESULT; the other sends PING at a fixed
 * interval. All of them write through send(), and a lost connection ends the whole process.
 */
#include "audioengine/scanning/PluginScanChildProcess.h"

#include "audioengine/scanning/ScanProtocol.h"

#include <cerrno>
#include <fcntl.h>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace audioengine::PluginScanHelpers
{
namespace
{
void installCrashHandlers()
{
    struct sigaction action {};
    action.sa_handler = PluginScanChildProcess::killWithoutMercy;
    sigemptyset (&action.sa_mask);
    action.sa_flags = 0;   // no SA_RESTART: system calls are interrupted

    for (int signal : { SIGFPE, SIGILL, SIGSEGV, SIGBUS, SIGABRT })
        ::sigaction (signal, &action, nullptr);
}
} // namespace

int PluginScanChildProcess::socketFromCommandLine (const juce::String& commandLine)
{
    const auto trimmed = commandLine.trim();

    if (! trimmed.startsWith (commandLinePrefix))
        return -1;

    const auto name = trimmed.substring (juce::String (commandLinePrefix).length()).upToFirstOccurrenceOf (" ", false, false).trim();

    // Three to six characters means "fd" plus one to four digits, "fd0" to "fd9999", so the
    // conversion below cannot overflow.
    if (! name.startsWith ("fd") || name.length() < 3 || name.length() > 6 || ! name.substring (2).containsOnly ("0123456789"))
        return -1;

    const auto fd = name.substring (2).getIntValue();
    struct stat info {};

    // The number is just text so far: it may name a closed descriptor or an ordinary file.
    if (::fstat (fd, &info) != 0 || ! S_ISSOCK (info.st_mode))
        return -1;

    int type = 0;
    socklen_t length = sizeof (type);

    if (::getsockopt (fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
        return -1;

    return fd;
}

void PluginScanChildProcess::killWithoutMercy (int)
{
    ::kill (::getpid(), SIGKILL);
}

PluginScanChildProcess* PluginScanChildProcess::start (const juce::String& commandLine)
{
    const auto fd = socketFromCommandLine (commandLine);

    if (fd < 0)
        return nullptr;

    // Descriptors above 2 that the worker's own code opens must not reach the plug-ins'
    // children; the socket is the worker's alone.
    ::fcntl (fd, F_SETFD, FD_CLOEXEC);

    // Not deleted here: both threads and the queued examinations use the object until the process
    // ends.
    auto* child = new PluginScanChildProcess (fd);
    // Installed before READY goes out, so that the handlers stand before the first examination can
    // be asked for.
    installCrashHandlers();

    juce::XmlElement ready ("READY");
    ready.setAttribute ("pid", static_cast<int> (::getpid()));

    // _exit skips static destructors and exit handlers, which could hang or crash with other
    // threads still running.
    if (! child->send (ready))
        ::_exit (0);

    std::thread ([child] { child->readUntilDisconnected(); }).detach();
    std::thread ([child] { child->pingForever(); }).detach();
    return child;
}

PluginScanChildProcess::PluginScanChildProcess (int s) : socket (s) {}

bool PluginScanChildProcess::send (const juce::XmlElement& message)
{
    // The ping thread and the message thread both write, and the lock keeps their frames from
    // mixing.
    const std::lock_guard<std::mutex> sl (writeLock);
    return writeFrame (socket, message);
}

// Has a thread of its own so that pings go on while a slow plug-in blocks the message thread in
// examine().
void PluginScanChildProcess::pingForever()
{
    const juce::XmlElement ping ("PING");

    for (;;)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (pingIntervalMs));

        if (! send (ping))
            ::_exit (0);
    }
}

void PluginScanChildProcess::readUntilDisconnected()
{
    FrameReader reader (maxWorkerFrameBytes);
    char buffer[4096];

    for (;;)
    {
        pollfd entry { socket, POLLIN, 0 };
        // The time limit starts anew at each poll, so any data that arrives shows that the
        // coordinator is alive.
        const auto ready = ::poll (&entry, 1, workerSilenceLimitMs);

        if (ready < 0 && errno == EINTR)
            continue;

        if (ready <= 0)
            ::_exit (0);   // silence: the coordinator is gone or stuck

        const auto n = ::recv (socket, buffer, sizeof (buffer), 0);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            ::_exit (0);

        // A stream keeps no message borders: one read may bring part of a frame or several, hence
        // the inner loop until the reader reports an incomplete one.
        reader.append (buffer, static_cast<size_t> (n));

        for (;;)
        {
            std::unique_ptr<juce::XmlElement> message;
            const auto status = reader.next (message);

            if (status == FrameReader::Status::incomplete)
                break;

            if (status == FrameReader::Status::malformed)
                ::_exit (0);

            // Well-formed messages with another tag are dropped; they have already served to
            // restart the silence limit.
            if (message->hasTagName ("SCAN"))
            {
                const auto id = message->getIntAttribute ("id");
                const auto formatName = message->getStringAttribute ("format");
                const auto file = message->getStringAttribute ("file");

                // Queued and not run here, so that this thread can go on noticing a lost
                // connection during an examination.
                juce::MessageManager::callAsync ([this, id, formatName, file] { examine (id, formatName, file); });
            }
        }
    }
}

void PluginScanChildProcess::examine (int id, const juce::String& formatName, const juce::String& file)
{
    juce::XmlElement result ("RESULT");
    result.setAttribute ("id", id);

    // A wrong format is still answered under its id, so the request does not stay open.
    if (formatName != format.getName())
    {
        result.setAttribute ("ok", false);
        result.setAttribute ("error", "This worker examines " + format.getName() + " files only");
        send (result);
        return;
    }

    try
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, file);

        // Finding no types is a success with an empty list; only an exception turns the answer
        // into a failure.
        result.setAttribute ("ok", true);
        result.setAttribute ("error", juce::String());

        for (auto* description : found)
            result.addChildElement (description->createXml().release());
    }
    catch (const std::exception& e)
    {
        // The exception may come after some descriptions were added, and a failed answer must not
        // carry them.
        result.deleteAllChildElements();
        result.setAttribute ("ok", false);
        result.setAttribute ("error", juce::String (e.what()));
    }
    catch (...)
    {
        result.deleteAllChildElements();
        result.setAttribute ("ok", false);
        result.setAttribute ("error", "The plug-in threw an exception");
    }

    if (! send (result))
        ::_exit (0);
}
} // namespace audioengine::PluginScanHelpers
