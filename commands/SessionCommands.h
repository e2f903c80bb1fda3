#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace quillmoor::commands
{
/** The session load as the "session." commands drive it. Message thread only. */
class SessionControl
{
public:
    virtual ~SessionControl() = default;

    /** Ends the run being restored when `generation` is negative or the current one;
        true when a run was ended. */
    virtual bool cancelHydration (int generation) = 0;

    /** The page's last step of a load: the reply of "session.hydrateFinalize". */
    virtual juce::var finalizeHydration (int generation) = 0;

    /** Drops any load and starts an empty session: {"success": true}, or an "ENGINE_BUSY"
        error that changed nothing. */
    virtual juce::var resetSession() = 0;

    /** Lets the run being restored go ("app.enterPicker"); it then ends as cancelled. */
    virtual void releaseHydrationRun() = 0;
};

/** The "session." commands the synchronous dispatcher answers, or nothing for any other
    method. "session.hydrate" is taken by the asynchronous router; reaching this switch it is
    always refused. Without a session control the other names are not answered here. */
std::optional<juce::var> dispatchSessionCommand (SessionControl* control, const juce::String& method, const juce::var& params);
} // namespace quillmoor::commands
