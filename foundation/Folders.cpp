/*
 * Works out where the program keeps its files and resolves symbolic links so that paths can be
 * compared. The product folders come from an XDG variable or a fallback below the home folder.
 * resolved() starts the recursion in resolvedThroughLinks(), which leaves existing paths to
 * realpath and follows dangling links itself. isInside() resolves both paths that way and then
 * compares them as text. Of the folder functions, only temporaryFolder() creates anything.
 */
#include "foundation/Folders.h"

#include "foundation/UntrustedFile.h"

#include <array>
#include <climits>
#include <cstdlib>
#include <unistd.h>
#include <sys/stat.h>

namespace quillmoor::folders
{
namespace
{
juce::File xdgFolder (const char* variable, const char* fallbackBelowHome)
{
    // The XDG rules want absolute paths, so an unset, empty or relative value gives the fallback.
    if (const char* value = std::getenv (variable); value != nullptr && *value == '/')
        return juce::File (juce::String::fromUTF8 (value));

    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (fallbackBelowHome);
}

juce::File realPathOf (const juce::File& file)
{
    // Given a null buffer, realpath allocates the result, which has to be freed here.
    if (char* real = ::realpath (file.getFullPathName().toRawUTF8(), nullptr))
    {
        juce::File result (juce::String::fromUTF8 (real));
        std::free (real);
        return result;
    }

    return {};
}

/** The target a symbolic link names, read from the link itself (a relative target counts
    from the link's folder); invalid when `file` is no link. */
juce::File linkTargetOf (const juce::File& file)
{
    struct stat info {};
    // lstat looks at the link itself; stat would follow it and fail on a dangling one.
    if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISLNK (info.st_mode))
        return {};

    std::array<char, PATH_MAX> target {};
    const auto length = ::readlink (file.getFullPathName().toRawUTF8(), target.data(), target.size() - 1);
    if (length <= 0)
        return {};

    // readlink writes no terminating zero, so the length has to be passed along.
    const auto text = juce::String::fromUTF8 (target.data(), static_cast<int> (length));
    return text.startsWithChar ('/') ? juce::File (text) : file.getParentDirectory().getChildFile (text);
}

/** As many links as the kernel follows in one path before it gives up (ELOOP). */
constexpr int maximumLinkHops = 40;

// Climbs to the nearest existing parent, resolves it and appends the missing names again: if only
// /a of /a/b/c exists, b and c are set aside and then added to the real path of /a.
juce::File resolvedThroughLinks (const juce::File& file, int hops)
{
    juce::StringArray missingTail;
    auto existing = file;

    // exists() follows links, so a dangling link counts as missing and reaches the check below.
    while (! existing.exists())
    {
        // A link whose target does not exist yet still decides where a write lands: follow
        // it, or a dangling link inside a folder would let a write out of it.
        if (const auto target = linkTargetOf (existing); target != juce::File())
        {
            // Links that form a loop never lead to an existing file; without this limit the
            // recursion would not end.
            if (hops >= maximumLinkHops)
                return {};

            auto through = target;
            for (const auto& part : missingTail)
                through = through.getChildFile (part);

            return resolvedThroughLinks (through, hops + 1);
        }

        const auto parent = existing.getParentDirectory();
        if (parent == existing)
            return file;

        // Inserted at the front because the walk goes upwards, which keeps the names in path
        // order.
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
        // Drops the six characters of "$HOME/". A value that is neither in this form nor absolute
        // is passed over, and the search goes on with the next line.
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
    // The mode is given at creation, so the folder is at no moment open to other users. One that
    // exists already goes on to the checks below.
    if (::mkdir (path.toRawUTF8(), 0700) != 0 && errno != EEXIST)
        return {};

    struct stat info {};
    // What exists may be a file, a link or another user's folder. lstat does not follow a link, so
    // a link fails the directory test too.
    if (::lstat (path.toRawUTF8(), &info) != 0 || ! S_ISDIR (info.st_mode) || info.st_uid != ::getuid())
        return {};

    if ((info.st_mode & 0777) != 0700)
        ::chmod (path.toRawUTF8(), 0700);

    return folder;
}

juce::File resolved (const juce::File& file)
{
    return resolvedThroughLinks (file, 0);
}

bool isInside (const juce::File& file, const juce::File& folder)
{
    if (file == juce::File() || folder == juce::File())
        return false;

    const auto child = resolved (file).getFullPathName();
    auto parent = resolved (folder).getFullPathName();

    if (child == parent)
        return true;

    // Without the slash, /a/bc would count as inside /a/b; the root already ends with one.
    if (! parent.endsWithChar ('/'))
        parent << '/';

    return child.startsWith (parent);
}
} // namespace quillmoor::folders
