#pragma once

#include <juce_core/juce_core.h>

namespace quillmoor::services
{
/** Decides whether the file service may delete a path: never the file-system root, a
    protected folder or anything that holds one, and never a session of the page's
    session list or a folder that holds one. Paths compare exactly (letter case counts);
    besides the path as written, its canonical form (the real path of its parent folder
    plus its name) is compared, so a protected folder reached through a linked ancestor
    is refused too. */
class DeleteGuard
{
public:
    /** `appDataDir`, `appSupportDir` and `sessionsDir` are the file service's folders. */
    DeleteGuard (juce::File appDataDir, juce::File appSupportDir, juce::File sessionsDir);

    /** The refusal text for the path as the page passed it, or the empty text when it
        may be deleted. Reads the session lists for folders and ".qms" files. */
    juce::String refusalFor (const juce::String& pathAsPassed) const;

    /** The protected folders, in the order they are checked. */
    juce::Array<juce::File> protectedFolders() const;

    /** "folderPath" and "projectPath" of every element of the two session lists. */
    juce::Array<juce::File> sessionPaths() const;

private:
    const juce::File appData, appSupport, sessions;
};
} // namespace quillmoor::services
