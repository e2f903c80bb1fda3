/*
 * Routes commands between the main page, one detached editor window and its tool windows, and
 * keeps the state they share: the open flag, the window's tracks, the latest context and each
 * tool's parameters. Every sender has its own entry point, which refuses methods outside its
 * prefix. Window and tool commands also need an open window, which only a successful openWindow
 * provides. Events travel to the main page through one push callback, while the host does the
 * actual window work. On closing, state is forgotten before the host is called, so callbacks
 * during the close find nothing left to do.
 */
#include "pluginwindows/MidiEditorWindowRouter.h"

#include "bridge/SourceGates.h"
#include "foundation/Json.h"

#include <cmath>

namespace quillmoor::midieditorwindow
{
namespace
{
// Integers are accepted as text, so 7 and "7" name the same track. Other types, or no value, give
// an empty string, which callers treat as no track.
juce::String trackIdOf (const juce::var& params)
{
    const auto& id = params["trackId"];
    return id.isString() || id.isInt() || id.isInt64() ? id.toString() : juce::String();
}

/** The primary id first, then the distinct non-empty texts of "trackIds". */
juce::StringArray trackSetOf (const juce::String& primary, const juce::var& params)
{
    // With primary "5" and "trackIds" of "5", "7", "7" and "", the result is "5", "7".
    juce::StringArray ids { primary };
    if (const auto* more = params["trackIds"].getArray())
        for (const auto& id : *more)
            if (id.isString() && id.toString().isNotEmpty() && ! ids.contains (id.toString()))
                ids.add (id.toString());
    return ids;
}

// Returns a fresh object, to which callers add the property that belongs to the kind.
juce::var windowEvent (const juce::String& kind, const juce::String& trackId)
{
    return json::object ({ { "kind", kind }, { "trackId", trackId } });
}

// Numeric text and booleans do not count, and infinity or NaN is refused because it has no integer
// to round to.
bool isNumber (const juce::var& v)
{
    return (v.isInt() || v.isInt64() || v.isDouble()) && std::isfinite (static_cast<double> (v));
}

// All four values or nothing: a single missing or unusable one discards the whole rectangle,
// leaving the host without given bounds. Fractions are rounded, so 10.6 becomes 11.
std::optional<juce::Rectangle<int>> boundsOf (const juce::var& value)
{
    if (! value.isObject())
        return std::nullopt;
    for (const auto* key : { "x", "y", "width", "height" })
        if (! isNumber (value[key]))
            return std::nullopt;
    const auto rounded = [&] (const char* key) { return juce::roundToInt (static_cast<double> (value[key])); };
    return juce::Rectangle<int> (rounded ("x"), rounded ("y"), rounded ("width"), rounded ("height"));
}

juce::var error (const char* code, const juce::String& message)
{
    return bridgeErrorEnvelope (code, message);
}
} // namespace

// The gate for the list of open tools: openTool adds no name that fails this exact, case-sensitive
// match.
bool isMidiToolKind (const juce::String& kind)
{
    return kind == "eventOperations" || kind == "eventList" || kind == "notationTrackSettings";
}

// Built on first use and kept until the program ends, so the returned reference stays valid.
const juce::String& windowOnlyMessage()
{
    static const juce::String text ("This command is only available from the MIDI editor window.");
    return text;
}

const juce::String& refusedFromWindowMessage()
{
    static const juce::String text ("This command is not available from the MIDI editor window.");
    return text;
}

const juce::String& refusedFromToolWindowMessage()
{
    static const juce::String text ("This command is not available from a MIDI tool window.");
    return text;
}

const juce::String& scopeErrorMessage()
{
    static const juce::String text ("trackId must name the MIDI editor window's own track");
    return text;
}

// The host and both callbacks may be null, and each use checks for it. Without a host no window
// can be opened.
MidiEditorWindowRouter::MidiEditorWindowRouter (MidiEditorWindowHost* h, Push push, Publisher publisher)
    : host (h), sendToMainPage (std::move (push)), publishContext (std::move (publisher))
{
}

// The context is stored as received and converted each time it is handed out. A void value
// bypasses the publisher and stays void.
juce::var MidiEditorWindowRouter::published (const juce::var& value) const
{
    if (value.isVoid())
        return {};
    return publishContext != nullptr ? publishContext (value) : value;
}

// All events share one name; their "kind" tells the page what happened.
void MidiEditorWindowRouter::pushEvent (const juce::var& data) const
{
    if (sendToMainPage != nullptr)
        sendToMainPage ("midiEditorWindowEvent", data);
}

// Handles the main page's commands. Errors come back as envelopes rather than exceptions, and an
// unknown method is answered, not ignored.
juce::var MidiEditorWindowRouter::handleMainCommand (const juce::String& method, const juce::var& params)
{
    if (method.startsWith ("midiEditorWindow."))
        return error ("UNSUPPORTED", windowOnlyMessage());

    if (method == "midiEditor.openWindow")
    {
        if (trackIdOf (params).isEmpty())
            return error ("VALIDATION", "trackId is required");
        return openWindow (params);
    }

    if (method == "midiEditor.setKeepOnTop")
    {
        const auto& keep = params["keepOnTop"];
        if (! keep.isBool())
            return error ("VALIDATION", "keepOnTop must be true or false");
        // Remembered even while no window is open, and closing the window does not reset it.
        keepOnTop = static_cast<bool> (keep);
        if (host != nullptr)
            host->setKeepOnTop (keepOnTop);
        return json::object ({ { "keepOnTop", keepOnTop } });
    }

    if (method == "midiEditor.closeWindow")
    {
        // Succeeds when nothing is open too, but then no "closed" event is sent.
        closeAndNotify();
        return true;
    }

    if (method == "midiEditor.getWindowState")
    {
        auto state = json::object ({ { "open", open } });
        if (open)
        {
            auto* object = state.getDynamicObject();
            object->setProperty ("trackId", trackId);
            // A single track is already told by "trackId", so the list appears only for two or
            // more.
            if (trackIds.size() >= 2)
            {
                juce::Array<juce::var> ids;
                for (const auto& id : trackIds)
                    ids.add (id);
                object->setProperty ("trackIds", ids);
            }
            // A window kept on top counts as frontmost even when it is not the active one.
            object->setProperty ("frontmost", keepOnTop || (host != nullptr && host->isWindowActive()));
        }
        return state;
    }

    if (method == "midiEditor.setWindowContext")
    {
        const auto id = trackIdOf (params);
        // A context is accepted only for the primary track on show. If the window has moved from
        // "5" to "7", a late context for "5" is dropped and the stored one stays.
        const bool delivered = open && id.isNotEmpty() && id == trackId;
        if (delivered)
        {
            context = params["context"];
            // Converted once, so that the editor and its tools receive the same value.
            const auto value = published (context);
            if (host != nullptr)
            {
                host->emitToWindow ("midiEditorContext", value);
                for (const auto& tool : openTools)
                    host->emitToToolWindow (tool, "midiEditorContext", value);
            }
        }
        return json::object ({ { "delivered", delivered } });
    }

    return error ("UNSUPPORTED", "Unknown MIDI editor command: " + method);
}

// Expects a usable trackId, which handleMainCommand has checked. An open window is pointed at the
// new track and its tools stay open; the given bounds matter only when a window is created.
juce::var MidiEditorWindowRouter::openWindow (const juce::var& params)
{
    const auto id = trackIdOf (params);
    const auto title = params["title"].isString() ? params["title"].toString() : juce::String();
    const bool focus = params["focus"].isBool() && static_cast<bool> (params["focus"]);

    if (const auto& keep = params["keepOnTop"]; keep.isBool() && static_cast<bool> (keep) != keepOnTop)
    {
        keepOnTop = static_cast<bool> (keep);
        if (host != nullptr)
            host->setKeepOnTop (keepOnTop);
    }

    if (open)
    {
        // The old context belongs to another track and must not be handed out for this one.
        // Opening the same track again keeps it.
        if (id != trackId)
            context = juce::var();
        trackId = id;
        trackIds = trackSetOf (id, params);
        // Kept for the page's "ready" command, which may arrive after this call and reveals the
        // window with the latest wish.
        focusOnReady = focus;
        if (host != nullptr)
            host->retargetWindow (trackId, title, focus);
        return json::object ({ { "opened", true }, { "trackId", trackId } });
    }

    // A window that could not be made leaves the router closed: the page keeps the docked
    // editor rather than waiting for a window that never comes.
    if (host == nullptr || ! host->openWindow (id, title, boundsOf (params["bounds"]), focus))
        return json::object ({ { "opened", false }, { "trackId", id } });

    // Set only once the host has a window; until then, commands from the window are refused.
    open = true;
    trackId = id;
    trackIds = trackSetOf (id, params);
    focusOnReady = focus;
    context = juce::var();
    return json::object ({ { "opened", true }, { "trackId", trackId } });
}

// Checks run from general to specific: prefix, track scope, open window, then the method itself.
juce::var MidiEditorWindowRouter::handleWindowCommand (const juce::String& method, const juce::var& params)
{
    if (! method.startsWith ("midiEditorWindow."))
        return error ("UNSUPPORTED", refusedFromWindowMessage());
    // While closed, the scope check gets an empty track list. A method that passes it regardless
    // is stopped by the open test that follows.
    if (const auto scope = midiEditorWindowScopeError (method, params, open ? trackIds : juce::StringArray()); scope.isNotEmpty())
        return error ("VALIDATION", scope);
    if (! open)
        return error ("VALIDATION", scopeErrorMessage());

    if (method == "midiEditorWindow.ready")
    {
        if (host != nullptr)
            host->revealWindow (focusOnReady);
        return true;
    }
    if (method == "midiEditorWindow.close")
    {
        closeAndNotify();
        return true;
    }
    if (method == "midiEditorWindow.beginDrag")
    {
        if (host != nullptr)
            host->beginDrag();
        return true;
    }
    if (method == "midiEditorWindow.beginResize")
    {
        if (host != nullptr)
            host->beginResize (params["direction"].toString());
        return true;
    }
    if (method == "midiEditorWindow.request" || method == "midiEditorWindow.forwardKey")
    {
        const bool isKey = method == "midiEditorWindow.forwardKey";
        // The event names the window's primary track, whichever of its tracks the parameters
        // mention.
        auto event = windowEvent (isKey ? "key" : "request", trackId);
        event.getDynamicObject()->setProperty (isKey ? "key" : "request", params[isKey ? "key" : "request"]);
        pushEvent (event);
        return true;
    }
    if (method == "midiEditorWindow.getContext")
        return json::object ({ { "context", published (context) } });
    if (method == "midiEditorWindow.openTool")
        return openTool (params);
    if (method == "midiEditorWindow.closeTool")
    {
        const auto tool = params["tool"].toString();
        // Forgotten before the host closes it, so a toolWindowClosed call during the close returns
        // early. The editor asked for this itself and gets no "closed" event.
        if (openTools.contains (tool))
        {
            openTools.removeString (tool);
            toolParams.remove (tool);
            if (host != nullptr)
                host->closeToolWindow (tool);
        }
        return true;
    }
    return error ("UNSUPPORTED", refusedFromWindowMessage());
}

// Opens a tool or brings new parameters to one already open.
juce::var MidiEditorWindowRouter::openTool (const juce::var& params)
{
    const auto tool = params["tool"].isString() ? params["tool"].toString() : juce::String();
    if (! isMidiToolKind (tool))
        return error ("VALIDATION", "Unknown MIDI tool window: " + params["tool"].toString());

    const auto& given = params["params"];
    // Anything but an object is replaced by an empty one, so the tool's page always receives an
    // object.
    const juce::var toolParameters = given.isObject() && given.getDynamicObject() != nullptr ? given : juce::var (new juce::DynamicObject());
    // Stored before the window is opened, so that the new page can already fetch them with
    // getState.
    toolParams.set (tool, toolParameters);

    // A tool that is open has a page that may have read its state already, so the new parameters
    // are pushed to it. A new tool reads them itself.
    if (! openTools.contains (tool))
        openTools.add (tool);
    else if (host != nullptr)
        host->emitToToolWindow (tool, "midiToolWindowState", json::object ({ { "params", toolParameters } }));

    if (host != nullptr)
        host->openToolWindow (tool, trackId);
    return true;
}

// The tool name identifies the sending window. Commands from a tool that has been closed meanwhile
// are refused, as its state is gone.
juce::var MidiEditorWindowRouter::handleToolCommand (const juce::String& tool, const juce::String& method, const juce::var& params)
{
    if (! method.startsWith ("midiToolWindow."))
        return error ("UNSUPPORTED", refusedFromToolWindowMessage());
    if (! open || ! openTools.contains (tool))
        return error ("VALIDATION", "The MIDI tool window is not open.");

    if (method == "midiToolWindow.getState")
    {
        const auto* stored = toolParams.getVarPointer (tool);
        return json::object ({ { "context", published (context) },
                               { "params", stored != nullptr ? *stored : juce::var (new juce::DynamicObject()) } });
    }
    if (method == "midiToolWindow.ready")
    {
        if (host != nullptr)
            host->revealToolWindow (tool);
        return true;
    }
    // Here the tool closes itself, so the editor is told, unlike with the editor's own closeTool.
    if (method == "midiToolWindow.close")
    {
        openTools.removeString (tool);
        toolParams.remove (tool);
        if (host != nullptr)
            host->closeToolWindow (tool);
        notifyEditorToolClosed (tool);
        return true;
    }
    if (method == "midiToolWindow.beginDrag")
    {
        if (host != nullptr)
            host->beginToolWindowDrag (tool);
        return true;
    }
    if (method == "midiToolWindow.beginResize")
    {
        if (host != nullptr)
            host->beginToolWindowResize (tool, params["direction"].toString());
        return true;
    }
    if (method == "midiToolWindow.request" || method == "midiToolWindow.forwardKey")
    {
        // The tool must name one of the window's tracks. With "5" and "7" in the window, "7"
        // passes, but the event still carries the primary "5".
        if (! trackIds.contains (trackIdOf (params)) || trackIdOf (params).isEmpty())
            return error ("VALIDATION", scopeErrorMessage());
        const bool isKey = method == "midiToolWindow.forwardKey";
        auto event = windowEvent (isKey ? "key" : "request", trackId);
        event.getDynamicObject()->setProperty (isKey ? "key" : "request", params[isKey ? "key" : "request"]);
        pushEvent (event);
        return true;
    }
    if (method == "midiToolWindow.toEditor")
    {
        // The message is passed on as it is, and the tool gets no answer from the editor here.
        if (host != nullptr)
            host->emitToWindow ("midiToolWindowEvent", json::object ({ { "kind", "message" }, { "tool", tool }, { "message", params["message"] } }));
        return true;
    }
    return error ("UNSUPPORTED", refusedFromToolWindowMessage());
}

void MidiEditorWindowRouter::closeAllTools()
{
    // The loop runs over a copy and the list is emptied first, so toolWindowClosed calls made by
    // the host during the loop neither disturb it nor notify the editor.
    const auto tools = openTools;
    openTools.clear();
    toolParams.clear();
    if (host != nullptr)
        for (const auto& tool : tools)
            host->closeToolWindow (tool);
}

void MidiEditorWindowRouter::notifyEditorToolClosed (const juce::String& tool)
{
    if (host != nullptr)
        host->emitToWindow ("midiToolWindowEvent", json::object ({ { "kind", "closed" }, { "tool", tool } }));
}

// The one way to the closed state, and a second call does nothing. Tools go first, while the
// editor window still exists. State is cleared before the host closes the window, so a
// windowClosed call from inside that step stops at the guard and "closed" is sent once. The event
// comes last, when a handler can already open a new window.
void MidiEditorWindowRouter::forgetWindowThenNotify (bool closeHostWindow)
{
    if (! open)
        return;
    closeAllTools();
    // Copied because the event needs the id after the state has been cleared.
    const auto closedId = trackId;
    open = false;
    trackId = {};
    trackIds.clear();
    context = juce::var();
    if (closeHostWindow && host != nullptr)
        host->closeWindow();
    pushEvent (windowEvent ("closed", closedId));
}

void MidiEditorWindowRouter::closeAndNotify()
{
    forgetWindowThenNotify (true);
}

// For a window that has already gone, so the host is not asked to close it again.
void MidiEditorWindowRouter::windowClosed()
{
    forgetWindowThenNotify (false);
}

// Tells the main page the new bounds under the current primary track; a change reported after
// closing has no track to name and is ignored.
void MidiEditorWindowRouter::windowBoundsChanged (juce::Rectangle<int> bounds)
{
    if (! open)
        return;
    auto event = windowEvent ("bounds", trackId);
    event.getDynamicObject()->setProperty (
        "bounds", json::object ({ { "x", bounds.getX() }, { "y", bounds.getY() }, { "width", bounds.getWidth() }, { "height", bounds.getHeight() } }));
    pushEvent (event);
}

// For a tool window closed from outside the router. Tools the router closed are no longer listed,
// which keeps the editor from being told twice.
void MidiEditorWindowRouter::toolWindowClosed (const juce::String& tool)
{
    if (! openTools.contains (tool))
        return;
    openTools.removeString (tool);
    toolParams.remove (tool);
    notifyEditorToolClosed (tool);
}
} // namespace quillmoor::midieditorwindow
