/*
 * Drives the insert manager's key inputs from an accepted source through a table of refusals to
 * clearing. The fixture's tracks and inserts are made first, then two keys are set: Vox listens to
 * Drums, and Keys listens to Vox. Those two keys are the state that the refusals are judged
 * against, so the order of the calls matters. The last checks confirm that the refusals left the
 * first key in place and that clearing it keeps the wires.
 */
#include "inserts/tests/InsertTestSupport.h"

namespace quillmoor::insertstests
{
using KeyInputTest = InsertFixture;

TEST_F (KeyInputTest, AKeyComesFromAnotherAudioTrackThatTheHostDoesNotFeed)
{
    addTrack ("1001", "Vox");
    addTrack ("1002", "Drums");
    addTrack ("1003", "Bus", "bus");
    addTrack ("1004", "Keys");
    create ("1001", "qmTestKeyProbe", 0, "probe");
    create ("1004", "qmTestKeyProbe", 0, "other");
    create ("1001", "UTILITY", 1, "util");
    // No track is added under 999, yet an insert can sit there: the refusals below call its place
    // "Master". As a key source the same id counts as a track that isn't in the session.
    create ("999", "qmTestKeyProbe", 0, "master");

    juce::String error;
    // The track id is a JSON number here and a string in the later call for "other"; both are
    // accepted, and this reply gives the id back as a number.
    const auto keyed = inserts->setInsertKeyInput ("probe", json::parse (R"({"kind": "track", "trackId": 1002})").value, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    EXPECT_EQ (compact (keyed["keyInput"]), R"({"kind":"track","trackId":1002})");
    EXPECT_TRUE (static_cast<bool> (keyed["supportsKeyInput"]));

    auto* probe = inserts->findPluginById ("probe");
    juce::StringArray wires;
    for (int i = 0; i < probe->getNumWires(); ++i)
        wires.add (juce::String (probe->getWire (i).sourceChannelIndex) + ">" + juce::String (probe->getWire (i).destChannelIndex));
    // Each wire prints as source>destination, so the check covers the number of wires, their order
    // and that each channel keeps its index.
    EXPECT_EQ (wires.joinIntoString (" "), "0>0 1>1 2>2 3>3");

    // Key inputs count as feeds: Keys takes its key from Vox, so Vox may not take Keys'.
    ASSERT_TRUE (inserts->setInsertKeyInput ("other", json::parse (R"({"kind": "track", "trackId": "1001"})").value, error).isObject());

    struct Case
    {
        const char* insertId;
        const char* keyInput;
        const char* refusal;
    };

    // Each row breaks one rule. Vox to Keys is refused because of the key set on "other" just
    // above, not because of any output routing. The row of kind "bus" fails on its kind, although
    // 1003 is a bus that exists. For the master insert and Utility even null is refused, so
    // clearing is not a harmless call on an insert that can't take a key.
    const Case cases[] = {
        { "probe", R"({"kind": "track", "trackId": 1001})", "Key Probe on Vox can't take its key from Vox itself: the audio would feed back on itself. Choose another key source." },
        { "probe", R"({"kind": "track", "trackId": 1003})", "Key Probe on Vox can't take its key from Bus: only audio, instrument and aux tracks can be key sources." },
        { "probe", R"({"kind": "track", "trackId": 999})", "Key Probe on Vox can't take its key from that track: it isn't in the session. Choose another key source." },
        { "probe", R"({"kind": "track", "trackId": 1004})", "Key Probe on Vox can't take its key from Keys: Vox already feeds Keys, so the audio would feed back on itself. Choose another key source." },
        { "probe", R"({"kind": "bus", "trackId": 1003})", "A key input names a track (kind \"track\")." },
        { "master", R"({"kind": "track", "trackId": 1002})", "Key Probe on Master can't take a key input: Master plug-ins cannot take a key input." },
        { "master", "null", "Key Probe on Master can't take a key input: Master plug-ins cannot take a key input." },
        { "util", R"({"kind": "track", "trackId": 1002})", "Utility on Vox has no side-chain input, so it can't take a key input." },
        { "util", "null", "Utility on Vox has no side-chain input, so it can't take a key input." },
    };

    for (const auto& c : cases)
    {
        // Emptied for each row, so the text compared must come from this call and not from the row
        // before.
        error.clear();
        EXPECT_TRUE (inserts->setInsertKeyInput (c.insertId, json::parse (juce::String (c.keyInput)).value, error).isVoid());
        EXPECT_EQ (error, c.refusal) << c.insertId << " " << c.keyInput;
    }

    EXPECT_EQ (compact (inserts->getInsertById ("probe")["keyInput"]), R"({"kind":"track","trackId":1002})") << "a refusal changes nothing";

    error.clear();
    EXPECT_FALSE (inserts->setInsertKeyInput ("probe", juce::var(), error).hasProperty ("keyInput")) << "null clears";
    // The pointer was fetched before the key was set and cleared, so this also relies on the
    // plug-in staying the same object throughout.
    EXPECT_EQ (probe->getNumWires(), 4) << "the wires stay for the next source";
}
} // namespace quillmoor::insertstests
