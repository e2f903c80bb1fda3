/*
 * Finds the folders tests work with, makes scratch folders, runs the message loop and reads memory
 * figures. Paths in the build folder start from the running executable's own location, and
 * sourceFolder falls back on the CMake cache found there. The memory helpers parse Linux's /proc
 * text; to measure a piece of work, call startNewResidentPeak before it and peakResidentBytes
 * after it. sourceFolder, makeTempFolder and parseJson record a non-fatal test failure and still
 * return, so the test goes on with what they give it.
 */
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include <sys/stat.h>

namespace quillmoor::testing
{
juce::File testHome()
{
    return juce::File (juce::String::fromUTF8 (std::getenv ("HOME")));
}

juce::File buildFolder()
{
    std::error_code error;
    // The link's target is the executable's full path, so two steps up from /b/tests/unit gives
    // /b, whatever the working directory is.
    const auto executable = std::filesystem::read_symlink ("/proc/self/exe", error);
    return juce::File (juce::String::fromUTF8 (executable.parent_path().parent_path().c_str()));
}

juce::File testProgram (const juce::String& targetName)
{
    return buildFolder().getChildFile ("tests").getChildFile (targetName);
}

juce::File testPluginBundle (const juce::String& name)
{
    return buildFolder().getChildFile ("testplugins").getChildFile (name + ".vst3");
}

juce::File testLv2Folder()
{
    return buildFolder().getChildFile ("testplugins").getChildFile ("lv2");
}

juce::File testLv2Bundle (const juce::String& name)
{
    return testLv2Folder().getChildFile (name + ".lv2");
}

juce::File sourceFolder()
{
    // A variable that is set but empty counts as unset.
    if (const char* configured = std::getenv ("QUILLMOOR_SOURCE_DIR"); configured != nullptr && *configured != 0)
        return juce::File (juce::String::fromUTF8 (configured));

    juce::StringArray cache;
    cache.addLines (buildFolder().getChildFile ("CMakeCache.txt").loadFileAsString());
    const juce::String key ("CMAKE_HOME_DIRECTORY:INTERNAL=");
    for (const auto& line : cache)
        if (line.startsWith (key))
            return juce::File (line.substring (key.length()));

    ADD_FAILURE() << "no source folder: set QUILLMOOR_SOURCE_DIR or run from a build folder";
    return {};
}

juce::File makeTempFolder (const juce::String& prefix)
{
    // The names are prefix, prefix2, prefix3, ... (prefix_2 ... after a digit). Each prefix
    // remembers the number it reached, so a test that starts thousands of child processes
    // does not look at every earlier folder again for each new one; mkdir claims a name, so
    // two threads never get the same folder.
    static std::mutex lock;
    static std::map<juce::String, int> reached;
    const std::scoped_lock guard (lock);

    const auto scratch = testHome().getChildFile ("scratch");
    scratch.createDirectory();
    // Without the underscore, the second folder of "take1" would be "take12", the name that "take"
    // gives its twelfth.
    const auto separator = juce::CharacterFunctions::isDigit (prefix.getLastCharacter()) ? juce::String ("_") : juce::String();

    // The reference keeps the count between calls. A new prefix starts at 0 and takes "child",
    // leaving 1; the next call tries "child" again, finds it there, takes "child2" and leaves 3.
    for (auto& number = reached[prefix];; ++number)
    {
        const auto folder = scratch.getChildFile (number <= 1 ? prefix : prefix + separator + juce::String (number));
        if (::mkdir (folder.getFullPathName().toRawUTF8(), 0700) == 0)
        {
            ++number;
            return folder;
        }
        // Only a taken name is worth another number; any other error would repeat for each one and
        // the loop would not end.
        if (errno != EEXIST)
        {
            ADD_FAILURE() << "cannot make " << folder.getFullPathName() << ": " << std::strerror (errno);
            return folder;
        }
    }
}

bool runMessageLoopUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);

    while (! done())
    {
        // The last look at done() catches a condition that came true after the loop's own check.
        if (juce::Time::getMillisecondCounter() >= end)
            return done();

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

void drainMessageLoop (int millis)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (millis);
}

juce::int64 peakResidentBytes()
{
    std::ifstream status ("/proc/self/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind ("VmHWM:", 0) == 0)
            return std::stoll (line.substr (6)) * 1024;
    return 0;
}

juce::int64 startNewResidentPeak()
{
    // Writing 5 resets the kernel's peak for this process. The temporary stream closes at the end
    // of this statement, so the reset is done before the peak is read.
    std::ofstream ("/proc/self/clear_refs") << "5";
    return peakResidentBytes();
}

juce::int64 residentBytesOfMappedFile (const juce::File& file)
{
    // Each mapping is a header line "start-end perms offset dev inode path" and then lines of
    // "Key: value kB".
    const auto path = file.getFullPathName().toStdString();
    std::ifstream smaps ("/proc/self/smaps");
    juce::int64 total = 0;
    bool inFile = false;

    for (std::string line; std::getline (smaps, line);)
    {
        const auto colon = line.find (':');
        const auto space = line.find (' ');

        // A header has a space before its first colon (the one in "08:01"), while "Rss:  12 kB"
        // has the colon first. The path must end the line and follow a space, so /tmp/a does not
        // match /home/tmp/a.
        if (colon == std::string::npos || (space != std::string::npos && space < colon))
            inFile = line.size() > path.size() && line.compare (line.size() - path.size(), path.size(), path) == 0
                     && line[line.size() - path.size() - 1] == ' ';
        else if (inFile && line.rfind ("Rss:", 0) == 0)
            total += std::stoll (line.substr (4)) * 1024;
    }

    return total;
}

juce::var parseJson (const juce::String& text)
{
    juce::var result;
    const auto parsed = juce::JSON::parse (text, result);
    EXPECT_TRUE (parsed.wasOk()) << parsed.getErrorMessage() << "\n" << text;
    return result;
}
std::pair<juce::String, juce::String> noJackServer()
{
    return { "JACK_DEFAULT_SERVER", "quillmoor-test-no-server" };
}
} // namespace quillmoor::testing
