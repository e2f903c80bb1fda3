// One program per user: the lock and hand-over socket in process, then two real starts.
#include "app/SingleInstance.h"
#include "testing/ChildProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <future>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace
{
using quillmoor::SingleInstance;

// Reads the permission bits with lstat, so a symlink at the path would be judged by its own mode
// and not by its target's. A path that cannot be read gives -1, which equals no expected mode and
// so fails the comparison.
int modeOf (const juce::File& file)
{
    struct stat info {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? static_cast<int> (info.st_mode & 0777) : -1;
}

// Builds the address that both the listening and the connecting helper use, so the two agree on
// the path byte for byte.
sockaddr_un socketAddressAt (const juce::File& file)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The copy is bounded by the fixed sun_path array, so the file's full path has to fit in it
    // together with its terminating null.
    file.getFullPathName().copyToUTF8 (address.sun_path, sizeof (address.sun_path));
    return address;
}

/** A socket bound at `file` and listening, which never accepts (or, closed, a stale file). */
int bindSocketAt (const juce::File& file)
{
    const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto address = socketAddressAt (file);
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void. bind creates the
    // socket file and fails when the path is already taken or its folder is missing, so callers
    // make the folder first.
    EXPECT_EQ (::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)), 0) << file.getFullPathName() << ": " << std::strerror (errno);
    // With a backlog, the kernel completes a connection although nobody calls accept. A client can
    // therefore connect and send, and then waits in vain for its answer.
    EXPECT_EQ (::listen (fd, 4), 0);
    return fd;
}

/** Sends raw bytes as a second start would; true when acknowledged. Off the message thread. */
bool sendRaw (const juce::File& socketFile, const std::string& bytes)
{
    const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto address = socketAddressAt (socketFile);
    bool acknowledged = false;

    if (::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0)
    {
        size_t sent = 0;
        // send may take just part of the bytes, so the loop goes on from where the last call
        // stopped. A receiver that hangs up early ends the loop, and the missing answer then
        // decides the result.
        while (sent < bytes.size())
        {
            // Without MSG_NOSIGNAL, writing to a connection the listener has already closed would
            // raise SIGPIPE and end the whole test program.
            const auto n = ::send (fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<size_t> (n);
        }
        ::shutdown (fd, SHUT_WR);
        // The shutdown above ends the message, as no length is sent with it, while the reading
        // side stays open for the answer. One byte back counts as acknowledged; a connection
        // closed without a byte makes read return 0 and so counts as dropped.
        char answer = 0;
        acknowledged = ::read (fd, &answer, 1) == 1;
    }

    ::close (fd);
    return acknowledged;
}

/** Runs `work` on a thread while the message loop turns; its result. */
template <typename Work>
auto whileTheLoopRuns (Work work)
{
    // launch::async forces a real thread. A deferred task would never report ready to the wait
    // below, and would then run on the message thread that has to stay free to serve the listener.
    auto result = std::async (std::launch::async, work);
    // A wait of zero seconds just polls the future, so the message loop keeps turning between the
    // checks.
    quillmoor::testing::runMessageLoopUntil ([&] { return result.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, quillmoor::testing::hangLimitMs);
    return result.get();
}

/** A clock that moves on by 50 ms each time it is read. */
struct RunningClock final : quillmoor::Clock
{
    // Both clocks share this counter, so a read of either moves the other on too. The first read
    // gives 50, the second 100. It is mutable because the interface's methods are const.
    mutable std::atomic<std::int64_t> now { 0 };
    std::int64_t wallMillis() const override { return now += 50; }
    std::int64_t steadyMillis() const override { return now += 50; }
};
} // namespace

TEST (SingleInstance, TheSecondTakerHandsItsCommandLineOverAndIsAcknowledged)
{
    // The inner folder is deliberately not created here: the instance has to make it, which is
    // what gives the mode check below its meaning.
    const auto folder = quillmoor::testing::makeTempFolder ("instance").getChildFile ("quillmoor-pro");
    juce::StringArray received;

    SingleInstance running (folder);
    ASSERT_TRUE (running.tryToBecomeTheInstance());
    ASSERT_TRUE (running.listen ([&] (const juce::String& commandLine) { received.add (commandLine); }));
    EXPECT_EQ (modeOf (folder), 0700);
    EXPECT_EQ (modeOf (running.getSocketFile()) & 0777, 0600);

    SingleInstance second (folder);
    // Both instances live in one process, yet the second is refused, so the lock has to tell two
    // holders apart and not just two processes.
    EXPECT_FALSE (second.tryToBecomeTheInstance());
    EXPECT_TRUE (second.isLockHeldElsewhere());

    // Quotes, a space inside a path and a two-byte character show that the text arrives unchanged
    // and is not split or re-encoded on the way.
    const auto text = juce::String::fromUTF8 ("\"/home/u/a b/y.qms\" --x \xc3\xa9");
    // handOver blocks until it is answered, so it runs on another thread while this one turns the
    // message loop.
    EXPECT_TRUE (whileTheLoopRuns ([&] { return second.handOver (text); }));
    EXPECT_EQ (received, juce::StringArray (text));
}

TEST (SingleInstance, MessagesThatAreTooLongOrNotUtf8AreDroppedUnanswered)
{
    const auto folder = quillmoor::testing::makeTempFolder ("instance").getChildFile ("quillmoor-pro");
    juce::StringArray received;
    SingleInstance running (folder);
    ASSERT_TRUE (running.tryToBecomeTheInstance());
    ASSERT_TRUE (running.listen ([&] (const juce::String& commandLine) { received.add (commandLine); }));

    struct Case { std::string bytes; bool accepted; };
    // The limit is inclusive: maxMessageBytes passes and one byte more is dropped. The bytes ff
    // and fe occur nowhere in valid UTF-8. The explicit length of 4 keeps the null byte and the y
    // after it, where a plain literal would end at "/x". An empty message is a valid one, from a
    // start without arguments.
    const Case cases[] = {
        { std::string (SingleInstance::maxMessageBytes, 'a'), true },
        { std::string (SingleInstance::maxMessageBytes + 1, 'a'), false },
        { "/x\xff\xfe.qms", false },
        { std::string ("/x\0y", 4), false },
        { "", true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (whileTheLoopRuns ([&] { return sendRaw (running.getSocketFile(), c.bytes); }), c.accepted) << c.bytes.size();

    // Two of the five cases are accepted, the longest message and the empty one, and they arrive
    // in that order.
    ASSERT_EQ (received.size(), 2);
    // The text is all ASCII, so its length in characters equals its length in bytes.
    EXPECT_EQ (received[0].length(), SingleInstance::maxMessageBytes);
}

TEST (SingleInstance, AStaleSocketIsReplacedAndASilentInstanceIsGivenUpOn)
{
    const auto folder = quillmoor::testing::makeTempFolder ("instance").getChildFile ("quillmoor-pro");
    // The folder has to exist before the bind below, which creates the socket file but no
    // directories.
    ASSERT_TRUE (folder.createDirectory().wasOk());
    ::close (bindSocketAt (folder.getChildFile ("instance.socket"))); // left by a program that died

    {
        // The scope ends this instance before the test takes over its lock and socket path. Were
        // it still alive, the blocking flock below would wait for it without end.
        SingleInstance running (folder);
        ASSERT_TRUE (running.tryToBecomeTheInstance());
        ASSERT_TRUE (running.listen ([] (const juce::String&) {}));
        // This temporary instance never tries for the lock; handing over needs just the folder's
        // socket.
        EXPECT_TRUE (whileTheLoopRuns ([&] { return SingleInstance (folder).handOver ("x"); }));
    }

    // A program holds the lock but never answers: the hand-over gives up after its time.
    const int lock = ::open (folder.getChildFile ("instance.lock").getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // flock belongs to the open file and not to the process, so this descriptor shuts out the
    // instance created below although both are in the same program.
    ASSERT_EQ (::flock (lock, LOCK_EX), 0);
    // bind needs a free path, so this also shows that the first instance removed its socket file
    // when it ended.
    const int silent = bindSocketAt (folder.getChildFile ("instance.socket"));

    RunningClock clock;
    SingleInstance second (folder, clock);
    EXPECT_FALSE (second.tryToBecomeTheInstance());
    EXPECT_FALSE (second.handOver ("x"));
    // Each look at the clock adds 50 ms, so the timeout passes in simulated time and the test need
    // not sit through it.
    EXPECT_GE (clock.now.load(), SingleInstance::acknowledgementTimeoutMs);

    // Nobody at all behind the socket: no wait.
    ::close (silent);
    // Closing the descriptor leaves the socket file in place, but a connection to it is now
    // refused. Resetting the clock makes the next check measure this attempt alone.
    clock.now = 0;
    EXPECT_FALSE (second.handOver ("x"));
    EXPECT_LT (clock.now.load(), SingleInstance::acknowledgementTimeoutMs);
    ::close (lock);
}

TEST (SingleInstance, TheHandedOverCommandLineNamesExistingFilesAbsolutely)
{
    const auto folder = quillmoor::testing::makeTempFolder ("cwd");
    ASSERT_TRUE (folder.getChildFile ("a b/y.qms").create().wasOk());
    // The working folder belongs to the whole process, so it is put back at the end for the tests
    // that follow.
    const auto previous = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (folder.getChildFile ("a b").setAsCurrentWorkingDirectory());

    // Just "y.qms" exists in the working folder, so it alone becomes an absolute path, quoted
    // because of the space in "a b". The flag and the missing file pass through as typed, and "two
    // words" gets quotes so that it stays one argument.
    EXPECT_EQ (SingleInstance::commandLineForHandOver ({ "y.qms", "--flag", "missing.qms", "two words" }),
               folder.getChildFile ("a b/y.qms").getFullPathName().quoted() + " --flag missing.qms \"two words\"");

    previous.setAsCurrentWorkingDirectory();
}

//==============================================================================
namespace
{
const juce::File installedProgram = quillmoor::testing::buildFolder().getChildFile ("bin/Quillmoor Pro");

// Puts the program's path in front of the arguments and gives back null when the process did not
// start, which the tests check before they use it.
std::unique_ptr<quillmoor::testing::ChildProcess> startProgramWith (juce::StringArray arguments)
{
    arguments.insert (0, installedProgram.getFullPathName());
    auto child = std::make_unique<quillmoor::testing::ChildProcess> (quillmoor::testing::ChildProcess::Options { arguments, { quillmoor::testing::noJackServer() }, true });
    return child->started() ? std::move (child) : nullptr;
}

// Polls in steps of up to 50 ms until the text shows up, the child ends or the time runs out.
bool waitForOutput (quillmoor::testing::ChildProcess& child, const juce::String& text, int timeoutMs = quillmoor::testing::hangLimitMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    while (juce::Time::getMillisecondCounter() < deadline)
    {
        if (child.output().contains (text))
            return true;
        // A child that has ended writes nothing more, so waiting on is pointless. The output is
        // looked at once more because the text may have come between the check above and the exit.
        if (child.waitForExit (50))
            return child.output().contains (text);
    }
    return false;
}

// The started program looks for its lock and socket here too, which is how the tests can plant a
// stale socket or hold the lock against it.
juce::File runtimeInstanceFolder()
{
    return juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {})).getChildFile ("quillmoor-pro");
}

int sessionLogCount()
{
    const auto logs = juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_STATE_HOME", {})).getChildFile ("Quillmoor Pro");
    return logs.findChildFiles (juce::File::findFiles, false, "*.log").size();
}

// Asks for an orderly end first and kills the child if it hangs, so that no program outlives its
// test. Callers then check for exit code 0.
void quitProgram (quillmoor::testing::ChildProcess& child)
{
    child.sendSignal (SIGTERM);
    if (! child.waitForExit (quillmoor::testing::hangLimitMs))
        child.kill();
}
} // namespace

TEST (SingleInstanceProgram, ASecondStartHandsItsProjectToTheRunningProgramAndExits)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (scripts/test.sh starts one)";

    const auto files = quillmoor::testing::makeTempFolder ("files");
    const auto project = files.getChildFile ("a b/y.qms");
    ASSERT_TRUE (project.create().wasOk());
    // A folder with a project's extension: it exists, but it is no project file and must not be
    // reported as one.
    ASSERT_TRUE (files.getChildFile ("z.qms").createDirectory().wasOk());

    // A socket file left by a program that died does not stand in the way.
    ASSERT_TRUE (runtimeInstanceFolder().createDirectory().wasOk());
    ::close (bindSocketAt (runtimeInstanceFolder().getChildFile ("instance.socket")));

    auto first = startProgramWith ({});
    ASSERT_NE (first, nullptr);
    // Once started: during its start-up the first program's message thread may be busy for
    // longer than a second start waits for an answer (it then starts on its own, as it should).
    ASSERT_TRUE (waitForOutput (*first, "[profile] end type=app_boot")) << first->output();

    const auto previous = juce::File::getCurrentWorkingDirectory();
    struct Case { juce::String argument; juce::File workingFolder; juce::String logged; };
    // The second case starts inside "a b" with a bare file name. The running program has another
    // working folder, so the name has to be made absolute before it is handed over.
    const Case cases[] = {
        { project.getFullPathName(), previous, project.getFullPathName() },
        { "y.qms", project.getParentDirectory(), project.getFullPathName() }, // relative to the second start's folder
        { files.getChildFile ("z.qms").getFullPathName(), previous, "<none>" },
    };

    for (const auto& c : cases)
    {
        // The first two cases log the same line, so what was printed up to here is cut off before
        // the last check of the round.
        const auto linesBefore = first->output().length();
        ASSERT_TRUE (c.workingFolder.setAsCurrentWorkingDirectory());
        auto second = startProgramWith ({ c.argument });
        // The child took over the working folder when it started, so it can go back at once,
        // before an assertion can leave the test.
        previous.setAsCurrentWorkingDirectory();
        ASSERT_NE (second, nullptr);

        ASSERT_TRUE (second->waitForExit (quillmoor::testing::hangLimitMs)) << second->output();
        EXPECT_EQ (second->exitCode(), 0) << second->output();
        EXPECT_TRUE (second->output().contains ("handed the command line to the running instance")) << second->output();

        // The closing newline makes the whole path match, so a longer path that merely begins the
        // same way does not pass.
        const auto line = "[Quillmoor][lifecycle] anotherInstanceStarted path=" + c.logged + "\n";
        EXPECT_TRUE (waitForOutput (*first, line, quillmoor::testing::hangLimitMs)) << c.argument;
        EXPECT_TRUE (first->output().substring (linesBefore).contains (line)) << c.argument;
    }

    // The one log is the first program's. The count holds as long as the state folder had no logs
    // from earlier starts.
    EXPECT_EQ (sessionLogCount(), 1) << "second starts leave no session log";
    quitProgram (*first);
    EXPECT_EQ (first->exitCode(), 0);
}

TEST (SingleInstanceProgram, AnInstanceThatDoesNotAnswerIsLeftAlone)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (scripts/test.sh starts one)";

    // This test holds the lock and a socket it never answers on.
    const auto folder = runtimeInstanceFolder();
    ASSERT_TRUE (folder.createDirectory().wasOk());
    // O_CLOEXEC keeps the lock's descriptor out of the program started below, so the lock stays
    // with this test alone.
    const int lock = ::open (folder.getChildFile ("instance.lock").getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ (::flock (lock, LOCK_EX), 0);
    const int silent = bindSocketAt (folder.getChildFile ("instance.socket"));

    auto child = startProgramWith ({});
    ASSERT_NE (child, nullptr);
    // The program is refused the lock, connects to the socket and gets no answer. It must then say
    // so and go on starting, not exit as a second start that was answered does.
    EXPECT_TRUE (waitForOutput (*child, "the running instance did not answer; starting on its own")) << child->output();
    EXPECT_TRUE (waitForOutput (*child, "[Quillmoor][lifecycle] starting Quillmoor Pro")) << child->output();
    quitProgram (*child);
    EXPECT_EQ (child->exitCode(), 0) << child->output();

    ::close (silent);
    ::close (lock);
}
