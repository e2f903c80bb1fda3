/*
 * Sends track and mix commands through a real dispatcher and counts how often the host is asked to
 * push the track list.
 */
#include "bridge/BridgeSnapshotStore.h"
#include "commands/CommandDispatcher.h"
#include "commands/tests/QuietCommandHost.h"
#include "foundation/Json.h"
#include "mix/tests/TrackTestSupport.h"

namespace quillmoor
{
namespace
{
struct CountingHost final : commands::testing::QuietCommandHost
{
    void pushTrackListIfChanged() override { ++trackListPushes; }
    int trackListPushes = 0;
};

struct MixCommands : public TrackFixture
{
    CountingHost host;
    bridge::BridgeSnapshotStore snapshots;
    // Declared after host and snapshots because its constructor takes both, and members are built
    // in declaration order.
    commands::CommandDispatcher dispatcher { host, snapshots, manager.get() };

    juce::String call (const juce::String& method, const juce::String& params)
    {
        return json::toString (dispatcher.dispatchCommand (method, testing::parseJson (params), {}), json::Layout::compact);
    }
};
} // namespace

TEST_F (MixCommands, SetPanPushesTheTrackListAndPanDepthDoesNot)
{
    auto& stereo = addTrack ("1", "audio");
    stereo.state.setProperty ("qmChannelCount", 2, nullptr);

    call ("tracks.setPan", R"({"trackId":"1","pan":0.25,"channelIndex":1})");
    // Only index 1 takes the 0.25. Channel 0 was not set by this call and is written as -1.
    EXPECT_EQ (stereo.state["qmChannelPans"].toString(), "-1,0.25");
    EXPECT_EQ (host.trackListPushes, 1);

    // The host is asked to push even when the track is not found, so the count still rises to 2.
    EXPECT_EQ (call ("tracks.setPan", R"({"trackId":"42"})"), R"({"error":{"code":"NOT_FOUND","message":"Track not found: 42"}})");
    EXPECT_EQ (host.trackListPushes, 2) << "the push compares the list itself";

    EXPECT_EQ (call ("mix.setPanDepth", R"({"depthDb":-4.5})"), R"({"depthDb":-4.5})");
    EXPECT_EQ (host.trackListPushes, 2);
}
} // namespace quillmoor
