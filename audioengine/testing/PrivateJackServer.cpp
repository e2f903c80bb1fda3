#include "audioengine/testing/PrivateJackServer.h"

#include <testing/TestSupport.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace audioengine::testing
{
namespace
{
bool answers (const juce::String& server)
{
    juce::ChildProcess lsp;
    if (! lsp.start (juce::StringArray { "jack_lsp", "-s", server }, 0))
        return false;
    // The framework reaps the child in the wait; asking it again whether the child runs
    // reads an empty status as "exited with 0", so the exit code is read once, here.
    if (! lsp.waitForProcessToFinish (5000))
    {
        lsp.kill();
        return false;
    }
    return lsp.getExitCode() == 0;
}
/** Whether this process may schedule a thread first-in first-out (root, or a real-time
    limit), as a real-time JACK server and its clients do. */
bool realTimeAllowed()
{
    bool allowed = false;
    std::thread probe ([&allowed]
    {
        sched_param param {};
        param.sched_priority = 10;
        allowed = pthread_setschedparam (pthread_self(), SCHED_FIFO, &param) == 0;
    });
    probe.join();
    return allowed;
}
/** Ends the private servers whose test process is gone: a test that ctest killed at its
    time limit (or that crashed) never stops its server, and eight such servers fill JACK's
    list of servers for every later test. A private server's name carries its owner's
    process id ("quillmoor-private-<pid>-<n>"). */
bool isZombie (pid_t process)
{
    std::ifstream stat ("/proc/" + std::to_string (process) + "/stat");
    std::string pid, name, state;
    stat >> pid >> name >> state;
    return state == "Z";
}

void stopOrphanedServers()
{
    const std::string prefix = "quillmoor-private-";
    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const auto process = entry.getFileName().getIntValue();
        if (process <= 0 || ! entry.getFileName().containsOnly ("0123456789"))
            continue;
        // /proc reports a size of 0 for the file: read it to its end.
        std::ifstream cmdline (entry.getChildFile ("cmdline").getFullPathName().toStdString(), std::ios::binary);
        std::vector<std::string> args;
        for (std::string arg; std::getline (cmdline, arg, '\0');)
            args.push_back (arg);
        if (args.empty() || juce::File (args[0]).getFileName() != "jackd")
            continue;
        for (size_t i = 0; i + 1 < args.size(); ++i)
        {
            if (args[i] != "-n" || args[i + 1].rfind (prefix, 0) != 0)
                continue;
            const auto owner = std::atoi (args[i + 1].c_str() + prefix.size());
            if (owner <= 0 || ::kill (owner, 0) == 0 || errno != ESRCH)
                continue;
            // Its parent is now init, which reaps it; its entry in the list is freed after.
            ::kill (process, SIGKILL);
            for (int wait = 0; wait < 200 && ::kill (process, 0) == 0 && ! isZombie (process); ++wait)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    }
}
/** Frees the machine's list of JACK servers of servers that died without leaving it: one
    killed with SIGKILL keeps its entry for good, and a full list of eight refuses every new
    server ("Too many servers already active"). Done under JACK's own lock of that list;
    nothing is touched when the list is not laid out as this JACK version lays it out. */
void forgetDeadServers()
{
    constexpr key_t registryLockKey = 0x282929;
    constexpr std::uint32_t registryMagic = 0x4a41434b; // "JACK"
    constexpr int maxServers = 8, headerWords = 6, serverEntryBytes = 264;

    const int lockId = semget (registryLockKey, 1, 0);
    if (lockId < 0)
        return;

    sembuf take { 0, -1, SEM_UNDO }, give { 0, 1, SEM_UNDO };
    if (semop (lockId, &take, 1) != 0)
        return;

    if (const int fd = open ("/dev/shm/jack-shm-registry", O_RDWR | O_NOFOLLOW | O_CLOEXEC); fd >= 0)
    {
        constexpr size_t headerBytes = headerWords * 4 + maxServers * serverEntryBytes;
        struct stat info {};

        if (fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && (size_t) info.st_size >= headerBytes)
        {
            if (auto* map = mmap (nullptr, headerBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0); map != MAP_FAILED)
            {
                auto* bytes = static_cast<unsigned char*> (map);
                std::uint32_t header[headerWords] {};
                std::memcpy (header, bytes, sizeof (header));

                if (header[0] == registryMagic && header[4] == headerBytes)
                {
                    for (int i = 0; i < maxServers; ++i)
                    {
                        auto* entry = bytes + headerWords * 4 + i * serverEntryBytes;
                        pid_t owner = 0;
                        std::memcpy (&owner, entry, sizeof (owner));

                        if (owner > 0 && ::kill (owner, 0) != 0 && errno == ESRCH)
                            std::memset (entry, 0, serverEntryBytes);
                    }
                }

                munmap (map, headerBytes);
            }
        }

        close (fd);
    }

    semop (lockId, &give, 1);
}
} // namespace

PrivateJackServer::PrivateJackServer()
{
    name = "quillmoor-private-" + juce::String (getpid()) + "-" + juce::String (juce::Random::getSystemRandom().nextInt (100000));
    setenv ("JACK_DEFAULT_SERVER", name.toRawUTF8(), 1);
    pid = spawn();
}

PrivateJackServer::~PrivateJackServer()
{
    if (pid > 0)
        stop (SIGTERM);

    if (killed)
    {
        pid = spawn();

        if (pid > 0 && isUp())
            stop (SIGTERM);
        else if (pid > 0)
            stop (SIGKILL);
    }

    for (auto& f : juce::File ("/dev/shm").findChildFiles (juce::File::findFiles, false, "jack_sem.*_" + name + "_*"))
        f.deleteFile();
}

bool PrivateJackServer::isUp()
{
    // The machine's JACK registry holds eight servers, and one refused a place there ends at
    // once ("Too many servers already active"): it is started again until another test's
    // server has ended and left a place. Only a hang waits the whole limit.
    bool startable = true;
    const auto up = quillmoor::testing::runMessageLoopUntil ([&]
    {
        if (answers (name))
            return true;

        if (pid > 0 && waitpid (pid, nullptr, WNOHANG) == pid)
            pid = -1;

        if (pid <= 0)
        {
            juce::Thread::sleep (200);
            pid = spawn();
            startable = pid > 0;
        }
        return ! startable;
    }, quillmoor::testing::hangLimitMs);
    return up && startable;
}

void PrivateJackServer::kill()
{
    stop (SIGKILL);
    killed = true;
}

pid_t PrivateJackServer::spawn() const
{
    stopOrphanedServers();
    forgetDeadServers();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);

    const std::string serverName = name.toStdString();
    // Real-time where allowed: on a busy machine a server without it misses cycles and
    // answers its clients late enough for them to give up.
    const char* scheduling = realTimeAllowed() ? "--realtime" : "--no-realtime";
    std::vector<const char*> args { "jackd", scheduling, "-n", serverName.c_str(), "-d", "dummy", "-r", "48000", "-p", "512", nullptr };
    pid_t child = -1;
    const auto error = posix_spawnp (&child, "jackd", &actions, nullptr, const_cast<char* const*> (args.data()), environ);
    posix_spawn_file_actions_destroy (&actions);
    return error == 0 ? child : -1;
}

void PrivateJackServer::stop (int signal)
{
    if (pid <= 0)
        return;

    ::kill (pid, signal);
    waitpid (pid, nullptr, 0);
    pid = -1;
}
} // namespace audioengine::testing
