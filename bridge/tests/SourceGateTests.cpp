/*
 * Pins down which bridge commands a window may send, judged by its source name, and how a tool
 * window's source name is read. The first test runs a table of source, method, parameters and
 * editor tracks through the gate and compares the refusal's code and message with the expected
 * ones. The second checks that the tool test and the tool name lookup agree on the same source
 * strings.
 */
#include "bridge/SourceGates.h"

#include "BridgeHarness.h"

#include <gtest/gtest.h>

using namespace quillmoor;
using bridge::testing::object;

TEST (SourceGates, EachWindowGetsItsOwnListAndTrackScope)
{
    const juce::StringArray editorTracks { "t-3", "t-4" };
    const auto onTrack = object ({ { "trackId", "t-3" } });
    const auto otherTrack = object ({ { "trackId", "t-9" } });
    const juce::String tool = "#midi-tool-window:eventList";

    struct Case
    {
        juce::String source, method;
        juce::var params;
        juce::StringArray tracks;
        const char* code; // nullptr: passes
        const char* message;
    };

    // The midi.previewNote rows differ only in their parameters: no trackId and t-9 are refused
    // against t-3 and t-4, while t-3 passes. The midiEditorWindow.ready row names t-3 with an
    // empty track list and is refused, so an empty list admits no track. The piano source does not
    // count as a tool and is held to the plugin window's rules, as ins-1 is. Inserts.setParameter
    // shows that method names are matched by case.
    const Case cases[] = {
        { "", "transport.play", {}, {}, nullptr, nullptr },
        { "#midi-editor-window", "transport.play", {}, editorTracks, "UNSUPPORTED", "This command is not available from the MIDI editor window." },
        { "#midi-editor-window", "transport.getState", {}, editorTracks, nullptr, nullptr },
        { "#midi-editor-window", "midi.previewNote", {}, editorTracks, "VALIDATION", "trackId must name the MIDI editor window's own track" },
        { "#midi-editor-window", "midi.previewNote", otherTrack, editorTracks, "VALIDATION", "trackId must name the MIDI editor window's own track" },
        { "#midi-editor-window", "midi.previewNote", onTrack, editorTracks, nullptr, nullptr },
        { "#midi-editor-window", "midiEditorWindow.ready", onTrack, {}, "VALIDATION", "trackId must name the MIDI editor window's own track" },
        { tool, "midiToolWindow.getState", {}, editorTracks, nullptr, nullptr },
        { tool, "midiToolWindow.request", {}, editorTracks, "VALIDATION", "trackId must name the MIDI editor window's own track" },
        { tool, "midiToolWindow.request", onTrack, editorTracks, nullptr, nullptr },
        { tool, "inserts.getAll", {}, editorTracks, "UNSUPPORTED", "This command is not available from a MIDI tool window." },
        { "#midi-tool-window:piano", "tracks.getAll", {}, editorTracks, nullptr, nullptr },
        { "#midi-tool-window:piano", "midiToolWindow.getState", {}, editorTracks, "UNSUPPORTED", "This command is not available from a plugin window." },
        { "#automation-window", "tracks.getAll", {}, {}, "UNSUPPORTED", "This command is not available from the Automation window." },
        { "#automation-window", "app.log", {}, {}, nullptr, nullptr },
        { "ins-1", "inserts.setParameter", {}, {}, nullptr, nullptr },
        { "ins-1", "inserts.create", {}, {}, "UNSUPPORTED", "This command is not available from a plugin window." },
        { "ins-1", "Inserts.setParameter", {}, {}, "UNSUPPORTED", "This command is not available from a plugin window." },
    };

    for (const auto& c : cases)
    {
        const auto refusal = bridge::sourceGateRefusal (c.source, c.method, c.params, c.tracks);
        const auto label = c.source + " " + c.method;

        // A void answer from the gate means the command may go on, so these rows have no code or
        // message to compare.
        if (c.code == nullptr)
        {
            EXPECT_TRUE (refusal.isVoid()) << label;
            continue;
        }

        EXPECT_EQ (refusal["error"]["code"].toString(), c.code) << label;
        EXPECT_EQ (refusal["error"]["message"].toString(), c.message) << label;
    }
}

TEST (SourceGates, ToolSourcesAndTheirTools)
{
    struct Case
    {
        const char* source;
        bool isTool;
        const char* tool;
    };

    // The eventlist row differs from the eventList tool used above by one capital, and the next
    // row has nothing after the colon. Both must fail the tool test and give an empty tool name.
    const Case cases[] = {
        { "#midi-tool-window:eventOperations", true, "eventOperations" },
        { "#midi-tool-window:notationTrackSettings", true, "notationTrackSettings" },
        { "#midi-tool-window:eventlist", false, "" },
        { "#midi-tool-window:", false, "" },
        { "#midi-editor-window", false, "" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (midieditorwindow::isToolBridgeSource (c.source), c.isTool) << c.source;
        EXPECT_EQ (midieditorwindow::toolOfBridgeSource (c.source), c.tool) << c.source;
    }
}
