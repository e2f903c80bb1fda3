// The "automation." family through the dispatcher: the lane store's replies and the
// follow-ups each call runs.
#include "bridge/BridgeSnapshotStore.h"
#include "commands/CommandDispatcher.h"
#include "commands/tests/QuietCommandHost.h"
#include "foundation/Json.h"
#include "mix/tests/TrackTestSupport.h"

namespace quillmoor
{
namespace
{
// Counts the two callbacks that automation commands can trigger, so a test can tell which
// follow-ups a call ran. The counts add up over a whole test unless it resets them.
struct HandbackCountingHost final : commands::testing::QuietCommandHost
{
    void afterAutomationHandback() override { ++handbacks; }
    void pushTransportStateIfChanged() override { ++transportPushes; }
    int handbacks = 0, transportPushes = 0;
};

// The dispatcher receives manager.get() while the members are being built, so the base class must
// have created the manager in its constructor. Host and snapshots are declared first because the
// dispatcher is built from them.
struct AutomationCommands : public TrackFixture
{
    HandbackCountingHost host;
    bridge::BridgeSnapshotStore snapshots;
    commands::CommandDispatcher dispatcher { host, snapshots, manager.get() };

    juce::var call (const juce::String& method, const juce::String& params)
    {
        return dispatcher.dispatchCommand (method, testing::parseJson (params), {});
    }

    juce::String text (const juce::String& method, const juce::String& params)
    {
        return json::toString (call (method, params), json::Layout::compact);
    }

    // The extra text lands after the lane object and before the outer closing brace, so it must
    // start with a comma: R"(,"previewValue":-6)" gives {"lane":{...},"previewValue":-6}.
    static juce::String volumeLane (const juce::String& id, const juce::String& trackId, const juce::String& extra = {})
    {
        return R"({"lane":{"id":")" + id + R"(","trackId":")" + trackId
               + R"(","target":{"type":"TRACK","parameterId":"volume"},"points":[{"position":{"ticks":0},"value":-12},)"
                 R"({"position":{"ticks":7680},"value":0}],"laneHeight":40})" + extra + "}";
    }
};

TEST_F (AutomationCommands, StoreReplacesInPlaceAndRunsTheHandback)
{
    addTrack ("1", "audio");

    const auto stored = call ("automation.setLane", volumeLane ("L1", "1"));
    // The reply is the whole track with its lanes, not the stored lane, so this id is the track's.
    EXPECT_EQ (stored["id"].toString(), "1");
    ASSERT_EQ (stored["automationLanes"].size(), 1);
    EXPECT_EQ (static_cast<int> (stored["automationLanes"][0]["laneHeight"]), 40);
    EXPECT_EQ (host.handbacks, 1);

    // L2 is stored between the two versions of L1. If storing removed the old lane and appended
    // the new one, L1 would end up at index 1.
    call ("automation.setLane", volumeLane ("L2", "1"));
    const auto replaced = call ("automation.setLane", R"({"lane":{"id":"L1","trackId":"1","target":{"type":"TRACK","parameterId":"volume"},)"
                                                      R"("points":[{"position":{"millis":0},"value":-3}]}})");
    ASSERT_EQ (replaced["automationLanes"].size(), 2);
    // The first version had two points. One point left shows that the lane is replaced and not
    // merged.
    EXPECT_EQ (replaced["automationLanes"][0]["points"].size(), 1);
    EXPECT_EQ (replaced["automationLanes"][1]["id"].toString(), "L2");
}

TEST_F (AutomationCommands, Replies)
{
    addTrack ("1", "audio");
    call ("automation.setLane", volumeLane ("L1", "1"));

    struct Case
    {
        const char* method;
        const char* params;
        const char* reply;
    };

    // Track 999 is the master. A lane that is not an object answers null without an error, and
    // unknown lane ids answer false or null. The rows share one fixture, so they run against the
    // lane stored above.
    const Case cases[] = {
        { "automation.setLane", R"({"lane":{"id":"M","trackId":"999","target":{"type":"TRACK","parameterId":"pan"}}})",
          R"({"error":{"code":"VALIDATION","message":"Master tracks do not have pan controls"}})" },
        { "automation.setLane", R"({"lane":{"id":"M","trackId":"999"}})",
          R"({"error":{"code":"VALIDATION","message":"Master automation target is missing"}})" },
        { "automation.setLane", R"({"lane":"L1"})", "null" },
        { "automation.setLaneDuringWrite", R"({"lane":{"id":"L1","trackId":"1","points":[]},"previewValue":-6})", R"({"applied":true})" },
        { "automation.deleteLane", R"({"laneId":"nope"})", "false" },
        { "automation.setBypass", R"({"laneId":"nope","bypassed":true})", "null" },
        { "automation.setSuspended", R"({"suspended":false})", "true" },
        { "automation.frob", "{}", R"("error: unknown automation method: automation.frob")" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (text (c.method, c.params), c.reply) << c.method << " " << c.params;

    // The master refuses pan but accepts a lane on a send's level, and the reply is then the
    // master track itself.
    EXPECT_EQ (call ("automation.setLane", R"({"lane":{"id":"MS","trackId":"999","target":{"type":"SEND","sendId":"s1","parameterId":"level"}}})")["id"]
                   .toString(),
               "999");
}

TEST_F (AutomationCommands, FollowUpsOfEachCall)
{
    auto& track = addTrack ("1", "audio");
    call ("automation.setLane", volumeLane ("L1", "1"));
    // The store above has already run one hand-back, so the count starts again from zero.
    host.handbacks = 0;

    call ("automation.setLaneDuringWrite", volumeLane ("L1", "1", R"(,"previewValue":-6)"));
    EXPECT_EQ (host.handbacks, 0) << "a write pass waits for its final store";
    EXPECT_TRUE (track.getVolumePlugin()->volParam->getCurve().bypass.get());

    // The previous call left the curve bypassed, so this shows that a call without a usable
    // preview does not switch the curve back on.
    call ("automation.setLaneDuringWrite", volumeLane ("L1", "1", R"(,"previewValue":true)"));
    EXPECT_TRUE (track.getVolumePlugin()->volParam->getCurve().bypass.get()) << "a preview that is not a number is none";

    call ("automation.deleteLane", R"({"laneId":"nope"})");
    EXPECT_EQ (host.handbacks, 1) << "an unknown lane still runs the hand-back";

    // The counts are cumulative: the delete made one hand-back and this call makes the second. It
    // is also the only call here that pushes the transport state.
    call ("automation.setSuspended", R"({"suspended":true})");
    EXPECT_EQ (host.handbacks, 2);
    EXPECT_EQ (host.transportPushes, 1);
    EXPECT_TRUE (static_cast<bool> (manager->getTransportState()["automationSuspended"]));

    // This command belongs to the "tracks." family but still has to run the automation hand-back.
    // The read that follows must not add another.
    call ("tracks.setAutomationMode", R"({"trackId":"1","automationMode":"off"})");
    EXPECT_EQ (host.handbacks, 3);

    call ("automation.getLanes", R"({"trackId":""})");
    EXPECT_EQ (host.handbacks, 3);
}
} // namespace
} // namespace quillmoor
