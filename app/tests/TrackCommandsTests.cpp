// The "tracks." commands through the headless main window: served replies, refusals and
// the track-list push that follows each change.
#include "app/tests/HeadlessWindow.h"

#include "audioengine/model/Track.h"

namespace quillmoor
{
namespace
{
using testing::compact;
using testing::params;

// GoogleTest builds a new fixture for each test, so every test starts with its own window, edit
// and list of pushes, and the push counts below can be absolute numbers.
struct TrackCommands : public ::testing::Test
{
    testing::HeadlessWindow w;
    // Refers into the window, so it has to be declared after `w`.
    EngineManager& engine = w.window.getEngineManager();

    // The fresh edit holds just the master track, with id 999.
    TrackCommands() { engine.createNewEdit(); }

    /** The text a snapshot reference serves; empty for anything else. */
    juce::String served (const juce::var& reference)
    {
        // Replies and pushes can carry a path instead of the data itself. The window serves it
        // under that path with a leading slash.
        const auto path = reference.getProperty ("resourcePath", {}).toString();
        const auto resource = path.isNotEmpty() ? w.window.getResource ("/" + path) : std::nullopt;
        // The resource is a block of bytes with a size and no promised terminator, so the length
        // is passed along.
        return resource ? juce::String::fromUTF8 (reinterpret_cast<const char*> (resource->data.data()), static_cast<int> (resource->data.size()))
                        : juce::String();
    }

    // Returns every list push since the fixture was made, not just the new ones, so the expected
    // counts grow within a test. The message loop is drained first because the pushes are posted.
    std::vector<juce::var> trackListPushes()
    {
        testing::drainMessageLoop();
        std::vector<juce::var> found;
        for (const auto& [event, data] : w.pushes)
            if (event == "trackList")
                found.push_back (data);
        return found;
    }

    // Gives the id as text, although the reply holds a number, because the commands are sent their
    // `trackId` as text.
    juce::String createId (const juce::var& extra = json::object ({}))
    {
        return w.call ("tracks.create", extra)["id"].toString();
    }
};

TEST_F (TrackCommands, CreateAnswersTheTrackAndPushesTheListOnce)
{
    // The reply differs from the request on purpose: type "Instrument" is answered as "midi", the
    // id text as the number 1001, and a channel count of 1 as 2.
    const auto reply = w.call ("tracks.create", params ({ { "type", "Instrument" }, { "name", "Keys" }, { "id", "1001" }, { "channelCount", 1 } }));

    EXPECT_EQ (compact (reply),
               R"({"id":1001,"name":"Keys","type":"midi","isBus":false,"timeBase":"musical","isMuted":false,"isSoloed":false,)"
               R"("isSoloSafe":false,"isArmed":false,"inputMonitor":false,"automationMode":"read","automationTrim":false,)"
               R"("color":null,"faderGain":0,"pan":0,"channelCount":2,"channelPans":[-1,1],"panLink":false,)"
               R"("panInverse":false,"inputRouting":null,"outputRouting":null,"automationLanes":[]})");

    // The push holds a reference, so its text has to be fetched through `served` before it can be
    // compared.
    auto pushes = trackListPushes();
    ASSERT_EQ (pushes.size(), 1u);
    const auto listText = served (pushes[0]);
    EXPECT_EQ (listText, served (w.window.prepareBridgeResult ("tracks.getAll", engine.getAllTracks())))
        << "the push serves the text tracks.getAll serves";
    // The new track comes first in the list, ahead of the master, and is described exactly as in
    // the reply to its creation.
    EXPECT_EQ (compact (juce::JSON::parse (listText)[0]), compact (reply));

    // The same change again leaves the list as it was: nothing more is pushed.
    w.call ("tracks.setName", params ({ { "trackId", "1001" }, { "name", "Keys" } }));
    // A new track is already unmuted, so this too leaves the list text unchanged.
    w.call ("tracks.setMute", params ({ { "trackId", "1001" }, { "muted", false } }));
    EXPECT_EQ (trackListPushes().size(), 1u);

    // The counterpart: a name that really differs brings the second push.
    w.call ("tracks.setName", params ({ { "trackId", "1001" }, { "name", "Piano" } }));
    EXPECT_EQ (trackListPushes().size(), 2u);
}

TEST_F (TrackCommands, CreationRefusalsAreServedAsErrors)
{
    // 999 is refused because the master already has it, and "abc" because it is not a number; both
    // get the same message. A second master is refused by its type.
    const std::pair<juce::var, const char*> cases[] = {
        { params ({ { "id", "999" } }), R"({"error":{"code":"VALIDATION","message":"Duplicate or invalid track ID: 999"}})" },
        { params ({ { "type", "MASTER" } }), R"({"error":{"code":"VALIDATION","message":"Cannot create a master track"}})" },
        { params ({ { "id", "abc" } }), R"({"error":{"code":"VALIDATION","message":"Duplicate or invalid track ID: abc"}})" },
    };

    for (const auto& [request, answer] : cases)
        EXPECT_EQ (compact (w.call ("tracks.create", request)), answer);

    // Cutting at the first comma leaves the id of the first track. A track left behind by a
    // refused request would stand before the master, so its id would show here instead of 999.
    EXPECT_EQ (compact (engine.getAllTracks()).upToFirstOccurrenceOf (",", false, false), R"([{"id":999)") << "only the master";
}

TEST_F (TrackCommands, CreateAppliesTheAutomationModeAsked)
{
    // The mode is read without regard to case and answered in lower case, so "Latch" comes back as
    // "latch". An unknown mode refuses the whole creation instead of falling back to a default.
    EXPECT_EQ (w.call ("tracks.create", params ({ { "automationMode", "Latch" } }))["automationMode"].toString(), "latch");
    EXPECT_EQ (w.call ("tracks.create", params ({ { "automationMode", "auto" } }))["error"]["message"].toString(),
               "Unknown automation mode: auto");
}

TEST_F (TrackCommands, GainAndMuteSetters)
{
    const auto id = createId();

    EXPECT_NEAR (static_cast<double> (w.call ("tracks.setGain", params ({ { "trackId", id }, { "gainDb", -6 } }))["faderGain"]), -6.0, 1.0e-4);
    // Gain is limited at the top: 12 dB asked, 6 dB set.
    EXPECT_NEAR (static_cast<double> (w.call ("tracks.setGain", params ({ { "trackId", id }, { "gainDb", 12 } }))["faderGain"]), 6.0, 1.0e-4);

    EXPECT_TRUE (static_cast<bool> (w.call ("tracks.setMute", params ({ { "trackId", id }, { "muted", true } }))["isMuted"]));
    // Asks the engine's own track, so that a reply merely echoing the request would not pass.
    EXPECT_TRUE (engine.findTrackById (id)->isMuted (false));

    // The master has no ordinary track entry but answers to id 999 here, with its own serialised
    // form. An id that nothing has gets NOT_FOUND.
    EXPECT_EQ (compact (w.call ("tracks.setMute", params ({ { "trackId", "999" }, { "muted", true } }))),
               compact (engine.serializeMasterTrack()));
    EXPECT_EQ (compact (w.call ("tracks.setMute", params ({ { "trackId", "4242" }, { "muted", true } }))),
               R"({"error":{"code":"NOT_FOUND","message":"Track not found"}})");
}

TEST_F (TrackCommands, DeleteAnswersSuccessAndTheId)
{
    // The word "master" in the name must not protect the track: what counts is which track it is,
    // not what it is called.
    const auto id = createId (params ({ { "name", "My master take" } }));

    EXPECT_EQ (compact (w.call ("tracks.delete", params ({ { "trackId", id } }))), R"({"success":true,"trackId":")" + id + "\"}");
    // Deleting the same id again is answered with success false and the id, not with an error
    // object.
    EXPECT_EQ (compact (w.call ("tracks.delete", params ({ { "trackId", id } }))), R"({"success":false,"trackId":")" + id + "\"}");
    EXPECT_EQ (trackListPushes().size(), 2u) << "created, then deleted; the refused delete changed nothing";
}

TEST_F (TrackCommands, ReadsAndUnknownMethods)
{
    const auto id = createId();

    EXPECT_EQ (w.call ("tracks.getById", params ({ { "trackId", id } }))["id"].toString(), id);
    // The colour comes back without its hash sign and in upper case.
    EXPECT_EQ (w.call ("tracks.setColor", params ({ { "trackId", id }, { "color", "#3b82f6" } }))["color"].toString(), "3B82F6");
    // Two entries: the created track and the master.
    EXPECT_EQ (w.call ("tracks.getAll").size(), 2);
    // A method the family does not know yields a plain text, unlike the error objects of refused
    // requests.
    EXPECT_EQ (w.window.dispatchCommand ("tracks.bogus", {}, {}).toString(), "error: unknown tracks method: tracks.bogus");
}

TEST_F (TrackCommands, InputChangesPostOneTrackListPush)
{
    const auto id = createId();
    // Renaming the track directly in the engine makes the list text differ from the last one
    // pushed. With an unchanged list the reports below would push nothing.
    engine.findTrackById (id)->setName ("Renamed by the engine");

    // Both reports come before the message loop runs again, so they are gathered into a single
    // push.
    engine.trackInputStateChangedCallback();
    engine.inputUsingChangedCallback();
    EXPECT_EQ (trackListPushes().size(), 2u) << "one for the creation, one for both reports";

    w.window.prepareToClose();
    engine.trackInputStateChangedCallback();
    EXPECT_EQ (trackListPushes().size(), 2u) << "nothing once the teardown began";
}
} // namespace
} // namespace quillmoor
