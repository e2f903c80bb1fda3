#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace quillmoor::services
{
class FileSystemManager;
}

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

    /** The page painted the announcement of paint token `token`, showing `paintedText`:
        {"released": whether the answer was taken}. */
    virtual juce::var acknowledgePaint (int token, const juce::String& paintedText) = 0;
};

/** The "session." commands the synchronous dispatcher answers, or nothing for any other
    method. "session.hydrate" is taken by the asynchronous router; reaching this switch it is
    always refused. Without a session control the other names are not answered here. */
std::optional<juce::var> dispatchSessionCommand (SessionControl* control, const juce::String& method, const juce::var& params);

/** "session.copyExternalPluginStateSidecars" {"sourceRoot", "destinationRoot", "references"}:
    copies the referenced state sidecars when a session is saved into another folder. It
    writes only inside the folders the file service may write to. Runs on the "localIo"
    lane; nothing for any other method or without a file service. */
std::optional<juce::var> dispatchSidecarCopy (services::FileSystemManager* files, const juce::String& method, const juce::var& params);
} // namespace quillmoor::commands
