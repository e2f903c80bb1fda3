#pragma once

#include "bridge/BridgeSnapshotStore.h"

#include <functional>
#include <optional>

namespace quillmoor::bridge
{
/** The ten list events whose data always travels as a snapshot reference. */
bool isSnapshotListEvent (const juce::String& event);

/** Push texts are held to the same budget as bridge replies. */
inline constexpr int pushBudgetBytes = 16384;

/** The one road by which native code tells the page in the main view that something
    happened: {"event", "data"} handed to the page's push function. */
class PushChannel
{
public:
    using ScriptEvaluator = std::function<void (const juce::String& script)>;

    PushChannel (BridgeSnapshotStore& snapshots, std::function<bool()> teardownStarted);

    /** Where scripts go (the main web view); pushes before it is set are lost, like
        pushes before the page has loaded. */
    void setScriptEvaluator (ScriptEvaluator evaluator);

    /** Message thread only. Oversized envelopes are dropped silently. */
    void push (const juce::String& event, const juce::var& data);

    /** The script for one push, or nothing when the envelope is over budget. List
        event data is moved into the snapshot store first. */
    std::optional<juce::String> buildScript (const juce::String& event, const juce::var& data);

private:
    BridgeSnapshotStore& snapshots;
    std::function<bool()> teardownStarted;
    ScriptEvaluator evaluate;
};
} // namespace quillmoor::bridge
