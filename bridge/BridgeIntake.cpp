/*
 * Takes request texts, parses them and sends each request down one of several routes: a worker
 * lane, an asynchronous host dispatch, a direct host call, or a wait until an external editor call
 * has ended. Requests without a source are tracked in the registry by id, and a timer reports on
 * them while they are pending; requests with a source pass a gate first and are dropped when their
 * origin has gone. Lane jobs reach the host through a shared lease, and their replies return to
 * the message thread, where weak references show whether the intake still exists.
 */
#include "bridge/BridgeIntake.h"

#include "bridge/BridgeReply.h"
#include "bridge/ExternalEditorCalls.h"
#include "bridge/SourceGates.h"

#include <optional>
#include <shared_mutex>

namespace quillmoor::bridge
{
/** Sets the current request id for one dispatch and puts the previous one back. */
class BridgeIntake::ScopedCurrentRequestId
{
public:
    ScopedCurrentRequestId (BridgeIntake& i, const juce::String& id) : intake (i), previous (i.currentBridgeRequestId())
    {
        intake.setCurrentRequestId (id);
    }

    ~ScopedCurrentRequestId() { intake.setCurrentRequestId (previous); }

private:
    BridgeIntake& intake;
    // A copy taken before the new id is set, so that a dispatch nested in another one restores the
    // outer id when it ends.
    const juce::String previous;
};

class BridgeIntake::PendingReportTimer final : public juce::Timer
{
public:
    explicit PendingReportTimer (BridgeIntake& o) : owner (o) {}

    void timerCallback() override
    {
        // The timer stops itself once nothing is pending; handleRequest starts it again with the
        // next tracked request.
        if (! owner.runPendingReportTick())
            stopTimer();
    }

private:
    BridgeIntake& owner;
};

/** How a lane job reaches the host from its own thread: a host pointer that jobs read
    under a shared lock and the message thread clears under an exclusive one. A job that
    runs past the lanes' drain time so keeps the host alive until it is done with it,
    instead of finding it destroyed. */
class BridgeIntake::LaneLease
{
public:
    explicit LaneLease (BridgeHost& h) : host (&h) {}

    /** Lane thread: runs `use` with the host, or does nothing once the lease is closed. */
    template <typename Use>
    void withHost (Use&& use)
    {
        // The shared lock is held for the whole call, so several lanes can use the host at once
        // while close() waits for them. Code run through here must not block on the message
        // thread, because that thread may be waiting in close().
        std::shared_lock lock (mutex);
        if (host != nullptr)
            use (*host);
    }

    /** Message thread: waits for jobs inside withHost, then closes the lease. */
    void close()
    {
        std::unique_lock lock (mutex);
        host = nullptr;
    }

private:
    std::shared_mutex mutex;
    BridgeHost* host;
};

BridgeIntake::BridgeIntake (BridgeHost& h, BridgeWorkerPools& l, InFlightRegistry& r, const Clock& c)
    : host (h), lanes (l), registry (r), clock (c), pendingReports (std::make_unique<PendingReportTimer> (*this)),
      laneLease (std::make_shared<LaneLease> (h))
{
}

BridgeIntake::~BridgeIntake()
{
    pendingReports->stopTimer();
    // Blocks until running jobs have left the host. Jobs that start later hold their own share of
    // the lease, find the host cleared and do nothing.
    closeLanesToHost();
}

void BridgeIntake::closeLanesToHost()
{
    laneLease->close();
}

InFlightRegistry::TimeSource BridgeIntake::timeSourceOf (const Clock& c)
{
    // The clock is captured by reference and must outlive the returned function.
    return [&c] { return static_cast<double> (c.steadyMillis()); };
}

double BridgeIntake::now() const
{
    return static_cast<double> (clock.steadyMillis());
}

juce::String BridgeIntake::currentBridgeRequestId() const
{
    const juce::SpinLock::ScopedLockType sl (currentIdLock);
    return currentRequestId;
}

void BridgeIntake::setCurrentRequestId (const juce::String& id)
{
    const juce::SpinLock::ScopedLockType sl (currentIdLock);
    currentRequestId = id;
}

void BridgeIntake::handleBridgeMessage (const juce::Array<juce::var>& args, Completion completion, const juce::String& source,
                                        Origin origin)
{
    const bool hasSource = source.isNotEmpty();
    // A request from a source whose origin is gone has nobody to answer, so it ends without a
    // completion call.
    if (hasSource && origin == nullptr)
        return;

    if (args.isEmpty() || ! args.getReference (0).isString())
    {
        completion ("error: no message");
        return;
    }

    const auto text = args.getReference (0).toString();
    if (! fitsRequestBudget (text))
    {
        completion (oversizedRequestReply());
        return;
    }

    // A text can pass the budget check and still exceed the normal size, under the larger
    // allowance for bulk writes. Such a text is parsed on a lane to keep the message thread free.
    if (static_cast<juce::int64> (text.getNumBytesAsUTF8()) > requestBudgetBytes)
    {
        parseOnLane (text, bulkWriteMethodOf (text), std::move (completion), source, origin);
        return;
    }

    handleRequest (parseBridgeRequest (text), std::move (completion), source, origin);
}

void BridgeIntake::parseOnLane (const juce::String& text, const juce::String& bulkMethod, Completion completion,
                                const juce::String& source, Origin origin)
{
    // The weak reference is turned into a pointer on the message thread, inside the posted call.
    // The lane thread parses the text and touches nothing of the intake.
    auto job = [weak = juce::WeakReference<BridgeIntake> (this), text, bulkMethod, completion = std::move (completion), source, origin]
    {
        auto request = std::make_shared<BridgeRequest> (parseBridgeRequest (text));

        juce::MessageManager::callAsync ([weak, request, bulkMethod, completion, source, origin]
        {
            auto* self = weak.get();
            if (self == nullptr || (source.isNotEmpty() && origin == nullptr))
                return;

            // The bulk budget was granted for the method the text opens with; a text whose
            // parsed request is another one gets the answer of an oversized request.
            if (request->method != bulkMethod)
            {
                completion (oversizedRequestReply());
                return;
            }

            self->handleRequest (*request, completion, source, origin);
        });
    };

    lanes.addJob (BridgeWorkerPools::laneFor (bulkMethod), std::move (job));
}

void BridgeIntake::handleRequest (const BridgeRequest& request, Completion completion, const juce::String& source, Origin origin)
{
    const bool hasSource = source.isNotEmpty();
    const auto& method = request.method;
    const auto& id = request.id;
    const auto& params = request.params;

    if (hasSource)
    {
        // A void result means the gate lets the request through; anything else is sent back as the
        // answer, and the command does not run.
        if (const auto refusal = sourceGateRefusal (source, method, params, host.midiEditorTrackIds()); ! refusal.isVoid())
        {
            if (origin != nullptr)
                completion (serializeBridgeResponseWithinBudget (id, refusal));
            return;
        }
    }
    else if (id.isNotEmpty())
    {
        // The registry returns a completion that replaces the caller's. Tracking therefore comes
        // before every route below, so that whichever one answers goes through it.
        completion = registry.track (id, method, params, now(), std::move (completion), registryPoster());

        // Starting a running JUCE timer resets its countdown, so a steady flow of requests could
        // keep postponing the report without this check.
        if (! pendingReports->isTimerRunning())
            pendingReports->startTimer (pendingReportIntervalMs);
    }

    // Requests with a source run under an empty id, so work they start is not booked to a tracked
    // request.
    const ScopedCurrentRequestId dispatching (*this, hasSource ? juce::String() : id);

    // The task is built even if the host declines it, so it takes a copy of the completion; the
    // routes below still need theirs.
    if (isDeferredBehindExternalEditorCalls (method)
        && host.deferWhileExternalEditorCallIsActive (deferredTask (method, params, id, completion, source, origin)))
        return;

    if (host.isTeardownStarted())
    {
        if (! hasSource || origin != nullptr)
            completion (serializeBridgeResponseWithinBudget (id, bridgeError ("SHUTTING_DOWN", "The application is shutting down.")));
        return;
    }

    if (isOffloadableBridgeMethod (method))
    {
        runOnLane (method, params, id, std::move (completion), source, origin);
        return;
    }

    // A true result means the host has taken the request and will answer through the reply object,
    // so calling the completion here as well would answer twice.
    if (host.tryDispatchAsync (method, params, asyncReply (method, id, completion, source, origin), source))
        return;

    const auto result = host.dispatchCommand (method, params, source);
    // The origin is tested again because it may have gone away while the command ran.
    if (hasSource && origin == nullptr)
        return;

    completion (serializeBridgeResponseWithinBudget (id, host.prepareBridgeResult (method, result)));
}

Completion BridgeIntake::asyncReply (const juce::String& method, const juce::String& id, Completion completion, const juce::String& source,
                                     Origin origin)
{
    return [weak = juce::WeakReference<BridgeIntake> (this), method, id, completion = std::move (completion), origin,
            hasSource = source.isNotEmpty()] (const juce::var& result)
    {
        auto* self = weak.get();
        if (self == nullptr || self->host.isTeardownStarted() || (hasSource && origin == nullptr))
            return;

        completion (serializeBridgeResponseWithinBudget (id, self->host.prepareBridgeResult (method, result)));
    };
}

void BridgeIntake::runOnLane (const juce::String& method, const juce::var& params, const juce::String& id, Completion completion,
                              const juce::String& source, Origin origin)
{
    const auto lane = BridgeWorkerPools::laneFor (method);

    auto job = [lease = laneLease, weak = juce::WeakReference<BridgeIntake> (this), method, params, id, completion = std::move (completion),
                source, origin]
    {
        // Stays empty if the lease is closed or teardown has begun, and then no reply is posted.
        // Serializing happens inside the lease because preparing the result also needs the host.
        std::optional<juce::String> text;

        lease->withHost ([&] (BridgeHost& h)
        {
            if (h.isTeardownStarted())
                return;

            const auto result = h.dispatchCommand (method, params, source);
            text = serializeBridgeResponseWithinBudget (id, h.prepareBridgeResult (method, result));
        });

        if (! text.has_value())
            return;

        // The reply is handed over on the message thread, and only while the intake (and
        // so its window) and the asking side window still exist.
        juce::MessageManager::callAsync ([weak, completion, text = *text, origin, hasSource = source.isNotEmpty()]
        {
            if (weak == nullptr || (hasSource && origin == nullptr))
                return;

            completion (text);
        });
    };

    // The current id is read here, while the caller's scope still holds it. By the time the job
    // runs on its lane, that scope may have ended.
    lanes.addJob (lane, registry.laneJob (currentBridgeRequestId(), BridgeWorkerPools::laneName (lane), std::move (job)));
}

std::function<void()> BridgeIntake::deferredTask (const juce::String& method, const juce::var& params, const juce::String& id,
                                                  Completion completion, const juce::String& source, Origin origin)
{
    return [weak = juce::WeakReference<BridgeIntake> (this), method, params, id, completion, source, origin]
    {
        auto* self = weak.get();
        if (self == nullptr || self->host.isTeardownStarted() || (source.isNotEmpty() && origin == nullptr))
            return;

        self->dispatchAfterExternalEditorCall (method, params, id, completion, source, origin);
    };
}

void BridgeIntake::dispatchAfterExternalEditorCall (const juce::String& method, const juce::var& params, const juce::String& id,
                                                    Completion completion, const juce::String& source, Origin origin)
{
    // Another external editor call may have begun since this task was queued, so the host is asked
    // again and may put the request back to wait.
    if (host.deferWhileExternalEditorCallIsActive (deferredTask (method, params, id, completion, source, origin)))
        return;

    const bool hasSource = source.isNotEmpty();
    // The scope opened in handleRequest ended when the request was deferred, so the id has to be
    // set anew. The completion needs no new tracking, as it is already the registry's.
    const ScopedCurrentRequestId dispatching (*this, hasSource ? juce::String() : id);

    if (host.tryDispatchAsync (method, params, asyncReply (method, id, completion, source, origin), source))
        return;

    const auto result = host.dispatchCommand (method, params, source);
    if (hasSource && origin == nullptr)
        return;

    completion (serializeBridgeResponseWithinBudget (id, host.prepareBridgeResult (method, result)));
}

InFlightRegistry::Post BridgeIntake::registryPoster()
{
    return [weak = juce::WeakReference<BridgeIntake> (this)] (InFlightRegistry::Update update)
    {
        auto run = [weak, update = std::move (update)]
        {
            if (auto* self = weak.get())
                update (self->registry);
        };

        // On the message thread the update is applied at once, in order with the code that caused
        // it; from other threads it is posted. In both cases it is skipped if the intake is gone.
        if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr && mm->isThisTheMessageThread())
            run();
        else
            juce::MessageManager::callAsync (std::move (run));
    };
}

bool BridgeIntake::runPendingReportTick()
{
    if (host.isTeardownStarted())
        return false;

    const auto report = registry.nextReport (now(), host.isMicrophonePermissionPending());
    for (const auto& payload : report.pushes)
        host.pushToJS ("bridgePending", payload);

    // Reports whether requests are still pending, which decides if the timer goes on.
    return report.busy;
}

bool BridgeIntake::isPendingReportTimerRunning() const
{
    return pendingReports->isTimerRunning();
}
} // namespace quillmoor::bridge
