#include "foundation/SessionLog.h"

#include "foundation/Folders.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace quillmoor
{
std::unique_ptr<juce::FileLogger>& fileLoggerSlot()
{
    static std::unique_ptr<juce::FileLogger> slot;
    return slot;
}

juce::File& sessionLogFileSlot()
{
    static juce::File file;
    return file;
}

juce::File chooseSessionLogFile (const juce::File& folder, const juce::Time& now)
{
    const auto stem = "quillmoor_" + now.formatted ("%Y-%m-%d_%H-%M-%S");

    for (int n = 1;; ++n)
    {
        const auto file = folder.getChildFile (n == 1 ? stem + ".log" : stem + " (" + juce::String (n) + ").log");

        // The name is taken by creating the file exclusively, so that two programs
        // started in the same second never share one log.
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0)
        {
            ::close (fd);
            return file;
        }

        if (errno != EEXIST || n > 10000)
            return file;
    }
}

void installFileLogger()
{
    static bool installed = false;
    if (installed)
        return;

    installed = true;

    const auto folder = folders::logsFolder();
    folder.createDirectory();
    const auto file = chooseSessionLogFile (folder, juce::Time::getCurrentTime());

    // The logger appends to the empty file that was just created exclusively, and writes
    // its welcome block first. (A size limit of 0 would make it delete that file and
    // create it again, and two programs could then end up sharing one log.)
    fileLoggerSlot() = std::make_unique<juce::FileLogger> (file, "Quillmoor Pro session log", -1);
    sessionLogFileSlot() = file;
    juce::Logger::setCurrentLogger (fileLoggerSlot().get());
    std::atexit (&uninstallFileLogger);
}

void uninstallFileLogger()
{
    auto& slot = fileLoggerSlot();
    if (slot == nullptr)
        return;

    if (juce::Logger::getCurrentLogger() == slot.get())
        juce::Logger::setCurrentLogger (nullptr);

    slot.reset();
}
} // namespace quillmoor
