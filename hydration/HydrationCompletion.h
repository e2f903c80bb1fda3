#pragma once

#include "hydration/HydrationDiagnostics.h"
#include "hydration/HydrationHost.h"
#include "hydration/HydrationState.h"
#include "hydration/HydrationWatchdogTimer.h"

namespace quillmoor::hydration
{
/** Leaves the hydrating state and publishes the loaded session as one coherent snapshot:
    the completion of a load (finalize, watchdog, cancel) and the pushes that a reset shares
    with it. Message thread only. */
class HydrationCompletion
{
public:
    HydrationCompletion (HydrationState&, HydrationHost&, HydrationWatchdogTimer&, HydrationDiagnostics&);

    /** Completes the load: solo isolation settled, the Edit taken as the change baseline,
        `hydrating` cleared, restore mode off, the watchdog stopped, the graph hold ended and
        every list pushed in full. `reason` names the cause ("finalize", "watchdog timeout",
        "hydration cancelled", "start failed"); the steps are the same for all. A run still
        restoring goes on; no reply is sent. Completing twice is harmless. */
    void complete (const juce::String& reason);

    /** Forgets the texts last pushed of every list, so that each next push is full. The
        transport state's text is kept. */
    void clearListDedupCaches();

    /** Pushes the track, region, send and marker lists and the transport state when
        changed, in that order. */
    void emitCoherentSnapshot();

    /** The watchdog's time-out: re-arms while inserts are still being restored, otherwise
        forces the load to complete. Nothing once the load has completed. */
    void watchdogFired();

private:
    void settleSoloIsolation();

    HydrationState& state;
    HydrationHost& host;
    HydrationWatchdogTimer& watchdog;
    HydrationDiagnostics& diagnostics;

    JUCE_DECLARE_NON_COPYABLE (HydrationCompletion)
};
} // namespace quillmoor::hydration
