#pragma once

#include "commands/CommandHost.h"

#include <optional>

namespace quillmoor
{
class AuthManager;
}

namespace quillmoor::commands
{
/** The "auth." family: the stored sign-in ("auth.getStoredState", "auth.saveState",
    "auth.clearState", on the "Quillmoor IO" lane) and the browser sign-in
    ("auth.startGoogleOAuth" {"clientId"}, message thread), which answers {"started": true}
    at once and pushes its outcome as "authCallback" while the window lives and its
    shutdown has not begun. Other names answer "error: unknown auth method: " and the name. */
std::optional<juce::var> dispatchAuthCommand (CommandHost& host, AuthManager& auth, const juce::String& method, const juce::var& params);
} // namespace quillmoor::commands
