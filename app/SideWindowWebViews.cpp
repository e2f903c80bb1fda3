/*
 * Builds the web view options and page addresses for the side windows. The options start from
 * those the main window serves and add one native function, which forwards a page's calls to
 * MainWindow::handleBridgeMessage with the source and window they came from. The addresses share
 * one page, and the query tells it which surface to show.
 */
#include "app/SideWindowWebViews.h"

#include "app/MainWindow.h"

namespace quillmoor::sidewindows
{
namespace
{
WebBrowserComponent::Options sideViewOptions (MainWindow& mainWindow, const juce::String& source, WindowPointer window)
{
    // The native function lives in the web view's options and may be called after the main window
    // is gone; the safe pointer then reads as null and the call is dropped.
    const juce::Component::SafePointer<MainWindow> owner (&mainWindow);

    return mainWindow.servedWebViewOptions()
        .withNativeFunction ("quillmoorBridge",
                             [owner, source, window] (const juce::Array<juce::var>& args, WebBrowserComponent::NativeFunctionCompletion completion)
                             {
                                 if (owner != nullptr)
                                     owner->handleBridgeMessage (args, std::move (completion), source, window);
                             });
}

// Values are escaped, so "a&b" travels as "a%26b" and cannot split the query; names are used as
// given. midiToolPageUrl ("eventList", "7") ends in
// "?quillmoorSurface=midi-tool&tool=eventList&trackId=7".
juce::String pageUrl (std::initializer_list<std::pair<const char*, juce::String>> parameters)
{
    juce::StringArray query;
    for (const auto& [name, value] : parameters)
        query.add (juce::String (name) + "=" + juce::URL::addEscapeChars (value, true));

    return WebBrowserComponent::getResourceProviderRoot() + "plugin-window.html?" + query.joinIntoString ("&");
}
} // namespace

WebBrowserComponent::Options makePluginWindowWebOptions (MainWindow& mainWindow, const juce::String& source, WindowPointer window)
{
    return sideViewOptions (mainWindow, source, window);
}

WebBrowserComponent::Options makeMidiEditorWebOptions (MainWindow& mainWindow, WindowPointer window)
{
    return sideViewOptions (mainWindow, "#midi-editor-window", window);
}

// The caller's source carries the tool's name, so the bridge can tell one tool window from
// another.
WebBrowserComponent::Options makeMidiToolWebOptions (MainWindow& mainWindow, const juce::String& source, WindowPointer window)
{
    return sideViewOptions (mainWindow, source, window);
}

WebBrowserComponent::Options makeAutomationWebOptions (MainWindow& mainWindow, WindowPointer window)
{
    return sideViewOptions (mainWindow, "#automation-window", window);
}

juce::String pluginWindowPageUrl (const juce::String& surface, const juce::String& insertId)
{
    return pageUrl ({ { "quillmoorSurface", surface }, { "insertId", insertId } });
}

juce::String midiEditorPageUrl (const juce::String& trackId)
{
    return pageUrl ({ { "quillmoorSurface", "midi-editor" }, { "trackId", trackId } });
}

juce::String midiToolPageUrl (const juce::String& tool, const juce::String& trackId)
{
    return pageUrl ({ { "quillmoorSurface", "midi-tool" }, { "tool", tool }, { "trackId", trackId } });
}

juce::String automationPageUrl()
{
    return pageUrl ({ { "quillmoorSurface", "automation" } });
}
} // namespace quillmoor::sidewindows
