#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace quillmoor::midieditorwindow
{
class MidiEditorWindowRouter;
}

namespace quillmoor::automationwindow
{
class AutomationWindowRouter;
}

namespace quillmoor::commands
{
/** The "midiEditor.", "midiEditorWindow.", "midiToolWindow.", "automationWindow." and
    "automationWindowPage." families, handed to their router by the bridge source they came
    from (the main page, the MIDI editor window, a MIDI tool window, the automation window);
    a plug-in editor window's page is refused. Without a router a family answers that its
    window is not available. Nothing for other methods. */
std::optional<juce::var> routeSideWindowCommand (midieditorwindow::MidiEditorWindowRouter*, automationwindow::AutomationWindowRouter*,
                                                 const juce::String& method, const juce::var& params, const juce::String& source);
} // namespace quillmoor::commands
