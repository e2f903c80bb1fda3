#pragma once

#include "hydration/HydrationDiagnostics.h"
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

/** The restorer of a program that cannot host plug-in inserts yet: every saved insert is
    reported, never dropped in silence. Each one waits behind a native editor call like any
    other step, then counts as one failure of the load ("insert ins-1 (EQ): not restored,
    this version can't load plug-in inserts yet"), with a "failed" profiler item, a log line
    and the progress after it. The document itself is left as the page sent it. */
class UnhostedInsertRestorer final : public InsertRestorer
{
public:
    void fillItemHooks (Restore::Hooks& hooks, std::shared_ptr<SessionHydrationRun> run, InsertRestoreHost& host) override;
};
} // namespace quillmoor::hydration
