// Buses, track order and markers through the bridge of a headless main window.
#include "app/tests/HeadlessWindow.h"

using namespace quillmoor;
using namespace quillmoor::testing;

namespace
{
// A headless window that already has an edit, which the bus, track and marker commands work on.
// Its helpers turn pushes and replies into short texts that can be compared in one line.
struct MixWindow : public HeadlessWindow
{
    MixWindow() { window.getEngineManager().createNewEdit(); }

    int numPushes (const juce::String& event) const
    {
        // Counts since the window was made, as this struct never clears `pushes`. A test that
        // wants the pushes of one step takes the count before it and compares.
        return static_cast<int> (std::count_if (pushes.begin(), pushes.end(), [&event] (const auto& push) { return push.first == event; }));
    }

    /** The text a push's snapshot reference serves. */
    juce::String served (const juce::var& reference)
    {
        // The reference's path has no leading slash, which getResource is given here. The text is
        // parsed and written again in compact form, so it can equal a compacted reply whatever its
        // spacing; a missing resource gives a marker text that matches no expected value.
        const auto resource = window.getResource ("/" + reference["resourcePath"].toString());
        return resource ? compact (juce::JSON::parse (juce::String::fromUTF8 (reinterpret_cast<const char*> (resource->data.data()),
                                                                             static_cast<int> (resource->data.size()))))
                        : juce::String ("<not served>");
    }

    juce::String names (const juce::String& text) { return names (juce::JSON::parse (text)); }

    juce::String names (const juce::var& tracks)
    {
        // Anything but an array, such as an error object, gives an empty string and so fails the
        // comparison instead of being walked.
        juce::StringArray list;
        if (tracks.isArray())
            for (const auto& track : *tracks.getArray())
                list.add (track["name"].toString());
        return list.joinIntoString (",");
    }

    juce::String idOfTrack (const char* name)
    {
        // The track is made directly in the edit, not through a bridge command, and is placed
        // last, so successive calls give the order A, B, C. The returned value is the ID that
        // bridge commands take as "trackId".
        auto& edit = *window.getEngineManager().getEdit();
        auto track = edit.insertNewAudioTrack (audioengine::TrackInsertPoint::getEndOfTracks (edit), nullptr);
        track->setName (name);
        return window.getEngineManager().getTrackAppId (*track);
    }
};

// Follows the number of "trackList" pushes through creates, refusals, a rename and deletes, so a
// new call put in between shifts the counts that later lines expect.
TEST (BusAndMarkerBridge, BusesAreCreatedNumberedAndRefused)
{
    MixWindow w;
    const auto first = w.call ("buses.create", params ({}));
    const auto second = w.call ("buses.create", params ({}));
    EXPECT_EQ (first["name"].toString(), "Bus 1");
    EXPECT_EQ (second["name"].toString(), "Bus 2");
    EXPECT_EQ (static_cast<int> (first["channelCount"]), 2) << "no channelCount asks for two channels";
    EXPECT_TRUE (static_cast<bool> (second["isBus"]));

    // The channel count is held to 1 or 2: 0 becomes 1 and 3 becomes 2. These two calls also
    // create Bus 3 and Bus 4, which the listing below counts.
    EXPECT_EQ (w.call ("buses.create", params ({ { "channelCount", 0 } }))["channelCount"], juce::var (1));
    EXPECT_EQ (w.call ("buses.create", params ({ { "channelCount", 3 } }))["channelCount"], juce::var (2));

    EXPECT_EQ (compact (w.call ("buses.create", params ({ { "busId", "0999" } }))),
               R"({"error":{"code":"VALIDATION","message":"Invalid bus ID"}})");
    const auto usedId = first["id"].toString();
    EXPECT_EQ (compact (w.call ("buses.create", params ({ { "busId", usedId } }))),
               R"({"error":{"code":"VALIDATION","message":"Duplicate bus ID: )" + usedId + R"("}})");

    EXPECT_EQ (w.names (w.call ("buses.getAll")), "Bus 1,Bus 2,Bus 3,Bus 4");

    // Six creates were sent and two of them refused, which leaves four pushes.
    EXPECT_EQ (w.numPushes ("trackList"), 4) << "each new bus pushes the track list, a refusal does not";
    // The push carries only a reference, so what it serves is compared with a fresh listing.
    EXPECT_EQ (w.served (w.lastPush ("trackList")), compact (w.call ("tracks.getAll")));

    EXPECT_EQ (w.call ("buses.rename", params ({ { "trackId", usedId }, { "name", "Drums" } }))["name"].toString(), "Drums");
    EXPECT_EQ (compact (w.call ("buses.rename", params ({ { "trackId", "404" }, { "name", "x" } }))),
               R"({"error":{"code":"NOT_FOUND","message":"Bus not found"}})");
    EXPECT_EQ (w.call ("buses.x").toString(), "error: unknown buses method: buses.x");

    const auto pushesBefore = w.numPushes ("trackList");
    EXPECT_EQ (compact (w.call ("buses.delete", params ({ { "trackId", "404" } }))),
               R"({"error":{"code":"NOT_FOUND","message":"Bus not found: 404"}})");
    EXPECT_EQ (w.numPushes ("trackList"), pushesBefore) << "a failed delete pushes nothing";

    EXPECT_EQ (compact (w.call ("buses.delete", params ({ { "trackId", usedId } }))), R"({"success":true,"trackId":")" + usedId + R"("})");
    EXPECT_EQ (w.numPushes ("trackList"), pushesBefore + 1);
    // The deleted bus is the first one, renamed "Drums" above. The remaining buses keep their
    // names and are not renumbered.
    EXPECT_EQ (w.names (w.call ("buses.getAll")), "Bus 2,Bus 3,Bus 4");
}

TEST (BusAndMarkerBridge, TracksAreReorderedSinglyAndInBatches)
{
    MixWindow w;
    const auto a = w.idOfTrack ("A");
    const auto b = w.idOfTrack ("B");
    w.idOfTrack ("C");

    // From A, B, C the two listed tracks end up behind the unlisted C, in the order given: B, then
    // A. Master stays last.
    EXPECT_EQ (w.names (w.call ("tracks.reorderBatch", params ({ { "trackIds", juce::Array<juce::var> { b, a } } }))), "C,B,A,Master");
    EXPECT_EQ (w.names (w.served (w.lastPush ("trackList"))), "C,B,A,Master");
    const auto pushes = w.numPushes ("trackList");
    EXPECT_EQ (w.names (w.call ("tracks.reorderBatch", params ({ { "trackIds", a } }))), "C,B,A,Master")
        << "trackIds that is not an array moves nothing";
    EXPECT_EQ (w.numPushes ("trackList"), pushes) << "an unchanged order pushes no second list";

    w.idOfTrack ("D");
    w.idOfTrack ("E");
    // C, B, A, D, E: the third of five goes last.
    EXPECT_EQ (w.call ("tracks.reorder", params ({ { "trackId", a }, { "newIndex", 9 } }))["name"].toString(), "A");
    // Index 9 is beyond the end and is treated as the last place among the five tracks; Master
    // still follows them.
    EXPECT_EQ (w.names (w.call ("tracks.getAll")), "C,B,D,E,A,Master");
}

TEST (BusAndMarkerBridge, MarkersAreAddedUpdatedDeletedAndPushedOncePerChange)
{
    MixWindow w;
    EXPECT_EQ (w.call ("markers.add", params ({ { "name", "Intro" } }))["id"].toString(), "marker-1");
    EXPECT_EQ (w.numPushes ("markerList"), 1);

    const auto second = w.call ("markers.add", params ({ { "name", "Verse" }, { "positionMillis", 1500 } }));
    // The ticks follow from the milliseconds at 1.92 ticks each in this new edit: 1500 ms are 2880
    // ticks, and the 1000 ms below are 1920.
    EXPECT_EQ (compact (second), R"({"id":"marker-2","name":"Verse","position":{"ticks":2880,"millis":1500}})");
    EXPECT_EQ (w.numPushes ("markerList"), 2);

    const auto moved = w.call ("markers.update", params ({ { "markerId", "marker-2" }, { "positionMillis", 1000 } }));
    EXPECT_EQ (compact (moved), R"({"id":"marker-2","name":"Verse","position":{"ticks":1920,"millis":1000}})");
    EXPECT_EQ (w.numPushes ("markerList"), 3);
    EXPECT_EQ (w.served (w.lastPush ("markerList")), compact (w.call ("markers.getAll")));

    // A given tick count wins over milliseconds, even 0; a name alone keeps the position.
    EXPECT_EQ (w.call ("markers.update", params ({ { "markerId", "marker-2" }, { "positionTicks", 0 }, { "positionMillis", 500 } }))["position"]["ticks"],
               juce::var (0));
    EXPECT_EQ (compact (w.call ("markers.update", params ({ { "markerId", "marker-2" }, { "name", "Chorus" } }))["position"]),
               R"({"ticks":0,"millis":0})");

    const auto pushesBefore = w.numPushes ("markerList");
    EXPECT_EQ (compact (w.call ("markers.update", params ({ { "markerId", "nope" }, { "name", "x" } }))),
               R"({"error":{"code":"NOT_FOUND","message":"Marker not found"}})");
    EXPECT_EQ (compact (w.call ("markers.delete", params ({ { "markerId", "nope" } }))),
               R"({"error":{"code":"NOT_FOUND","message":"Marker not found"}})");
    // A tick count this large is refused with an error and adds no marker, so the push count and
    // the final listing stay as they were.
    EXPECT_EQ (compact (w.call ("markers.add", params ({ { "positionTicks", 1.0e300 } }))),
               R"({"error":{"code":"VALIDATION","message":"Invalid marker position"}})");
    EXPECT_EQ (w.numPushes ("markerList"), pushesBefore) << "a refused or unmatched change pushes nothing";

    // Unlike a bus ID, a marker ID already in use is accepted, so two markers now share
    // "marker-1".
    w.call ("markers.add", params ({ { "markerId", "marker-1" }, { "name", "Twin" } }));
    EXPECT_EQ (compact (w.call ("markers.delete", params ({ { "markerId", "marker-1" } }))), R"({"success":true,"markerId":"marker-1"})");
    // One delete took both "Intro" and "Twin", the two markers with that ID. Only marker-2, now
    // called "Chorus", is left.
    EXPECT_EQ (w.names (w.call ("markers.getAll")), "Chorus");
    EXPECT_EQ (w.call ("markers.move").toString(), "error: unknown markers method: markers.move");
}

TEST (BusAndMarkerBridge, CapabilitiesDoNotDependOnTheEdit)
{
    // The plain HeadlessWindow is used because MixWindow creates its edit in the constructor, and
    // the first answer has to come before that.
    HeadlessWindow w;
    const auto before = compact (w.call ("getCapabilities"));
    w.window.getEngineManager().createNewEdit();
    EXPECT_EQ (compact (w.call ("getCapabilities")), before);
}
} // namespace
