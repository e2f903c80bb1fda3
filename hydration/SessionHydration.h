#pragma once

#include "commands/SessionCommands.h"
#include "foundation/Clock.h"
#include "hydration/DocumentCheck.h"
#include "hydration/HydrationCompletion.h"
#include "hydration/HydrationDiagnostics.h"
#include "hydration/HydrationHost.h"
#include "hydration/HydrationState.h"
#include "hydration/HydrationWatchdogTimer.h"
#include "hydration/InsertReactivation.h"
#include "hydration/InsertRestorer.h"
#include "hydration/RenderGate.h"

#include <deque>
#include <memory>
#include <optional>

namespace quillmoor::hydration
{
/** Opening a session document into a fresh Edit, as "session.hydrate" asks, and the
    handshake that ends the load.

    A start waits behind native editor calls, checks the document as a whole (a refusal
    changes nothing), waits for renders to stop, replaces the Edit, rebuilds it from the
    document with progress pushes, then restores the saved inserts one per message-loop step
    and replies once. The main window stays hydrating until the page finalizes the load, the
    watchdog forces it, or the load is cancelled or reset.

    A newer start replaces an older run: the older one is then abandoned at its next step
    and answers "HYDRATION_CANCELLED". A start is not re-entered: a request arriving while a
    start waits for a render to stop is started right after it.

    Message thread only; owned by the main window, which is its host. */
class SessionHydration final : public commands::SessionControl,
                               private InsertRestoreHost
{
public:
    using Reply = std::function<void (const juce::var&)>;

    /** Seams of the load; null members take the program's own. */
    struct Services
    {
        HydrationDiagnostics* diagnostics = nullptr;
        RenderGate* renderGate = nullptr;
        std::unique_ptr<InsertRestorer> insertRestorer;
    };

    SessionHydration (HydrationHost& host, const Clock& clock, Services services);
    ~SessionHydration() override;

    //==============================================================================
    /** Starts a load. `verdict` is the check's verdict on a document read from a request
        file; an inline document (none given) is checked here. `reply` is called exactly
        once: at once for a refusal, otherwise when the run finishes or is abandoned. */
    void begin (const juce::var& document, Reply reply, std::optional<DocumentVerdict> verdict = std::nullopt);

    /** Ends the restore of a run and replies: success, or the failures one by one. */
    void finish (std::shared_ptr<SessionHydrationRun> run);

    /** One "hydrationProgress" push, carrying the current generation. */
    void pushHydrationProgress (const juce::String& phase, int current, int total, const juce::String& pluginName, int paintToken,
                                bool namesPlugin) override;

    /** Makes `run` the one being restored (empty for none); the one place runs change. */
    void replaceRun (std::shared_ptr<SessionHydrationRun> run);

    /** The bounds a document is checked against: the Edit's track limit and the parse
        limits. */
    DocumentLimits documentLimits() const;

    //==============================================================================
    // The session commands
    bool cancelHydration (int generation) override;
    juce::var finalizeHydration (int generation) override;
    juce::var resetSession() override;
    void releaseHydrationRun() override;
    juce::var acknowledgePaint (int token, const juce::String& paintedText) override;

    /** The page is about to open another session: no session counts as committed until
        the next load is finalised. */
    void forgetCommittedSession() noexcept { state.finalizedEditGeneration = -1; }

    //==============================================================================
    HydrationState& getState() noexcept { return state; }
    const HydrationState& getState() const noexcept { return state; }
    HydrationCompletion& getCompletion() noexcept { return completion; }
    HydrationWatchdogTimer& getWatchdog() noexcept { return watchdog; }

    /** The wait that holds an announced plug-in until the page has painted it (500 ms at
        most, 16 ms after the page's answer). The window releases it when it is hidden. */
    HydrationPaintWait& getPaintWait() noexcept { return paintWaitOfLoad; }

    /** The retries of placeholders after a plug-in list change. */
    InsertReactivation& getReactivation() noexcept { return reactivation; }

private:
    struct QueuedStart
    {
        juce::var document;
        Reply reply;
        std::optional<DocumentVerdict> verdict;
    };

    void start (const CheckedDocument& checked, Reply reply);
    void undoFailedStart (const std::shared_ptr<SessionHydrationRun>& run, bool displacedLoadWasHydrating);
    void removeLeftoverTracks();
    void startPluginPhase (const std::shared_ptr<SessionHydrationRun>& run, const juce::var& document);
    void abandon (const std::shared_ptr<SessionHydrationRun>& run);
    bool isStillCurrent (const SessionHydrationRun& run) const;
    bool isAlive() const { return ! host.isTeardownStarted(); }
    void runQueuedStarts();

    double nowMs() const { return static_cast<double> (clock.steadyMillis()); }
    double elapsedMs() const { return nowMs() - state.hydrationStartMs; }

    /** Records the profiler phase "native " + name that began `phaseStartMs` after the run
        started. */
    void recordHydrationPhase (const juce::String& name, double phaseStartMs);

    // InsertRestoreHost
    bool deferWhileExternalEditorCallIsActive (std::function<void()> task) override;
    HydrationDiagnostics& hydrationDiagnostics() override { return diagnostics; }
    double hydrationNowMs() const override { return nowMs(); }
    HydrationPaintWait& paintWait() override { return paintWaitOfLoad; }
    PaintAnswer& paintAnswer() override { return paintAnswerOfLoad; }
    bool isWindowShowing() const override { return host.isWindowShowing(); }
    std::shared_ptr<SessionHydrationRun> currentRun() const override { return state.currentHydrationRun; }
    void submitHydrateReadJob (std::function<void()> job) override { host.submitHydrateReadJob (std::move (job)); }

    friend class RunPassHost;

    HydrationHost& host;
    const Clock& clock;
    HydrationDiagnostics& diagnostics;
    RenderGate& renderGate;
    std::unique_ptr<InsertRestorer> insertRestorer;

    HydrationState state;
    HydrationWatchdogTimer watchdog { clock };
    HydrationCompletion completion { state, host, watchdog, diagnostics };
    HydrationPaintWait paintWaitOfLoad { clock, 500, 16 };
    PaintAnswer paintAnswerOfLoad;
    InsertReactivation reactivation { host, state, clock };

    bool starting = false;
    std::deque<QueuedStart> queuedStarts;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SessionHydration)
    JUCE_DECLARE_NON_COPYABLE (SessionHydration)
};
} // namespace quillmoor::hydration
