/*
 * Routes the sign-in commands to the auth manager, returning the stored-state answers directly and
 * delivering the browser sign-in's result later through a callback.
 */
#include "commands/AuthCommands.h"

#include "commands/RequestParams.h"
#include "foundation/Json.h"
#include "services/auth/AuthManager.h"

namespace quillmoor::commands
{
std::optional<juce::var> dispatchAuthCommand (CommandHost& host, AuthManager& auth, const juce::String& method, const juce::var& params)
{
    if (! method.startsWith ("auth."))
        return std::nullopt;

    if (method == "auth.getStoredState")
        return auth.getStoredAuth();
    if (method == "auth.saveState")
        return auth.saveAuth (params);
    if (method == "auth.clearState")
        return auth.clearAuth (params);

    if (method == "auth.startGoogleOAuth")
    {
        auth.startGoogleOAuth (RequestParams (params).text ("clientId"), [&host, alive = host.lifetime()] (juce::var result)
        {
            // The callback holds the host by reference, so the lifetime token must be tested
            // before the host is asked about its teardown; the other order could touch a destroyed
            // host.
            if (! alive.expired() && ! host.isTeardownStarted())
                host.pushToJS ("authCallback", result);
        });
        return json::object ({ { "started", true } });
    }

    return juce::var ("error: unknown auth method: " + method);
}
} // namespace quillmoor::commands
