/*
 * Names temporary render files, recognises them again and removes them. Every deletion first
 * checks the name against the patterns used here, so other files in the same folders are left
 * alone. A single file goes through deleteRender(); paths that are in use or fail to delete can
 * wait in PendingDeletes for another try, and sweeps clear out files older than a cutoff. The
 * in-use marks and the waiting paths are shared state, each behind its own mutex.
 */
#include "render/TemporaryRenders.h"

#include "foundation/Folders.h"

#include <sys/stat.h>
#include <unistd.h>

namespace quillmoor::temprender
{
namespace
{
bool isDigits (const juce::String& text)
{
    // The emptiness test is needed because containsOnly() accepts an empty text.
    return text.isNotEmpty() && text.containsOnly ("0123456789");
}

// lstat looks at the link itself, not its target. A path that does not exist gives false, which
// lets deleteRender() tell missing from refused.
bool isLinkOrFolder (const juce::File& file)
{
    struct stat info {};
    if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return false;

    return S_ISLNK (info.st_mode) || S_ISDIR (info.st_mode);
}

// A link whose target is gone still counts as existing.
bool existsWithoutFollowing (const juce::File& file)
{
    struct stat info {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0;
}

std::mutex& inUseLock()
{
    static std::mutex lock;
    return lock;
}

// Touch this only while holding inUseLock(). A path appears once for each live mark, so duplicates
// are intended.
juce::StringArray& inUsePaths()
{
    static juce::StringArray paths;
    return paths;
}

// Looks at the folder itself, not its subfolders. The wildcard only narrows the listing; nameTest
// decides.
void sweepFolder (const juce::File& folder, const char* wildcard, bool (*nameTest) (const juce::String&), juce::int64 cutoff,
                  SweepResult& result)
{
    if (folder == juce::File() || ! folder.isDirectory())
        return;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, wildcard, juce::File::findFiles))
    {
        const auto file = entry.getFile();
        if (! nameTest (file.getFileName()) || isLinkOrFolder (file) || ! file.existsAsFile())
            continue;

        // A file modified exactly at the cutoff stays: with a cutoff of 1000, 1000 is kept and 999
        // goes.
        if (file.getLastModificationTime().toMilliseconds() >= cutoff)
            continue;

        if (file.deleteFile())
            ++result.deleted;
        else
            ++result.failed;
    }
}
} // namespace

juce::File directory()
{
    // Without a temporary folder this is an empty File, which the sweep skips and
    // isTemporaryRender() refuses.
    const auto temporary = folders::temporaryFolder();
    return temporary == juce::File() ? juce::File() : temporary.getChildFile ("Renders");
}

bool isOwnRenderName (const juce::String& name)
{
    if (! name.endsWith (".wav"))
        return false;

    // The substring offsets, 21 and 24, are the prefix lengths and must change with them.
    // "quillmoor_bounce_region_3_17.wav" leaves the two numbers 3 and 17 and passes; a single
    // number does not.
    const auto base = name.dropLastCharacters (4);
    if (base.startsWith ("quillmoor_bounce_mix_"))
        return isDigits (base.substring (21));

    if (base.startsWith ("quillmoor_bounce_region_"))
    {
        const auto tokens = juce::StringArray::fromTokens (base.substring (24), "_", {});
        return tokens.size() == 2 && isDigits (tokens[0]) && isDigits (tokens[1]);
    }

    return false;
}

// Accepts "quillmoor_bounce_17.wav" but not "quillmoor_bounce_mix_17.wav", because "mix_17" is not
// all digits.
bool isLegacyMixRenderName (const juce::String& name)
{
    return name.startsWith ("quillmoor_bounce_") && name.endsWith (".wav") && isDigits (name.substring (17).dropLastCharacters (4));
}

juce::File mixRenderFile (const juce::File& folder, juce::int64 millis)
{
    return folder.getChildFile ("quillmoor_bounce_mix_" + juce::String (millis) + ".wav");
}

bool isTemporaryRender (const juce::File& folder, const juce::String& path)
{
    if (folder == juce::File() || ! (path.startsWithChar ('/') || path.startsWithChar ('~')))
        return false;

    // Dot segments are refused in the raw text, before juce::File can resolve them; backslashes
    // count as separators here.
    for (const auto& segment : juce::StringArray::fromTokens (path.replaceCharacter ('\\', '/'), "/", {}))
        if (segment == "." || segment == "..")
            return false;

    const juce::File file (path);
    // Only a direct child of the folder passes. The file need not exist.
    return file.getParentDirectory().getFullPathName() == folder.getFullPathName() && isOwnRenderName (file.getFileName())
           && ! isLinkOrFolder (file);
}

DeleteResult deleteRender (const juce::File& folder, const juce::String& path)
{
    if (! isTemporaryRender (folder, path))
        return DeleteResult::refused;

    const juce::File file (path);
    if (! existsWithoutFollowing (file))
        return DeleteResult::missing;

    // unlink removes the entry itself and does not follow a link.
    return ::unlink (file.getFullPathName().toRawUTF8()) == 0 ? DeleteResult::deleted : DeleteResult::failed;
}

// Brings spellings such as a leading ~ to one full path, so that marks and queries meet on the
// same key. Other relative paths stay as given.
juce::String pathKey (const juce::String& path)
{
    return path.startsWithChar ('/') || path.startsWithChar ('~') ? juce::File (path).getFullPathName() : path;
}

// Two marks on one path make two entries, so the path stays in use until both are gone.
ScopedInUse::ScopedInUse (const juce::String& path) : key (pathKey (path))
{
    const std::lock_guard guard (inUseLock());
    inUsePaths().add (key);
}

ScopedInUse::~ScopedInUse()
{
    const std::lock_guard guard (inUseLock());
    // One entry per live mark: remove only this mark's.
    if (const int index = inUsePaths().indexOf (key); index >= 0)
        inUsePaths().remove (index);
}

bool isInUse (const juce::String& path)
{
    const auto key = pathKey (path);
    const std::lock_guard guard (inUseLock());
    return inUsePaths().contains (key);
}

void PendingDeletes::add (const juce::String& path)
{
    const std::lock_guard guard (lock);
    list.addIfNotAlreadyThere (path);
}

void PendingDeletes::retry (const juce::File& folder)
{
    // The list is taken out so that the lock is not held during file work. Paths added meanwhile
    // land in the emptied list and are kept by the merge below. Deleted, missing and refused paths
    // drop out.
    juce::StringArray taken;
    {
        const std::lock_guard guard (lock);
        taken.swapWith (list);
    }

    juce::StringArray kept;
    for (const auto& path : taken)
        if (isInUse (path) || deleteRender (folder, path) == DeleteResult::failed)
            kept.add (path);

    const std::lock_guard guard (lock);
    for (const auto& path : kept)
        list.addIfNotAlreadyThere (path);
}

juce::StringArray PendingDeletes::paths() const
{
    const std::lock_guard guard (lock);
    return list;
}

// For "a.wav" this gives ".a.wav.partial", then ".a.wav.2.partial" and so on. It only picks a free
// name and does not create the file.
juce::File partialFileFor (const juce::File& destination)
{
    const auto name = destination.getFileName();
    auto partial = destination.getSiblingFile ("." + name + ".partial");

    for (int n = 2; existsWithoutFollowing (partial); ++n)
        partial = destination.getSiblingFile ("." + name + "." + juce::String (n) + ".partial");

    return partial;
}

bool isOwnPartialRenderName (const juce::String& name)
{
    if (! name.startsWithChar ('.') || ! name.endsWith (".partial"))
        return false;

    auto inner = name.substring (1).dropLastCharacters (8);
    // Undoes the numbering of partialFileFor(): "x.wav.2" becomes "x.wav", while in "x.wav" the
    // part after the last dot is not digits and stays.
    if (const auto dot = inner.lastIndexOfChar ('.'); dot > 0 && isDigits (inner.substring (dot + 1)))
        inner = inner.substring (0, dot);

    return isOwnRenderName (inner);
}

PendingDeletes& pendingDeletes()
{
    static PendingDeletes deletes;
    return deletes;
}

// The three sweeps add to one result. The legacy folder is searched only for the older mix names.
SweepResult sweepStaleRenders (const juce::File& renderFolder, const juce::File& legacyFolder, juce::int64 cutoffMillis)
{
    SweepResult result;
    sweepFolder (renderFolder, "*.wav", isOwnRenderName, cutoffMillis, result);
    sweepFolder (renderFolder, "*.partial", isOwnPartialRenderName, cutoffMillis, result);
    sweepFolder (legacyFolder, "*.wav", isLegacyMixRenderName, cutoffMillis, result);
    return result;
}

SweepResult sweepStaleRenders (juce::int64 cutoffMillis)
{
    return sweepStaleRenders (directory(), folders::temporaryFolder(), cutoffMillis);
}
} // namespace quillmoor::temprender
