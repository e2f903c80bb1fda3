// The routing and arming of the track rows, after every track and bus of the document
// exists, so that a routing may name any of them.
#include "engine/EngineManager.h"
#include "hydration/DocumentPassSteps.h"
#include "hydration/PassValues.h"

namespace quillmoor::hydration::passes
{
void applyRouting (const juce::Array<juce::var>& rows, const MadeTrackIds& madeIds, PassHost& host)
{
    auto& engine = host.engine();
    const EngineBatchScope<&EngineManager::beginRoutingBatch, &EngineManager::endRoutingBatch> batch (engine);

    for (int i = 0; i < rows.size() && static_cast<size_t> (i) < madeIds.size(); ++i)
    {
        const auto& id = madeIds[static_cast<size_t> (i)];
        if (id.isEmpty())
            continue;

        const auto& row = rows.getReference (i);
        const auto& input = row["inputRouting"];
        const auto& output = row["outputRouting"];

        if (input.isObject())
            engine.setTrackInputRouting (id, input);

        // Absent or null gives the default output; any other kind of value is not a routing.
        if (output.isObject() || output.isVoid())
            engine.setTrackOutputRouting (id, output.isObject() ? output : juce::var());
    }
}

void applyArming (const juce::Array<juce::var>& rows, const MadeTrackIds& madeIds, PassHost& host)
{
    for (int i = 0; i < rows.size() && static_cast<size_t> (i) < madeIds.size(); ++i)
    {
        const auto& id = madeIds[static_cast<size_t> (i)];
        if (id.isEmpty() || ! values::flagOf (rows.getReference (i), "armed"))
            continue;

        // A track that cannot be armed now (No Input, no audio input open) opens unarmed.
        const auto armed = host.engine().setTrackArm (id, true);
        if (const auto& error = armed["error"]; error.isObject())
            host.log ("[session.hydrate] '" + id + "' opens unarmed: " + error["message"].toString());
    }
}
} // namespace quillmoor::hydration::passes
