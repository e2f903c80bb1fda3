#pragma once

#include "bridge/BridgeIntake.h"
#include "commands/CommandDispatcher.h"
#include "commands/tests/QuietCommandHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <cstdint>

namespace quillmoor::commands::testing
{
/** The bridge of a main window without a window, fed with arbitrary bytes: the first
    byte picks the calling window and the shape of the argument array, the rest is the
    request text. Every request must get exactly one reply, and every JSON reply must be
    strict JSON carrying its id as text; a broken rule ends the process. */
class BridgeFuzzHarness final : private bridge::BridgeHost
{
public:
    BridgeFuzzHarness();
    ~BridgeFuzzHarness() override;

    void run (const std::uint8_t* data, std::size_t size);

private:
    juce::var dispatchCommand (const juce::String& method, const juce::var& params, const juce::String& source) override;
    juce::var prepareBridgeResult (const juce::String& method, const juce::var& result) override;
    bool tryDispatchAsync (const juce::String&, const juce::var&, bridge::Completion, const juce::String&) override { return false; }
    bool deferWhileExternalEditorCallIsActive (std::function<void()>) override { return false; }
    juce::StringArray midiEditorTrackIds() const override { return { "t-1" }; }
    bool isTeardownStarted() const override { return false; }
    bool isMicrophonePermissionPending() const override { return false; }
    void pushToJS (const juce::String&, const juce::var&) override {}

    void settleLanes();
    static void check (const juce::var& reply);

    QuietCommandHost commandHost;
    bridge::BridgeSnapshotStore snapshots;
    CommandDispatcher dispatcher { commandHost, snapshots };
    juce::Component sideWindow;
    bridge::InFlightRegistry registry;
    bridge::BridgeIntake intake;
    BridgeWorkerPools lanes;
};
} // namespace quillmoor::commands::testing
