#pragma once

#include "bridge/BridgeReply.h"
#include "bridge/BridgeWorkerPools.h"
#include "bridge/InFlightRegistry.h"
#include "foundation/Clock.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace quillmoor::bridge
{
/** Delivers one value to the page as the result of its bridge call. */
using Completion = std::function<void (const juce::var&)>;

/** The side window that sent a request; reads as empty once the window is gone. */
using Origin = juce::Component::SafePointer<juce::Component>;

/** What the intake needs from the window that owns the bridge. */
class BridgeHost
{
public:
    virtual ~BridgeHost() = default;

    /** The synchronous dispatcher. Offloaded methods call it on a lane thread. */
    virtual juce::var dispatchCommand (const juce::String& method, const juce::var& params, const juce::String& source) = 0;

    /** Shapes a result for the reply (list replies become snapshot references); called
        on the thread that ran dispatchCommand. */
    virtual juce::var prepareBridgeResult (const juce::String& method, const juce::var& result) = 0;

    /** The asynchronous router: true when it took the request and will call `reply` once,
        on the message thread. */
    virtual bool tryDispatchAsync (const juce::String& method, const juce::var& params, Completion reply, const juce::String& source) = 0;

    /** Holds a structural request back while an external editor call runs. */
    virtual bool deferWhileExternalEditorCallIsActive (std::function<void()> task) = 0;

    /** Track ids of the MIDI editor window while it is open for a target. */
    virtual juce::StringArray midiEditorTrackIds() const = 0;

    /** Set once the shutdown teardown has begun; read from any thread. */
    virtual bool isTeardownStarted() const = 0;

    /** Whether a microphone permission request awaits the user's answer. */
    virtual bool isMicrophonePermissionPending() const = 0;

    /** Sends an event to the page in the main view. */
    virtual void pushToJS (const juce::String& event, const juce::var& data) = 0;
};

/** Takes every bridge request from every web view and returns exactly one reply: size
    budget, source gates, in-flight record, deferral behind external editor calls,
    shutdown refusal, then a worker lane, the asynchronous router or the synchronous
    dispatcher. Also runs the slow-request reports while requests are in flight. */
class BridgeIntake
{
public:
    static constexpr int pendingReportIntervalMs = 1000;

    /** The host, lanes and registry must outlive the intake. Lane jobs reach the host
        only through the intake's lane lease, which closeLanesToHost() ends. */
    BridgeIntake (BridgeHost& host, BridgeWorkerPools& lanes, InFlightRegistry& registry, const Clock& clock);
    ~BridgeIntake();

    /** Message thread, when the host starts to go away (first thing in its destructor):
        waits for the lane jobs that are using the host right now, and lets every later
        job end without touching it. Safe to call more than once. */
    void closeLanesToHost();

    /** Message thread. `source` is empty for the main view; side windows pass their
        source text and themselves as `origin`. A bulk write (a text over the request budget
        that the bulk budget admits) is parsed on the lane of its method, so the message
        thread never reads hundreds of megabytes; the parsed request comes back to the
        message thread for the gates and the in-flight record and then runs on that lane, and
        its reply is handed over on the message thread like any other. */
    void handleBridgeMessage (const juce::Array<juce::var>& args, Completion completion, const juce::String& source, Origin origin);

    /** Dispatches a request that waited for an external editor call. */
    void dispatchAfterExternalEditorCall (const juce::String& method, const juce::var& params, const juce::String& id,
                                          Completion completion, const juce::String& source, Origin origin);

    /** The id of the main-view request being dispatched now; empty for side-window
        requests and outside a dispatch. */
    juce::String currentBridgeRequestId() const;

    /** One tick of the slow-request reports; false when the timer should stop. */
    bool runPendingReportTick();

    bool isPendingReportTimerRunning() const;

    /** Milliseconds of the intake's clock (request start times and report ticks). */
    double now() const;

    /** The registry's time source for a clock. */
    static InFlightRegistry::TimeSource timeSourceOf (const Clock& clock);

private:
    class PendingReportTimer;
    class ScopedCurrentRequestId;
    class LaneLease;

    void parseOnLane (const juce::String& text, const juce::String& bulkMethod, Completion completion, const juce::String& source,
                      Origin origin);
    void handleRequest (const BridgeRequest& request, Completion completion, const juce::String& source, Origin origin);
    Completion asyncReply (const juce::String& method, const juce::String& id, Completion completion, const juce::String& source, Origin origin);
    void runOnLane (const juce::String& method, const juce::var& params, const juce::String& id, Completion completion,
                    const juce::String& source, Origin origin);
    std::function<void()> deferredTask (const juce::String& method, const juce::var& params, const juce::String& id,
                                        Completion completion, const juce::String& source, Origin origin);
    InFlightRegistry::Post registryPoster();
    void setCurrentRequestId (const juce::String& id);

    BridgeHost& host;
    BridgeWorkerPools& lanes;
    InFlightRegistry& registry;
    const Clock& clock;

    mutable juce::SpinLock currentIdLock;
    juce::String currentRequestId;

    std::unique_ptr<PendingReportTimer> pendingReports;
    std::shared_ptr<LaneLease> laneLease; // shared with every queued lane job

    JUCE_DECLARE_WEAK_REFERENCEABLE (BridgeIntake)
};
} // namespace quillmoor::bridge
