#include "hydration/DocumentPasses.h"

#include "hydration/DocumentPassSteps.h"

namespace quillmoor::hydration
{
void applySessionDocument (const juce::var& checkedDocument, PassHost& host)
{
    const auto tracksStartMs = host.elapsedMs(); // the tracks phase counts the tempo too
    passes::applyTempo (checkedDocument, host);

    // Without a "tracks" array there is nothing to create, route or arm.
    if (const auto* rows = checkedDocument["tracks"].getArray())
    {
        const auto madeIds = passes::applyTrackRows (*rows, host);
        host.recordPhase ("tracks and track properties", tracksStartMs);

        const auto busesStartMs = host.elapsedMs();
        passes::applyBusRows (checkedDocument, host);
        host.recordPhase ("buses", busesStartMs);

        const auto routingStartMs = host.elapsedMs();
        passes::applyRouting (*rows, madeIds, host);
        host.recordPhase ("routing", routingStartMs);

        passes::applyArming (*rows, madeIds, host);
    }

    const auto transportStartMs = host.elapsedMs();
    passes::applyTransport (checkedDocument, host);
    host.recordPhase ("transport", transportStartMs);
}
} // namespace quillmoor::hydration
