#pragma once

#include <juce_core/juce_core.h>

// Which methods each side window may call. A gate gives void when the request may pass,
// otherwise the error value that answers it.

namespace quillmoor::midieditorwindow
{
/** Builds {"error": {"code", "message"}}, the same value as the bridge's own errors. */
juce::var bridgeErrorEnvelope (const juce::String& code, const juce::String& message);

/** True for exactly "#midi-editor-window". */
bool isBridgeSource (const juce::String& source);

/** True for "#midi-tool-window:" followed by exactly "eventOperations", "eventList" or
    "notationTrackSettings". */
bool isToolBridgeSource (const juce::String& source);

/** The tool named by a tool source; empty for any other source. */
juce::String toolOfBridgeSource (const juce::String& source);

/** Empty when the request is in the editor window's scope, otherwise the refusal text. */
juce::String midiEditorWindowScopeError (const juce::String& method, const juce::var& params, const juce::StringArray& editorTrackIds);

juce::var midiEditorWindowGateRefusal (const juce::String& method, const juce::var& params, const juce::StringArray& editorTrackIds);
juce::var midiToolWindowGateRefusal (const juce::String& method, const juce::var& params, const juce::StringArray& editorTrackIds);
} // namespace quillmoor::midieditorwindow

namespace quillmoor::automationwindow
{
/** True for exactly "#automation-window". */
bool isBridgeSource (const juce::String& source);

juce::var automationWindowGateRefusal (const juce::String& method);
} // namespace quillmoor::automationwindow

namespace quillmoor::bridge
{
/** The list of a plug-in editor window (any other non-empty source). */
bool isAllowedPluginWindowBridgeMethod (const juce::String& method);

/** The refusal of a side-window gate chosen by the source; void for the main view
    (empty source) and for requests that may pass. */
juce::var sourceGateRefusal (const juce::String& source, const juce::String& method, const juce::var& params,
                             const juce::StringArray& editorTrackIds);
} // namespace quillmoor::bridge
