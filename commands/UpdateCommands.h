#pragma once

#include "commands/CommandHost.h"

#include <optional>

namespace quillmoor
{
class UpdateManager;
}

namespace quillmoor::commands
{
/** The six "update." commands (message thread): "update.getState" answers the state
    object; "update.check", "update.updateNow", "update.updateOnNextLaunch",
    "update.dismiss" and "update.copyDebugData" (the last error's report to the clipboard)
    answer true, and the page follows "updateState". Nullopt for any other name, which the
    dispatcher answers as an unknown method. */
std::optional<juce::var> dispatchUpdateCommand (CommandHost& host, UpdateManager& updates, const juce::String& method);
} // namespace quillmoor::commands
