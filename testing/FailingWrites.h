#pragma once

#include <juce_core/juce_core.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace quillmoor::testing
{
/** While it lives, writes into `folder` fail: the folder is read-only, and since that does
    not stop root, the process may not grow any file beyond 64 bytes either (as on a full
    disk, the write comes up short). */
class FailingWrites
{
public:
    explicit FailingWrites (const juce::File& f) : folder (f)
    {
        ::chmod (folder.getFullPathName().toRawUTF8(), 0555);
        ::getrlimit (RLIMIT_FSIZE, &previousLimit);
        previousHandler = ::signal (SIGXFSZ, SIG_IGN);
        auto tiny = previousLimit;
        tiny.rlim_cur = 64;
        ::setrlimit (RLIMIT_FSIZE, &tiny);
    }

    ~FailingWrites()
    {
        ::setrlimit (RLIMIT_FSIZE, &previousLimit);
        ::signal (SIGXFSZ, previousHandler);
        ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
    }

private:
    juce::File folder;
    rlimit previousLimit {};
    sighandler_t previousHandler = nullptr;
};
} // namespace quillmoor::testing
