#pragma once

#include "hydration/HydrationDiagnostics.h"
#include "hydration/HydrationPaintWait.h"
#include "hydration/PreparedExternalPluginState.h"
#include "hydration/SessionHydrationRun.h"
#include "hydration/SteppedRestore.h"

#include <memory>

namespace quillmoor::hydration
{
/** What an insert restorer reaches of the load it serves. Message thread. */
class InsertRestoreHost
{
public:
    virtual ~InsertRestoreHost() = default;

    /** Queues the task behind a call into a plug-in's native editor; false when no such
        call runs (the task is then dropped and the caller goes on). */
    virtual bool deferWhileExternalEditorCallIsActive (std::function<void()> task) = 0;

    /** One "hydrationProgress" push. */
    virtual void pushHydrationProgress (const juce::String& phase, int current, int total, const juce::String& pluginName,
                                        int paintToken, bool namesPlugin) = 0;

    virtual HydrationDiagnostics& hydrationDiagnostics() = 0;

    /** Milliseconds of the load's clock. */
    virtual double hydrationNowMs() const = 0;

    //==============================================================================
    // What an announced plug-in waits for

    /** The wait that holds a step until the page has painted its announcement. */
    virtual HydrationPaintWait& paintWait() = 0;

    /** The announcement being held and the page's answer to it. */
    struct PaintAnswer
    {
        int insertIndex = -1;       ///< the saved insert announced; -1 for none
        int token = 0;              ///< its paint token; 0 for none
        double answeredAtMs = 0;    ///< when the page answered; 0 before that
        juce::String paintedText;   ///< what the page said it showed
    };
    virtual PaintAnswer& paintAnswer() = 0;

    /** The window is showing and not minimised: only then is a plug-in held for its
        announcement (a hidden page paints nothing). */
    virtual bool isWindowShowing() const = 0;

    /** The run being restored now (empty for none). */
    virtual std::shared_ptr<SessionHydrationRun> currentRun() const = 0;

    /** Runs a job on the "QM Hydrate Read" worker. */
    virtual void submitHydrateReadJob (std::function<void()> job) = 0;
};

/** Restores the saved inserts of one run, one per step of its stepped restore. The run
    supplies the restore's validity, completion and abandonment; a restorer supplies what
    happens to each item. */
class InsertRestorer
{
public:
    using Restore = SteppedRestore<PreparedExternalPluginState>;

    virtual ~InsertRestorer() = default;

    /** Fills the item hooks (`gate`, `needsWorker`, `prepare`, `submitWorkerJob`,
        `announce`, `apply`) of the restore over `run`'s inserts. The load calls them only
        while it still exists, so they may keep `host`. Message thread. */
    virtual void fillItemHooks (Restore::Hooks& hooks, std::shared_ptr<SessionHydrationRun> run, InsertRestoreHost& host) = 0;
};

/** The restorer of a load whose host keeps no inserts (the tests and benchmarks of the
    passes): every saved insert is reported, never dropped in silence. Each one waits behind
    a native editor call like any other step, then counts as one failure of the load
    ("insert ins-1 (EQ): not restored, this load keeps no inserts"), with a "failed"
    profiler item, a log line and the progress after it. */
class UnhostedInsertRestorer final : public InsertRestorer
{
public:
    void fillItemHooks (Restore::Hooks& hooks, std::shared_ptr<SessionHydrationRun> run, InsertRestoreHost& host) override;
};
} // namespace quillmoor::hydration
