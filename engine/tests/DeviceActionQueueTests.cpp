/*
 * Drives the engine manager's device action queue: merging equal opens, holds, cancelling,
 * refusals and the microphone question. The fixture queues named actions that write to a list when
 * they run, and a shared collector keeps each reply as compact JSON in order of arrival. An action
 * with nothing in its way runs and answers inside the call that queued it, so many checks follow
 * directly. Where actions must pile up, a first one with a settling plan keeps the queue busy, and
 * the test then runs the message loop until the expected number of replies is in.
 */
#include "engine/tests/EngineTestSupport.h"

namespace quillmoor::enginetests
{
using testing::ScriptedDevice;

namespace
{
/** An action that keeps the queue busy: it settles on a timer before it runs. */
std::optional<DeviceCreationPlan> settlingPlan()
{
    // The 20 ms are long enough for a test to queue more actions behind this one and short enough
    // to wait out.
    DeviceCreationPlan plan;
    plan.settleBeforeOpen = true;
    plan.settleMs = 20;
    return plan;
}

struct Replies
{
    std::vector<juce::String> texts;

    DeviceActionReply collect()
    {
        // The callback keeps a pointer to this object, so the object must stay where it is until
        // the reply has come.
        return [this] (const juce::var& value) { texts.push_back (compactJson (value)); };
    }
};

struct QueueFixture : public ::testing::Test
{
    // The manager is declared first because the scripted type below is added to it while the
    // members are being initialised.
    std::unique_ptr<EngineManager> manager = makeEngineManager();
    testing::ScriptedAudioDeviceType& type = addScriptedType (*manager, { { "In" } }, { { "Out" } });
    Replies replies;
    std::vector<juce::String> ran;

    void SetUp() override { manager->createNewEdit(); }

    /** Queues a plain action that records its name when it runs. */
    void queue (const juce::String& name, DeviceActionOptions options = {}, bool settles = false)
    {
        // A plan of nullopt lets the action run without settling. The action returns its own name,
        // so a successful reply is that name as a JSON string, such as "unscoped" in quotes.
        manager->runDeviceActionAsync (
            "test", name, {}, 0, [settles]() -> std::optional<DeviceCreationPlan> { return settles ? settlingPlan() : std::nullopt; },
            [this, name] { ran.push_back (name); return juce::var (name); }, replies.collect(), std::move (options));
    }
};
} // namespace

TEST_F (QueueFixture, IdenticalSessionOpensWhileBusyOpenOnceAndAnswerBothAlike)
{
    // Without the busy action the first open would run at once, and the second would find nothing
    // waiting to join.
    queue ("busy", {}, true);
    manager->prepareSessionAudioDevicesAsync ("In", "Out", 48000, replies.collect());
    // Half a hertz of difference still counts as the same rate, so this request joins the one
    // before it.
    manager->prepareSessionAudioDevicesAsync ("In", "Out", 48000.5, replies.collect());
    ASSERT_TRUE (testing::runMessageLoopUntil ([&] { return replies.texts.size() == 3; }));

    EXPECT_EQ (type.getNumOpens(), 1);
    // Index 0 is the reply of the busy action; the two session opens follow it.
    EXPECT_EQ (replies.texts[1], replies.texts[2]) << "both callers get the same reply";
    EXPECT_TRUE (replies.texts[1].startsWith (R"({"success":true)"));
}

TEST_F (QueueFixture, DifferentRatesAreTwoOpens)
{
    queue ("busy", {}, true);
    manager->prepareSessionAudioDevicesAsync ("In", "Out", 48000, replies.collect());
    // The devices are the same and only the rate differs, which is enough to keep the requests
    // apart.
    manager->prepareSessionAudioDevicesAsync ("In", "Out", 44100, replies.collect());
    ASSERT_TRUE (testing::runMessageLoopUntil ([&] { return replies.texts.size() == 3; }));
    EXPECT_EQ (type.getNumOpens(), 2);
}

TEST_F (QueueFixture, AHoldLetsOnlyItsOwnTicketThrough)
{
    // Tickets count up from 1 in a new manager. Holds 1 to 4 are never released, yet ticket 5
    // alone passes and releases the queue below, so the newest hold is the one that counts.
    int ticket = 0;
    for (int i = 0; i < 5; ++i)
        ticket = manager->takeDeviceActionHold ({});
    ASSERT_EQ (ticket, 5);

    queue ("ordinary");
    EXPECT_TRUE (ran.empty()) << "the hold keeps an ordinary action waiting";

    DeviceActionOptions held;
    held.holdTicket = 5;
    queue ("held", held);
    EXPECT_EQ (ran, std::vector<juce::String> { "held" });

    manager->releaseDeviceActions (4);
    EXPECT_EQ (ran.size(), 1u) << "another ticket changes nothing";

    // The waiting action runs before this call returns, without any message loop.
    manager->releaseDeviceActions (5);
    EXPECT_EQ (ran, (std::vector<juce::String> { "held", "ordinary" }));

    // A hold whose holder is gone blocks nothing.
    manager->takeDeviceActionHold ([] { return false; });
    queue ("after");
    EXPECT_EQ (ran.back(), "after");
}

TEST_F (QueueFixture, ClosingTheSessionCancelsOnlySessionBoundActions)
{
    DeviceActionOptions scoped;
    scoped.sessionScoped = true;

    // This action is settling when the session closes, while the next two are still waiting behind
    // it. The close therefore meets both a started and a queued session action.
    manager->runDeviceActionAsync ("session", "In", "Out", 48000, [] { return settlingPlan(); }, [] { return juce::var ("opened"); },
                                   replies.collect(), scoped);
    queue ("scoped", scoped);
    queue ("unscoped");
    LogCapture log;

    // All three replies arrive inside this call: the two cancelled ones first, then the unscoped
    // action, which is free to run.
    manager->closeSessionAudioDevices();

    const auto cancelled = R"({"success":false,"cancelled":true,"error":"The session was closed before its audio devices opened."})";
    ASSERT_EQ (replies.texts.size(), 3u);
    EXPECT_EQ (replies.texts[0], cancelled);
    EXPECT_EQ (replies.texts[1], cancelled);
    EXPECT_EQ (replies.texts[2], R"("unscoped")");
    EXPECT_EQ (ran, std::vector<juce::String> { "unscoped" });
    EXPECT_TRUE (log.contains ("[session-audio] The session was closed; 2 session-scoped device action(s) cancelled, nothing will be "
                               "opened for them"));

    // The settle timer of the cancelled run only lets the queue go on.
    testing::drainMessageLoop (60);
    EXPECT_EQ (replies.texts.size(), 3u);
}

TEST_F (QueueFixture, AReplyThatQueuesWaitsForTheReplyPass)
{
    // With no plan the action runs and replies at once. What the reply queues is started only
    // after the reply has returned, but still before this outer call ends.
    manager->runDeviceActionAsync ("first", {}, {}, 0, {}, [] { return juce::var (1); }, [this] (const juce::var&)
    {
        queue ("from the reply");
        EXPECT_TRUE (ran.empty()) << "not started inside the reply";
    });
    EXPECT_EQ (ran, std::vector<juce::String> { "from the reply" });
}

TEST_F (QueueFixture, RefusalsAnswerOnceWithTheirReason)
{
    // Before any session opened, a change is kept for the next open.
    DeviceActionOptions remembered;
    remembered.applyWithoutSession = [] { return juce::var ("kept"); };
    queue ("remembered", remembered);
    EXPECT_EQ (replies.texts.back(), R"("kept")");
    // The reply came from applyWithoutSession, and the action itself was not run.
    EXPECT_TRUE (ran.empty());

    // The Edit was replaced between queueing and running.
    DeviceActionOptions sameSession;
    sameSession.sameSessionOnly = true;
    // The busy action keeps the stale one in the queue long enough for the Edit to be replaced.
    // Three replies are expected because "kept" is already in the list.
    queue ("busy", {}, true);
    queue ("stale", sameSession);
    manager->createNewEdit();
    ASSERT_TRUE (testing::runMessageLoopUntil ([&] { return replies.texts.size() == 3; }));
    EXPECT_EQ (replies.texts.back(),
               R"({"success":false,"cancelled":true,"error":"The session changed before this audio device change was applied."})");

    // Shutting down: answered before the call returns.
    manager->prepareToShutdown();
    queue ("late");
    EXPECT_EQ (replies.texts.back(), R"({"success":false,"error":"The application is shutting down."})");
}

TEST_F (QueueFixture, TheMicrophoneQuestionComesFirstAndARefusalStillOpens)
{
    auto access = AudioInputHealth::MicrophoneAccess::notDetermined;
    std::function<void (bool)> pendingAnswer;
    manager->getInputHealth().microphoneAccessQuery = [&] { return access; };
    // The answer callback is stored instead of called, so the test decides when the user replies.
    manager->getInputHealth().microphoneAccessRequest = [&] (std::function<void (bool)> answer) { pendingAnswer = std::move (answer); };
    LogCapture log;

    manager->prepareSessionAudioDevicesAsync ("In", "Out", 48000, replies.collect());
    ASSERT_TRUE (pendingAnswer != nullptr);
    EXPECT_EQ (type.getNumOpens(), 0) << "nothing opens before the answer";
    EXPECT_TRUE (compactJson (manager->getDeviceSetupReadiness()).contains (R"("preparing":true)"));

    // The state changes before the answer is given, so a query made while the answer is handled
    // already sees the refusal.
    access = AudioInputHealth::MicrophoneAccess::denied;
    pendingAnswer (false);
    EXPECT_TRUE (log.contains ("[session-audio] microphone access refused; opening the session's audio devices"));
    EXPECT_EQ (type.getNumOpens(), 1);
    ASSERT_EQ (replies.texts.size(), 1u);

    // Abandoning while the question is open: the late answer reaches nobody.
    access = AudioInputHealth::MicrophoneAccess::notDetermined;
    // Closing the session and returning the access to undecided makes the next action wait on the
    // question again.
    manager->closeSessionAudioDevices();
    manager->runDeviceActionAsync ("preferredInput", "In", "Out", 48000, {}, [] { return juce::var (1); }, replies.collect());
    ASSERT_TRUE (pendingAnswer != nullptr);
    auto lateAnswer = pendingAnswer;
    manager->abandonSessionAudioPrepares();
    lateAnswer (true);
    // The one reply is still that of the first prepare; the abandoned action adds none.
    EXPECT_EQ (replies.texts.size(), 1u);
}
} // namespace quillmoor::enginetests
