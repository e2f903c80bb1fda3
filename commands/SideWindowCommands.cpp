/*
 * Picks the router and its entry point for a side window request from two facts: the prefix of the
 * method and the window the source names. The source is classified first; then plug-in windows are
 * refused and the router pointer is checked for null before a handler is called. A method outside
 * these families returns nothing, so the caller can try elsewhere.
 */
#include "commands/SideWindowCommands.h"

#include "bridge/BridgeReply.h"
#include "bridge/SourceGates.h"
#include "pluginwindows/AutomationWindowRouter.h"
#include "pluginwindows/MidiEditorWindowRouter.h"

namespace quillmoor::commands
{
std::optional<juce::var> routeSideWindowCommand (midieditorwindow::MidiEditorWindowRouter* midi, automationwindow::AutomationWindowRouter* automation,
                                                 const juce::String& method, const juce::var& params, const juce::String& source)
{
    const bool fromEditor = midieditorwindow::isBridgeSource (source);
    const bool fromTool = midieditorwindow::isToolBridgeSource (source);
    const bool fromAutomation = automationwindow::isBridgeSource (source);
    // A non-empty source that none of the three checks recognises counts as a plug-in window. An
    // empty source never sets this flag, so it can reach the main page handlers.
    const bool fromPluginWindow = source.isNotEmpty() && ! fromEditor && ! fromTool && ! fromAutomation;
    const auto notFromPluginWindows = [] { return bridge::bridgeError ("UNSUPPORTED", "This command is not available from a plugin window."); };

    const bool midiFamily = method.startsWith ("midiEditor.") || method.startsWith ("midiEditorWindow.");
    const bool toolFamily = method.startsWith ("midiToolWindow.");
    if (midiFamily || toolFamily)
    {
        if (fromPluginWindow)
            return notFromPluginWindows();
        if (midi == nullptr)
            return toolFamily ? bridge::bridgeError ("UNSUPPORTED", "This command is only available from a MIDI tool window.")
                              : bridge::bridgeError ("UNSUPPORTED", "The MIDI editor window is not available.");
        // From here the sender decides before the family does: a "midiToolWindow." method sent by
        // the editor window goes to handleWindowCommand() and is not refused here.
        if (fromTool)
            return midi->handleToolCommand (midieditorwindow::toolOfBridgeSource (source), method, params);
        if (fromEditor)
            return midi->handleWindowCommand (method, params);
        if (fromAutomation)
            return bridge::bridgeError ("UNSUPPORTED", automationwindow::refusedFromWindowMessage());
        if (toolFamily)
            return bridge::bridgeError ("UNSUPPORTED", "This command is only available from a MIDI tool window.");
        return midi->handleMainCommand (method, params);
    }

    if (method.startsWith ("automationWindow.") || method.startsWith ("automationWindowPage."))
    {
        // The MIDI windows are turned away here as well, with the same text as a plug-in window.
        if (fromPluginWindow || fromEditor || fromTool)
            return notFromPluginWindows();
        if (automation == nullptr)
            return bridge::bridgeError ("UNSUPPORTED", "The Automation window is not available.");
        return fromAutomation ? automation->handleWindowCommand (method, params) : automation->handleMainCommand (method, params);
    }

    return std::nullopt;
}
} // namespace quillmoor::commands
