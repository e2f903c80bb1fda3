// Which router, and which of its entries, a side-window command reaches by its bridge source.
#include "commands/SideWindowCommands.h"

#include "foundation/Json.h"
#include "pluginwindows/AutomationWindowRouter.h"
#include "pluginwindows/MidiEditorWindowRouter.h"

#include <gtest/gtest.h>

namespace sidewindowcommandstests
{
using quillmoor::commands::routeSideWindowCommand;

// Routes one command with empty parameters and flattens the outcome to text, so the table can
// compare results, errors and the not-routed case as plain strings.
juce::String replyOf (quillmoor::midieditorwindow::MidiEditorWindowRouter* midi, quillmoor::automationwindow::AutomationWindowRouter* automation,
                      const char* source, const char* method)
{
    // The empty object carries no trackId, which is why midiEditorWindow.ready from its own window
    // is expected to stop at the trackId check.
    const auto reply = routeSideWindowCommand (midi, automation, method, quillmoor::json::parse ("{}").value, source);
    return reply.has_value() ? quillmoor::json::toString (*reply, quillmoor::json::Layout::compact) : juce::String ("(not a side-window command)");
}

// Builds the exact compact text, code before message, that replyOf gives for an error. Nothing is
// escaped, so a message holding a double quote or a backslash would not match.
juce::String error (const char* code, const char* message)
{
    return juce::String (R"({"error":{"code":")") + code + R"(","message":")" + message + R"("}})";
}

TEST (SideWindowCommands, EachSourceReachesItsOwnEntryAndPluginWindowsReachNone)
{
    // Neither router is asked to open a window first, so the state queries are expected to answer
    // open:false, and the ready calls from the tool and Automation windows to say that the window
    // is not open.
    quillmoor::midieditorwindow::MidiEditorWindowRouter midi (nullptr, {});
    quillmoor::automationwindow::AutomationWindowRouter automation (nullptr, {});
    // Expected for the source ins-1, and also when the MIDI editor window sends an Automation
    // command.
    const auto fromPluginWindow = error ("UNSUPPORTED", "This command is not available from a plugin window.");

    struct Case
    {
        const char* source;
        const char* method;
        juce::String reply;
    };
    // Source and method vary independently: midiToolWindow.ready appears with three sources and
    // gets a different answer for each.
    const Case cases[] = {
        { "", "midiEditor.getWindowState", R"({"open":false})" },
        { "", "midiEditorWindow.ready", error ("UNSUPPORTED", "This command is only available from the MIDI editor window.") },
        { "", "midiToolWindow.ready", error ("UNSUPPORTED", "This command is only available from a MIDI tool window.") },
        { "#midi-editor-window", "midiEditorWindow.ready", error ("VALIDATION", "trackId must name the MIDI editor window's own track") },
        { "#midi-editor-window", "midiToolWindow.ready", error ("UNSUPPORTED", "This command is not available from the MIDI editor window.") },
        { "#midi-tool-window:eventList", "midiToolWindow.ready", error ("VALIDATION", "The MIDI tool window is not open.") },
        { "#midi-tool-window:eventList", "midiEditor.closeWindow", error ("UNSUPPORTED", "This command is not available from a MIDI tool window.") },
        { "#automation-window", "midiEditor.closeWindow", error ("UNSUPPORTED", "This command is not available from the Automation window.") },
        { "ins-1", "midiEditor.openWindow", fromPluginWindow },
        { "", "automationWindow.getState", R"({"open":false})" },
        { "#automation-window", "automationWindowPage.ready", error ("VALIDATION", "The Automation window is not open.") },
        { "#midi-editor-window", "automationWindow.open", fromPluginWindow },
        { "ins-1", "automationWindowPage.ready", fromPluginWindow },
        { "", "transport.play", "(not a side-window command)" },
    };
    // The same two routers serve the rows in turn, so a row must not leave a window open for the
    // rows after it.
    for (const auto& c : cases)
        EXPECT_EQ (replyOf (&midi, &automation, c.source, c.method), c.reply) << c.source << " " << c.method;

    // Without routers (no display) the families say their windows are not available.
    EXPECT_EQ (replyOf (nullptr, nullptr, "", "midiEditor.openWindow"), error ("UNSUPPORTED", "The MIDI editor window is not available."));
    EXPECT_EQ (replyOf (nullptr, nullptr, "", "automationWindow.open"), error ("UNSUPPORTED", "The Automation window is not available."));
}
} // namespace sidewindowcommandstests
