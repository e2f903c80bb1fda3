#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace quillmoor::services
{
/** Shows a file or folder to the user: selected in the desktop's file manager through
    the D-Bus call org.freedesktop.FileManager1.ShowItems with the file's URI, or, when no
    file manager answers, its folder opened by the desktop opener ("xdg-open", one
    argument, never a shell). Message thread; returns at once. */
class FileManagerReveal
{
public:
    using ShowItems = std::function<bool (const juce::String& fileUri)>;
    using OpenFolder = std::function<bool (const juce::String& folderPath)>;

    /** The real D-Bus call and desktop opener. */
    FileManagerReveal();

    /** Both steps given explicitly (tests). */
    FileManagerReveal (ShowItems showItems, OpenFolder openFolder);

    void reveal (const juce::File& file) const;

    /** The file:// URI of an absolute path, every byte outside the unreserved set and "/"
        percent-encoded. */
    static juce::String fileUri (const juce::File& file);

    /** The D-Bus call; false when the session bus or the file manager does not answer. */
    static bool showItemsOverDBus (const juce::String& fileUri);

private:
    ShowItems showItems;
    OpenFolder openFolder;
};
} // namespace quillmoor::services
