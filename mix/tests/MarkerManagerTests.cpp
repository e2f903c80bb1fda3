/*
 * Checks marker ids, tick positions and removal against a manager with a live Edit. Markers hold
 * ticks, and their milliseconds are worked out when the list is read.
 */
#include "audioengine/model/TempoSequence.h"
#include "foundation/Json.h"
#include "mix/MarkerManager.h"
#include "mix/tests/TrackTestSupport.h"

namespace quillmoor
{
namespace
{
struct MarkerFixture : public TrackFixture
{
    // Dereferences `manager` while the fixture is being constructed, before SetUp() runs, so the
    // base must have created it by then.
    MarkerManager markers { *manager };

    juce::String listText() const { return json::toString (markers.getAllMarkers(), json::Layout::compact); }
};

TEST_F (MarkerFixture, GeneratedIdsKeepCountingAcrossClears)
{
    EXPECT_EQ (markers.addMarker ("Intro", 0, {}).id, "marker-1");
    EXPECT_EQ (markers.addMarker ("Given", 0, "mine").id, "mine");
    // An id given by the caller uses up no number, so the count goes from 1 to 2.
    EXPECT_EQ (markers.addMarker ("Verse", 0, {}).id, "marker-2");

    markers.clearAll();
    EXPECT_EQ (listText(), "[]");
    EXPECT_EQ (markers.addMarker ({}, 0, {}).id, "marker-3");
}

TEST_F (MarkerFixture, MillisFollowTheTempoOfTheLiveEdit)
{
    markers.addMarker ("Bar 2", 3840, "m");
    EXPECT_EQ (listText(), R"([{"id":"m","name":"Bar 2","position":{"ticks":3840,"millis":2000}}])");

    // 3840 ticks are four beats: 2000 ms at 120 bpm, 4000 ms at 60. The marker itself is not
    // touched between the two listings.
    manager->getEdit()->tempoSequence.getTempo (0)->setBpm (60.0);
    EXPECT_EQ (listText(), R"([{"id":"m","name":"Bar 2","position":{"ticks":3840,"millis":4000}}])");
}

TEST_F (MarkerFixture, FindTakesTheFirstAndRemoveTakesEveryMatch)
{
    markers.addMarker ("one", 10, "twin");
    markers.addMarker ("other", 20, "solo");
    markers.addMarker ("two", 30, "twin");

    ASSERT_NE (markers.findMarker ("twin"), nullptr);
    EXPECT_EQ (markers.findMarker ("twin")->name, "one");
    EXPECT_EQ (markers.findMarker ("none"), nullptr);

    EXPECT_EQ (markers.removeMarkers ("twin"), 2);
    // An id with no match removes nothing and returns 0.
    EXPECT_EQ (markers.removeMarkers ("twin"), 0);
    ASSERT_EQ (markers.getMarkers().size(), 1u);
    EXPECT_EQ (markers.getMarkers()[0].id, "solo");
}
} // namespace
} // namespace quillmoor
