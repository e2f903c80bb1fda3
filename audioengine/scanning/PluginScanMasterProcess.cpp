/*
 * Examines plug-ins in a child process and turns whatever goes wrong there into a code. An
 * examination holds workerLock from start to end, launches a worker if none is left from the
 * previous file, sends one SCAN, then alternates between collecting bytes and cutting them into
 * messages until a reply, a stop, a death or the time-out decides. Each worker also has a thread
 * that pings over the same socket, so writes share a lock. Ending the worker needs workerLock too,
 * while abort only sets an atomic flag and so reaches a running examination.
 */
#include "audioengine/scanning/PluginScanMasterProcess.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace audioengine::PluginScanHelpers
{
namespace
{
/** The worker finds its end of the socket here. */
constexpr int workerSocketFd = 3;

/** A poll that saw more time pass than this was not an ordinary poll. */
constexpr std::int64_t clockJumpLimitMs = 3000;

/** How long a worker whose socket was closed may take to leave before it is killed. */
constexpr int exitGraceMs = 2000;
} // namespace

//==============================================================================
/** One worker process, the coordinator's end of its socket, and the thread that pings it. */
class WorkerProcess
{
public:
    static std::unique_ptr<WorkerProcess> launch (const juce::File& executable)
    {
        int sockets[2];

        if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
            return {};

        // The child's end must not already be fd 3, or the duplication below would be a
        // no-op that leaves it marked close-on-exec.
        int childEnd = ::fcntl (sockets[1], F_DUPFD_CLOEXEC, 10);
        ::close (sockets[1]);

        if (childEnd < 0)
        {
            ::close (sockets[0]);
            return {};
        }

        // The actions run in the child in the order added. The socket is copied to 3 first; as its
        // old number is 10 or more, opening 0 to 2 cannot overwrite it.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, childEnd, workerSocketFd);
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
        // Closes 4 and above, so the worker holds no other descriptor of this program, including
        // ones opened without close-on-exec.
        posix_spawn_file_actions_addclosefrom_np (&actions, workerSocketFd + 1);

        // A clean start: no blocked signals (the scan thread may block some) and default
        // actions (an ignored SIGPIPE would be inherited otherwise).
        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        sigset_t none, all;
        sigemptyset (&none);
        sigfillset (&all);
        posix_spawnattr_setsigmask (&attributes, &none);
        posix_spawnattr_setsigdefault (&attributes, &all);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        const auto path = executable.getFullPathName().toStdString();
        char argument[64] {};
        // With descriptor 3 the argument reads "--PluginScan:fd3", the form the worker looks for.
        std::snprintf (argument, sizeof (argument), "%sfd%d", commandLinePrefix, workerSocketFd);
        char* const argv[] = { const_cast<char*> (path.c_str()), argument, nullptr };

        pid_t pid = 0;
        const auto spawned = ::posix_spawn (&pid, path.c_str(), &actions, &attributes, argv, environ);

        posix_spawnattr_destroy (&attributes);
        posix_spawn_file_actions_destroy (&actions);
        ::close (childEnd);

        // posix_spawn returns the error number itself rather than -1 with errno, so any value but
        // 0 is a failure.
        if (spawned != 0)
        {
            ::close (sockets[0]);
            return {};
        }

        return std::unique_ptr<WorkerProcess> (new WorkerProcess (pid, sockets[0]));
    }

    ~WorkerProcess() { close(); }

    pid_t getPid() const noexcept { return pid; }

    bool send (const juce::XmlElement& message)
    {
        // The pinger and the examining thread both send; without the lock their frames could
        // interleave on the stream. After closeSocket the descriptor is -1 and sending fails.
        const std::lock_guard<std::mutex> sl (writeLock);
        return socket >= 0 && writeFrame (socket, message);
    }

    /** Waits up to `ms` for bytes and takes all there are; false once the peer closed. */
    bool receive (int ms)
    {
        if (socket < 0 || peerClosed)
        {
            // Sleeping keeps the caller's loop at its polling pace: poll would return at once on a
            // closed socket, and the loop would spin until the process is seen to end.
            std::this_thread::sleep_for (std::chrono::milliseconds (ms));
            return false;
        }

        pollfd entry { socket, POLLIN, 0 };

        // A time-out and an interrupted poll both land here and count as still connected; the
        // caller simply polls again.
        if (::poll (&entry, 1, ms) <= 0)
            return true;

        char buffer[65536];

        for (;;)
        {
            // Reads until the socket is empty. MSG_DONTWAIT makes the last round end with EAGAIN
            // instead of blocking.
            const auto n = ::recv (socket, buffer, sizeof (buffer), MSG_DONTWAIT);

            if (n > 0)
            {
                reader.append (buffer, static_cast<size_t> (n));
                continue;
            }

            if (n < 0 && errno == EINTR)
                continue;

            // End of stream or a real error. Bytes read before it stay in the reader, so a last
            // RESULT can still be taken.
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                peerClosed = true;

            return ! peerClosed;
        }
    }

    /** True once the process has ended (and it is reaped). */
    bool hasExited()
    {
        // Once reaped, the pid may belong to another process, so it must not be waited for or
        // signalled again.
        if (reaped)
            return true;

        int status = 0;
        const auto r = ::waitpid (pid, &status, WNOHANG);

        // ECHILD means there is no such child left to wait for, which counts as ended; otherwise
        // the callers would go on waiting for it.
        if (r == pid || (r < 0 && errno == ECHILD))
            reaped = true;

        return reaped;
    }

    void kill()
    {
        // The pinger is joined before the process and socket go away, so no ping is under way
        // during the teardown.
        stopPinging();

        if (! hasExited())
        {
            ::kill (pid, SIGKILL);
            reap();
        }

        closeSocket();
    }

    /** Closes the socket (the worker leaves when it reads the end), waits a moment, then
        kills what is left. Always reaps. */
    void close()
    {
        stopPinging();
        closeSocket();

        // Up to 200 sleeps of 10 ms make the 2000 ms of grace; a worker that leaves sooner ends
        // the wait at the next check.
        for (int waited = 0; ! hasExited() && waited < exitGraceMs; waited += 10)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));

        if (! hasExited())
        {
            ::kill (pid, SIGKILL);
            reap();
        }
    }

    FrameReader reader { maxCoordinatorFrameBytes };
    bool announced = false;

private:
    WorkerProcess (pid_t p, int s) : pid (p), socket (s)
    {
        // Started in the constructor's body, when the locks and the condition variable it uses
        // exist.
        pinger = std::thread ([this] { pingUntilStopped(); });
    }

    void pingUntilStopped()
    {
        const juce::XmlElement ping ("PING");
        std::unique_lock<std::mutex> lock (pingLock);

        while (! pingStop)
        {
            // Returns true only when asked to stop; false means a full interval passed and a ping
            // is due. Pings also go out between files, since an idle worker leaves after 8000 ms
            // of silence.
            if (pingWake.wait_for (lock, std::chrono::milliseconds (pingIntervalMs), [this] { return pingStop; }))
                return;

            // The result is ignored: a dead worker is noticed by the examining thread through
            // hasExited.
            send (ping);
        }
    }

    void stopPinging()
    {
        {
            // Setting the flag under the lock keeps the notification from falling between the
            // pinger's check of the flag and its wait, which would delay the join by up to an
            // interval.
            const std::lock_guard<std::mutex> sl (pingLock);
            pingStop = true;
        }

        pingWake.notify_all();

        if (pinger.joinable())
            pinger.join();
    }

    void closeSocket()
    {
        // Waits for a write in progress, so that no thread writes to a descriptor number that has
        // been closed and perhaps reused.
        const std::lock_guard<std::mutex> sl (writeLock);

        if (socket >= 0)
        {
            ::shutdown (socket, SHUT_RDWR);
            ::close (socket);
            socket = -1;
        }
    }

    void reap()
    {
        int status = 0;

        while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
        {
        }

        reaped = true;
    }

    const pid_t pid;
    int socket;
    bool reaped = false, peerClosed = false;
    std::mutex writeLock, pingLock;
    std::condition_variable pingWake;
    bool pingStop = false;
    std::thread pinger;
};

//==============================================================================
PluginScanMasterProcess::PluginScanMasterProcess (std::function<juce::File()> executable)
    : workerExecutable (std::move (executable))
{
}

PluginScanMasterProcess::~PluginScanMasterProcess()
{
    endWorker();
}

void PluginScanMasterProcess::setTiming (const quillmoor::Clock& c, int pollMs) noexcept
{
    // Only the address is kept, so the clock must outlive its use here. A running examination
    // keeps the clock it began with but picks up a new poll interval at its next round.
    clock.store (&c);
    // At least 1 ms: 0 would make the loop spin, and a negative value would make poll wait without
    // limit.
    pollIntervalMs.store (std::max (1, pollMs));
}

bool PluginScanMasterProcess::startWorker()
{
    const auto executable = workerExecutable ? workerExecutable() : juce::File();

    if (executable == juce::File())
        return false;

    worker = WorkerProcess::launch (executable);

    if (worker == nullptr)
        return false;

    // Counts replacements for crashed workers as well as first launches.
    launches.fetch_add (1);
    workerPid.store (static_cast<int> (worker->getPid()));
    return true;
}

void PluginScanMasterProcess::dropWorker (bool kill)
{
    if (worker != nullptr)
    {
        if (kill)
            worker->kill();
        else
            worker->close();
    }

    // The destructor calls close again, which finds the thread joined, the socket closed and the
    // process reaped, and does nothing more.
    worker.reset();
    workerPid.store (0);
}

void PluginScanMasterProcess::endWorker()
{
    const std::lock_guard<std::mutex> sl (workerLock);
    dropWorker (false);
}

int PluginScanMasterProcess::examine (const juce::String& formatName, const juce::String& file,
                                      juce::OwnedArray<juce::PluginDescription>& result, const std::function<bool()>& shouldStop)
{
    const std::lock_guard<std::mutex> sl (workerLock);

    // Clears an abort left from an earlier examination, so that it does not stop this one.
    aborted.store (false);
    const auto stopRequested = [&] { return aborted.load() || (shouldStop && shouldStop()); };

    if (stopRequested())
        return 4;

    if (worker == nullptr && ! startWorker())
        return 3;

    const auto id = ++nextRequestId;
    juce::XmlElement request ("SCAN");
    request.setAttribute ("id", id);
    request.setAttribute ("format", formatName);
    request.setAttribute ("file", file);

    if (! worker->send (request))
    {
        dropWorker (true);
        return 3;
    }

    auto& c = *clock.load();
    auto waitStart = c.steadyMillis();
    auto lastPoll = waitStart;
    // Wall minus monotonic time stays nearly constant while both clocks run. After 60 s of
    // suspension the wall has moved on and the monotonic clock has not, so the difference grows by
    // 60000 ms, well over the 3000 ms limit.
    auto lastOffset = c.wallMillis() - waitStart;
    bool interrupted = false, retried = false;

    const auto fail = [&] (int code, bool kill)
    {
        if (kill)
            dropWorker (true);

        // A time-out (1) after an interruption becomes 5, while a stop stays 4. A killed worker
        // leaves the pointer null, and the next examination launches a new one.
        return interrupted && code != 4 ? 5 : code;
    };

    for (;;)
    {
        worker->receive (pollIntervalMs.load());

        std::unique_ptr<juce::XmlElement> reply;

        // Takes every whole frame that has arrived before anything is decided, as pings may stand
        // before or after the reply.
        for (;;)
        {
            std::unique_ptr<juce::XmlElement> message;
            const auto status = worker->reader.next (message);

            if (status == FrameReader::Status::incomplete)
                break;

            if (status == FrameReader::Status::malformed)
                return fail (3, true);

            worker->announced = true;

            if (message->hasTagName ("RESULT"))
            {
                // Ids start at 1, so a RESULT without an id reads as -1 and fails, as does a
                // second RESULT in the same batch.
                if (message->getIntAttribute ("id", -1) != id || reply != nullptr)
                    return fail (3, true);

                reply = std::move (message);
            }
            else if (! message->hasTagName ("PING") && ! message->hasTagName ("READY"))
            {
                return fail (3, true);
            }
        }

        const auto now = c.steadyMillis();
        const auto offset = c.wallMillis() - now;
        polls.fetch_add (1);

        if (stopRequested())
            return fail (4, true);

        if (now - lastPoll > clockJumpLimitMs || std::abs (offset - lastOffset) > clockJumpLimitMs)
        {
            interrupted = true;
            waitStart = now;
        }

        lastPoll = now;
        lastOffset = offset;

        if (reply != nullptr)
        {
            // The worker answered properly and only the file failed, so the worker is kept for the
            // next file.
            if (! reply->getBoolAttribute ("ok"))
                return fail (3, false);

            readDescriptions (*reply, result);
            return 0;
        }

        // Checked after the reply, so a worker that answered and then died still counts as a
        // success.
        if (worker->hasExited())
        {
            // Read before dropWorker destroys the object that holds it.
            const bool announcedBefore = worker->announced;
            dropWorker (true);

            if (! announcedBefore && ! retried)
                return fail (3, false);

            if (retried)
                return fail (2, false);

            retried = true;

            // The same request with the same id goes to the new worker, which starts with an empty
            // reader and unannounced.
            if (! startWorker() || ! worker->send (request))
                return fail (3, true);

            // The replacement gets the whole time-out, not what the first worker left of it.
            waitStart = now;
            continue;
        }

        if (static_cast<double> (now - waitStart) > replyTimeoutMs.load())
            return fail (worker->announced ? 1 : 3, true);
    }
}
} // namespace audioengine::PluginScanHelpers
