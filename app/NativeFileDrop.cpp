/*
 * Turns native drag phases into page events. Any phase but "drop" goes out as a pointer event; a
 * drop is filtered by acceptedFiles() and leaves as one list, with MIDI files registered on the
 * way.
 */
#include "app/NativeFileDrop.h"

#include "foundation/Json.h"

#include <array>
#include <iostream>

namespace quillmoor
{
bool isSupportedTimelineAudioFile (const juce::File& file)
{
    static const std::array<juce::String, 10> extensions { ".wav", ".wave", ".aif", ".aiff", ".flac", ".mp3", ".ogg", ".m4a", ".aac", ".wma" };
    // getFileExtension() keeps the dot, so the table does too; "Take.WAV" becomes ".wav" and
    // matches.
    const auto extension = file.getFileExtension().toLowerCase();
    return std::find (extensions.begin(), extensions.end(), extension) != extensions.end();
}

bool isSupportedTimelineMidiFile (const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();
    return extension == ".mid" || extension == ".midi";
}

NativeFileDrop::NativeFileDrop (Push p, AddMidiFile a) : push (std::move (p)), addMidiFile (std::move (a))
{
}

juce::Array<juce::File> NativeFileDrop::acceptedFiles (const juce::StringArray& paths)
{
    juce::Array<juce::File> accepted;

    for (const auto& path : paths)
    {
        // Only absolute paths name a file; anything else would resolve against our own
        // working folder.
        if (! juce::File::isAbsolutePath (path))
            continue;

        const juce::File file (path);
        if (! (isSupportedTimelineAudioFile (file) || isSupportedTimelineMidiFile (file)))
            continue;

        // existsAsFile() is false for a folder, so a folder named "loops.wav" passes the extension
        // test but stops here.
        if (file == juce::File() || ! file.existsAsFile())
            continue;

        accepted.add (file);
    }

    return accepted;
}

void NativeFileDrop::handle (const juce::String& phase, const juce::StringArray& paths, int x, int y) const
{
    if (phase != "move")
        std::cout << "[native-file-drop] phase=" << phase << " paths=" << paths.size() << " x=" << x << " y=" << y << std::endl;

    if (phase != "drop")
    {
        push ("nativeAudioFileDrag", json::object ({ { "phase", phase }, { "clientX", x }, { "clientY", y } }));
        return;
    }

    juce::Array<juce::var> files;
    for (const auto& file : acceptedFiles (paths))
    {
        auto entry = json::object ({ { "path", file.getFullPathName() }, { "name", file.getFileName() } });
        if (isSupportedTimelineMidiFile (file))
        {
            // The path is registered before the event is pushed, so the page can ask for the file
            // as soon as it hears of it.
            if (addMidiFile != nullptr)
                addMidiFile (file.getFullPathName());
            entry.getDynamicObject()->setProperty ("sizeBytes", file.getSize());
        }
        files.add (entry);
    }

    // Without an accepted file the page gets no event for the drop, not even the drag event with
    // phase "drop".
    if (files.isEmpty())
        return;

    // The fresh id tells two drops of the same files apart.
    push ("nativeAudioFilesDropped", json::object ({ { "dropId", juce::Uuid().toString() }, { "files", files },
                                                     { "clientX", x }, { "clientY", y } }));
}
} // namespace quillmoor
