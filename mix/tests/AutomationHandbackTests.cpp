// Controls that automation stops driving keep the automated value, and the send mutes
// against their mute lanes.
#include "audioengine/model/VolumeAndPanPlugin.h"
#include "mix/tests/AutomationTestSupport.h"

namespace quillmoor
{
namespace
{
// Adds one audio track and a fixed tempo to the shared fixture, so each test can store lanes,
// place the playhead and compare what a control is left at once automation lets go of it.
struct Handback : public AutomationFixture
{
    void SetUp() override
    {
        AutomationFixture::SetUp();
        track = &addTrack ("1");
        manager->setTempo (120.0);
    }

    // Works only at the 120 bpm set above: a quarter note is then 500 ms and 960 ticks, so 2000 ms
    // becomes 3840 ticks. At another tempo the playhead would land elsewhere on the lane.
    void stopAt (double millis) { manager->seekToTicks (millis / 500.0 * 960.0); }

    float faderDb() const { return gain::decibelsForFaderPosition (track->getVolumePlugin()->getSliderPos()); }

    audioengine::AudioTrack* track = nullptr;
};

TEST_F (Handback, ModeOffKeepsTheVolumeAtThePlayhead)
{
    manager->setAutomationLane (lane ("L1", "1", "TRACK", "volume", { { 0, -12 }, { 4000, 0 } }));
    stopAt (2000);

    const auto reply = manager->setTrackAutomationMode ("1", "off");

    // The curve runs straight in fader position, exp((dB - 6) / 20), and not in decibels. Halfway
    // between -12 dB (0.4066) and 0 dB (0.7408) lies 0.5737, which is -5.113 dB; a straight line
    // in decibels would give -6.
    const auto expected = 20.0 * std::log (0.5 * (std::exp (-0.9) + std::exp (-0.3))) + 6.0;
    EXPECT_NEAR (static_cast<double> (reply["faderGain"]), expected, 0.01);
    EXPECT_NEAR (expected, -5.113, 0.001);
    EXPECT_TRUE (track->getVolumePlugin()->volParam->getCurve().isEmpty());
}

TEST_F (Handback, ABatchHandsBackOnceAtItsEndWhatItStoppedDriving)
{
    manager->setAutomationLane (lane ("L1", "1", "TRACK", "volume", { { 0, -12 }, { 4000, 0 } }));
    stopAt (2000);

    // Batches nest, so two begins need two ends. The gain of -30 set in between survives the first
    // end because the outer batch still holds the handback back.
    manager->beginAutomationHandbackBatch();
    manager->beginAutomationHandbackBatch();
    manager->setTrackAutomationMode ("1", "off");
    manager->setTrackGain ("1", -30.0);
    manager->endAutomationHandbackBatch();
    EXPECT_NEAR (faderDb(), -30.0, 0.01) << "nothing is handed back while the outer batch is open";

    // The lane comes back and goes again inside the batch: it was driven when the batch
    // opened and is not at its end, so its value at the playhead is handed back once.
    manager->setTrackAutomationMode ("1", "read");
    manager->setTrackAutomationMode ("1", "off");
    manager->endAutomationHandbackBatch();
    EXPECT_NEAR (faderDb(), -5.113, 0.01);

    manager->endAutomationHandbackBatch(); // an unmatched end changes nothing
    manager->setTrackAutomationMode ("1", "read");
    // Moves the gain away from the earlier result, so that -5.113 at the end has to come from this
    // mode change and not from the batch before.
    manager->setTrackGain ("1", -20.0);
    manager->setTrackAutomationMode ("1", "off");
    EXPECT_NEAR (faderDb(), -5.113, 0.01) << "outside a batch each change hands back at once";
}

TEST_F (Handback, ModesThatBothPlayHandNothingBack)
{
    manager->setAutomationLane (lane ("P", "1", "TRACK", "pan", { { 0, 0.5f } }));
    manager->setTrackAutomationMode ("1", "touch");
    EXPECT_TRUE (manager->takePendingPanHandbacks().isEmpty());

    manager->setTrackAutomationMode ("1", "off");
    EXPECT_EQ (manager->takePendingPanHandbacks(), juce::StringArray { "1" });
    EXPECT_FLOAT_EQ (track->getVolumePlugin()->getPan(), 0.5f);
}

TEST_F (Handback, BypassedMuteLaneLeavesTheTrackUserMuted)
{
    manager->setAutomationLane (lane ("M", "1", "TRACK", "mute", { { 0, 1 } }, "boolean"));
    // The lane passed here has no points, as the parameter is found from the track and target
    // alone.
    auto trackMute = manager->resolveLaneParameter (lane ("M", "1", "TRACK", "mute", {}));
    ASSERT_EQ (trackMute->getCurrentValue(), 1.0f);

    const auto reply = manager->setAutomationLaneBypass ("M", true);

    // The mute moves from the automated parameter to the user's own flag: the parameter drops to 0
    // while the track stays muted.
    EXPECT_TRUE (static_cast<bool> (reply["isMuted"]));
    EXPECT_TRUE (static_cast<bool> (track->state["qmUserMuted"]));
    EXPECT_EQ (trackMute->getCurrentValue(), 0.0f);
    EXPECT_TRUE (track->isMuted (false));
}

TEST_F (Handback, SendPanAndLevelAreWrittenOntoTheSend)
{
    auto& send = addSend (*track, "s1");
    manager->setAutomationLane (sendLane ("R", "1", "s1", "pan", { { 0, 0.5f } }, 1));
    manager->setAutomationLane (sendLane ("V", "1", "s1", "level", { { 0, -12 }, { 4000, 0 } }));
    send.state.removeProperty ("qmSendChannelPans", nullptr);
    stopAt (2000);

    EXPECT_TRUE (manager->deleteAutomationLane ("R"));
    // Channel 1 takes the lane's 0.5, and channel 0, which has no lane, is written as 0.
    EXPECT_EQ (send.state["qmSendChannelPans"].toString(), "0,0.5");
    EXPECT_EQ (static_cast<double> (send.state["qmSendPan"]), 0.0);
    EXPECT_FLOAT_EQ (send.panRParam->getCurrentValue(), 0.5f);

    manager->setTrackAutomationMode ("1", "off");
    EXPECT_NEAR (send.getGainDb(), -5.113, 0.01);
}

TEST_F (Handback, InsertValuesAreLimitedSnappedAndRunThroughTheRunner)
{
    auto* utility = addPlugin (*track, "UTILITY");
    ASSERT_NE (utility, nullptr);
    utility->state.setProperty ("qmAppInsertId", "ins1", nullptr);

    int runs = 0;
    manager->insertChangeRunner = [&runs] (std::function<void()> write)
    {
        ++runs;
        write();
    };

    // 30 lies above the gain's top and comes back as 24; 3.3 lies between two steps and comes back
    // as 3.5. Each lane has a single point, so the value is the same wherever the playhead stands.
    for (const auto& [given, handedBack] : { std::pair { 30.0f, 24.0f }, std::pair { 3.3f, 3.5f } })
    {
        runs = 0;
        auto gainLane = lane ("G", "1", "INSERT", "gain", { { 0, given } });
        gainLane["target"].getDynamicObject()->setProperty ("insertId", "ins1");
        manager->setAutomationLane (gainLane);
        ASSERT_TRUE (manager->deleteAutomationLane ("G"));

        EXPECT_FLOAT_EQ (utility->getAutomatableParameterByID ("gain")->getCurrentValue(), handedBack) << given;
        EXPECT_EQ (runs, 1);
        EXPECT_EQ (manager->takePendingInsertHandbacks(), juce::StringArray { "ins1" });
    }
}

TEST_F (Handback, SuspendingFreezesEveryControlOnce)
{
    manager->setAutomationLane (lane ("L1", "1", "TRACK", "volume", { { 0, -12 }, { 4000, 0 } }));
    manager->setAutomationLane (lane ("P", "1", "TRACK", "pan", { { 0, -1 }, { 4000, 1 } }));
    stopAt (2000);

    // At 2000 ms both lanes are halfway: the volume freezes at -5.113 dB and the pan, running from
    // -1 to 1, at 0.
    manager->setAutomationSuspended (true);
    EXPECT_TRUE (manager->isAutomationSuspended());
    EXPECT_TRUE (static_cast<bool> (manager->getTransportState()["automationSuspended"]));
    EXPECT_NEAR (faderDb(), -5.113, 0.01);
    EXPECT_NEAR (track->getVolumePlugin()->getPan(), 0.0f, 1.0e-6f);
    EXPECT_EQ (manager->takePendingPanHandbacks(), juce::StringArray { "1" });

    // Moves the fader while suspended, so that a second handback would show as -5.113 instead of
    // -30.
    track->getVolumePlugin()->setVolumeDb (-30.0f);
    manager->setAutomationSuspended (true);
    EXPECT_TRUE (manager->takePendingPanHandbacks().isEmpty());
    EXPECT_NEAR (faderDb(), -30.0f, 0.01) << "suspending again hands nothing back";

    manager->setAutomationSuspended (false);
    EXPECT_EQ (track->getVolumePlugin()->volParam->getCurve().getNumPoints(), 2);
}

TEST_F (Handback, DrivenControlKeysJoinTheirFields)
{
    EngineManager::DrivenAutomationControl control;
    control.kind = "insert";
    control.trackId = "1";
    control.channelIndex = 2;
    control.insertId = "ins1";
    control.parameterId = "gain";
    EXPECT_EQ (control.key(), "insert|1||2|ins1|gain");
}

//==============================================================================
// A user-muted send with a playing send mute lane.
struct SendMuteCase
{
    const char* name;
    const char* storedUnder;   // "track", "master" or "deletedTrack"
    const char* trackMode;
    const char* masterMode;
    bool suspended;
    bool enabled;
};

// GoogleTest finds this through the type's namespace and prints the case's name in a failure
// instead of the struct's raw bytes.
void PrintTo (const SendMuteCase& c, std::ostream* os) { *os << c.name; }

struct SendMuteSync : public AutomationFixture, public ::testing::WithParamInterface<SendMuteCase>
{
};

// A user-muted send is otherwise disabled, but while a lane plays it has to run so that the lane's
// mute parameter decides. What counts is the mode of the lane's owner: with the lane under the
// master, the master's "off" disables the send although track 1 is in "read".
TEST_P (SendMuteSync, SendIsEnabledExactlyWhileItsLanePlays)
{
    const auto& c = GetParam();
    auto& source = addTrack ("1");
    auto& other = addTrack ("2");
    auto& send = addSend (source, "s1");
    send.state.setProperty ("qmSendUserMuted", true, nullptr);

    const juce::String under = c.storedUnder;
    const auto owner = under == "master" ? juce::String ("999") : under == "track" ? juce::String ("1") : juce::String ("2");
    manager->setAutomationLane (sendLane ("SM", owner, "s1", "mute", { { 0, 1 } }));

    // Deleting comes after storing, as a lane for an unknown track is refused; a lane already
    // stored outlives its track.
    if (under == "deletedTrack")
        manager->deleteTrack ("2");

    juce::ignoreUnused (other);
    source.state.setProperty ("qmAutomationMode", c.trackMode, nullptr);
    manager->setTrackAutomationMode ("999", c.masterMode);
    manager->setAutomationSuspended (c.suspended);
    manager->syncSendMuteFlag (send);

    EXPECT_EQ (send.isEnabled(), c.enabled);
    EXPECT_TRUE (static_cast<bool> (send.state["qmSendUserMuted"]));
}

// The last argument turns each case's name into the suffix of its test, which GoogleTest requires
// to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P (Cases, SendMuteSync, ::testing::Values (
    SendMuteCase { "trackInRead", "track", "read", "read", false, true },
    SendMuteCase { "trackOff", "track", "off", "read", false, false },
    SendMuteCase { "masterInRead", "master", "read", "read", false, true },
    SendMuteCase { "masterOff", "master", "read", "off", false, false },
    SendMuteCase { "suspendedUnderTrack", "track", "read", "read", true, false },
    SendMuteCase { "suspendedUnderMaster", "master", "read", "read", true, false },
    SendMuteCase { "deletedTrackPlaysInRead", "deletedTrack", "read", "read", false, true }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (AutomationFixture, SendMuteAdoptsTheSendsStateAndFollowsItsLanes)
{
    auto& source = addTrack ("1");
    auto& send = addSend (source, "s1");
    send.setEnabled (false);

    // The order matters: this first sync records the disabled send as user-muted before the lane
    // enables it, and that record is what disables it again when the lane is deleted.
    manager->syncSendMuteFlag (send);
    EXPECT_TRUE (static_cast<bool> (send.state["qmSendUserMuted"])) << "a disabled send counts as muted";

    manager->setAutomationLane (sendLane ("SM", "1", "s1", "mute", { { 0, 1 } }));
    EXPECT_TRUE (send.isEnabled()) << "storing the lane syncs the send";

    manager->deleteAutomationLane ("SM");
    EXPECT_FALSE (send.isEnabled());
}
} // namespace
} // namespace quillmoor
