// The engine mute of a track against its user mute, its automation mode and its mute lanes.
#include "foundation/Json.h"
#include "mix/AutomationLaneReaders.h"
#include "mix/tests/TrackTestSupport.h"

namespace quillmoor
{
namespace
{
// Builds a lane as the page stores it, with points of value 1 every 100 ms: three points stand at
// 0, 100 and 200 ms. The bypass is a plain var so that a test can pass something other than a
// boolean. The track id "1" matches the track the tests below add.
juce::var lane (const char* targetType, const char* parameter, int numPoints, const juce::var& bypassed = false)
{
    juce::Array<juce::var> points;
    for (int i = 0; i < numPoints; ++i)
        points.add (json::object ({ { "position", json::object ({ { "millis", i * 100 } }) }, { "value", 1 } }));

    return json::object ({ { "id", "lane-1" },
                           { "trackId", "1" },
                           { "bypassed", bypassed },
                           { "points", points },
                           { "target", json::object ({ { "type", targetType }, { "parameterId", parameter } }) } });
}

TEST (LaneReaders, PlayingAndMuteLanes)
{
    using namespace lanes;
    // A single point is enough for a lane to play; no points or a true bypass stop it.
    EXPECT_TRUE (laneHasPointsAndPlays (lane ("TRACK", "mute", 1)));
    EXPECT_FALSE (laneHasPointsAndPlays (lane ("TRACK", "mute", 0)));
    EXPECT_FALSE (laneHasPointsAndPlays (lane ("TRACK", "mute", 2, true)));
    EXPECT_TRUE (laneHasPointsAndPlays (lane ("TRACK", "mute", 2, "yes"))) << "a bypass that is not a boolean is absent";
    // Something that isn't an object is answered with false, so callers needn't check the type
    // first.
    EXPECT_FALSE (laneHasPointsAndPlays ("not a lane"));

    EXPECT_TRUE (laneIsMuteOf (lane ("TRACK", "mute", 1), "TRACK"));
    EXPECT_TRUE (laneIsMuteOf (lane ("SEND", "mute", 1), "SEND"));
    EXPECT_FALSE (laneIsMuteOf (lane ("SEND", "mute", 1), "TRACK"));
    EXPECT_FALSE (laneIsMuteOf (lane ("TRACK", "volume", 1), "TRACK"));
    EXPECT_FALSE (laneIsMuteOf (lane ("track", "mute", 1), "TRACK")) << "the kind is compared exactly";
    // Here the target is a plain string with no type or parameter to read, and the lane is simply
    // not a mute lane.
    EXPECT_FALSE (laneIsMuteOf (json::object ({ { "target", "TRACK" } }), "TRACK"));
}

//==============================================================================
// The engine mute for each combination of user mute, mode and stored lane.
struct MuteCase
{
    // A void storedLane means that no lane is stored for the track.
    const char* name;
    bool userMuted;
    const char* mode;
    juce::var storedLane;
    bool engineMuted;
};

// GoogleTest finds this by its name and argument types and prints the case's name in a failure, in
// place of the struct's raw bytes.
void PrintTo (const MuteCase& c, std::ostream* os) { *os << c.name; }

struct MuteFlags : public TrackFixture, public ::testing::WithParamInterface<MuteCase>
{
};

TEST_P (MuteFlags, EngineMuteFollowsTheRule)
{
    const auto& c = GetParam();
    auto& track = addTrack ("1");
    // The mode and the lane are put in place directly, before the mute call, so that one call has
    // to work out the engine mute from all three inputs.
    track.state.setProperty ("qmAutomationMode", c.mode, nullptr);
    if (! c.storedLane.isVoid())
        manager->getStoredAutomationLanes (EngineManager::nativeTrackKey (track)).add (c.storedLane);

    manager->setTrackMute ("1", c.userMuted);

    // The two mutes are checked apart because they may differ: in "playingLane" the engine is
    // unmuted while the user's mute still reads true.
    EXPECT_EQ (track.isMuted (false), c.engineMuted);
    EXPECT_EQ (static_cast<bool> (manager->serializeTrack (track)["isMuted"]), c.userMuted) << "the page sees the user's mute";
}

// The engine is muted when the user has muted the track, unless the mode is other than "off" and a
// TRACK mute lane with points and no bypass is stored. So a lane in "touch" takes over, the same
// lane in "off" doesn't, and a lane for the volume or a send's mute has no say.
INSTANTIATE_TEST_SUITE_P (Cases, MuteFlags, ::testing::Values (
    MuteCase { "unmuted", false, "read", {}, false },
    MuteCase { "unmutedWithPlayingLane", false, "read", lane ("TRACK", "mute", 2), false },
    MuteCase { "muted", true, "read", {}, true },
    // A playing mute lane takes over: its curve mutes the track.
    MuteCase { "playingLane", true, "read", lane ("TRACK", "mute", 2), false },
    MuteCase { "playingLaneInTouch", true, "touch", lane ("TRACK", "mute", 1), false },
    MuteCase { "modeOff", true, "off", lane ("TRACK", "mute", 2), true },
    MuteCase { "bypassedLane", true, "read", lane ("TRACK", "mute", 2, true), true },
    MuteCase { "emptyLane", true, "read", lane ("TRACK", "mute", 0), true },
    MuteCase { "volumeLane", true, "read", lane ("TRACK", "volume", 2), true },
    MuteCase { "sendMuteLane", true, "read", lane ("SEND", "mute", 2), true }));

// These tests walk through several states of one track, so they take the track helpers without a
// case parameter.
struct MuteFlagSync : public TrackFixture
{
};

TEST_F (MuteFlagSync, FirstSyncAdoptsThePresentMute)
{
    auto& track = addTrack ("1");
    // The mute is set on the engine track itself, past the manager, so no user mute has been
    // stored when the first sync runs. The sync then has to take over the engine's state instead
    // of clearing it as if the user had not muted.
    track.setMute (true);

    manager->syncTrackMuteFlag (track);
    EXPECT_TRUE (track.isMuted (false));
    EXPECT_TRUE (static_cast<bool> (track.state["qmUserMuted"]));
}

TEST_F (MuteFlagSync, ModeChangesAndLaneChangesResync)
{
    auto& track = addTrack ("1");
    const auto mute = lane ("TRACK", "mute", 2);
    manager->setAutomationLane (mute);
    manager->setTrackMute ("1", true);
    // The lane was stored before the mute, so it already holds the engine mute off, which is the
    // starting point for the mode changes.
    ASSERT_FALSE (track.isMuted (false));

    // Switching off hands the lane's value (muted) back to the user's mute.
    manager->setTrackAutomationMode ("1", "off");
    EXPECT_TRUE (track.isMuted (false)) << "with automation off the user's mute holds";

    manager->setTrackAutomationMode ("1", "read");
    EXPECT_FALSE (track.isMuted (false));

    // The lane goes; the lane sync brings the user's mute back.
    manager->getStoredAutomationLanes (EngineManager::nativeTrackKey (track)).clear();
    // Emptying the stored list directly leaves the engine mute as it was, so the sync has to be
    // asked for. It gets the lane kept from the start of the test, since the stored one is gone.
    manager->syncMuteFlagsForLane (mute);
    EXPECT_TRUE (track.isMuted (false));
}
} // namespace
} // namespace quillmoor
