// One bridge request from intake to reply text, on the synchronous road: a small inline
// method, and a list reply of about 100 KB that moves into a snapshot.
#include "bridge/BridgeIntake.h"
#include "commands/CommandDispatcher.h"
#include "commands/tests/QuietCommandHost.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

namespace
{
using namespace quillmoor;

// Builds a list whose JSON text is at least bytesWanted characters long; the track that crosses
// the limit stays in, so the text can end slightly over it.
juce::var trackList (int bytesWanted)
{
    juce::Array<juce::var> tracks;
    // The whole list is turned into text again before each new track, which gets slower as it
    // grows. That happens while the bridge is constructed, outside the timed loops.
    for (int i = 0; juce::JSON::toString (tracks).length() < bytesWanted; ++i)
    {
        auto* track = new juce::DynamicObject();
        track->setProperty ("id", "track-" + juce::String (i));
        track->setProperty ("name", "Lead vocal take " + juce::String (i));
        track->setProperty ("volumeDb", -6.5 + i * 0.01);
        track->setProperty ("pan", 0.25);
        track->setProperty ("muted", false);
        track->setProperty ("color", "#ff8800");
        tracks.add (juce::var (track));
    }
    return juce::var (tracks);
}

struct BenchmarkBridge final : bridge::BridgeHost
{
    BenchmarkBridge()
    {
        juce::MessageManager::getInstance(); // this thread becomes the message thread
    }

    juce::var dispatchCommand (const juce::String& method, const juce::var& params, const juce::String& source) override
    {
        // Answered from the list built beforehand, so the timing covers the reply's path and not
        // the making of the tracks.
        if (method == "tracks.getAll")
            return tracks;
        return dispatcher.dispatchCommand (method, params, source);
    }

    juce::var prepareBridgeResult (const juce::String& method, const juce::var& result) override
    {
        return dispatcher.prepareBridgeResult (method, result);
    }

    // False declines the asynchronous road, which leaves the request to dispatchCommand().
    bool tryDispatchAsync (const juce::String&, const juce::var&, bridge::Completion, const juce::String&) override { return false; }
    bool deferWhileExternalEditorCallIsActive (std::function<void()>) override { return false; }
    juce::StringArray midiEditorTrackIds() const override { return {}; }
    bool isTeardownStarted() const override { return false; }
    bool isMicrophonePermissionPending() const override { return false; }
    void pushToJS (const juce::String&, const juce::var&) override {}

    void roundTrip (const juce::String& text)
    {
        intake.handleBridgeMessage ({ juce::var (text) }, [this] (const juce::var& reply) { lastReply = reply; }, {}, {});
    }

    // Declaration order matters: dispatcher takes commandHost and snapshots, and intake takes
    // lanes and registry, so each is constructed after what it refers to and destroyed before it.
    commands::testing::QuietCommandHost commandHost;
    bridge::BridgeSnapshotStore snapshots;
    commands::CommandDispatcher dispatcher { commandHost, snapshots };
    juce::var tracks = trackList (100 * 1024);
    bridge::InFlightRegistry registry { "/home/user", bridge::Platform::other, {} };
    BridgeWorkerPools lanes;
    bridge::BridgeIntake intake { *this, lanes, registry, Clock::system() };
    juce::var lastReply;
};

void smallInlineMethod (benchmark::State& state)
{
    BenchmarkBridge bridge;
    // Made once before the loop, so building the request text isn't timed; each iteration sends
    // the same id again.
    const juce::String request = R"({"method":"app.getResourceProviderRoot","id":17,"params":{}})";

    for (auto _ : state)
    {
        bridge.roundTrip (request);
        // Keeps the compiler from treating the stored reply as unused and dropping work that leads
        // to it.
        benchmark::DoNotOptimize (bridge.lastReply);
    }
}

void listReplyIntoSnapshot (benchmark::State& state)
{
    BenchmarkBridge bridge;
    const juce::String request = R"({"method":"tracks.getAll","id":18,"params":{}})";

    for (auto _ : state)
    {
        bridge.roundTrip (request);
        benchmark::DoNotOptimize (bridge.lastReply);
    }
}
} // namespace

// Each benchmark is repeated nine times and reports only aggregates such as the mean and median,
// not the single runs.
BENCHMARK (smallInlineMethod)->Repetitions (9)->ReportAggregatesOnly (true);
BENCHMARK (listReplyIntoSnapshot)->Unit (benchmark::kMicrosecond)->Repetitions (9)->ReportAggregatesOnly (true);
