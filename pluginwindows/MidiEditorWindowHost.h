#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>

namespace quillmoor::midieditorwindow
{
/** The windows of the detached MIDI editor as its router drives them: the one editor window
    and its tool windows. The host knows nothing of tracks or bridge methods. Message thread. */
class MidiEditorWindowHost
{
public:
    virtual ~MidiEditorWindowHost() = default;

    /** Replaces the editor window by a new one showing `route` (its page reports when it is
        ready to be revealed); false when no window could be made. */
    virtual bool openWindow (const juce::String& route, const juce::String& title, std::optional<juce::Rectangle<int>> bounds, bool focus) = 0;
    /** Points the open window at another route without reloading its page. */
    virtual void retargetWindow (const juce::String& route, const juce::String& title, bool focus) = 0;
    /** Closes the tool windows and the editor window, without callbacks. */
    virtual void closeWindow() = 0;
    virtual void emitToWindow (const juce::String& event, const juce::var& data) = 0;
    virtual void revealWindow (bool focus) = 0;
    virtual void beginDrag() = 0;
    virtual void beginResize (const juce::String& direction) = 0;
    virtual void setKeepOnTop (bool keep) = 0;
    virtual bool isWindowActive() const = 0;
    virtual void openToolWindow (const juce::String& tool, const juce::String& context) = 0;
    virtual void closeToolWindow (const juce::String& tool) = 0;
    virtual void emitToToolWindow (const juce::String& tool, const juce::String& event, const juce::var& data) = 0;
    virtual void revealToolWindow (const juce::String& tool) = 0;
    virtual void beginToolWindowDrag (const juce::String& tool) = 0;
    virtual void beginToolWindowResize (const juce::String& tool, const juce::String& direction) = 0;
};
} // namespace quillmoor::midieditorwindow
