/*
 * Decides from a request's source and method whether a window may make the call. sourceGateRefusal
 * picks the gate for the source, and each gate looks the method up in that window's list of
 * allowed names; the two MIDI gates also check the track the request names. A void result lets the
 * request through, and anything else is the error envelope to answer with. No state is kept
 * between calls apart from the constant name lists.
 */
#include "bridge/SourceGates.h"

#include "bridge/BridgeReply.h"

#include <set>

namespace quillmoor
{
namespace
{
using NameSet = std::set<juce::String>;

const juce::String toolSourcePrefix = "#midi-tool-window:";
const juce::String trackScopeMessage = "trackId must name the MIDI editor window's own track";

// A missing "trackId" reads as empty text and fails, even if the list itself held an empty entry.
// A numeric id is compared by its text, so 7 matches "7".
bool namesOneOfTheTracks (const juce::var& params, const juce::StringArray& editorTrackIds)
{
    const auto trackId = params.getProperty ("trackId", {}).toString();
    return trackId.isNotEmpty() && editorTrackIds.contains (trackId);
}

// The names a MIDI editor window may call. Matching is exact and case-sensitive, so a new method
// is refused there until its full name is added. The set is built on the first call and then
// shared.
const NameSet& editorWindowMethods()
{
    static const NameSet names {
        "midiEditorWindow.getContext", "midiEditorWindow.ready", "midiEditorWindow.close", "midiEditorWindow.beginDrag",
        "midiEditorWindow.beginResize", "midiEditorWindow.request", "midiEditorWindow.forwardKey",
        "midiEditorWindow.openTool", "midiEditorWindow.closeTool",
        "midi.previewNote", "midi.previewNoteOn", "midi.previewNoteOff",
        "tracks.getAll", "regions.getAll", "transport.getState", "getCapabilities",
        "app.log", "app.getResourceProviderRoot", "bridge.writeRequestResource", "bridge.dispatchResource",
    };
    return names;
}

// The names a MIDI tool window may call. Unlike the editor window's list it has no note preview
// methods, so a tool window asking for "midi.previewNote" is refused.
const NameSet& toolWindowMethods()
{
    static const NameSet names {
        "midiToolWindow.getState", "midiToolWindow.ready", "midiToolWindow.close", "midiToolWindow.beginDrag",
        "midiToolWindow.beginResize", "midiToolWindow.request", "midiToolWindow.toEditor", "midiToolWindow.forwardKey",
        "tracks.getAll", "regions.getAll", "transport.getState", "getCapabilities",
        "app.log", "app.getResourceProviderRoot", "bridge.writeRequestResource", "bridge.dispatchResource",
    };
    return names;
}

const NameSet& automationWindowMethods()
{
    static const NameSet names {
        "automationWindowPage.getState", "automationWindowPage.ready", "automationWindowPage.close",
        "automationWindowPage.beginDrag", "automationWindowPage.setContentSize", "automationWindowPage.focus",
        "automationWindowPage.action", "automationWindowPage.forwardKey", "app.log",
    };
    return names;
}

// This list also decides for sources that no other gate recognises, so a name added here becomes
// callable from those as well.
const NameSet& pluginWindowMethods()
{
    static const NameSet names {
        "pluginWindow.close", "pluginWindow.beginDrag", "pluginWindow.beginResize", "pluginWindow.ready",
        "pluginWindow.presentReady", "pluginWindow.openAnyway", "pluginWindow.forwardKey",
        "app.log", "app.getResourceProviderRoot", "auth.getStoredState", "getCapabilities",
        "bridge.dispatchResource", "bridge.writeRequestResource", "bridge.beginRequestResource",
        "bridge.appendRequestResourceChunk", "bridge.commitRequestResource", "bridge.abortRequestResource",
        "tracks.getAll", "transport.getState", "inserts.getAll", "sends.getAll", "inserts.getAvailablePluginsPage",
        "inserts.getParameterSchema", "instruments.contentStatus",
        "inserts.setBypass", "inserts.setParameter", "inserts.setAutomationEnabledParams", "inserts.automationRequest",
        "inserts.subscribeTelemetry", "inserts.unsubscribeTelemetry",
        "quillmoorFx.getChain", "quillmoorFx.setChain", "quillmoorFx.getChat", "quillmoorFx.setChat",
        "clipboard.getText", "clipboard.setText",
        "midi.previewNote", "midi.previewNoteOn", "midi.previewNoteOff",
    };
    return names;
}
} // namespace

namespace midieditorwindow
{
juce::var bridgeErrorEnvelope (const juce::String& code, const juce::String& message)
{
    return bridge::bridgeError (code, message);
}

bool isBridgeSource (const juce::String& source)
{
    return source == "#midi-editor-window";
}

bool isToolBridgeSource (const juce::String& source)
{
    if (! source.startsWith (toolSourcePrefix))
        return false;

    // The rest of the source must equal one of these tool names exactly:
    // "#midi-tool-window:eventList" is accepted, while the bare prefix or a longer name such as
    // "#midi-tool-window:eventList2" is not.
    const auto tool = source.substring (toolSourcePrefix.length());
    return tool == "eventOperations" || tool == "eventList" || tool == "notationTrackSettings";
}

juce::String toolOfBridgeSource (const juce::String& source)
{
    // Empty text means that the source is not a tool window, since none of the accepted tool names
    // is empty.
    return isToolBridgeSource (source) ? source.substring (toolSourcePrefix.length()) : juce::String();
}

// Returns the error message, or empty text when the request is in scope. With editor tracks "4"
// and "9", "midi.previewNote" for track "9" passes and for track "5" gets the message, while
// "tracks.getAll" passes with no track at all.
juce::String midiEditorWindowScopeError (const juce::String& method, const juce::var& params, const juce::StringArray& editorTrackIds)
{
    // The prefix covers every "midiEditorWindow." method, so even "midiEditorWindow.close" has to
    // carry a track id. The preview methods have another prefix and are named one by one.
    const bool checked = method.startsWith ("midiEditorWindow.") || method == "midi.previewNote"
                         || method == "midi.previewNoteOn" || method == "midi.previewNoteOff";

    if (! checked || namesOneOfTheTracks (params, editorTrackIds))
        return {};

    return trackScopeMessage;
}

juce::var midiEditorWindowGateRefusal (const juce::String& method, const juce::var& params, const juce::StringArray& editorTrackIds)
{
    // The list is checked before the track, so an unlisted method answers UNSUPPORTED whatever its
    // parameters are, and VALIDATION always means that the method itself is allowed.
    if (editorWindowMethods().count (method) == 0)
        return bridgeErrorEnvelope ("UNSUPPORTED", "This command is not available from the MIDI editor window.");

    if (const auto scopeError = midiEditorWindowScopeError (method, params, editorTrackIds); scopeError.isNotEmpty())
        return bridgeErrorEnvelope ("VALIDATION", scopeError);

    return {};
}

juce::var midiToolWindowGateRefusal (const juce::String& method, const juce::var& params, const juce::StringArray& editorTrackIds)
{
    if (toolWindowMethods().count (method) == 0)
        return bridgeErrorEnvelope ("UNSUPPORTED", "This command is not available from a MIDI tool window.");

    // Only these two methods are tied to a track here; the other listed names pass without a
    // "trackId".
    const bool needsTrack = method == "midiToolWindow.request" || method == "midiToolWindow.forwardKey";
    if (needsTrack && ! namesOneOfTheTracks (params, editorTrackIds))
        return bridgeErrorEnvelope ("VALIDATION", trackScopeMessage);

    return {};
}
} // namespace midieditorwindow

namespace automationwindow
{
bool isBridgeSource (const juce::String& source)
{
    return source == "#automation-window";
}

juce::var automationWindowGateRefusal (const juce::String& method)
{
    if (automationWindowMethods().count (method) == 0)
        return midieditorwindow::bridgeErrorEnvelope ("UNSUPPORTED", "This command is not available from the Automation window.");

    return {};
}
} // namespace automationwindow

namespace bridge
{
bool isAllowedPluginWindowBridgeMethod (const juce::String& method)
{
    return pluginWindowMethods().count (method) > 0;
}

// The order of the tests matters: the sources with a gate of their own must be recognised before
// the plug-in window list, which takes whatever is left.
juce::var sourceGateRefusal (const juce::String& source, const juce::String& method, const juce::var& params,
                             const juce::StringArray& editorTrackIds)
{
    // A request without a source is not limited by any of the lists.
    if (source.isEmpty())
        return {};

    if (midieditorwindow::isBridgeSource (source))
        return midieditorwindow::midiEditorWindowGateRefusal (method, params, editorTrackIds);

    if (midieditorwindow::isToolBridgeSource (source))
        return midieditorwindow::midiToolWindowGateRefusal (method, params, editorTrackIds);

    if (automationwindow::isBridgeSource (source))
        return automationwindow::automationWindowGateRefusal (method);

    // A source with the tool prefix but an unknown tool name also ends here, so its
    // "midiToolWindow.getState" is refused with the plug-in window message, while "app.log"
    // passes.
    if (isAllowedPluginWindowBridgeMethod (method))
        return {};

    return midieditorwindow::bridgeErrorEnvelope ("UNSUPPORTED", "This command is not available from a plugin window.");
}
} // namespace bridge
} // namespace quillmoor
