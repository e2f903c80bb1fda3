#include "audioengine/model/VolumeAndPanPlugin.h"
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
    commands::CommandDispatcher dispatcher { host, snapshots, manager.get() };

    juce::String call (const juce::String& method, const juce::String& params)
    {
        return json::toString (dispatcher.dispatchCommand (method, testing::parseJson (params), {}), json::Layout::compact);
    }
};
} // namespace

TEST_F (MixCommands, PanDepthIsAnsweredAppliedOrRefusedWithItsNumber)
{
    auto& mono = addTrack ("1", "audio");

    const std::pair<juce::String, juce::String> cases[] = {
        { R"({"depthDb":-6})", R"({"depthDb":-6})" },
        { R"({"depthDb":-2.5})", R"({"depthDb":-2.5})" },
        { R"({"depthDb":-4.5})", R"({"depthDb":-4.5})" },
        { R"({"depthDb":-3.5})", R"({"error":{"code":"VALIDATION","message":"Unknown pan depth: -3.5 dB"}})" },
    };

    for (const auto& [params, reply] : cases)
        EXPECT_EQ (call ("mix.setPanDepth", params), reply) << params;

    EXPECT_EQ (manager->getPanDepth(), -4.5) << "refusals change nothing";
    EXPECT_EQ (mono.getVolumePlugin()->getStoredPanLaw(), 3);

    EXPECT_EQ (call ("mix.setPanDepth", "{}"), R"({"depthDb":-3})");
    EXPECT_EQ (mono.getVolumePlugin()->getStoredPanLaw(), 2);
}

TEST_F (MixCommands, SetPanAnswersTheTrackAndPushesTheTrackList)
{
    auto& stereo = addTrack ("1", "audio");
    stereo.state.setProperty ("qmChannelCount", 2, nullptr);

    const auto reply = testing::parseJson (call ("tracks.setPan", R"({"trackId":"1","pan":0.25,"channelIndex":1})"));
    EXPECT_EQ (json::toString (reply["channelPans"], json::Layout::compact), "[-1,0.25]");
    EXPECT_EQ (stereo.state["qmChannelPans"].toString(), "-1,0.25");
    EXPECT_EQ (host.trackListPushes, 1);

    EXPECT_EQ (call ("tracks.setPan", R"({"trackId":"42"})"), R"({"error":{"code":"NOT_FOUND","message":"Track not found: 42"}})");
    EXPECT_EQ (call ("tracks.setPan", R"({"trackId":"999","pan":1})"), json::toString (manager->serializeMasterTrack(), json::Layout::compact));
}
} // namespace quillmoor
