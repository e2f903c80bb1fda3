/*
 * Takes a session load from the document check to the handshake that ends it. A start replaces the
 * Edit, applies the document passes in one go and hands the saved inserts to a stepped restore,
 * which ends in finish or abandon. The current run, the hydration generation and the Edit
 * generation together decide whether a pending step still counts. Finishing a run answers its
 * caller but leaves the load hydrating; finalizeHydration, the watchdog or a cancellation
 * completes it afterwards.
 */
#include "hydration/SessionHydration.h"

#include "bridge/BridgeReply.h"
#include "devices/AudioDropoutMonitor.h"
#include "engine/EngineManager.h"
#include "foundation/Json.h"
#include "hydration/DocumentPasses.h"
#include "inserts/InsertManager.h"
#include "mix/MarkerManager.h"
#include "regions/RegionManager.h"

namespace quillmoor::hydration
{
namespace
{
// Shared by a start and a reset, both for a render that does not stop and for a host that declines
// the Edit replacement.
juce::var engineBusy()
{
    return bridge::bridgeError ("ENGINE_BUSY", "A bounce you cancelled is still stopping. Wait a moment, then open the session again.");
}

juce::var hydrationCancelled()
{
    return bridge::bridgeError ("HYDRATION_CANCELLED", "Session loading stopped because the session was closed or replaced.");
}

juce::String oneDecimal (double value)
{
    return juce::String (value, 1);
}

/** The reply's one text of what was not restored: the entries joined by "; ", each
    without a closing full stop, so no ".;" appears between two of them. */
juce::String joinedFailureDetails (const juce::StringArray& details)
{
    // Only one closing full stop is dropped: "EQ missing." and "Bus 2 failed" join as "EQ missing;
    // Bus 2 failed", while "wait..." keeps two of its dots.
    juce::StringArray entries;
    for (const auto& detail : details)
        entries.add (detail.endsWithChar ('.') ? detail.dropLastCharacters (1) : detail);

    return entries.joinIntoString ("; ");
}
} // namespace

//==============================================================================
/** The passes' view of one run: progress, profiler phases and failures go to the run that
    applies them. */
class RunPassHost final : public PassHost
{
public:
    RunPassHost (SessionHydration& l, SessionHydrationRun& r) : load (l), run (r) {}

    EngineManager& engine() override { return load.host.hydrationEngine(); }
    double elapsedMs() const override { return load.elapsedMs(); }

    void progress (const juce::String& phase, int current, int total) override
    {
        load.pushHydrationProgress (phase, current, total, {}, 0, false);
    }

    // The offset must be taken from elapsedMs, because the duration is the elapsed time now minus
    // that offset.
    void recordPhase (const juce::String& name, double startOffsetMs) override { load.recordHydrationPhase (name, startOffsetMs); }
    void addProfileContext (const juce::String& key, const juce::var& value) override { load.diagnostics.addContext (key, value); }
    void fail (const juce::String& detail) override { run.fail (detail); }
    void log (const juce::String& line) override { load.diagnostics.log (line); }

private:
    // Plain references suffice because start keeps this object on its stack and holds the run by
    // shared pointer meanwhile.
    SessionHydration& load;
    SessionHydrationRun& run;
};

//==============================================================================
SessionHydration::SessionHydration (HydrationHost& h, const Clock& c, Services services)
    : host (h),
      clock (c),
      diagnostics (services.diagnostics != nullptr ? *services.diagnostics : HydrationDiagnostics::process()),
      renderGate (services.renderGate != nullptr ? *services.renderGate : RenderGate::noRenders()),
      insertRestorer (services.insertRestorer != nullptr ? std::move (services.insertRestorer) : std::make_unique<UnhostedInsertRestorer>())
{
    // These callbacks capture this directly: the watchdog and the paint wait are members and go
    // with the load.
    watchdog.onTimeout = [this] { completion.watchdogFired(); };
    paintWaitOfLoad.onAcknowledged = [this] { host.flushHydrationPaintPresentation(); };
    paintWaitOfLoad.framesDrawn = [this] { return host.hydrationFramesDrawn(); };
}

SessionHydration::~SessionHydration()
{
    // Hooks and deferred tasks held elsewhere see a null load from here on, before any member is
    // destroyed.
    masterReference.clear();
}

DocumentLimits SessionHydration::documentLimits() const
{
    DocumentLimits limits;
    // Only the row limit comes from the engine; the other bounds keep the defaults of
    // DocumentLimits.
    limits.maxTrackRows = host.hydrationEngine().getEngine().getEngineBehaviour().getEditLimits().maxNumTracks;
    return limits;
}

//==============================================================================
void SessionHydration::begin (const juce::var& document, Reply reply, std::optional<DocumentVerdict> verdict)
{
    // The wait for a render runs the message loop, so a second request can arrive in the middle of
    // a start. It is kept with its verdict and passed through begin again later.
    if (starting)
    {
        queuedStarts.push_back ({ document, std::move (reply), std::move (verdict) });
        return;
    }

    // 1. A call into a plug-in's native editor may be on the stack: the load waits for it.
    auto deferred = [self = juce::WeakReference<SessionHydration> (this), document, reply, verdict]
    {
        if (self != nullptr && self->isAlive())
            self->begin (document, reply, verdict);
    };

    // The task holds copies of the document, reply and verdict, because on false it is dropped and
    // this call goes on with the originals. On true, begin later runs again from the top,
    // including the test for a start in progress.
    if (host.deferWhileExternalEditorCallIsActive (std::move (deferred)))
        return;

    // The document is judged as a whole before anything of the open session changes.
    if (! verdict.has_value())
        verdict = checkSessionDocument (document, documentLimits());

    if (verdict->isRefused())
    {
        reply (bridge::bridgeError ("VALIDATION", verdict->refusal));
        return;
    }

    {
        // The flag covers start alone and falls back when the scope ends, so runQueuedStarts below
        // finds it clear. A reply sent from inside start that begins another load is queued too.
        const juce::ScopedValueSetter<bool> inStart (starting, true);
        start (*verdict->checked, std::move (reply));
    }

    runQueuedStarts();
}

void SessionHydration::runQueuedStarts()
{
    // Starts run in order of arrival. Each begin that completes a start drains the queue itself,
    // so the loop matters for entries that end early, in a refusal or a deferral.
    while (! starting && ! queuedStarts.empty())
    {
        // The entry leaves the queue before begin runs, since begin may add entries or drain the
        // rest.
        auto next = std::move (queuedStarts.front());
        queuedStarts.pop_front();
        begin (next.document, std::move (next.reply), std::move (next.verdict));
    }
}

// There are two early exits. A render that keeps running is answered with the load state
// untouched; a refusal by prepareForEditReplacement comes after the run is installed and needs
// undoFailedStart.
void SessionHydration::start (const CheckedDocument& checked, Reply reply)
{
    // 2. No render may still hold the engine; the wait runs the message loop.
    if (! renderGate.stopActiveRender())
    {
        reply (engineBusy());
        return;
    }

    auto& engine = host.hydrationEngine();
    // Read after the render wait, during which an older load may have ended, and before the flag
    // is set for this one.
    const bool displacedLoadWasHydrating = state.hydrating;

    // 3. From here on the load counts as started.
    state.hydrationStartMs = nowMs();
    // Zero means that no batch has finished, and finalizeHydration then records no initialisation
    // phase.
    state.hydrationBatchFinishedMs = 0;
    state.hydrationPluginTotal = 0;
    // No real count equals -1, so the first finalizeHydration of this load notes its pending count
    // even when that is 0.
    state.hydrationLastPendingCount = -1;
    // A start that fails later does not give the number back, so no two runs share a generation.
    ++state.hydrationGeneration;
    state.hydrating = true;

    // 5. Dropouts before the load are not the new session's.
    AudioDropoutMonitor::instance().noteSessionBoundary();

    // 6. An older run still restoring is only let go: its next step finds itself replaced.
    auto run = std::make_shared<SessionHydrationRun>();
    run->generation = state.hydrationGeneration;
    // The run owns the reply from here on, and every later outcome goes through its answer.
    run->reply = std::move (reply);
    replaceRun (run);

    host.hydrationRegions().setRestoreMode (true);
    watchdog.start();

    const auto replaceStart = elapsedMs();
    pushHydrationProgress ("Preparing audio engine", 0, 1, {}, 0, false);

    if (! host.prepareForEditReplacement())
    {
        undoFailedStart (run, displacedLoadWasHydrating);
        return;
    }

    engine.createNewEdit();
    // Must be read after the new Edit is made: isStillCurrent compares it, so a later change of
    // Edit invalidates the remaining steps.
    run->editGeneration = engine.getEditGeneration();

    // One graph hold for the whole load: no reallocation per track, bus or plug-in.
    if (auto* edit = engine.getEdit())
    {
        const auto& transport = edit->getTransport();
        if (! transport.isPlaying() && ! transport.isRecording() && ! engine.hasHydrationGraphHold())
            engine.beginHydrationGraphHold();
    }

    // Whatever tracks the new Edit already holds must go before the passes add those of the
    // document.
    removeLeftoverTracks();
    pushHydrationProgress ("Preparing audio engine", 1, 1, {}, 0, false);
    recordHydrationPhase ("replace edit", replaceStart);

    // Rows the check left out count as failures of the load, ahead of the passes' own.
    run->failures += checked.failureCount;
    run->failureDetails.addArray (checked.failures);

    RunPassHost passes (*this, *run);
    applySessionDocument (checked.document, passes);

    startPluginPhase (run, checked.document);
}

// Takes back what start changed. The generation stays raised and a displaced run is not
// reinstated: its load is completed here, and the run itself answers as cancelled at its next
// step.
void SessionHydration::undoFailedStart (const std::shared_ptr<SessionHydrationRun>& run, bool displacedLoadWasHydrating)
{
    state.hydrating = false;
    host.hydrationRegions().setRestoreMode (false);
    watchdog.stop();

    if (state.currentHydrationRun == run)
        replaceRun ({});

    // A load this start displaced would otherwise stay half-published: its lists held back,
    // its graph hold kept.
    if (displacedLoadWasHydrating)
        completion.complete ("start failed");

    // The reply goes last, when the state is settled, because the caller may act on it at once.
    run->answer (engineBusy());
}

void SessionHydration::removeLeftoverTracks()
{
    auto& engine = host.hydrationEngine();
    const auto tracks = engine.getAllTracks();

    if (const auto* list = tracks.getArray())
    {
        for (const auto& track : *list)
        {
            const auto id = track.getProperty ("id", {}).toString();
            // The master track stays, whatever the letter case of its type, and a track without an
            // id is passed over because deletion goes by id.
            if (! track.getProperty ("type", {}).toString().equalsIgnoreCase ("master") && id.isNotEmpty())
                engine.deleteTrack (id);
        }
    }
}

// The restorer fills the per-item hooks first, those that touch the load are wrapped in a liveness
// check, and validity, completion and abandonment are set last by the load itself.
void SessionHydration::startPluginPhase (const std::shared_ptr<SessionHydrationRun>& run, const juce::var& document)
{
    const auto inserts = document.getProperty ("inserts", {});
    // Without an array the run finishes at once and its inserts stay unset, which tells finish
    // that there was no plug-in phase. An empty array still goes through the restore, with a count
    // of 0.
    if (! inserts.isArray())
    {
        finish (run);
        return;
    }

    run->inserts = inserts;
    state.hydrationPluginTotal = inserts.size();
    run->pluginPhaseStartMs = elapsedMs();
    pushHydrationProgress ("Restoring plug-ins", 0, state.hydrationPluginTotal, {}, 0, false);

    // The sidecars of saved states lie beside the project file the page named last.
    if (auto* inserts = host.hydrationInserts())
        run->projectFile = inserts->getProjectFile();

    // The clone detaches each reference from the document, whose objects are shared by reference
    // count. An insert without one still adds an entry, which keeps the indices equal to those of
    // the inserts.
    for (const auto& insert : *inserts.getArray())
        run->externalStateRefs.add (insert.getProperty ("externalStateRef", {}).clone());

    InsertRestorer::Restore::Hooks hooks;
    hooks.count = state.hydrationPluginTotal;
    insertRestorer->fillItemHooks (hooks, run, *this);

    // The restorer's hooks act only while this load exists and the program is not quitting.
    const juce::WeakReference<SessionHydration> self (this);
    const auto alive = [self] { return self != nullptr && self->isAlive(); };

    // A hook the restorer left unset stays unset. Once the load is gone or the program is
    // quitting, a wrapped gate gives false without calling the restorer.
    if (auto gate = std::move (hooks.gate))
        hooks.gate = [alive, gate] (InsertRestorer::Restore::Continuation continuation) { return alive() && gate (std::move (continuation)); };

    if (auto announce = std::move (hooks.announce))
        hooks.announce = [alive, announce] (int index, InsertRestorer::Restore::Continuation continuation)
        { return alive() && announce (index, std::move (continuation)); };

    if (auto submit = std::move (hooks.submitWorkerJob))
        hooks.submitWorkerJob = [alive, submit] (InsertRestorer::Restore::WorkerJob job) { if (alive()) submit (std::move (job)); };

    if (auto apply = std::move (hooks.apply))
        hooks.apply = [alive, apply] (int index, std::optional<PreparedExternalPluginState> prepared)
        { if (alive()) apply (index, std::move (prepared)); };

    // The shared pointer keeps the run alive after the state has let go of it, so it can still
    // answer.
    hooks.isStillValid = [self, run] { return self != nullptr && self->isStillCurrent (*run); };
    hooks.complete = [alive, self, run] { if (alive()) self->finish (run); };
    hooks.abandoned = [self, run]
    {
        // A reply is owed even when the load no longer exists; the run then gives it without
        // touching the load.
        if (self != nullptr)
            self->abandon (run);
        else
            run->answer (hydrationCancelled());
    };

    InsertRestorer::Restore::start (std::move (hooks));
}

bool SessionHydration::isStillCurrent (const SessionHydrationRun& run) const
{
    // The pointer catches a cancelled or replaced run, the generation a newer start, and the Edit
    // generation an Edit exchanged by other means. The liveness test comes first, so the engine is
    // not asked during teardown.
    return isAlive() && state.currentHydrationRun.get() == &run && state.hydrationGeneration == run.generation
           && host.hydrationEngine().getEditGeneration() == run.editGeneration;
}

// Taken by value, so the run survives until its answer although the state drops it below.
void SessionHydration::finish (std::shared_ptr<SessionHydrationRun> run)
{
    // Cleared before the pushes and the reply, so a cancelHydration from there on finds no run to
    // stop.
    if (state.currentHydrationRun == run)
        replaceRun ({});

    if (run->inserts.isArray())
    {
        recordHydrationPhase ("plug-in creation and state restore", run->pluginPhaseStartMs);

        // The restored inserts leave the load with distinct slot numbers.
        if (auto* inserts = host.hydrationInserts())
            inserts->getAllInserts();
    }

    // The lists stay held back while hydrating; the transport state goes out.
    host.pushTrackListIfChanged();
    host.pushTransportStateIfChanged();
    host.pushInsertListIfChanged();

    // finalizeHydration measures the asynchronous initialisation of the plug-ins from this moment.
    state.hydrationBatchFinishedMs = nowMs();
    diagnostics.note ("native hydration batch complete totalMs=" + oneDecimal (elapsedMs()) + " failures=" + juce::String (run->failures)
                      + " plugins=" + juce::String (state.hydrationPluginTotal));

    // Failures do not turn the reply into an error: with two failures, success is false, failures
    // is 2 and the texts are joined into one.
    auto reply = json::object ({ { "success", run->failures == 0 }, { "hydrationGeneration", run->generation } });
    if (run->failures > 0)
    {
        reply.getDynamicObject()->setProperty ("failures", run->failures);
        reply.getDynamicObject()->setProperty ("failureDetails", joinedFailureDetails (run->failureDetails));
    }

    run->answer (reply);
}

void SessionHydration::abandon (const std::shared_ptr<SessionHydrationRun>& run)
{
    if (isAlive())
    {
        if (state.currentHydrationRun == run)
            replaceRun ({});

        // A cancelled load still carries its run's generation and is completed here. If a newer
        // start has raised the number from 4 to 5, run 4 must not complete load 5.
        if (state.hydrating && state.hydrationGeneration == run->generation)
            completion.complete ("hydration cancelled");
    }

    run->answer (hydrationCancelled());
}

void SessionHydration::replaceRun (std::shared_ptr<SessionHydrationRun> run)
{
    // A step held for its announcement belongs to the run being replaced.
    paintWaitOfLoad.replaceRun (state.currentHydrationRun, std::move (run));
}

void SessionHydration::pushHydrationProgress (const juce::String& phase, int current, int total, const juce::String& pluginName,
                                              int paintToken, bool namesPlugin)
{
    auto data = json::object ({ { "phase", phase }, { "current", current }, { "total", total } });
    auto* object = data.getDynamicObject();

    // Optional members are left out rather than sent empty, and a paint token of 0 counts as none.
    if (pluginName.isNotEmpty())
        object->setProperty ("pluginName", pluginName);
    if (paintToken > 0)
        object->setProperty ("paintToken", paintToken);
    if (namesPlugin && pluginName.isNotEmpty())
        object->setProperty ("namesPlugin", true);

    object->setProperty ("hydrationGeneration", state.hydrationGeneration);
    host.pushToJS ("hydrationProgress", data);
}

void SessionHydration::recordHydrationPhase (const juce::String& name, double phaseStartMs)
{
    // The start is an offset within the load, not a clock time: a phase begun at 200 and recorded
    // at 350 lasts 150 ms.
    diagnostics.recordPhase ("native " + name, elapsedMs() - phaseStartMs);
}

bool SessionHydration::deferWhileExternalEditorCallIsActive (std::function<void()> task)
{
    return host.deferWhileExternalEditorCallIsActive (std::move (task));
}

//==============================================================================
bool SessionHydration::cancelHydration (int generation)
{
    // A negative generation stands for whichever load is current.
    const bool matches = generation < 0 || generation == state.hydrationGeneration;

    if (state.currentHydrationRun == nullptr)
    {
        // With no run left to stop, the session merely ceases to count as finalized, and false
        // reports that nothing was stopped.
        if (matches)
            state.finalizedEditGeneration = -1;
        return false;
    }

    if (! matches)
        return false;

    // The run's next step finds itself dropped; its abandonment completes the load.
    state.finalizedEditGeneration = -1;
    replaceRun ({});
    // True says that the run has been let go, not that the load has already ended.
    return true;
}

juce::var SessionHydration::finalizeHydration (int generation)
{
    // A call for another generation is reported as stale and changes nothing of the current load.
    if (generation >= 0 && generation != state.hydrationGeneration)
        return json::object ({ { "success", true }, { "stale", true } });

    auto& engine = host.hydrationEngine();

    if (! state.hydrating)
    {
        // A repeated call does not complete the load again, but it marks the present Edit as the
        // finalized one.
        state.finalizedEditGeneration = engine.getEditGeneration();
        return json::object ({ { "success", true }, { "pending", false }, { "alreadyFinalized", true } });
    }

    auto* inserts = host.hydrationInserts();
    const int pending = inserts != nullptr ? inserts->getInitialisingExternalPluginCount() : 0;
    const int total = state.hydrationPluginTotal;
    // With 8 plug-ins and 3 pending, 5 are complete; the floor keeps the figure at 0 if more are
    // pending than this load counted.
    const int complete = juce::jmax (0, total - pending);

    // Repeated calls with the same count add no note: 3, 3, 1 gives two notes.
    if (pending != state.hydrationLastPendingCount)
    {
        diagnostics.note ("async plug-ins complete=" + juce::String (complete) + "/" + juce::String (total) + " pending="
                          + juce::String (pending) + " totalMs=" + oneDecimal (elapsedMs()));
        state.hydrationLastPendingCount = pending;
    }

    // The load stays hydrating here, and the caller has to ask again until nothing is pending.
    if (pending > 0)
        return json::object ({ { "success", true }, { "pending", true }, { "hydrationGeneration", state.hydrationGeneration },
                               { "pluginsComplete", complete }, { "pluginsTotal", total } });

    if (state.hydrationBatchFinishedMs > 0)
        diagnostics.recordPhase ("native async plug-in initialisation", nowMs() - state.hydrationBatchFinishedMs);

    diagnostics.note ("finalize ready totalMs=" + oneDecimal (elapsedMs()));
    completion.complete ("finalize");
    state.finalizedEditGeneration = engine.getEditGeneration();

    return json::object ({ { "success", true }, { "pending", false }, { "pluginsComplete", total }, { "pluginsTotal", total } });
}

// The host is asked to prepare only once the render gate has agreed.
juce::var SessionHydration::resetSession()
{
    // Both refusals come before anything changes: a load in progress goes on untouched.
    if (! renderGate.cancelActiveRender() || ! host.prepareForEditReplacement())
        return engineBusy();

    state.finalizedEditGeneration = -1;
    replaceRun ({});
    // Cleared directly, so that when the dropped run is abandoned later it finds no load hydrating
    // and completes nothing over the new, empty session.
    state.hydrating = false;
    host.hydrationRegions().setRestoreMode (false);
    watchdog.stop();
    completion.clearListDedupCaches();

    host.hydrationEngine().createNewEdit();
    host.hydrationMarkers().clearAll();
    // Sent last, when the new Edit is in place and the markers are gone, so the snapshot shows the
    // empty session.
    completion.emitCoherentSnapshot();

    return json::object ({ { "success", true } });
}

void SessionHydration::releaseHydrationRun()
{
    // Only the run is let go; unlike resetSession, this leaves the hydrating flag and the watchdog
    // as they are.
    replaceRun ({});
}

juce::var SessionHydration::acknowledgePaint (int token, const juce::String& paintedText)
{
    const bool released = paintWaitOfLoad.acknowledge (token);

    // The answer is kept only if it released the wait and names the announcement being held, so a
    // late one for an earlier token cannot overwrite the time and text.
    if (released && token == paintAnswerOfLoad.token)
    {
        paintAnswerOfLoad.answeredAtMs = nowMs();
        paintAnswerOfLoad.paintedText = paintedText;
    }

    return json::object ({ { "released", released } });
}
} // namespace quillmoor::hydration
