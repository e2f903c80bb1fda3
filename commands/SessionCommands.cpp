// The session commands of the synchronous switch: the page's side of the load handshake
// (cancel, finalize) and the reset to an empty session.
#include "commands/SessionCommands.h"

#include "bridge/BridgeReply.h"
#include "commands/RequestParams.h"
#include "foundation/Json.h"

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

    return std::nullopt;
}
} // namespace quillmoor::commands
