#include "testing/ChildProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/shm.h>
#include <thread>
#include <vector>

namespace qt = quillmoor::testing;

namespace
{
/** Whether the segment of that id is still in the machine's table. */
bool segmentExists (int id)
{
    std::ifstream table ("/proc/sysvipc/shm");
    std::string line;
    std::getline (table, line);
    while (std::getline (table, line))
    {
        std::istringstream fields (line);
        long long key = 0, shmid = -1;
        if (fields >> key >> shmid && shmid == id)
            return true;
    }
    return false;
}

/** A Python program that makes a private segment, attaches it, prints its id and then waits
    to be ended, as a window's image does in a program that is killed. */
const char* const attachAndWait = R"(
import ctypes, sys, time
libc = ctypes.CDLL(None, use_errno=True)
libc.shmat.restype = ctypes.c_void_p
shmid = libc.shmget(0, 65536, 0o1600)
libc.shmat(shmid, None, 0)
print(shmid, flush=True)
time.sleep(600)
)";
} // namespace

TEST (TestHelpers, TemporaryFoldersAreFreshAndNamedInTurn)
{
    // The first name is the prefix itself, then numbers follow it (after an underscore when
    // the prefix ends in a digit); a folder already there is passed over.
    qt::testHome().getChildFile ("scratch/taken3").createDirectory();
    struct Case
    {
        const char* prefix;
        std::vector<const char*> names;
    };
    const Case cases[] = {
        { "child", { "child", "child2", "child3" } },
        { "take1", { "take1", "take1_2" } },
        { "taken", { "taken", "taken2", "taken4" } },
    };

    for (const auto& c : cases)
        for (const auto* name : c.names)
        {
            const auto folder = qt::makeTempFolder (c.prefix);
            EXPECT_EQ (folder.getFileName(), name) << c.prefix;
            EXPECT_TRUE (folder.isDirectory() && folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0) << name;
        }
}

TEST (TestHelpers, TemporaryFoldersMadeOnManyThreadsAtOnceAreAllDifferent)
{
    constexpr int threads = 8, each = 50;
    std::vector<std::vector<juce::String>> made (threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back ([&made, t]
        {
            for (int i = 0; i < each; ++i)
                made[static_cast<size_t> (t)].push_back (qt::makeTempFolder ("racing").getFullPathName());
        });
    for (auto& w : workers)
        w.join();

    std::set<juce::String> distinct;
    for (const auto& names : made)
        distinct.insert (names.begin(), names.end());
    EXPECT_EQ (distinct.size(), static_cast<size_t> (threads * each));
}

TEST (TestHelpers, AKilledChildsSharedMemoryIsRemovedAndALiveOwnersIsKept)
{
    // One segment of this process, not attached: its maker is alive, so it stays.
    const int own = ::shmget (IPC_PRIVATE, 4096, IPC_CREAT | 0600);
    ASSERT_GE (own, 0);

    // A child that keeps its own attached stays untouched while it lives.
    qt::ChildProcess alive ({ qt::systemPython, "-c", attachAndWait });
    const auto aliveId = alive.readLine (qt::hangLimitMs).getIntValue();
    ASSERT_GT (aliveId, 0) << alive.errorOutput();

    // A child killed with its segment attached leaves it behind; ending the child removes it.
    {
        qt::ChildProcess killed ({ qt::systemPython, "-c", attachAndWait });
        const auto killedId = killed.readLine (qt::hangLimitMs).getIntValue();
        ASSERT_GT (killedId, 0) << killed.errorOutput();
        ASSERT_TRUE (segmentExists (killedId));
        killed.kill();
        EXPECT_FALSE (segmentExists (killedId));
    }

    EXPECT_TRUE (segmentExists (own));
    EXPECT_TRUE (segmentExists (aliveId));
    ::shmctl (own, IPC_RMID, nullptr);
}
