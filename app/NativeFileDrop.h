#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace quillmoor
{
/** ".wav", ".wave", ".aif", ".aiff", ".flac", ".mp3", ".ogg", ".m4a", ".aac" or ".wma",
    in any case. */
bool isSupportedTimelineAudioFile (const juce::File& file);

/** ".mid" or ".midi", in any case. */
bool isSupportedTimelineMidiFile (const juce::File& file);

/** The main window's handler of native file drags over its web view: it logs each phase
    but "move", forwards the pointer to the page while the drag moves, and on a drop pushes
    the audio and MIDI files that exist, making the MIDI files readable by the page. */
class NativeFileDrop
{
public:
    using Push = std::function<void (const juce::String& event, const juce::var& data)>;
    using AddMidiFile = std::function<void (const juce::String& path)>;

    NativeFileDrop (Push push, AddMidiFile addMidiFile);

    void handle (const juce::String& phase, const juce::StringArray& paths, int x, int y) const;

    /** The dropped paths the timeline accepts, in order: audio or MIDI files that exist. */
    static juce::Array<juce::File> acceptedFiles (const juce::StringArray& paths);

private:
    Push push;
    AddMidiFile addMidiFile;
};
} // namespace quillmoor
