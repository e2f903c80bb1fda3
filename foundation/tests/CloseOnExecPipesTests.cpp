// Pipes made anywhere in the process stay out of the programs it starts, and a child's
// output still reaches the pipe handed to it.
#include "testing/TestSupport.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

extern char** environ;

namespace
{
namespace qt = quillmoor::testing;
using PipeFunction = int (*) (int[2]);

/** What a descriptor of a process is, as /proc names it ("pipe:[1234]"). */
std::string nameOf (const std::filesystem::path& link)
{
    std::error_code error;
    return std::filesystem::read_symlink (link, error).string();
}

bool holds (pid_t process, const std::string& name)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator ("/proc/" + std::to_string (process) + "/fd", error))
        if (nameOf (entry.path()) == name)
            return true;
    return false;
}

/** A program that inherits what it is given and lives until the test ends it. */
struct SleepingChild
{
    SleepingChild()
    {
        char* argv[] = { const_cast<char*> ("/bin/sleep"), const_cast<char*> ("600"), nullptr };
        if (::posix_spawn (&pid, argv[0], nullptr, nullptr, argv, environ) != 0)
            pid = -1;
    }

    ~SleepingChild()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }

    pid_t pid = -1;
};
} // namespace

TEST (CloseOnExecPipes, AProgramStartedWhileAnotherThreadHoldsAPipeHoldsNeitherEnd)
{
    struct Case
    {
        const char* caller;
        PipeFunction function;
    };

    // A library loaded as the framework loads a plug-in, whose call names the C library's
    // version of `pipe`.
    auto* library = ::dlopen (qt::testProgram ("qm_pipe_calling_library.so").getFullPathName().toRawUTF8(), RTLD_LOCAL | RTLD_NOW);
    ASSERT_NE (library, nullptr) << ::dlerror();

    const Case cases[] = {
        { "the program's own code", &::pipe },
        { "a library looking the name up", reinterpret_cast<PipeFunction> (::dlsym (RTLD_DEFAULT, "pipe")) },
        { "a plug-in's code", reinterpret_cast<PipeFunction> (::dlsym (library, "qmMakePipe")) },
    };

    for (const auto& c : cases)
    {
        ASSERT_NE (c.function, nullptr) << c.caller;

        int ends[2] = { -1, -1 };
        int made = -1;
        std::thread maker ([&] { made = c.function (ends); });
        maker.join();
        ASSERT_EQ (made, 0) << c.caller;

        const auto readEnd = nameOf ("/proc/self/fd/" + std::to_string (ends[0]));
        ASSERT_EQ (readEnd.rfind ("pipe:", 0), 0u) << readEnd;

        SleepingChild child;
        ASSERT_GT (child.pid, 0);
        // posix_spawn returns once the child runs the new program: its descriptors are final.
        EXPECT_FALSE (holds (child.pid, readEnd)) << c.caller;

        // The reader sees the end as soon as the writer closes, whatever else is running
        // (the wait's cap is reached only when another process holds the write end).
        ::close (ends[1]);
        pollfd reader { ends[0], POLLIN, 0 };
        EXPECT_EQ (::poll (&reader, 1, 30000), 1) << c.caller << ": the end never came";
        ::close (ends[0]);
    }
    ::dlclose (library);
}

TEST (CloseOnExecPipes, AChildStillWritesIntoThePipeHandedToItAsItsOutput)
{
    SleepingChild beside;
    juce::ChildProcess child;
    ASSERT_TRUE (child.start (juce::StringArray { "/bin/sh", "-c", "echo handed over; echo and errors >&2" },
                              juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    EXPECT_EQ (child.readAllProcessOutput(), "handed over\nand errors\n");
    EXPECT_TRUE (child.waitForProcessToFinish (60000));
}
