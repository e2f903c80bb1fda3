#pragma once

#include "foundation/ClockDeadlines.h"
#include "hydration/HydrationHost.h"
#include "hydration/HydrationState.h"

#include <juce_core/juce_core.h>

namespace quillmoor::hydration
{
/** After the plug-in list changed (a scan reached or finished, a block was lifted), tries
    the placeholders of the open session again: one per message-loop step, the saved state
    read on the "QM Hydrate Read" worker first, each loadable one replaced in place by its
    live plug-in (same id, slot, bypass, automation and parameters).

    A pass runs only in a session whose load the page has finalized, never beside a load or
    a recording: asked for then, it tries again every 1000 ms until it can run or the
    session is replaced. At most one pass runs; a pass asked for meanwhile becomes one rerun
    over every placeholder. While a scan runs, a check at most once a second picks the
    placeholders waiting for a scan that the scan has just reached.

    Deadlines are read on the load's clock. Message thread. */
class InsertReactivation
{
public:
    InsertReactivation (HydrationHost& host, const HydrationState& state, const Clock& clock);
    ~InsertReactivation();

    /** Starts a pass over the placeholders with these ids (every placeholder for an empty
        list). */
    void activateUnavailableInserts (const juce::StringArray& insertIds);

    /** The publishing loop's check while a scan runs: placeholders "not scanned yet" whose
        plug-in the scan has listed, blocked or failed are tried at once. */
    void checkWhileScanning();

    bool isRunning() const noexcept { return running; }

    /** Runs the retries and checks whose time has come. */
    void runDueRetries() { timers.runDueCalls(); }

    static constexpr int retryDelayMs = 1000;
    static constexpr int scanCheckIntervalMs = 1000;

private:
    struct Pass;

    bool isSessionAllowed() const;
    bool isRecording() const;
    bool canRunNow() const;
    juce::StringArray placeholderIds (bool includeUnsupported) const;
    void endPass (Pass&);

    HydrationHost& host;
    const HydrationState& state;
    const Clock& clock;
    ClockDeadlines timers;
    bool running = false;
    bool rerunRequested = false;
    double lastScanCheckMs = -1;

    JUCE_DECLARE_WEAK_REFERENCEABLE (InsertReactivation)
    JUCE_DECLARE_NON_COPYABLE (InsertReactivation)
};
} // namespace quillmoor::hydration
