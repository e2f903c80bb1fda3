#include "hydration/PreparedExternalPluginState.h"
#include "hydration/SteppedRestore.h"

#include "foundation/NamedThreadPool.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quillmoor::hydration
{
namespace
{
using Restore = SteppedRestore<PreparedExternalPluginState>;

const juce::String hydrateReadThreadName { "QM Hydrate Read" };

/** The hooks of one restore, each writing what it was asked into a log, with small switches
    for the behaviours a row of the table wants. Every hook except `prepare` notes when it is
    called off the message thread; `prepare` notes when it runs anywhere but the pool. */
class Script
{
public:
    explicit Script (int count)
    {
        hooks.count = count;
        hooks.apply = [this] (int index, std::optional<PreparedExternalPluginState> prepared)
        {
            note ("apply " + std::to_string (index) + describe (index, prepared));
            ++applied;

            if (marksTurns)
                juce::MessageManager::callAsync ([this, index] { note ("turn after apply " + std::to_string (index)); });
        };
        hooks.complete = [this]
        {
            note ("complete");
            ended = true;

            // Gate continuations kept past the end: calling them must change nothing.
            for (auto late = std::move (keptContinuations); const auto& rerun : late)
                rerun();
        };
        hooks.abandoned = [this]
        {
            note ("abandoned");
            ended = true;
        };
    }

    //==============================================================================
    /** `isStillValid` answers false once this many items have been applied. */
    void invalidOnceApplied (int items)
    {
        validItems = items;
        installValidity();
    }

    /** Items are applied without a hook: nothing should be left of them. */
    void withoutApply() { hooks.apply = nullptr; }

    /** `apply` posts a marker, which must arrive before the next item is applied. */
    void markTurns() { marksTurns = true; }

    /** Every item is prepared on the "QM Hydrate Read" pool: a fresh state tree per item. */
    void prepareOnPool()
    {
        prepareWithoutPool();
        hooks.submitWorkerJob = [this] (Restore::WorkerJob job)
        {
            pool.addJob ([job = std::move (job)] (const std::atomic<bool>&) { job(); });
        };
    }

    /** `needsWorker` and `prepare` without a pool to run them: items go straight to apply. */
    void prepareWithoutPool()
    {
        hooks.needsWorker = [this] (int) { noteIfOffMessageThread ("needsWorker"); return true; };
        hooks.prepare = [this] (int index)
        {
            const auto* thread = juce::Thread::getCurrentThread();
            const auto onPool = thread != nullptr && thread->getThreadName() == hydrateReadThreadName;
            note ("prepare " + std::to_string (index) + (onPool ? "" : " off the pool"));

            PreparedExternalPluginState prepared { juce::File ("/projects/item-" + juce::String (index)),
                                                   juce::ValueTree ("PLUGIN").setProperty ("item", index, nullptr) };
            const std::lock_guard lock (logLock);
            madeByPrepare[index] = prepared;
            return prepared;
        };
    }

    /** The gate holds each item `times` times, calling the continuation in a later turn, then
        lets it pass. */
    void gateHolds (int times)
    {
        hooks.gate = [this, times] (Restore::Continuation rerun)
        {
            if (holdsOfThisItem == times)
            {
                note ("gate passes");
                holdsOfThisItem = 0;
                return false;
            }

            note ("gate holds");
            ++holdsOfThisItem;

            if (invalidatesWhileGated)
                stillValid = false;
            if (keepsContinuations)
                keptContinuations.push_back (rerun);

            juce::MessageManager::callAsync ([rerun] { rerun(); });
            return true;
        };
    }

    /** The restore turns invalid while the gate holds an item. */
    void invalidWhileGated()
    {
        invalidatesWhileGated = true;
        installValidity();
    }

    /** The gate keeps a copy of every continuation, and `complete` calls them all again. */
    void keepContinuations() { keepsContinuations = true; }

    /** `announce` holds every item, then calls its continuation twice from the pool's thread. */
    void announceHoldsAndReleasesTwice()
    {
        hooks.announce = [this] (int index, Restore::Continuation release)
        {
            note ("announce " + std::to_string (index) + " holds");
            pool.addJob ([release] (const std::atomic<bool>&)
            {
                release();
                release();
            });
            return true;
        };
    }

    /** `announce` answers false, then calls its continuation anyway in a later turn. */
    void announceDeclinesAndReleasesLater()
    {
        hooks.announce = [this] (int index, Restore::Continuation release)
        {
            note ("announce " + std::to_string (index) + " declines");
            juce::MessageManager::callAsync ([release] { release(); });
            return false;
        };
    }

    //==============================================================================
    /** Appends to the log. Notes from the pool's thread wait while the runner holds the lock. */
    void note (std::string line)
    {
        const std::lock_guard lock (logLock);
        log.push_back (std::move (line));
    }

    std::string joinedLog()
    {
        const std::lock_guard lock (logLock);
        std::string joined;
        for (const auto& line : log)
            joined += (joined.empty() ? "" : ", ") + line;
        return joined;
    }

    Restore::Hooks hooks;
    NamedThreadPool pool { hydrateReadThreadName };
    std::recursive_mutex logLock;
    std::vector<std::string> log;
    bool ended = false;

private:
    void installValidity()
    {
        hooks.isStillValid = [this]
        {
            noteIfOffMessageThread ("isStillValid");
            return stillValid && (validItems < 0 || applied < validItems);
        };
    }

    void noteIfOffMessageThread (const std::string& hook)
    {
        if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
            note (hook + " off the message thread");
    }

    /** How the prepared value of an item arrived in `apply`. */
    std::string describe (int index, const std::optional<PreparedExternalPluginState>& prepared)
    {
        noteIfOffMessageThread ("apply");

        if (! prepared.has_value())
            return {};

        const std::lock_guard lock (logLock);
        const auto made = madeByPrepare.find (index);

        // A value tree compares equal only to itself: the same shared state, not a copy of it.
        if (made != madeByPrepare.end() && prepared->state.has_value() && made->second.state.has_value()
            && *prepared->state == *made->second.state && prepared->projectFolder == made->second.projectFolder)
            return " with its prepared state";

        return " with another value";
    }

    int applied = 0;
    int validItems = -1;
    bool stillValid = true;
    bool marksTurns = false;
    bool invalidatesWhileGated = false;
    bool keepsContinuations = false;
    int holdsOfThisItem = 0;
    std::vector<Restore::Continuation> keptContinuations;
    std::map<int, PreparedExternalPluginState> madeByPrepare;

    JUCE_DECLARE_NON_COPYABLE (Script)
};

struct HookCase
{
    const char* name;
    int count;
    void (*configure) (Script&);
    const char* expected;
};

void PrintTo (const HookCase& c, std::ostream* os) { *os << c.name; }

class SteppedRestoreHooks : public ::testing::TestWithParam<HookCase> {};

// The runner drops the restore's handle at once: the pending steps alone must keep it alive,
// and nothing may keep it alive once it has ended.
TEST_P (SteppedRestoreHooks, RunsAsScripted)
{
    Script script (GetParam().count);
    GetParam().configure (script);

    std::weak_ptr<Restore> restore;
    {
        // Notes from the pool wait until start has returned, so the log's order is the restore's.
        const std::lock_guard holdWorkerNotes (script.logLock);
        restore = Restore::start (script.hooks);
        script.note ("start returned");
    }

    ASSERT_TRUE (testing::runMessageLoopUntil ([&] { return script.ended; })) << script.joinedLog();

    // Late steps, if any, would show up now.
    EXPECT_TRUE (script.pool.waitForIdle (5000));
    testing::drainMessageLoop (50);

    EXPECT_EQ (script.joinedLog(), GetParam().expected);
    EXPECT_TRUE (restore.expired()) << "nothing of the restore is pending any more";
}

INSTANTIATE_TEST_SUITE_P (Hooks, SteppedRestoreHooks, ::testing::Values (
    // How a restore ends: always from the message loop, with exactly one of complete or abandoned.
    HookCase { "NothingToRestoreCompletesAfterStartReturns", 0, [] (Script&) {},
               "start returned, complete" },
    HookCase { "NothingToRestoreWhenNoLongerValidIsAbandonedAfterStartReturns", 0, [] (Script& s) { s.invalidOnceApplied (0); },
               "start returned, abandoned" },
    HookCase { "ItemsApplyInOrderEachInATurnOfItsOwn", 3, [] (Script& s) { s.markTurns(); },
               "start returned, apply 0, turn after apply 0, apply 1, turn after apply 1, apply 2, turn after apply 2, complete" },
    HookCase { "ValidityLostBetweenItemsAbandonsOnceAndAppliesNoMore", 3, [] (Script& s) { s.invalidOnceApplied (1); },
               "start returned, apply 0, abandoned" },
    HookCase { "ValidityLostOnlyAtTheEndAbandonsInsteadOfCompleting", 2, [] (Script& s) { s.invalidOnceApplied (2); },
               "start returned, apply 0, apply 1, abandoned" },
    HookCase { "WithoutApplyTheItemsAreSkipped", 2, [] (Script& s) { s.withoutApply(); },
               "start returned, complete" },

    // The worker step: the pool's value reaches apply unchanged, and an item is prepared only
    // once the one before it has been applied.
    HookCase { "PoolPreparesEachItemJustBeforeItIsApplied", 2, [] (Script& s) { s.prepareOnPool(); },
               "start returned, prepare 0, apply 0 with its prepared state, prepare 1, apply 1 with its prepared state, complete" },
    HookCase { "WithoutAPoolItemsAreAppliedWithNoValue", 1, [] (Script& s) { s.prepareWithoutPool(); },
               "start returned, apply 0, complete" },

    // The gate re-runs the same item at once, from the validity check, with the same value.
    HookCase { "GateReRunsTheSameItemWithTheSamePreparedValue", 2, [] (Script& s) { s.prepareOnPool(); s.gateHolds (2); },
               "start returned, prepare 0, gate holds, gate holds, gate passes, apply 0 with its prepared state, "
               "prepare 1, gate holds, gate holds, gate passes, apply 1 with its prepared state, complete" },
    HookCase { "ValidityLostWhileGatedAbandons", 2, [] (Script& s) { s.gateHolds (1); s.invalidWhileGated(); },
               "start returned, gate holds, abandoned" },
    HookCase { "GateContinuationCalledAfterTheEndIsIgnored", 1, [] (Script& s) { s.gateHolds (1); s.keepContinuations(); },
               "start returned, gate holds, gate passes, apply 0, complete" },

    // Announcements take effect at most once, and never when the hook declined.
    HookCase { "AnnouncementReleasedTwiceAppliesOnce", 2, [] (Script& s) { s.announceHoldsAndReleasesTwice(); },
               "start returned, announce 0 holds, apply 0, announce 1 holds, apply 1, complete" },
    HookCase { "DeclinedAnnouncementReleasedLaterDoesNothing", 2, [] (Script& s) { s.announceDeclinesAndReleasesLater(); },
               "start returned, announce 0 declines, apply 0, announce 1 declines, apply 1, complete" },
    // An announced item comes back through the gate, but is not announced again.
    HookCase { "AnnouncedItemPassesTheGateAgainWithItsValue", 1,
               [] (Script& s) { s.prepareOnPool(); s.gateHolds (1); s.announceHoldsAndReleasesTwice(); },
               "start returned, prepare 0, gate holds, gate passes, announce 0 holds, gate holds, gate passes, "
               "apply 0 with its prepared state, complete" }),
    [] (const ::testing::TestParamInfo<HookCase>& info) { return std::string (info.param.name); });

TEST (SteppedRestore, AWorkerJobThatIsNeverRunLeavesTheRestoreToBeFreed)
{
    Restore::WorkerJob dropped;
    bool anythingCalled = false;

    Restore::Hooks hooks;
    hooks.count = 1;
    hooks.needsWorker = [] (int) { return true; };
    hooks.prepare = [] (int) { return PreparedExternalPluginState {}; };
    hooks.submitWorkerJob = [&] (Restore::WorkerJob job) { dropped = std::move (job); };
    hooks.apply = [&] (int, auto) { anythingCalled = true; };
    hooks.complete = [&] { anythingCalled = true; };
    hooks.abandoned = [&] { anythingCalled = true; };

    std::weak_ptr<Restore> restore = Restore::start (std::move (hooks));
    testing::drainMessageLoop();

    EXPECT_FALSE (restore.expired()) << "the queued job still holds it";
    dropped = nullptr;
    EXPECT_TRUE (restore.expired()) << "the restore holds no reference to itself";
    EXPECT_FALSE (anythingCalled);
}
} // namespace
} // namespace quillmoor::hydration
