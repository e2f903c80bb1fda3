/*
 * Plays and stops a real transport and checks that the app state in the diagnostics moves between
 * "idle" and "playing", with the follower's timer running only in between. After each transport
 * call the message loop is drained before the state is read.
 */
#include "engine/tests/EngineTestSupport.h"

#include "diagnostics/DiagnosticManager.h"
#include "engine/TransportAppStateFollower.h"

namespace quillmoor::enginetests
{
TEST (TransportAppStateFollower, FollowsPlayAndStopButLeavesOtherStatesAlone)
{
    ManualClock clock;
    DiagnosticManager diagnostics (clock);
    diagnostics.initialise (testing::makeTempFolder ("diagnostics"));
    diagnostics.setAppState ("idle", false);

    auto manager = makeEngineManager();
    manager->createNewEdit();
    auto& transport = manager->getEdit()->getTransport();

    TransportAppStateFollower follower (diagnostics);
    follower.follow (transport);
    EXPECT_FALSE (follower.isTimerRunning()) << "a stopped transport runs no timer";

    transport.play (false);
    testing::drainMessageLoop (20);
    EXPECT_EQ (diagnostics.getAppState(), "playing");
    EXPECT_TRUE (follower.isTimerRunning());

    transport.stop (false, false);
    testing::drainMessageLoop (20);
    EXPECT_EQ (diagnostics.getAppState(), "idle");
    EXPECT_FALSE (follower.isTimerRunning());

    // The transport is stopped here, so the next play starts under a state that the follower does
    // not own.
    diagnostics.setAppState ("hydrating_session", false);
    transport.play (false);
    testing::drainMessageLoop (20);
    EXPECT_EQ (diagnostics.getAppState(), "hydrating_session");

    // Detaching while playing reports idle, but only over the transport's own states.
    diagnostics.setAppState ("playing", false);
    // The state was set to "playing" by hand because the step before left it at
    // "hydrating_session", which detaching would not replace.
    follower.detach();
    EXPECT_EQ (diagnostics.getAppState(), "idle");
    EXPECT_FALSE (follower.isFollowing());
}
} // namespace quillmoor::enginetests
