/*
 * Checks how the engine manager orders tracks and how it creates, numbers and lists buses. Each
 * test fills the fixture's Edit with tracks, calls the manager, and reads the result from the
 * reply or from the Edit's own track list. Tests that go through a table of moves start each row
 * on a new Edit, because a move changes the order the next row would begin with.
 */
#include "audioengine/model/Plugin.h"
#include "foundation/Json.h"
#include "mix/tests/TrackTestSupport.h"

namespace quillmoor
{
namespace
{
struct TrackOrderFixture : public TrackFixture
{
    /** Tracks with the ids (and names) given, in order. */
    void addTracks (std::initializer_list<const char*> ids)
    {
        // The id doubles as the name, so the text from order() can be compared with the ids a test
        // passed in.
        for (const auto* id : ids)
            addTrack (id).setName (id);
    }

    /** The names of the Edit's audio tracks in track order, joined by ",". */
    juce::String order() const
    {
        juce::StringArray names;
        for (auto* track : audioengine::getTracksOfType<audioengine::AudioTrack> (*manager->getEdit(), true))
            names.add (track->getName());
        return names.joinIntoString (",");
    }

    int numTracks() const { return audioengine::getTracksOfType<audioengine::AudioTrack> (*manager->getEdit(), true).size(); }

    // A reply without an error yields a single space, because missing keys read as empty text, so
    // an accepted call cannot match an expected refusal.
    juce::String errorOf (const juce::var& reply) const { return reply["error"]["code"].toString() + " " + reply["error"]["message"].toString(); }
};

juce::String pluginTypes (audioengine::Track& track)
{
    juce::StringArray types;
    for (auto* plugin : track.getAllPlugins())
        types.add (plugin->getPluginType());
    return types.joinIntoString (",");
}

TEST_F (TrackOrderFixture, SingleMovesClampTheIndex)
{
    // The index is the position C has after the move. Index 3 turns A,B,C,D,E into A,B,D,C,E, and
    // 2 leaves C where it was. Index 9 is limited to the last place and -4 to the first.
    const struct
    {
        int newIndex;
        const char* expected;
    } moves[] = { { 0, "C,A,B,D,E" }, { 9, "A,B,D,E,C" }, { 2, "A,B,C,D,E" }, { 3, "A,B,D,C,E" }, { 1, "A,C,B,D,E" }, { -4, "C,A,B,D,E" } };

    for (const auto& move : moves)
    {
        manager->createNewEdit();
        addTracks ({ "A", "B", "C", "D", "E" });

        const auto reply = manager->reorderTrack ("C", move.newIndex);
        EXPECT_EQ (reply["name"].toString(), "C") << move.newIndex;
        EXPECT_EQ (order(), move.expected) << move.newIndex;
    }

    EXPECT_TRUE (manager->reorderTrack ("nope", 0).isVoid());
}

TEST_F (TrackOrderFixture, BatchMovesTheListedTracksToTheEndInListOrder)
{
    // The result is as if each listed track went to the end in turn. For "A","B","A" the order
    // runs B,C,A, then C,A,B, then C,B,A, so the last mention of a repeated id decides. The
    // master, empty and unknown ids are passed over without stopping the rest, and an empty list
    // changes nothing.
    const struct
    {
        juce::StringArray ids;
        const char* expected;
    } batches[] = {
        { { "B", "A" }, "C,B,A" },
        { { "999", "", "nope", "0999x", "A" }, "B,C,A" },
        { { "A", "B", "A" }, "C,B,A" },
        { {}, "A,B,C" },
    };

    for (const auto& batch : batches)
    {
        manager->createNewEdit();
        addTracks ({ "A", "B", "C" });
        manager->reorderTracksBatch (batch.ids);
        EXPECT_EQ (order(), batch.expected) << batch.ids.joinIntoString (",");
    }
}

TEST_F (TrackOrderFixture, BusesAreNumberedIsolatedAndMetered)
{
    // With an ordinary track already present, "Bus 1" below shows that the number counts buses and
    // not tracks.
    addTrack ("5").setName ("Vocals");

    const auto first = manager->createBusTrack ({}, {}, 2);
    const auto second = manager->createBusTrack ({}, {}, 2);
    EXPECT_EQ (first["name"].toString(), "Bus 1");
    EXPECT_EQ (second["name"].toString(), "Bus 2");
    // Both buses were created with an empty id, so the manager has to give each its own.
    EXPECT_NE (first["id"], second["id"]);

    for (const auto& bus : { first, second })
    {
        EXPECT_TRUE (static_cast<bool> (bus["isBus"]));
        EXPECT_EQ (bus["type"].toString(), "bus");
        EXPECT_EQ (bus["timeBase"].toString(), "linear");
        EXPECT_EQ (static_cast<int> (bus["channelCount"]), 2);

        auto* track = manager->findTrackById (bus["id"].toString());
        ASSERT_NE (track, nullptr);
        EXPECT_TRUE (track->isSoloIsolate (false));
        EXPECT_FALSE (manager->takesAudioInput (*track));
        // A new bus has two level plugins after its volume plugin.
        EXPECT_EQ (pluginTypes (*track), "volume,level,level");
    }

    EXPECT_EQ (order(), "Vocals,Bus 1,Bus 2");
    EXPECT_EQ (manager->createBusTrack ("FX", "77", 2)["name"].toString(), "FX");
}

TEST_F (TrackOrderFixture, BusChannelCountIsOneOrTwo)
{
    // The count is limited to the range 1 to 2 instead of being refused.
    const struct
    {
        int requested, stored;
    } counts[] = { { 0, 1 }, { -3, 1 }, { 1, 1 }, { 2, 2 }, { 3, 2 } };

    for (const auto& count : counts)
        EXPECT_EQ (static_cast<int> (manager->createBusTrack ({}, {}, count.requested)["channelCount"]), count.stored) << count.requested;
}

TEST_F (TrackOrderFixture, BusIdsMustBePlainDecimalAndUnused)
{
    // One ordinary track and one bus take up ids, so the duplicate check is tried against both
    // kinds.
    addTrack ("42");
    manager->createBusTrack ("Existing", "43", 2);
    const auto before = numTracks();

    // Ids are stricter here than in lookups: a trailing space, a sign or trailing letters are
    // refused, not ignored. Zero and the master's 999 are refused as well, even with a leading
    // zero, and so is a number of 19 digits.
    const struct
    {
        const char* id;
        const char* error;
    } refusals[] = {
        { "999", "VALIDATION Invalid bus ID" },
        { "0999", "VALIDATION Invalid bus ID" },
        { "999abc", "VALIDATION Invalid bus ID" },
        { "abc", "VALIDATION Invalid bus ID" },
        { "12 ", "VALIDATION Invalid bus ID" },
        { "-5", "VALIDATION Invalid bus ID" },
        { "0", "VALIDATION Invalid bus ID" },
        { "1234567890123456789", "VALIDATION Invalid bus ID" },
        { "42", "VALIDATION Duplicate bus ID: 42" },
        { "43", "VALIDATION Duplicate bus ID: 43" },
    };

    for (const auto& refusal : refusals)
        EXPECT_EQ (errorOf (manager->createBusTrack ({}, refusal.id, 2)), refusal.error) << refusal.id;

    EXPECT_EQ (numTracks(), before) << "a refused bus leaves no track behind";
    // Eighteen digits are accepted. A double could not hold this number exactly, so the comparison
    // also shows that the id stays an integer in the JSON.
    EXPECT_EQ (static_cast<juce::int64> (manager->createBusTrack ({}, "123456789012345678", 2)["id"]), 123456789012345678);
}

TEST_F (TrackOrderFixture, BusListHoldsBusesInTrackOrder)
{
    addTrack ("1").setName ("Plain");
    // This one is not made by createBusTrack; its type alone puts it in the bus list.
    addTrack ("2", "bus").setName ("Typed");
    manager->createBusTrack ("Made", "3", 1);

    juce::StringArray names;
    // Kept in a local because getArray() points into it, and the loop needs that array to stay
    // alive.
    const auto buses = manager->getAllBusTracks();
    for (const auto& bus : *buses.getArray())
        names.add (bus["name"].toString());
    EXPECT_EQ (names.joinIntoString (","), "Typed,Made");

    manager->createNewEdit();
    EXPECT_EQ (manager->getAllBusTracks().size(), 0);
    EXPECT_EQ (manager->createBusTrack ({}, {}, 2)["name"].toString(), "Bus 1") << "a new Edit starts counting again";
}
} // namespace
} // namespace quillmoor
