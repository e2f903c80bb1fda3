// The "pluginWindow." family and the opening of an insert's editor window.
#include "commands/PluginWindowCommands.h"

#include "bridge/BridgeReply.h"
#include "commands/CommandHost.h"
#include "commands/RequestParams.h"
#include "foundation/Json.h"

namespace quillmoor::commands
{
juce::var openInsertEditor (PluginWindowTarget* windows, const juce::String& insertId)
{
    // The checks run left to right, so `windows` is asked only when it exists and the id is not
    // empty. Either failing gives {"opened": false}, the same answer as a refusal by the window
    // target.
    const bool opened = windows != nullptr && insertId.isNotEmpty() && windows->openInsertEditor (insertId);
    return json::object ({ { "opened", opened } });
}

std::optional<juce::var> dispatchPluginWindowCommand (PluginWindowTarget* windows, CommandHost& host, const juce::String& method,
                                                      const juce::var& params, const juce::String& source)
{
    if (! method.startsWith ("pluginWindow."))
        return std::nullopt;

    const RequestParams p { params };
    const auto insertId = p.text ("insertId");

    if (method == "pluginWindow.forwardKey")
    {
        // An empty source is refused first, since a missing `insertId` would otherwise equal it
        // and pass. No window is looked up here, so the command works even where `windows` is
        // null.
        if (source.isEmpty() || insertId != source)
            return bridge::bridgeError ("VALIDATION", "insertId must name the plug-in window's own insert");

        const auto key = p.value ("key");
        if (! key.isObject() || ! key.getProperty ("key", {}).isString())
            return bridge::bridgeError ("VALIDATION", "key must be an object with a key");

        // The main page handles it as its own shortcut.
        host.pushToJS ("pluginWindowKey", key);
        return true;
    }

    const auto notFound = bridge::bridgeError ("NOT_FOUND", "Plugin window not found");
    // From here on the source alone names the window acted on. An `insertId` is only compared with
    // it, so a page cannot close or drag another insert's window.
    if (windows == nullptr || source.isEmpty() || (insertId.isNotEmpty() && insertId != source) || ! windows->hasWindow (source))
        return notFound;

    // The prefix is 13 characters long: "pluginWindow.close" leaves "close". An unknown verb gets
    // the same answer as a missing window.
    const auto verb = method.substring (13);
    if (verb == "close")
        windows->closeLater (source);
    else if (verb == "beginDrag")
        windows->beginDrag (source);
    else if (verb == "beginResize")
        {} // the window manager resizes by its own frame
    else if (verb == "ready")
        windows->pageReady (source, p.integer ("contentWidth", 0), p.integer ("contentHeight", 0));
    else if (verb == "presentReady")
        windows->presentReady (source);
    else if (verb == "openAnyway")
        windows->openAnyway (source);
    else
        return notFound;

    return true;
}
} // namespace quillmoor::commands
