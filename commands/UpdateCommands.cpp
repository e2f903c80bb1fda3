/*
 * Maps update method names to manager calls: a state request returns its object, the other known
 * names share one reply, and an unmatched name leaves before reaching it.
 */
#include "commands/UpdateCommands.h"

#include "services/update/UpdateManager.h"

namespace quillmoor::commands
{
std::optional<juce::var> dispatchUpdateCommand (CommandHost& host, UpdateManager& updates, const juce::String& method)
{
    if (method == "update.getState")
        return updates.getState();

    if (method == "update.check")
        updates.check();
    else if (method == "update.updateNow")
        updates.updateNow();
    else if (method == "update.updateOnNextLaunch")
        updates.updateOnNextLaunch();
    else if (method == "update.dismiss")
        updates.dismiss();
    else if (method == "update.copyDebugData")
        host.copyTextToClipboard (updates.getDebugText());
    else
        return std::nullopt;

    // Says only that the name was known and its call returned.
    return juce::var (true);
}
} // namespace quillmoor::commands
