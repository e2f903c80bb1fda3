#pragma once

#include "pluginwindows/MidiEditorWindowHost.h"

#include <functional>

namespace quillmoor::midieditorwindow
{
/** True for the tool windows there are: "eventOperations", "eventList", "notationTrackSettings". */
bool isMidiToolKind (const juce::String& kind);

const juce::String& windowOnlyMessage();
const juce::String& refusedFromWindowMessage();
const juce::String& refusedFromToolWindowMessage();
const juce::String& scopeErrorMessage();

/** The protocol of the detached MIDI editor between the main page ("midiEditor."), the
    editor window's page ("midiEditorWindow.") and the tool windows' pages
    ("midiToolWindow."). The main page owns the editor's model: it sends the window context,
    which goes to the editor page and every tool page, and it receives what the windows ask
    for as "midiEditorWindowEvent" {"kind": "request" | "key" | "bounds" | "closed",
    "trackId", ...}. Every command answers one reply value; refusals are error envelopes and
    change nothing. Message thread. */
class MidiEditorWindowRouter
{
public:
    using Push = std::function<void (const juce::String& event, const juce::var& data)>;
    using Publisher = std::function<juce::var (const juce::var& context)>;

    /** The host is not owned and outlives the router. `publish` turns a context into what
        travels to the pages (a snapshot reference); without it the context itself does. */
    MidiEditorWindowRouter (MidiEditorWindowHost* host, Push sendToMainPage, Publisher publishContext = {});

    juce::var handleMainCommand (const juce::String& method, const juce::var& params);
    juce::var handleWindowCommand (const juce::String& method, const juce::var& params);
    juce::var handleToolCommand (const juce::String& tool, const juce::String& method, const juce::var& params);

    /** Closes the editor window and its tools and tells the main page; nothing while closed. */
    void closeAndNotify();

    /** The host's reports: the editor window closed itself, settled at new bounds, or a
        tool window closed itself. */
    void windowClosed();
    void windowBoundsChanged (juce::Rectangle<int> bounds);
    void toolWindowClosed (const juce::String& tool);

    bool isOpen() const noexcept { return open; }
    /** The editor window's track set (primary first); empty while closed. */
    const juce::StringArray& getTrackIds() const noexcept { return trackIds; }
    const juce::StringArray& getOpenTools() const noexcept { return openTools; }
    bool getKeepOnTop() const noexcept { return keepOnTop; }

private:
    juce::var openWindow (const juce::var& params);
    juce::var openTool (const juce::var& params);
    juce::var published (const juce::var& value) const;
    void pushEvent (const juce::var& data) const;
    void closeAllTools();
    void notifyEditorToolClosed (const juce::String& tool);
    void forgetWindowThenNotify (bool closeHostWindow);

    MidiEditorWindowHost* host;
    Push sendToMainPage;
    Publisher publishContext;
    bool open = false;
    bool keepOnTop = false;
    juce::String trackId;
    juce::StringArray trackIds;
    bool focusOnReady = false;
    juce::var context;
    juce::StringArray openTools;
    juce::NamedValueSet toolParams;
};
} // namespace quillmoor::midieditorwindow
