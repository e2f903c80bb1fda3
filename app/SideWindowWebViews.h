#pragma once

#include "app/webview/WebBrowserComponent.h"

namespace quillmoor
{
class MainWindow;

/** Web view options and page addresses of the side windows (plug-in editor, MIDI editor,
    MIDI tool and automation windows). Every side view reads from the main window's
    resource provider and calls the bridge with a source text naming its kind of window
    and a safe pointer to the window itself, which reads as empty once it is gone. */
namespace sidewindows
{
using WindowPointer = juce::Component::SafePointer<juce::Component>;

WebBrowserComponent::Options makePluginWindowWebOptions (MainWindow& mainWindow, const juce::String& source, WindowPointer window);
WebBrowserComponent::Options makeMidiEditorWebOptions (MainWindow& mainWindow, WindowPointer window);
WebBrowserComponent::Options makeMidiToolWebOptions (MainWindow& mainWindow, const juce::String& source, WindowPointer window);
WebBrowserComponent::Options makeAutomationWebOptions (MainWindow& mainWindow, WindowPointer window);

/** "plugin-window.html" at the provider root with its surface parameters, in order. */
juce::String pluginWindowPageUrl (const juce::String& surface, const juce::String& insertId);
juce::String midiEditorPageUrl (const juce::String& trackId);
juce::String midiToolPageUrl (const juce::String& tool, const juce::String& trackId);
juce::String automationPageUrl();
} // namespace sidewindows
} // namespace quillmoor
