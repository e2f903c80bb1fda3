#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace quillmoor
{
/** Restores a known number of items one at a time, each in its own turn of the message loop,
    so that the page can repaint and the user can act between two items.

    An item may first be prepared on a worker thread (reading saved state from disk), may be
    held by a gate (an external editor call in progress) or by an announcement (until the page
    has shown which item is loading), and is then applied on the message thread. Items are
    applied strictly in index order: the next item is not scheduled, and its worker step not
    started, before `apply` of the current one has returned. The restore ends with exactly one
    of `complete` and `abandoned`, called from the message loop, never inside `start`.

    The restore knows nothing about what it restores: everything it does to the outside world
    goes through the hooks its owner supplies, which reach the items through what they capture.
    There is no cancel: the owner makes `isStillValid` answer false and the next step calls
    `abandoned`. A worker step already running still posts its result, which is then discarded.

    Ownership: `start` hands back a shared pointer that the owner may keep or drop at once.
    Every posted step, worker job and continuation holds a reference of its own, so the restore
    lives exactly as long as one of its steps is pending. A step that never comes back (a job the
    pool dropped, a continuation never called, a post dropped while the message loop stops)
    leaves it waiting until that reference goes; it is then freed without `complete` or
    `abandoned`.

    Threads: `start` and every hook except `prepare` run on the message thread; `prepare` runs
    on whichever thread runs the job given to `submitWorkerJob`. Exceptions thrown by hooks are
    not caught here.

    `Prepared` must be copyable: a continuation keeps a copy of its item's prepared value, since
    a gate may call it more than once. The value that reaches `apply` is the one `prepare` made,
    moved (or copied) unchanged. */
template <typename Prepared>
class SteppedRestore final : public std::enable_shared_from_this<SteppedRestore<Prepared>>
{
public:
    /** Re-runs a held item. */
    using Continuation = std::function<void()>;

    /** A job for the owner's worker pool: prepares one item and posts it back. */
    using WorkerJob = std::function<void()>;

    /** What the restore does, supplied by its owner. Every member except `count` may be left
        empty; an empty hook counts as absent. */
    struct Hooks
    {
        /** Number of items; the items are the indices 0 ... count - 1. */
        int count = 0;

        /** Asked before every item (again after each gate or announce continuation) and once
            before finishing; false ends the restore through `abandoned`. Absent: always valid. */
        std::function<bool()> isStillValid;

        /** May postpone the item: true means the hook has taken the continuation and will call
            it later on the message thread, which re-runs the same item at once, from the
            validity check on, with the same prepared value. Absent: no gating. */
        std::function<bool (Continuation)> gate;

        /** Whether the item must be prepared on a worker before it is applied. */
        std::function<bool (int index)> needsWorker;

        /** Builds the prepared value of an item. Worker thread: it may touch only values that
            were copied for it. */
        std::function<Prepared (int index)> prepare;

        /** Hands a job to the owner's worker pool. The worker step runs only when this,
            `needsWorker` and `prepare` are all present. */
        std::function<void (WorkerJob)> submitWorkerJob;

        /** Announces the item. True means the hook holds the item and will call the
            continuation (from any thread) once it may be applied; the item then comes back in
            a later message-loop turn. The continuation takes effect at most once, and never
            when the hook answered false. Absent: no announcement. */
        std::function<bool (int index, Continuation)> announce;

        /** Applies the item; the optional holds the prepared value when a worker step ran.
            Absent: the item is skipped. */
        std::function<void (int index, std::optional<Prepared>)> apply;

        /** Called once after the last item when the restore is still valid. */
        std::function<void()> complete;

        /** Called once when the restore stops because `isStillValid` answered false. */
        std::function<void()> abandoned;
    };

    //==============================================================================
    /** Message thread. Creates a restore over the hooks and schedules its first item. Nothing
        is applied, announced, completed or abandoned before this returns. */
    static std::shared_ptr<SteppedRestore> start (Hooks hooks)
    {
        JUCE_ASSERT_MESSAGE_THREAD
        std::shared_ptr<SteppedRestore> restore (new SteppedRestore (std::move (hooks)));
        restore->scheduleItem (0);
        return restore;
    }

    /** Message thread. True once `complete` or `abandoned` has been called (or is being
        called); every step still pending then does nothing. */
    bool isFinished() const noexcept { return finished; }

private:
    explicit SteppedRestore (Hooks h) : hooks (std::move (h)) {}

    //==============================================================================
    /** Message thread: prepares item `index` on the worker, or posts its step straight away. */
    void scheduleItem (int index)
    {
        if (index >= hooks.count)
        {
            post ([self = this->shared_from_this()] { self->finish(); });
            return;
        }

        if (hasWorkerStep() && hooks.needsWorker (index))
        {
            // The job passes its reference on to the step it posts, so that the restore and the
            // state its hooks capture are let go on the message thread rather than the worker.
            hooks.submitWorkerJob ([self = this->shared_from_this(), index]() mutable
            {
                if (self == nullptr)
                    return; // this copy of the job already ran

                auto prepared = self->hooks.prepare (index);
                post ([self = std::move (self), index, prepared = std::move (prepared)]() mutable
                      { self->runItem (index, std::move (prepared), false); });
            });
            return;
        }

        post ([self = this->shared_from_this(), index] { self->runItem (index, std::nullopt, false); });
    }

    /** Message thread: one step of item `index`. Re-entered directly by a gate continuation
        and through the message loop by an announce continuation (`announced` then true). */
    void runItem (int index, std::optional<Prepared> prepared, bool announced)
    {
        JUCE_ASSERT_MESSAGE_THREAD

        if (finished || abandonIfNoLongerValid())
            return;

        if (hooks.gate)
        {
            Continuation rerun = [self = this->shared_from_this(), index, prepared, announced]
            {
                // A gate may replace the continuation it is calling; keep the restore alive.
                const auto keepAlive = self;
                keepAlive->runItem (index, prepared, announced);
            };

            if (hooks.gate (std::move (rerun)))
                return;
        }

        if (! announced && hooks.announce)
        {
            auto released = std::make_shared<std::atomic<bool>> (false);
            Continuation release = [self = this->shared_from_this(), index, prepared, released]
            {
                if (! released->exchange (true))
                    post ([self, index, prepared]() mutable { self->runItem (index, std::move (prepared), true); });
            };

            if (hooks.announce (index, std::move (release)))
                return;

            // Not held: a later call of the continuation must not run the item a second time.
            released->store (true);
        }

        if (hooks.apply)
            hooks.apply (index, std::move (prepared));

        scheduleItem (index + 1);
    }

    /** Message thread: the step after the last item. */
    void finish()
    {
        if (finished || abandonIfNoLongerValid())
            return;

        finished = true;

        if (hooks.complete)
            hooks.complete();
    }

    /** Message thread: ends the restore through `abandoned` when it is no longer valid. True
        when it did. */
    bool abandonIfNoLongerValid()
    {
        if (! hooks.isStillValid || hooks.isStillValid())
            return false;

        finished = true;

        if (hooks.abandoned)
            hooks.abandoned();

        return true;
    }

    bool hasWorkerStep() const { return hooks.needsWorker && hooks.prepare && hooks.submitWorkerJob; }

    /** Any thread. A step posted while the message loop is stopping is dropped, and the restore
        then ends without `complete` or `abandoned`. */
    static void post (std::function<void()> step) { juce::MessageManager::callAsync (std::move (step)); }

    //==============================================================================
    const Hooks hooks;      // read by `prepare` on the worker too; never changed after start
    bool finished = false;  // message thread only

    JUCE_DECLARE_NON_COPYABLE (SteppedRestore)
};
} // namespace quillmoor
