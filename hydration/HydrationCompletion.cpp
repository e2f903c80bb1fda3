#include "hydration/HydrationCompletion.h"

#include "engine/EngineManager.h"
#include "foundation/HeapMemory.h"
#include "inserts/InsertManager.h"
#include "regions/RegionManager.h"

namespace quillmoor::hydration
{
namespace
{
    constexpr int returnMemoryAgainAfterMs = 5000;
}

HydrationCompletion::HydrationCompletion (HydrationState& s, HydrationHost& h, HydrationWatchdogTimer& w, HydrationDiagnostics& d)
    : state (s), host (h), watchdog (w), diagnostics (d)
{
}

void HydrationCompletion::complete (const juce::String&)
{
    auto& engine = host.hydrationEngine();

    if (auto* edit = engine.getEdit())
    {
        settleSoloIsolation();

        // What the load changed is not a change of the session.
        host.setEditChangeBaseline (edit->getLastSignificantChange().getHexValue64());
    }

    state.hydrating = false;
    host.hydrationRegions().setRestoreMode (false);
    watchdog.stop();
    engine.endHydrationGraphHold ("hydration complete", true);

    // Replaced-input notices held back during the load go out now.
    engine.armTrackInputNotices();

    // Every list goes out in full, so a push held back during the load is not lost.
    clearListDedupCaches();
    emitCoherentSnapshot();

    // States an older document held inline served this load only.
    if (auto* inserts = host.hydrationInserts())
        inserts->clearLegacyExternalStates();

    // The parse, the checks and the old Edit freed far more than the session keeps: their
    // pages go back once the reply is on its way, and again once the page has read the
    // session's lists (their texts are made and let go meanwhile).
    juce::MessageManager::callAsync ([] { heap::returnFreedMemory(); });
    juce::Timer::callAfterDelay (returnMemoryAgainAfterMs, [] { heap::returnFreedMemory(); });
}

void HydrationCompletion::settleSoloIsolation()
{
    auto& engine = host.hydrationEngine();

    for (auto* track : audioengine::getAudioTracks (*engine.getEdit()))
    {
        const bool isolated = engine.shouldTrackBeSoloIsolated (*track);
        if (track->isSoloIsolate (false) != isolated)
            track->setSoloIsolate (isolated);
    }
}

void HydrationCompletion::clearListDedupCaches()
{
    host.forgetPushedListTexts();
}

void HydrationCompletion::emitCoherentSnapshot()
{
    host.pushTrackListIfChanged();
    host.pushRegionListIfChanged();
    host.pushSendListIfChanged();
    host.pushInsertListIfChanged();
    host.pushMarkerListIfChanged();
    host.pushTransportStateIfChanged();
}

void HydrationCompletion::watchdogFired()
{
    if (! state.hydrating)
        return;

    const auto generation = "(generation=" + juce::String (state.hydrationGeneration) + ")";

    if (state.currentHydrationRun != nullptr)
    {
        diagnostics.note ("hydration watchdog: inserts still restoring after 120s; re-armed " + generation);
        watchdog.start();
        return;
    }

    diagnostics.note ("hydration watchdog fired after 120s; forcing recovery " + generation);
    complete ("watchdog timeout");
}
} // namespace quillmoor::hydration
