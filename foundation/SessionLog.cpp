#include "foundation/SessionLog.h"

#include "foundation/Folders.h"

#include <cstdlib>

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
    auto file = folder.getChildFile (stem + ".log");

    for (int n = 2; file.exists(); ++n)
        file = folder.getChildFile (stem + " (" + juce::String (n) + ").log");

    return file;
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

    // The logger starts with an empty file and writes its welcome block first.
    fileLoggerSlot() = std::make_unique<juce::FileLogger> (file, "Quillmoor Pro session log", 0);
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
