/*
 * Wraps an event and its data in a JSON envelope and builds the script that hands it to the page.
 * push checks for teardown first, then buildScript swaps list data for a snapshot reference,
 * checks the size and returns the script for the evaluator. The snapshot store is held by
 * reference and must outlive the channel.
 */
#include "bridge/PushChannel.h"

#include "foundation/Json.h"

#include <set>

namespace quillmoor::bridge
{
bool isSnapshotListEvent (const juce::String& event)
{
    static const std::set<juce::String> events { "trackList", "regionList", "regionListV2", "markerList", "sendList",
                                                  "insertList", "recordingComplete", "quillmoorFxChain", "quillmoorFxChat",
                                                  "midiEditorWindowEvent" };
    return events.count (event) > 0;
}

PushChannel::PushChannel (BridgeSnapshotStore& store, std::function<bool()> teardown)
    : snapshots (store), teardownStarted (std::move (teardown))
{
}

void PushChannel::setScriptEvaluator (ScriptEvaluator evaluator)
{
    evaluate = std::move (evaluator);
}

std::optional<juce::String> PushChannel::buildScript (const juce::String& event, const juce::var& data)
{
    auto payload = data;
    // Data that is already a reference goes through as it is; storing it again would give the page
    // a reference to a reference.
    if (isSnapshotListEvent (event) && ! isSnapshotReference (data))
        payload = snapshots.store (json::toString (data, json::Layout::multiLine));

    auto* envelope = new juce::DynamicObject();
    envelope->setProperty ("event", event);
    envelope->setProperty ("data", payload);

    const auto text = json::write (juce::var (envelope), json::Layout::singleLine);
    // Only the envelope's bytes count, not the script text around them; exactly 16384 still pass.
    if (text.size() > static_cast<size_t> (pushBudgetBytes))
        return std::nullopt;

    return "if(window.__quillmoor_push__) window.__quillmoor_push__(" + juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()))
           + ");";
}

void PushChannel::push (const juce::String& event, const juce::var& data)
{
    if (teardownStarted != nullptr && teardownStarted())
        return;

    if (auto script = buildScript (event, data); script.has_value() && evaluate != nullptr)
        evaluate (*script);
}
} // namespace quillmoor::bridge
