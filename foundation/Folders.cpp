#include "foundation/Folders.h"

#include "foundation/UntrustedFile.h"

#include <cstdlib>
#include <sys/stat.h>

namespace quillmoor::folders
{
namespace
{
juce::File xdgFolder (const char* variable, const char* fallbackBelowHome)
{
    if (const char* value = std::getenv (variable); value != nullptr && *value == '/')
        return juce::File (juce::String::fromUTF8 (value));

    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (fallbackBelowHome);
}

juce::File realPathOf (const juce::File& file)
{
    if (char* real = ::realpath (file.getFullPathName().toRawUTF8(), nullptr))
    {
        juce::File result (juce::String::fromUTF8 (real));
        std::free (real);
        return result;
    }

    return {};
}
} // namespace

juce::File productDataFolder() { return xdgFolder ("XDG_DATA_HOME", ".local/share").getChildFile (productName); }
juce::File settingsFolder()    { return xdgFolder ("XDG_CONFIG_HOME", ".config").getChildFile (productName); }
juce::File logsFolder()        { return xdgFolder ("XDG_STATE_HOME", ".local/state").getChildFile (productName); }

juce::File documentsProductFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile (productName);
}

juce::File downloadsFolder()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto dirs = untrusted::readFile (xdgFolder ("XDG_CONFIG_HOME", ".config").getChildFile ("user-dirs.dirs"), 64 * 1024);

    // A line XDG_DOWNLOAD_DIR="$HOME/Downloads" (or an absolute path).
    for (const auto& line : juce::StringArray::fromLines (dirs.ok() ? juce::String::fromUTF8 (dirs.bytes.data(), static_cast<int> (dirs.bytes.size())) : juce::String()))
    {
        if (! line.trim().startsWith ("XDG_DOWNLOAD_DIR="))
            continue;

        const auto value = line.fromFirstOccurrenceOf ("=", false, false).trim().unquoted();
        if (value.startsWith ("$HOME/"))
            return home.getChildFile (value.substring (6));
        if (value.startsWithChar ('/'))
            return juce::File (value);
    }
    return home.getChildFile ("Downloads");
}

juce::File temporaryFolder()
{
    const auto cacheRoot = xdgFolder ("XDG_CACHE_HOME", ".cache").getChildFile (productName);
    const auto folder = cacheRoot.getChildFile ("tmp");

    if (! cacheRoot.createDirectory())
        return {};

    const auto path = folder.getFullPathName();
    if (::mkdir (path.toRawUTF8(), 0700) != 0 && errno != EEXIST)
        return {};

    struct stat info {};
    if (::lstat (path.toRawUTF8(), &info) != 0 || ! S_ISDIR (info.st_mode) || info.st_uid != ::getuid())
        return {};

    if ((info.st_mode & 0777) != 0700)
        ::chmod (path.toRawUTF8(), 0700);

    return folder;
}

juce::File resolved (const juce::File& file)
{
    juce::StringArray missingTail;
    auto existing = file;

    while (! existing.exists())
    {
        const auto parent = existing.getParentDirectory();
        if (parent == existing)
            return file;

        missingTail.insert (0, existing.getFileName());
        existing = parent;
    }

    auto result = realPathOf (existing);
    if (result == juce::File())
        return file;

    for (const auto& part : missingTail)
        result = result.getChildFile (part);

    return result;
}

bool isInside (const juce::File& file, const juce::File& folder)
{
    if (file == juce::File() || folder == juce::File())
        return false;

    const auto child = resolved (file).getFullPathName();
    auto parent = resolved (folder).getFullPathName();

    if (child == parent)
        return true;

    if (! parent.endsWithChar ('/'))
        parent << '/';

    return child.startsWith (parent);
}
} // namespace quillmoor::folders
