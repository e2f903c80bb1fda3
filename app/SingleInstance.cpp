/*
 * Lets one running program per folder act as the instance and receive the command lines of later
 * starts. A file lock decides who that is, and a Unix socket in the same folder carries the text.
 * tryToBecomeTheInstance comes first; the winner calls listen, while a later start uses handOver.
 * On the receiving side acceptConnections registers each peer, readFrom collects bytes until the
 * sender shuts its writing side, and the checked text is acknowledged before the handler gets it.
 */
#include "app/SingleInstance.h"

#include "diagnostics/ProgramLog.h"
#include "foundation/Folders.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quillmoor
{
namespace
{
// Sent once the text has passed its checks and before the handler runs, so it confirms receipt,
// not that the command was carried out.
constexpr char acknowledgementByte = 'A';

/** The folder exists as a real directory of this user with mode 0700 (made so when missing). */
bool makePrivateFolder (const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    if (::mkdir (path.toRawUTF8(), 0700) != 0 && errno != EEXIST)
        return false;

    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link fails the directory test even when it
    // points to a suitable folder. This also covers the EEXIST case above, where anything might
    // already have the name.
    if (::lstat (path.toRawUTF8(), &info) != 0 || ! S_ISDIR (info.st_mode) || info.st_uid != ::getuid())
        return false;

    return (info.st_mode & 0777) == 0700 || ::chmod (path.toRawUTF8(), 0700) == 0;
}

bool socketAddressOf (const juce::File& file, sockaddr_un& address)
{
    const auto path = file.getFullPathName();
    address = {};
    address.sun_family = AF_UNIX;

    // The byte count leaves out the terminating zero, so an equal length is already too long: with
    // the 108 bytes Linux provides, the longest path is 107.
    if (static_cast<size_t> (path.getNumBytesAsUTF8()) >= sizeof (address.sun_path))
        return false;

    path.copyToUTF8 (address.sun_path, sizeof (address.sun_path));
    return true;
}

// Resets the caller's descriptor to -1, so a second call cannot close a number the system has
// since given to something else.
void closeQuietly (int& fd)
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
}
} // namespace

struct SingleInstance::Connection
{
    int fd = -1;
    juce::MemoryBlock received;
};

// A relative XDG_RUNTIME_DIR is ignored. An empty result means no folder was found, and
// tryToBecomeTheInstance then returns false.
juce::File SingleInstance::defaultFolder()
{
    const auto runtime = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});
    if (runtime.startsWithChar ('/'))
        return juce::File (runtime).getChildFile ("quillmoor-pro");

    const auto temporary = folders::temporaryFolder();
    return temporary == juce::File() ? juce::File() : temporary.getChildFile ("quillmoor-pro");
}

SingleInstance::SingleInstance (juce::File folderToUse, const Clock& clockToUse) : folder (std::move (folderToUse)), clock (clockToUse)
{
}

SingleInstance::~SingleInstance()
{
    for (auto& [fd, connection] : connections)
    {
        juce::LinuxEventLoop::unregisterFdCallback (fd);
        ::close (fd);
    }

    if (listenFd >= 0)
    {
        juce::LinuxEventLoop::unregisterFdCallback (listenFd);
        closeQuietly (listenFd);
        ::unlink (getSocketFile().getFullPathName().toRawUTF8()); // still ours: the lock is held until below
    }

    closeQuietly (lockFd); // releases the lock
}

// Can be called again while the lock is held. After false, lockHeldElsewhere separates another
// running instance from a folder or file that could not be used.
bool SingleInstance::tryToBecomeTheInstance()
{
    lockHeldElsewhere = false;

    if (lockFd >= 0)
        return true;

    if (folder == juce::File() || ! makePrivateFolder (folder))
        return false;

    // O_CLOEXEC matters for the lock: a program started from here would otherwise inherit the
    // descriptor and keep the lock after this one ends.
    lockFd = ::open (getLockFile().getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0)
        return false;

    if (::flock (lockFd, LOCK_EX | LOCK_NB) == 0)
        return true;

    // Read before closing, because close may overwrite errno.
    lockHeldElsewhere = (errno == EWOULDBLOCK);
    closeQuietly (lockFd);
    return false;
}

// Needs the lock: without it, the unlink below could remove the socket of a running instance.
bool SingleInstance::listen (MessageHandler onMessage)
{
    jassert (lockFd >= 0 && listenFd < 0);

    sockaddr_un address;
    if (lockFd < 0 || ! socketAddressOf (getSocketFile(), address))
        return false;

    // Whatever is there was left by a program that no longer holds the lock.
    ::unlink (address.sun_path);

    listenFd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd < 0)
        return false;

    // The folder is private already; the socket itself is made 0600 from the start.
    const auto previousMask = ::umask (0177);
    // Mask 0177 takes 0777 down to 0600. The mask belongs to the whole process, so it is put back
    // straight after bind.
    const bool bound = ::bind (listenFd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;
    ::umask (previousMask);

    if (! bound || ::listen (listenFd, 8) != 0)
    {
        closeQuietly (listenFd);
        return false;
    }

    handler = std::move (onMessage);
    juce::LinuxEventLoop::registerFdCallback (listenFd, [this] (int) { acceptConnections(); });
    return true;
}

void SingleInstance::acceptConnections()
{
    // One wake-up may stand for several waiting peers. The listening socket does not block, so
    // accept4 fails once none is left and the loop ends.
    for (;;)
    {
        const int fd = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;

        ucred peer {};
        socklen_t length = sizeof (peer);

        if (::getsockopt (fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid())
        {
            logLine ("[Quillmoor][lifecycle] second-instance message dropped: sent by another user");
            ::close (fd);
            continue;
        }

        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        connections[fd] = std::move (connection);
        juce::LinuxEventLoop::registerFdCallback (fd, [this] (int readyFd)
        {
            if (auto found = connections.find (readyFd); found != connections.end())
                readFrom (*found->second);
        });
    }
}

// Runs again whenever the descriptor is ready, adding to what earlier calls collected. After
// finish the connection object is gone and must not be touched.
void SingleInstance::readFrom (Connection& connection)
{
    char buffer[8192];

    for (;;)
    {
        const auto got = ::read (connection.fd, buffer, sizeof (buffer));

        if (got > 0)
        {
            if (connection.received.getSize() + static_cast<size_t> (got) > static_cast<size_t> (maxMessageBytes))
            {
                logLine ("[Quillmoor][lifecycle] second-instance message dropped: longer than "
                         + juce::String (maxMessageBytes) + " bytes");
                finish (connection.fd);
                return;
            }

            connection.received.append (buffer, static_cast<size_t> (got));
            continue;
        }

        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            return; // more to come

        break; // end of the message (or the peer went away)
    }

    const auto* text = static_cast<const char*> (connection.received.getData());
    const auto size = connection.received.getSize();
    // An empty message is valid and is tested first, as its block may have no data pointer. A zero
    // byte is refused because it would end the text early.
    const bool valid = size == 0
                       || (std::memchr (text, 0, size) == nullptr && juce::CharPointer_UTF8::isValidString (text, static_cast<int> (size)));

    if (! valid)
    {
        logLine ("[Quillmoor][lifecycle] second-instance message dropped: not valid UTF-8");
        finish (connection.fd);
        return;
    }

    const auto commandLine = juce::String::fromUTF8 (text, static_cast<int> (size));
    // MSG_NOSIGNAL keeps a sender that has already gone from ending this program with SIGPIPE; the
    // command is handled either way.
    [[maybe_unused]] const auto sent = ::send (connection.fd, &acknowledgementByte, 1, MSG_NOSIGNAL);
    finish (connection.fd);

    if (handler != nullptr)
        handler (commandLine);
}

void SingleInstance::finish (int fd)
{
    juce::LinuxEventLoop::unregisterFdCallback (fd);
    ::close (fd);
    connections.erase (fd);
}

// Returns true only when the acknowledgement arrives. A message dropped by the receiver shows up
// as a closed connection, which reads as 0 bytes and gives false.
bool SingleInstance::handOver (const juce::String& commandLine)
{
    sockaddr_un address;
    if (! socketAddressOf (getSocketFile(), address))
        return false;

    int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;

    const auto closeOnReturn = [&fd] (bool result) { closeQuietly (fd); return result; };

    if (::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
        return closeOnReturn (false); // a socket nobody listens on: left by a program that died

    const auto* bytes = commandLine.toRawUTF8();
    size_t left = commandLine.getNumBytesAsUTF8();

    // send may accept only part of the text, so the rest is offered again from where it stopped.
    while (left > 0)
    {
        const auto sent = ::send (fd, bytes, left, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return closeOnReturn (false);
        bytes += sent;
        left -= static_cast<size_t> (sent);
    }

    ::shutdown (fd, SHUT_WR);

    // Shutting the writing side has just marked the end of the message for readFrom; the answer
    // can still be read.
    const auto deadline = clock.steadyMillis() + acknowledgementTimeoutMs;

    while (clock.steadyMillis() < deadline)
    {
        pollfd ready { fd, POLLIN, 0 };
        // Waits in slices of 20 ms so that the deadline is checked between them.
        const auto polled = ::poll (&ready, 1, 20);

        if (polled < 0 && errno != EINTR)
            return closeOnReturn (false);

        if (polled > 0)
        {
            char answer = 0;
            const auto got = ::read (fd, &answer, 1);
            if (got < 0 && errno == EINTR)
                continue;
            return closeOnReturn (got == 1 && answer == acknowledgementByte);
        }
    }

    return closeOnReturn (false);
}

// The receiver may have another working directory, so arguments naming existing files become full
// paths. Started in /work, "my song.mid" is sent as "/work/my song.mid" in quotes because of the
// space; an argument that names no file keeps its text.
juce::String SingleInstance::commandLineForHandOver (const juce::StringArray& arguments)
{
    juce::StringArray parts;

    for (auto argument : arguments)
    {
        if (argument.isNotEmpty())
            if (const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (argument); file.existsAsFile())
                argument = file.getFullPathName();

        parts.add (argument.containsChar (' ') ? argument.quoted() : argument);
    }

    return parts.joinIntoString (" ");
}
} // namespace quillmoor
