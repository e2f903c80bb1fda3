// The session commands of the synchronous switch: the page's side of the load handshake
// (cancel, finalize) and the reset to an empty session.
#include "commands/SessionCommands.h"

#include "bridge/BridgeReply.h"
#include "commands/RequestParams.h"
#include "foundation/Json.h"
#include "inserts/InsertManager.h"
#include "services/FileSystemManager.h"

namespace quillmoor::commands
{
namespace
{
/** "generation" as an integer; -1 (any run) when absent. */
int generationOf (const juce::var& params)
{
    return RequestParams (params).integer ("generation", -1);
}
} // namespace

std::optional<juce::var> dispatchSessionCommand (SessionControl* control, const juce::String& method, const juce::var& params)
{
    // The router takes "session.hydrate"; reaching this switch is a routing error.
    if (method == "session.hydrate")
        return bridge::bridgeError ("INVALID_STATE", "session.hydrate is only dispatched asynchronously.");

    if (control == nullptr)
        return std::nullopt;

    if (method == "session.cancelHydrate")
    {
        return json::object ({ { "cancelled", control->cancelHydration (generationOf (params)) } });
    }

    if (method == "session.hydrateFinalize")
        return control->finalizeHydration (generationOf (params));

    if (method == "session.reset")
        return control->resetSession();

    if (method == "session.hydrateProgressPainted")
    {
        const RequestParams p { params };
        return control->acknowledgePaint (p.integer ("token", 0), p.text ("paintedText"));
    }

    return std::nullopt;
}

std::optional<juce::var> dispatchSidecarCopy (services::FileSystemManager* files, const juce::String& method, const juce::var& params)
{
    if (method != "session.copyExternalPluginStateSidecars" || files == nullptr)
        return std::nullopt;

    const auto rootOf = [&params] (const char* key)
    {
        const auto text = params.getProperty (key, {}).toString();
        return text.isNotEmpty() ? services::FileSystemManager::absoluteFile (text) : juce::File();
    };

    const auto source = rootOf ("sourceRoot"), destination = rootOf ("destinationRoot");

    // The page names the destination: only a folder the program may write to takes files.
    if (destination != juce::File() && ! files->isAllowedAtomicWriteTarget (destination.getChildFile ("plugin-state")))
        return bridge::bridgeError ("IO", "External plugin state copy destination is outside the folders Quillmoor may write to: "
                                              + destination.getFullPathName());

    juce::String error;
    if (! InsertManager::copyExternalPluginStateSidecars (source, destination, params.getProperty ("references", {}), error))
        return bridge::bridgeError ("IO", error.isNotEmpty() ? error : juce::String ("Failed to copy external plugin state sidecars."));

    return juce::var();
}
} // namespace quillmoor::commands
