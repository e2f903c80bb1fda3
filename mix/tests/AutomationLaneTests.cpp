// Lanes on engine curves: point conversion, step expansion, the smallest rewrite of a
// curve, target resolution and the lane store.
#include "audioengine/model/AuxSendPlugin.h"
#include "audioengine/model/VolumeAndPanPlugin.h"
#include "foundation/Json.h"
#include "mix/AutomationLanes.h"
#include "mix/tests/AutomationTestSupport.h"

namespace quillmoor
{
namespace
{
using audioengine::AutomationPoint;
using Points = std::vector<AutomationPoint>;

//==============================================================================
// Pure functions

TEST (LanePoints, ConversionOfTimesAndValues)
{
    // At 90 bpm a quarter note of 960 ticks lasts 0.667 s. Decibel values become fader positions,
    // exp((dB - 6) / 20), and are then held in the range: 0 dB gives 0.7408, and 40 dB, which
    // works out at 5.47, gives 1.
    lanes::PointConversion gainLane;
    gainLane.secondsOfTicks = [] (double ticks) { return ticks / 960.0 * 60.0 / 90.0; };   // 90 bpm
    gainLane.decibels = true;
    gainLane.valueRange = { 0.0f, 1.0f };

    const auto points = lanes::curvePointsOf (json::parse (R"([
        {"position": {"ticks": 960}, "value": -100},
        {"position": {"ticks": 960, "millis": 100}, "value": 0},
        {"position": {"millis": 1000}, "value": 6},
        {"position": {"millis": 1000}, "value": 40},
        {"position": {"millis": "soon", "ticks": 0}},
        "not a point"])").value, gainLane);

    // Six entries go in and six points come out: broken entries get defaults and are not dropped.
    // The "soon" entry and the plain text both land at 0 s, so keeping them in their given order
    // needs a stable sort.
    ASSERT_EQ (points.size(), 6u);
    // Sorted by time, equal times in the page's order.
    EXPECT_DOUBLE_EQ (points[0].time, 0.0) << "\"millis\" that is not a number counts as absent";
    EXPECT_FLOAT_EQ (points[0].value, 0.7408182f) << "no value is 0 dB";
    EXPECT_DOUBLE_EQ (points[1].time, 0.0) << "a point that is not an object lies at 0";
    EXPECT_DOUBLE_EQ (points[2].time, 0.1) << "\"millis\" decides over \"ticks\"";
    EXPECT_FLOAT_EQ (points[2].value, 0.7408182f);
    EXPECT_NEAR (points[3].time, 2.0 / 3.0, 1.0e-12);
    EXPECT_EQ (points[3].value, 0.0f) << "-100 dB is silence";
    EXPECT_FLOAT_EQ (points[4].value, 1.0f) << "+6 dB is the top";
    EXPECT_FLOAT_EQ (points[5].value, 1.0f) << "+40 dB is held at the parameter's top";
    for (const auto& p : points)
        EXPECT_EQ (p.curve, 0.0f);
}

// An engine curve runs in a line between points, so a switch from 0 at 1 s to 1 at 2 s would ramp.
// A holding point with the old value is therefore put at the time of each change. Equal neighbours
// have nothing to hold, so the three points of the second case become four and not five.
TEST (LanePoints, StepExpansionHoldsEachValue)
{
    struct Case
    {
        const char* name;
        Points given, expected;
    };

    const Case cases[] = {
        { "rise", { { 1, 0 }, { 2, 1 } }, { { 1, 0 }, { 2, 0 }, { 2, 1 } } },
        { "equalNeighboursCopied", { { 1, 1 }, { 2, 1 }, { 3, 0 } }, { { 1, 1 }, { 2, 1 }, { 3, 1 }, { 3, 0 } } },
        { "single", { { 1, 5 } }, { { 1, 5 } } },
        { "empty", {}, {} },
    };

    for (const auto& c : cases)
        EXPECT_EQ (lanes::expandSteps (c.given), c.expected) << c.name;
}

// Prefix and suffix count the equal points at the two ends; only what lies between is removed and
// added. For "middleMoved", 3 - 1 - 1 leaves one point to remove and one to add; for
// "insertBeforeTail" none is removed and one is added.
TEST (LanePoints, DifferenceKeepsTheEqualEnds)
{
    struct Case
    {
        const char* name;
        Points current, wanted;
        size_t prefix, suffix;
    };

    // "unchanged" has all three points in the prefix and none in the suffix, because a point
    // counted at the front may not be counted again at the back. Otherwise 3 - 3 - 3 points to
    // remove would wrap round in size_t.
    const Case cases[] = {
        { "unchanged", { { 0, 0 }, { 1, 1 }, { 2, 2 } }, { { 0, 0 }, { 1, 1 }, { 2, 2 } }, 3, 0 },
        { "middleMoved", { { 0, 0 }, { 1, 1 }, { 2, 2 } }, { { 0, 0 }, { 1, 5 }, { 2, 2 } }, 1, 1 },
        { "appended", { { 0, 0 } }, { { 0, 0 }, { 1, 1 } }, 1, 0 },
        { "firstRemoved", { { 0, 0 }, { 1, 1 } }, { { 1, 1 } }, 0, 1 },
        { "newCurve", {}, { { 0, 0 } }, 0, 0 },
        { "curvedPointIsRewritten", { { 0, 0, 0.5f }, { 1, 1 } }, { { 0, 0 }, { 1, 1 } }, 0, 1 },
        // A new point at the time of the first kept one would land behind it: the kept
        // tail gives that point up.
        { "insertAtTimeOfTail", { { 0, 0 }, { 2, 2 } }, { { 0, 0 }, { 2, 9 }, { 2, 2 } }, 1, 0 },
        { "insertBeforeTail", { { 0, 0 }, { 2, 2 } }, { { 0, 0 }, { 1, 9 }, { 2, 2 } }, 1, 1 },
    };

    for (const auto& c : cases)
    {
        const auto d = lanes::differenceOf (c.current, c.wanted);
        EXPECT_EQ (d.prefix, c.prefix) << c.name;
        EXPECT_EQ (d.suffix, c.suffix) << c.name;
    }
}

//==============================================================================
// Lanes on the live Edit

TEST_F (AutomationFixture, BooleanLaneBecomesSteps)
{
    addTrack ("1");
    // Times are given in milliseconds and lie on the curve in seconds. The "boolean" kind turns on
    // the step expansion: the second point brings { 2, 0 } along before { 2, 1 }, so the mute
    // switches at 2 s and does not slide.
    manager->setAutomationLane (lane ("L1", "1", "TRACK", "mute", { { 1000, 0 }, { 2000, 1 } }, "boolean"));

    const auto mute = manager->resolveLaneParameter (lane ("L1", "1", "TRACK", "mute", {}));
    ASSERT_NE (mute, nullptr);
    EXPECT_EQ (mute->getCurve().getPoints(), (Points { { 1, 0 }, { 2, 0 }, { 2, 1 } }));
}

TEST_F (AutomationFixture, GainPointsAreHeldInTheFadersRange)
{
    auto& track = addTrack ("1");
    manager->setAutomationLane (lane ("L1", "1", "TRACK", "volume", { { 0, -100 }, { 1, 0 }, { 2, 6 }, { 3, 40 } }));

    const auto points = track.getVolumePlugin()->volParam->getCurve().getPoints();
    ASSERT_EQ (points.size(), 4u);
    EXPECT_EQ (points[0].value, 0.0f);
    EXPECT_FLOAT_EQ (points[1].value, 0.7408182f);
    EXPECT_FLOAT_EQ (points[2].value, 1.0f);
    EXPECT_FLOAT_EQ (points[3].value, 1.0f);
}

TEST_F (AutomationFixture, TicksFollowTheTempoAndMillisDecide)
{
    addTrack ("1");
    // 960 ticks are one quarter note, 0.667 s at this tempo. The second point names 960 ticks as
    // well but lies at 0.1 s because of its millis, so it sorts to the front.
    manager->setTempo (90.0);
    auto given = lane ("L1", "1", "TRACK", "pan", {});
    given.getDynamicObject()->setProperty ("points", json::parse (R"([
        {"position": {"ticks": 960}, "value": 0.25}, {"position": {"ticks": 960, "millis": 100}, "value": 0.5},
        {"position": {"millis": 1000}, "value": -1}, {"position": {"millis": 1000}, "value": 1}])").value);
    manager->setAutomationLane (given);

    const auto points = manager->resolveLaneParameter (given)->getCurve().getPoints();
    ASSERT_EQ (points.size(), 4u);
    EXPECT_NEAR (points[0].time, 0.1, 1.0e-9);
    EXPECT_NEAR (points[1].time, 0.666667, 1.0e-6);
    EXPECT_EQ (points[2].value, -1.0f) << "two points at 1 s keep the page's order";
    EXPECT_EQ (points[3].value, 1.0f);
}

TEST_F (AutomationFixture, TargetResolution)
{
    auto& mono = addTrack ("1");
    auto& stereo = addTrack ("2");
    // The channel count decides where pan lanes go: with 2 channels they reach panL and panR of
    // the channel pan plug-in, while the other track uses the single pan of its volume plug-in.
    stereo.state.setProperty ("qmChannelCount", 2, nullptr);
    auto& send = addSend (stereo, "s1");
    auto utility = addPlugin (stereo, "UTILITY");
    utility->state.setProperty ("qmAppInsertId", "ins1", nullptr);

    auto& master = *manager->getEdit()->getMasterVolumePlugin();
    auto* masterUtility = addPlugin (*manager->getEdit()->getMasterTrack(), "UTILITY");
    if (masterUtility != nullptr)
        masterUtility->state.setProperty ("qmAppInsertId", "onMaster", nullptr);

    // Each lane built here carries a channel, a send id and an insert id whatever its type, so the
    // checks also show that ids which do not belong to the target's type are ignored.
    const auto paramOf = [this] (const char* trackId, const char* type, const char* parameter, int channel = 0,
                                 const char* sendId = "s1", const char* insertId = "ins1")
    {
        auto l = lane ("L", trackId, type, parameter, {});
        auto* target = l["target"].getDynamicObject();
        target->setProperty ("channelIndex", channel);
        target->setProperty ("sendId", sendId);
        target->setProperty ("insertId", insertId);
        return manager->resolveLaneParameter (l).get();
    };

    EXPECT_EQ (paramOf ("999", "TRACK", "volume"), master.volParam.get());
    EXPECT_EQ (paramOf ("999", "TRACK", "pan"), nullptr);
    EXPECT_EQ (paramOf ("1", "TRACK", "volume"), mono.getVolumePlugin()->volParam.get());
    EXPECT_EQ (paramOf ("1", "TRACK", "pan", 1), mono.getVolumePlugin()->panParam.get()) << "a mono track's pan is the volume plug-in's";
    // Resolving a mono pan must not add the channel pan plug-in. This check has to come before the
    // mute lane below, which does add it.
    EXPECT_EQ (EngineManager::findChannelPanPlugin (mono), nullptr);

    const auto* right = paramOf ("2", "TRACK", "pan", 1);
    ASSERT_NE (EngineManager::findChannelPanPlugin (stereo), nullptr);
    EXPECT_EQ (right, EngineManager::findChannelPanPlugin (stereo)->getAutomatableParameterByID ("panR").get());
    EXPECT_EQ (paramOf ("2", "TRACK", "pan", 0)->paramID, "panL");

    // A mute lane on a mono track makes the channel pan right after the volume plug-in.
    EXPECT_EQ (paramOf ("1", "TRACK", "mute")->paramID, "trackMute");
    const auto plugins = mono.getAllPlugins();
    EXPECT_EQ (plugins.indexOf (EngineManager::findChannelPanPlugin (mono)), plugins.indexOf (mono.getVolumePlugin()) + 1);

    EXPECT_EQ (paramOf ("2", "SEND", "level"), send.gainParam.get());
    EXPECT_EQ (paramOf ("2", "SEND", "mute"), send.muteParam.get());
    EXPECT_EQ (paramOf ("2", "SEND", "pan", 1), send.panRParam.get());
    // Channel 3 ends on the left pan, so the side is not chosen by odd and even: 1 gives right,
    // and 3 falls back to left.
    EXPECT_EQ (paramOf ("2", "SEND", "pan", 3), send.panLParam.get());
    EXPECT_EQ (paramOf ("2", "SEND", "level", 0, "nope"), nullptr);
    EXPECT_EQ (paramOf ("2", "INSERT", "gain"), utility->getAutomatableParameterByID ("gain").get());
    EXPECT_EQ (paramOf ("2", "INSERT", "gain", 0, "", ""), nullptr);
    ASSERT_NE (masterUtility, nullptr);
    EXPECT_EQ (paramOf ("999", "INSERT", "gain", 0, "", "onMaster"), masterUtility->getAutomatableParameterByID ("gain").get())
        << "master inserts are automated too";
    EXPECT_EQ (paramOf ("1", "TRACK", "frob"), nullptr);
    EXPECT_EQ (paramOf ("7", "TRACK", "volume"), nullptr);
}

TEST_F (AutomationFixture, FollowingSendPanLaneLeavesItsCurveEmpty)
{
    auto& track = addTrack ("1");
    auto& send = addSend (track, "s1");
    // With this set, the stored lane must not drive the send's own pan: the lane has a point, yet
    // none may reach the curve.
    send.state.setProperty ("qmSendFollowMainPan", true, nullptr);

    auto panLane = lane ("L1", "1", "SEND", "pan", { { 0, 0.5f } });
    panLane["target"].getDynamicObject()->setProperty ("sendId", "s1");
    manager->setAutomationLane (panLane);

    EXPECT_TRUE (send.panLParam->getCurve().isEmpty());
}

TEST_F (AutomationFixture, ReapplyingRewritesOnlyWhatChanged)
{
    auto& track = addTrack ("1");
    std::vector<std::pair<double, float>> values;
    for (int i = 0; i < 1000; ++i)
        values.emplace_back (i * 10.0, static_cast<float> (i % 20 - 10) * 0.1f);

    auto panLane = lane ("L1", "1", "TRACK", "pan", values);
    manager->setAutomationLane (panLane);

    auto& curve = track.getVolumePlugin()->panParam->getCurve();
    // Attached after the first store, so those 1000 points are not counted. Storing the same lane
    // again finds all of them equal and touches none.
    PointCounter counter (curve);
    manager->setAutomationLane (panLane);
    EXPECT_EQ (counter.added, 0);
    EXPECT_EQ (counter.removed, 0);

    // Point 500 held -1.0, as 500 % 20 is 0. The new value leaves 500 equal points in front and
    // 499 behind, so exactly one is removed and one added.
    values[500].second = 0.95f;
    manager->setAutomationLane (lane ("L1", "1", "TRACK", "pan", values));
    EXPECT_EQ (counter.added, 1);
    EXPECT_EQ (counter.removed, 1);
    EXPECT_FLOAT_EQ (curve.getPoints()[500].value, 0.95f);
}

TEST_F (AutomationFixture, StoringALongLanePublishesOnce)
{
    auto& track = addTrack ("1");
    std::vector<std::pair<double, float>> values;
    for (int i = 0; i < 10000; ++i)
        values.emplace_back (i, -12.0f + static_cast<float> (i % 7));

    // Attached before the store so that the whole write is counted. A count of 1 means the 10,000
    // points are gathered and published together, not one by one.
    PublicationCounter publications (*track.getVolumePlugin()->volParam);
    manager->setAutomationLane (lane ("L1", "1", "TRACK", "volume", values));

    EXPECT_EQ (publications.count, 1);
    EXPECT_EQ (track.getVolumePlugin()->volParam->getCurve().getNumPoints(), 10000);
}

TEST_F (AutomationFixture, LanesThatDoNotPlayLeaveTheCurveEmpty)
{
    auto& track = addTrack ("1");
    auto& volume = *track.getVolumePlugin()->volParam;
    const auto rising = lane ("L1", "1", "TRACK", "volume", { { 0, -12 }, { 4000, 0 } });

    manager->setAutomationLane (rising);
    // Sets the flag by hand, as a write pass leaves it, to show that applying a lane which does
    // not play clears the flag as well as the points.
    volume.getCurve().bypass = true;
    // The mode is put straight into the state so that applyLaneToCurveOnly has to read it itself;
    // setTrackAutomationMode would already empty the curve on its own.
    track.state.setProperty ("qmAutomationMode", "off", nullptr);
    manager->applyLaneToCurveOnly (rising);
    EXPECT_TRUE (volume.getCurve().isEmpty());
    EXPECT_FALSE (volume.getCurve().bypass.get());

    track.state.setProperty ("qmAutomationMode", "read", nullptr);
    manager->applyLaneToCurveOnly (rising);
    EXPECT_EQ (volume.getCurve().getNumPoints(), 2);

    // A var that holds an object shares it when copied, so a plain copy would set "bypassed" on
    // the first lane too.
    auto bypassed = lanes::copyOfLane (rising);
    bypassed.getDynamicObject()->setProperty ("bypassed", true);
    manager->applyLaneToCurveOnly (bypassed);
    EXPECT_TRUE (volume.getCurve().isEmpty());
}

TEST_F (AutomationFixture, TempoChangeMovesTickLanesAndKeepsMillisLanes)
{
    auto& track = addTrack ("1");
    auto ticksLane = lane ("T", "1", "TRACK", "volume", {});
    ticksLane.getDynamicObject()->setProperty ("points", json::parse (R"([{"position": {"ticks": 0}, "value": -100},
                                                                          {"position": {"ticks": 3840}, "value": 0}])").value);
    manager->setAutomationLane (ticksLane);
    manager->setAutomationLane (lane ("M", "1", "TRACK", "pan", { { 0, -1 }, { 2000, 1 } }));

    PointCounter panPoints (track.getVolumePlugin()->panParam->getCurve());
    // 3840 ticks are four quarter notes, one second each at 60 bpm, so the last volume point must
    // move to 4 s. The pan lane is in milliseconds, so its points come out equal and neither is
    // rewritten.
    manager->setTempo (60.0);

    EXPECT_DOUBLE_EQ (track.getVolumePlugin()->volParam->getCurve().getPoints().back().time, 4.0);
    EXPECT_EQ (panPoints.added + panPoints.removed, 0);
}

//==============================================================================
// The store

TEST_F (AutomationFixture, StoreReplacesInPlaceAndListsDeletedTracks)
{
    addTrack ("1");
    addTrack ("2");
    manager->setAutomationLane (lane ("A", "1", "TRACK", "volume", { { 0, 0 } }));
    manager->setAutomationLane (lane ("B", "1", "TRACK", "pan", { { 0, 0 } }));
    // Storing an id the track already has replaces that lane at its old index; removing and
    // appending would put A behind B. The reply lists the track's lanes as they are after the
    // change.
    auto reply = manager->setAutomationLane (lane ("A", "1", "TRACK", "volume", { { 0, -3 } }));

    const auto lanesOfOne = reply["automationLanes"];
    ASSERT_EQ (lanesOfOne.size(), 2);
    EXPECT_EQ (lanesOfOne[0]["id"].toString(), "A");
    EXPECT_EQ (static_cast<double> (lanesOfOne[0]["points"][0]["value"]), -3.0);
    EXPECT_EQ (lanesOfOne[1]["id"].toString(), "B");

    manager->setAutomationLane (lane ("C", "2", "TRACK", "volume", { { 0, 0 } }));
    // Deleting the track keeps its lanes in the store: the empty id lists all three, while asking
    // for track 1 gives none.
    manager->deleteTrack ("1");
    EXPECT_EQ (json::toString (manager->getAutomationLanes ("")).contains ("\"A\""), true);
    EXPECT_EQ (manager->getAutomationLanes ("").size(), 3);
    EXPECT_EQ (manager->getAutomationLanes ("1").size(), 0);
    EXPECT_EQ (manager->getAutomationLanes ("2").size(), 1);

    // A lane of a track that is gone answers for itself, and still goes one per call.
    EXPECT_EQ (manager->setAutomationLaneBypass ("A", true)["id"].toString(), "A");
    EXPECT_TRUE (manager->deleteAutomationLane ("A"));
    EXPECT_FALSE (manager->deleteAutomationLane ("A"));
}

TEST_F (AutomationFixture, AnIdUnderTwoTracksGoesOneLanePerCall)
{
    addTrack ("1");
    addTrack ("2");
    // Ids need to be unique only within a track, so both lanes are kept. A delete takes the first
    // match and stops: track 1's lane goes on the first call, track 2's on the second, and the
    // third finds nothing.
    manager->setAutomationLane (lane ("D", "1", "TRACK", "volume", { { 0, 0 } }));
    manager->setAutomationLane (lane ("D", "2", "TRACK", "volume", { { 0, 0 } }));

    EXPECT_TRUE (manager->deleteAutomationLane ("D"));
    EXPECT_EQ (manager->getAutomationLanes ("").size(), 1);
    EXPECT_EQ (manager->getAutomationLanes ("1").size(), 0) << "keys are walked in the order they were first used";
    EXPECT_TRUE (manager->deleteAutomationLane ("D"));
    EXPECT_FALSE (manager->deleteAutomationLane ("D"));
}

TEST_F (AutomationFixture, ReapplyingASendWritesItsLanesAndMute)
{
    auto& track = addTrack ("1");
    auto& send = addSend (track, "s1");
    manager->setAutomationLane (sendLane ("V", "1", "s1", "level", { { 0, -6 }, { 1000, 0 } }));
    manager->setAutomationLane (lane ("P", "1", "TRACK", "pan", { { 0, 0.5f } }));
    // Empties the curve and disables the send directly, so both checks below depend on the
    // reapply. With no mute lane to play, the disabled send is taken as user-muted.
    send.gainParam->getCurve().clear();
    send.setEnabled (false);

    manager->reapplySendAutomation ("s1");
    EXPECT_EQ (send.gainParam->getCurve().getNumPoints(), 2);
    EXPECT_TRUE (static_cast<bool> (send.state["qmSendUserMuted"])) << "the send's mute is synced";
}

TEST_F (AutomationFixture, StoreRefusals)
{
    addTrack ("1");

    struct Case
    {
        const char* name;
        juce::var lane;
        // An empty text stands for a void reply, which prints as null. Only the two master cases
        // answer with an error object that says why.
        juce::String expected;
    };

    auto noTarget = lane ("M", "999", "TRACK", "volume", { { 0, 0 } });
    noTarget.getDynamicObject()->removeProperty ("target");

    const Case cases[] = {
        { "notAnObject", "lane", "" },
        { "noId", lane ("", "1", "TRACK", "volume", {}), "" },
        { "unknownTrack", lane ("L", "5", "TRACK", "volume", {}), "" },
        { "masterPan", lane ("M", "999", "TRACK", "pan", {}),
          R"({"error":{"code":"VALIDATION","message":"Master tracks do not have pan controls"}})" },
        { "masterWithoutTarget", noTarget, R"({"error":{"code":"VALIDATION","message":"Master automation target is missing"}})" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (json::toString (manager->setAutomationLane (c.lane), json::Layout::compact), c.expected.isEmpty() ? "null" : c.expected)
            << c.name;

    EXPECT_EQ (manager->getAutomationLanes ("").size(), 0);

    // The master refuses a pan lane and a missing target, not lanes in general: a SEND lane is
    // stored and answered with the master track, id 999.
    auto masterSend = lane ("MS", "999", "SEND", "level", { { 0, 0 } });
    EXPECT_EQ (manager->setAutomationLane (masterSend)["id"].toString(), "999");
    EXPECT_EQ (manager->getAutomationLanes ("999").size(), 1);
}

TEST_F (AutomationFixture, WritePassPreviewsAndTheFinalStoreFollowsTheCurve)
{
    auto& track = addTrack ("1");
    auto& volume = *track.getVolumePlugin()->volParam;
    const auto constant = lane ("L1", "1", "TRACK", "volume", { { 0, -20 } });

    // During a write pass the curve is bypassed so that the parameter can hold the previewed -6 dB
    // although the lane's only point says -20. The final store lifts the bypass, and the value
    // follows the curve again.
    EXPECT_EQ (json::toString (manager->setAutomationLaneDuringWrite (constant, -6.0), json::Layout::compact), R"({"applied":true})");
    EXPECT_TRUE (volume.getCurve().bypass.get());
    EXPECT_NEAR (gain::decibelsForFaderPosition (volume.getCurrentValue()), -6.0, 1.0e-4);

    manager->setAutomationLaneDuringWrite (constant, std::nullopt);
    EXPECT_TRUE (volume.getCurve().bypass.get()) << "a pass without a preview keeps the earlier one";

    manager->setAutomationLane (constant);
    EXPECT_FALSE (volume.getCurve().bypass.get());
    EXPECT_NEAR (gain::decibelsForFaderPosition (volume.getCurrentValue()), -20.0, 1.0e-4);
}
} // namespace
} // namespace quillmoor
