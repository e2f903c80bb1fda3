#pragma once

#include "hydration/SessionHydrationRun.h"

#include <memory>

namespace quillmoor::hydration
{
/** The main window's state of session loading, with its values at construction. Message
    thread only. */
struct HydrationState
{
    /** The run whose inserts are being restored; empty when none is. */
    std::shared_ptr<SessionHydrationRun> currentHydrationRun;

    /** Set from a run's start until the load completes (finalize, watchdog, cancel) or the
        session is reset. While set, the list pushes send nothing, the publishing loop sends
        no meter frame and the session-change check waits. */
    bool hydrating = false;

    /** Counts the started runs; every "hydrationProgress" push and reply carries it. */
    int hydrationGeneration = 0;

    /** Clock milliseconds when the current run started. */
    double hydrationStartMs = 0;

    /** Clock milliseconds when the current run replied; 0 until then. */
    double hydrationBatchFinishedMs = 0;

    /** Saved inserts of the current run. */
    int hydrationPluginTotal = 0;

    /** The count of initialising external plug-ins the finalize request last noted. */
    int hydrationLastPendingCount = -1;

    /** The edit generation for which the page finalized its load; -1 for none. */
    int finalizedEditGeneration = -1;
};
} // namespace quillmoor::hydration
