/*
 * Holds back tasks while calls into an external editor are on the stack. Begin and end calls must
 * be paired, since `depth` counts their nesting; the end that brings it to zero posts the waiting
 * tasks to the message thread.
 */
#include "bridge/ExternalEditorCalls.h"

#include <set>

namespace quillmoor::bridge
{
bool isDeferredBehindExternalEditorCalls (const juce::String& method)
{
    static const std::set<juce::String> methods { "session.hydrate", "session.reset", "app.enterPicker", "bridge.dispatchResource",
                                                   "tracks.delete", "buses.delete", "inserts.create", "inserts.delete",
                                                   "inserts.move", "inserts.transfer" };
    return methods.count (method) > 0;
}

bool ExternalEditorCalls::deferWhileExternalEditorCallIsActive (std::function<void()> task)
{
    if (depth <= 0)
        return false;

    waiting.push_back (std::move (task));
    return true;
}

void ExternalEditorCalls::beginExternalEditorCall()
{
    ++depth;
}

void ExternalEditorCalls::endExternalEditorCall()
{
    if (depth > 0)
        --depth;

    if (depth > 0 || waiting.empty())
        return;

    // The list is moved out, so a task that is deferred during the later run joins a fresh
    // `waiting` and leaves the list being walked unchanged.
    auto tasks = std::make_shared<std::vector<std::function<void()>>> (std::move (waiting));
    waiting.clear();

    juce::MessageManager::callAsync ([weak = juce::WeakReference<ExternalEditorCalls> (this), tasks]
    {
        for (auto& task : *tasks)
        {
            // Checked before each task, because the one before it may have destroyed this object.
            if (weak == nullptr)
                return;

            task();
        }
    });
}
} // namespace quillmoor::bridge
