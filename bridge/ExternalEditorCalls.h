#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <vector>

namespace quillmoor::bridge
{
/** The ten structural methods that wait while a call into an external plug-in's editor
    code is running: each could destroy the plug-in whose code is on the stack. */
bool isDeferredBehindExternalEditorCalls (const juce::String& method);

/** Counts the external editor calls in progress and holds the bridge tasks that must wait
    for the outermost one to return. Message thread only. */
class ExternalEditorCalls
{
public:
    ExternalEditorCalls() = default;

    /** False (keeping nothing) when no call is in progress; otherwise queues the task. */
    bool deferWhileExternalEditorCallIsActive (std::function<void()> task);

    void beginExternalEditorCall();

    /** When the outermost call ends, the waiting tasks run in order in one posted
        message (dropped when this object is gone by then). */
    void endExternalEditorCall();

    bool isCallActive() const noexcept { return depth > 0; }

private:
    int depth = 0;
    std::vector<std::function<void()>> waiting;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ExternalEditorCalls)
};
} // namespace quillmoor::bridge
