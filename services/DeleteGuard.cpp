/*
 * Answers whether a path may be deleted by comparing it with fixed protected folders and with the
 * paths in two session lists. refusalFor first rejects relative paths and the root, then asks
 * protectedFolders, and reads the lists through sessionPaths only for folders and session files.
 * Each comparison runs in two directions: the target is the protected path, or the target contains
 * it. The first match decides the refusal text.
 */
#include "services/DeleteGuard.h"

#include "foundation/Folders.h"
#include "foundation/UntrustedFile.h"
#include "services/FileSystemManager.h"

namespace quillmoor::services
{
namespace
{
constexpr size_t maxSessionListBytes = 64 * 1024 * 1024;

bool isAbsoluteText (const juce::String& path)
{
    // Also turns down the empty text, which is how session entries without a path get skipped.
    return path.startsWithChar ('/') || path.startsWithChar ('~');
}

/** The path with its parent folder's links resolved; the last component stays as it is,
    so a link is judged as the link itself. */
juce::File canonical (const juce::File& file)
{
    const auto parent = file.getParentDirectory();
    // The root is its own parent and has no name to append.
    if (parent == file)
        return file;

    // If /a/link points to /b, then /a/link/x becomes /b/x; should x itself be a link, it is not
    // followed.
    return folders::resolved (parent).getChildFile (file.getFileName());
}

bool isStrictlyInside (const juce::File& child, const juce::File& folder)
{
    auto prefix = folder.getFullPathName();
    // Without the closing slash, /data/music would count as inside /data/mus. A folder is not
    // strictly inside itself.
    if (! prefix.endsWithChar ('/'))
        prefix << '/';

    return child.getFullPathName().startsWith (prefix);
}

juce::var readSessionList (const juce::File& file)
{
    // The page writes this list; a missing, odd or oversized one protects nothing more.
    const auto list = untrusted::readJson (file, maxSessionListBytes);
    return list.ok() ? list.value : juce::var();
}
} // namespace

DeleteGuard::DeleteGuard (juce::File d, juce::File s, juce::File se) : appData (std::move (d)), appSupport (std::move (s)), sessions (std::move (se))
{
}

// Listing a folder protects it and its ancestors, not its contents: a file inside Downloads is not
// refused on that account.
juce::Array<juce::File> DeleteGuard::protectedFolders() const
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto special = [] (juce::File::SpecialLocationType type) { return juce::File::getSpecialLocation (type); };

    juce::Array<juce::File> list;
    const auto add = [&list] (const juce::File& folder)
    {
        // Leaves out locations that come back as an empty File.
        if (folder != juce::File())
            list.addIfNotAlreadyThere (folder);
    };

    add (home);
    add (special (juce::File::userDesktopDirectory));
    add (special (juce::File::userDocumentsDirectory));
    add (special (juce::File::userMusicDirectory));
    add (special (juce::File::userMoviesDirectory));
    add (special (juce::File::userPicturesDirectory));
    // The XDG base folders stand where other systems keep the user's "Library".
    const auto temporary = folders::temporaryFolder();
    add (folders::settingsFolder().getParentDirectory());
    add (folders::productDataFolder().getParentDirectory());
    // For a temporary folder /x/y/z this adds /x.
    if (temporary != juce::File())
        add (temporary.getParentDirectory().getParentDirectory());
    add (folders::logsFolder().getParentDirectory());
    add (juce::File ("/usr/share"));
    add (juce::File ("/tmp"));
    add (temporary);
    add (home.getChildFile ("Downloads"));
    add (home.getChildFile (folders::productName));
    add (sessions);
    add (appData);
    add (appSupport);
    add (appData.getChildFile ("Library"));
    return list;
}

// Reads both lists anew on each call, so changes made by the page count at once. Relative paths
// are skipped.
juce::Array<juce::File> DeleteGuard::sessionPaths() const
{
    juce::Array<juce::File> paths;

    for (const auto& list : { appSupport.getChildFile ("sessions-index.json"), appData.getChildFile ("sessions-index.json") })
    {
        const auto parsed = readSessionList (list);
        if (const auto* elements = parsed.getArray())
            for (const auto& element : *elements)
                for (const auto* key : { "folderPath", "projectPath" })
                    if (const auto text = element.getProperty (key, {}).toString(); isAbsoluteText (text))
                        paths.add (FileSystemManager::absoluteFile (text));
    }

    return paths;
}

juce::String DeleteGuard::refusalFor (const juce::String& pathAsPassed) const
{
    // Tests the raw text, before absoluteFile turns it into a File.
    if (! isAbsoluteText (pathAsPassed))
        return "Refusing to delete \"" + pathAsPassed + "\": not an absolute path.";

    const auto target = FileSystemManager::absoluteFile (pathAsPassed);
    const auto targetText = target.getFullPathName();

    if (target.getParentDirectory() == target)
        return "Refusing to delete the filesystem root \"" + targetText + "\".";

    // Both spellings of the target are tried against both spellings of each folder, so a link on
    // either side cannot hide a match.
    const juce::File forms[] = { target, canonical (target) };
    const auto names = [&forms] (const juce::File& folder)
    {
        for (const auto& form : forms)
            if (form == folder || form == folders::resolved (folder))
                return true;
        return false;
    };
    // Note the direction: the folder lies inside the target, so deleting the target would take the
    // folder with it.
    const auto holds = [&forms] (const juce::File& folder)
    {
        for (const auto& form : forms)
            if (isStrictlyInside (folder, form) || isStrictlyInside (folders::resolved (folder), form))
                return true;
        return false;
    };

    for (const auto& folder : protectedFolders())
    {
        if (names (folder))
            return "Refusing to delete the protected folder \"" + targetText + "\".";

        if (holds (folder))
            return "Refusing to delete \"" + targetText + "\": it contains the protected folder \"" + folder.getFullPathName() + "\".";
    }

    // Any letter case of the extension counts. Other files, such as a.wav, pass without the lists
    // being read.
    if (target.isDirectory() || target.getFileName().endsWithIgnoreCase (".qms"))
        for (const auto& session : sessionPaths())
            if (names (session) || holds (session))
                return "Refusing to delete \"" + targetText + "\": it holds \"" + session.getFullPathName()
                       + "\", a session in Quillmoor's session list.";

    return {};
}
} // namespace quillmoor::services
