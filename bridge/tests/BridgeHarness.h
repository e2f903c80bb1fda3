#pragma once

#include "bridge/BridgeIntake.h"
#include "bridge/ExternalEditorCalls.h"
#include "foundation/Clock.h"
#include "foundation/Json.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace quillmoor::bridge::testing
{
/** A window stand-in for the intake: dispatch, router and deferral are plain functions
    the test sets; pushes are captured. */
class FakeBridgeHost final : public BridgeHost
{
public:
    using Dispatch = std::function<juce::var (const juce::String& method, const juce::var& params, const juce::String& source)>;
    using Router = std::function<bool (const juce::String& method, const juce::var& params, Completion reply, const juce::String& source)>;

    juce::var dispatchCommand (const juce::String& method, const juce::var& params, const juce::String& source) override;
    juce::var prepareBridgeResult (const juce::String& method, const juce::var& result) override;
    bool tryDispatchAsync (const juce::String& method, const juce::var& params, Completion reply, const juce::String& source) override;
    bool deferWhileExternalEditorCallIsActive (std::function<void()> task) override;
    juce::StringArray midiEditorTrackIds() const override { return editorTrackIds; }
    bool isTeardownStarted() const override { return teardownStarted.load(); }
    bool isMicrophonePermissionPending() const override { return microphonePending; }
    void pushToJS (const juce::String& event, const juce::var& data) override;

    juce::StringArray dispatchedMethods() const;

    Dispatch dispatch;
    Router router;
    ExternalEditorCalls editorCalls;
    juce::StringArray editorTrackIds;
    std::atomic<bool> teardownStarted { false };
    bool microphonePending = false;
    std::vector<std::pair<juce::String, juce::var>> pushes;

private:
    mutable std::mutex mutex;
    juce::StringArray dispatched;
};

/** The bridge of a main window without a window: host, registry, intake and lanes, with
    a manual clock. Replies are captured as they arrive. */
struct BridgeHarness
{
    BridgeHarness();
    ~BridgeHarness();

    /** Sends one request text as the page does. */
    void send (const juce::String& text, const juce::String& source = {}, Origin origin = {});

    /** Sends an argument array as it is. */
    void sendArgs (const juce::Array<juce::var>& args, const juce::String& source = {}, Origin origin = {});

    /** Runs the message loop until `count` replies have arrived. */
    bool waitForReplies (size_t count, int timeoutMs = 5000);

    /** The reply text at an index, parsed. */
    juce::var reply (size_t index) const;

    ManualClock clock;
    FakeBridgeHost host;
    InFlightRegistry registry;
    BridgeIntake intake;
    std::vector<juce::var> replies;
    BridgeWorkerPools lanes; // last: drained first
};

/** {"method", "id", "params"} as the page writes it. */
juce::String request (const juce::String& method, const juce::var& id = juce::var(), const juce::var& params = juce::var());

using json::object;
} // namespace quillmoor::bridge::testing
