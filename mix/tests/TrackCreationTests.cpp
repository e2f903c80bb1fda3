// Creating and deleting tracks, and the settings the page edits one at a time.
#include "audioengine/model/Identifiers.h"
#include "audioengine/model/VolumeAndPanPlugin.h"
#include "foundation/Json.h"
#include "mix/TrackRules.h"
#include "mix/tests/TrackTestSupport.h"

namespace quillmoor
{
namespace
{
struct TrackCreation : public TrackFixture
{
    // The defaults stand for a page that leaves things out: an empty id is made from the clock,
    // index -1 puts the track first, and channel count 0 leaves the number to the track type.
    juce::var create (const juce::String& type = "audio", const juce::String& id = {}, int index = -1, int channelCount = 0,
                      const juce::String& name = {})
    {
        return manager->createTrack (type, name, index, id, {}, {}, channelCount);
    }

    juce::StringArray pluginTypes (const juce::String& id)
    {
        juce::StringArray types;
        for (auto* plugin : manager->findTrackById (id)->getAllPlugins())
            types.add (plugin->getPluginType());
        return types;
    }

    juce::StringArray trackNames()
    {
        juce::StringArray names;
        for (auto* track : audioengine::getTracksOfType<audioengine::AudioTrack> (*manager->getEdit(), true))
            names.add (track->getName());
        return names;
    }

    // A reply without an error gives an empty string, so comparing with a message also fails when
    // the call unexpectedly succeeds.
    static juce::String errorMessage (const juce::var& reply) { return reply["error"]["message"].toString(); }
};

//==============================================================================
// What a created track is made of, by the type and channel count the page asks for.
struct CreatedKind
{
    // The type as the page spells it, in any case; `storedType` is what the track keeps.
    const char* type;
    // What is asked for, with 0 for no wish; `channels` is what the track ends up with.
    int channelCount;
    const char* storedType;
    int channels;
    bool isBus, soloIsolated;
    const char* timeBase;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CreatedKind. It prints a failing case as, say, "drums/2".
void PrintTo (const CreatedKind& c, std::ostream* os) { *os << c.type << "/" << c.channelCount; }

struct CreatedKinds : public TrackCreation, public ::testing::WithParamInterface<CreatedKind>
{
};

// Creates one track per row and checks both the reply and the track in the Edit, since solo
// isolation and the plugin chain are read from the track itself.
TEST_P (CreatedKinds, TypeChannelsIsolationAndChain)
{
    const auto& c = GetParam();
    const auto reply = create (c.type, "1001", -1, c.channelCount);

    EXPECT_EQ (reply["type"].toString(), c.storedType);
    EXPECT_EQ (static_cast<int> (reply["channelCount"]), c.channels);
    EXPECT_EQ (static_cast<bool> (reply["isBus"]), c.isBus);
    EXPECT_EQ (reply["timeBase"].toString(), c.timeBase);
    EXPECT_EQ (reply["automationMode"].toString(), "read");
    EXPECT_EQ (manager->findTrackById ("1001")->isSoloIsolate (false), c.soloIsolated);
    // The fader first and the two meters last; a stereo track's channel pan sits between.
    EXPECT_EQ (pluginTypes ("1001").joinIntoString (","), c.channels == 1 ? "volume,level,level" : "volume,channelpan,level,level");

    // Compared as text, so the number of pans counts too: a stereo track has its channels hard
    // left and right, a mono track one pan in the centre.
    const auto pans = json::toString (reply["channelPans"], json::Layout::compact);
    EXPECT_EQ (pans, c.channels == 2 ? "[-1,1]" : "[0]");
}

// A type that is not recognised, such as "drums", is stored as "audio". With a count of 0, audio
// comes out mono and MIDI stereo.
INSTANTIATE_TEST_SUITE_P (Kinds, CreatedKinds, ::testing::Values (
    CreatedKind { "audio", 0, "audio", 1, false, false, "linear" },
    CreatedKind { "drums", 2, "audio", 2, false, false, "linear" },
    // An instrument is stereo whatever the page asks for, and musical.
    CreatedKind { "Instrument", 1, "midi", 2, false, false, "musical" },
    CreatedKind { "MIDI", 0, "midi", 2, false, false, "musical" },
    // Aux and bus tracks ignore solo.
    CreatedKind { "AUX", 1, "aux", 1, false, true, "linear" },
    CreatedKind { "bus", 2, "bus", 2, true, true, "linear" }));

// The colour loses its "#" and is reported in upper case, and the time base word "TICKS" is stored
// as "musical" although an audio track would be linear by default.
TEST_F (TrackCreation, StoresTheGivenTimeBaseNameAndColour)
{
    const auto reply = manager->createTrack ("audio", "Vox", -1, "7", "#3b82f6", "TICKS", 1);
    EXPECT_EQ (reply["name"].toString(), "Vox");
    EXPECT_EQ (reply["color"].toString(), "3B82F6");
    EXPECT_EQ (reply["timeBase"].toString(), "musical");
    EXPECT_EQ (static_cast<juce::int64> (reply["id"]), 7);
}

//==============================================================================
// Refusals: nothing is made.
TEST_F (TrackCreation, RefusalsMakeNoTrack)
{
    // This track must exist before the table below is built, as one row asks for its id again.
    create ("audio", "42");

    // The calls run while the table is filled, from top to bottom, so all refusals have happened
    // before the first check. The 19-digit id would still fit into 64 bits: the limit is the
    // number of digits, 18.
    const std::pair<juce::var, const char*> cases[] = {
        { create ("master"), "Cannot create a master track" },
        { create ("Master", "43"), "Cannot create a master track" },
        { create ("audio", "999"), "Duplicate or invalid track ID: 999" },
        { create ("audio", "42"), "Duplicate or invalid track ID: 42" },
        // Ids must read back as the same number.
        { create ("audio", "abc"), "Duplicate or invalid track ID: abc" },
        { create ("audio", "0999"), "Duplicate or invalid track ID: 0999" },
        { create ("audio", "12a"), "Duplicate or invalid track ID: 12a" },
        { create ("audio", " 12"), "Duplicate or invalid track ID:  12" },
        { create ("audio", "-5"), "Duplicate or invalid track ID: -5" },
        { create ("audio", "1234567890123456789"), "Duplicate or invalid track ID: 1234567890123456789" },
    };

    for (const auto& [reply, message] : cases)
    {
        EXPECT_EQ (reply["error"]["code"].toString(), "VALIDATION") << message;
        EXPECT_EQ (errorMessage (reply), message);
    }

    // Only track 42 may be there. This comes before the 18-digit id, which does make a track.
    EXPECT_EQ (trackNames().size(), 1);
    EXPECT_FALSE (create ("audio", "123456789012345678").hasProperty ("error")) << "18 digits are an id";
}

TEST_F (TrackCreation, WithoutAnEditItAnswersInvalidState)
{
    // This takes the Edit away, and the call must then answer with an error object.
    manager->prepareToShutdown();
    const auto reply = create();
    EXPECT_EQ (reply["error"]["code"].toString(), "INVALID_STATE");
    EXPECT_EQ (errorMessage (reply), "No edit loaded");
}

TEST_F (TrackCreation, NameCountsEveryAudioTrack)
{
    create ("audio", "1");
    create ("bus", "2");
    create ("instrument", "3");
    // Three tracks of different types exist, so the next default name is number 4; buses and
    // instruments count as well as audio.
    EXPECT_EQ (create()["name"].toString(), "Track 4");
}

// The index is the number of tracks that stay in front of the new one: 2 puts "third" after A and
// B. Anything from the count upwards appends, and anything below 1 goes to the very front, so
// "first again" ends up before "first".
TEST_F (TrackCreation, IndexPlacesTheTrack)
{
    for (auto name : { "A", "B", "C", "D", "E" })
        create ("audio", {}, 5, 0, name);
    ASSERT_EQ (trackNames().joinIntoString (","), "A,B,C,D,E") << "an index from the count on appends";

    create ("audio", {}, 2, 0, "third");
    create ("audio", {}, 99, 0, "last");
    // Below 1 there is no preceding track: the page's default index puts a track first.
    create ("audio", {}, 0, 0, "first");
    create ("audio", {}, -1, 0, "first again");

    EXPECT_EQ (trackNames().joinIntoString (","), "first again,first,A,B,third,C,D,E,last");
}

TEST_F (TrackCreation, IdsMadeInOneMillisecondAreConsecutiveAndSkipTheMaster)
{
    // The clock stands still for all ten tracks, so each id has to move on to the next free
    // number. 999 belongs to the master and is passed over, which is why the tenth id is 1005 and
    // not 1004.
    clock.setWallMillis (995);

    juce::StringArray ids;
    for (int i = 0; i < 10; ++i)
        ids.add (create()["id"].toString());

    EXPECT_EQ (ids.joinIntoString (","), "995,996,997,998,1000,1001,1002,1003,1004,1005");
}

TEST (TrackRules, TimeBaseAndPageIds)
{
    using namespace trackrules;
    // A known word wins over the track type, whatever its case: "TICKS" makes audio musical and
    // "Time" makes MIDI linear. Without one the type decides, and only the exact "midi" gives
    // musical, so a caller must pass the stored type and not the page's spelling.
    EXPECT_EQ (normalizeTimeBase ("TICKS", "audio"), "musical");
    EXPECT_EQ (normalizeTimeBase ("Time", "midi"), "linear");
    EXPECT_EQ (normalizeTimeBase ("", "midi"), "musical");
    EXPECT_EQ (normalizeTimeBase ("bars", "audio"), "linear");
    EXPECT_EQ (normalizeTimeBase ("bars", "MIDI"), "linear") << "the track type is compared exactly";

    // "999" is well formed here. That it belongs to the master is a separate check made when a
    // track is created.
    for (auto id : { "1", "999", "123456789012345678" })
        EXPECT_TRUE (isDecimalTrackId (id)) << id;
    // The last entry holds digits that are not ASCII, which are refused too. The strings go
    // through CharPointer_UTF8 because juce::String expects plain ASCII from a bare char pointer.
    for (auto id : { "", "0", "01", "1.5", "1e3", "+1", "1234567890123456789", "١٢" })
        EXPECT_FALSE (isDecimalTrackId (juce::CharPointer_UTF8 (id))) << id;
}

//==============================================================================
TEST_F (TrackCreation, DeletingRemovesAnyTrackButTheMaster)
{
    // The name contains "master" on purpose: a track must be protected by what it is, not by what
    // it is called.
    create ("audio", "1", -1, 0, "My master take");
    EXPECT_TRUE (manager->deleteTrack ("1")) << "a name is not the master";
    EXPECT_EQ (trackNames().size(), 0);

    EXPECT_FALSE (manager->deleteTrack ("999"));
    EXPECT_FALSE (manager->deleteTrack ("1")) << "already gone";
    EXPECT_NE (manager->getEdit()->getMasterTrack(), nullptr);
}

TEST_F (TrackCreation, DeletingAKeySourceLeavesItsListenersWithoutOne)
{
    create ("audio", "1");
    create ("audio", "2");
    auto* source = manager->findTrackById ("1");
    // The last plugin in a new chain is a level meter. It serves as the listener because the
    // property sits in the plugin's state.
    auto listener = manager->findTrackById ("2")->getAllPlugins().getLast();
    listener->setSidechainSourceID (source->itemID);

    ASSERT_TRUE (manager->deleteTrack ("1"));
    // The property itself must be gone, not merely emptied.
    EXPECT_FALSE (listener->state.hasProperty (audioengine::IDs::sidechainSourceID));
}

TEST_F (TrackCreation, DeletingKeepsTheStoredLanesUnderTheOldKey)
{
    create ("bus", "5");
    // The key is taken while the track exists, because it is worked out from the track and the
    // lanes are looked up by it afterwards.
    const auto key = EngineManager::nativeTrackKey (*manager->findTrackById ("5"));
    manager->getStoredAutomationLanes (key).add (json::object ({ { "id", "lane" } }));

    ASSERT_TRUE (manager->deleteTrack ("5"));
    EXPECT_EQ (manager->getStoredAutomationLanes (key).size(), 1);
}

//==============================================================================
// Settings
TEST_F (TrackCreation, GainFromDecibels)
{
    create ("audio", "1");

    // Pairs of asked and reported dB. The fader stops at +6 at the top and -100 at the bottom: 12
    // becomes 6 and -150 becomes -100, while -99 passes unchanged.
    const std::pair<double, double> cases[] = {
        { -6.0, -6.0 }, { 0.0, 0.0 }, { 12.0, 6.0 }, { -99.0, -99.0 }, { -100.0, -100.0 }, { -150.0, -100.0 },
    };

    for (const auto& [asked, reported] : cases)
        EXPECT_NEAR (static_cast<double> (manager->setTrackGain ("1", asked)["faderGain"]), reported, 1.0e-4) << asked;

    EXPECT_NEAR (static_cast<double> (manager->setTrackGain ("999", -6.0)["faderGain"]), -6.0, 1.0e-4) << "the master fader";
    EXPECT_NEAR (manager->getEdit()->getMasterVolumePlugin()->getVolumeDb(), -6.0f, 1.0e-3f);
    // No track has id 2, so nothing is set and the reply is void.
    EXPECT_TRUE (manager->setTrackGain ("2", 0.0).isVoid());
}

TEST_F (TrackCreation, MasterIdsChangeNothingButTheTrim)
{
    create ("audio", "1");
    // Taken before any setter runs. Each refused setter must answer with exactly this text, and
    // "0999" counts as the master as well.
    const auto master = json::toString (manager->serializeMasterTrack());

    for (const auto& reply : { manager->setTrackMute ("999", true), manager->setTrackSolo ("0999", true),
                               manager->setTrackSoloSafe ("999", true), manager->setTrackPanLink ("999", true, true) })
        EXPECT_EQ (json::toString (reply), master);

    // This stays after the comparisons because the trim does change the master.
    EXPECT_TRUE (static_cast<bool> (manager->setTrackAutomationTrim ("999", true)["automationTrim"]));
    EXPECT_TRUE (manager->setTrackName ("999", "Main").isVoid()) << "the master's name is fixed";
}

// These setters answer void for an unknown id, unlike setTrackAutomationMode, which answers with a
// NOT_FOUND error.
TEST_F (TrackCreation, UnknownTracksAnswerVoid)
{
    for (const auto& reply : { manager->setTrackName ("7", "x"), manager->setTrackMute ("7", true), manager->setTrackSolo ("7", true),
                               manager->setTrackAutomationTrim ("7", true), manager->setTrackSoloSafe ("7", true),
                               manager->setTrackPanLink ("7", true, {}) })
        EXPECT_TRUE (reply.isVoid());
}

TEST_F (TrackCreation, FlagsAreStoredAndReported)
{
    create ("audio", "1");

    EXPECT_EQ (manager->setTrackName ("1", "Lead")["name"].toString(), "Lead");
    EXPECT_TRUE (static_cast<bool> (manager->setTrackSolo ("1", true)["isSoloed"]));
    EXPECT_TRUE (static_cast<bool> (manager->setTrackAutomationTrim ("1", true)["automationTrim"]));

    auto reply = manager->setTrackPanLink ("1", true, {});
    EXPECT_TRUE (static_cast<bool> (reply["panLink"]));
    // The link and the inverse are separate optional values: a void one leaves its stored setting
    // alone, so this call changes only the inverse.
    reply = manager->setTrackPanLink ("1", {}, true);
    EXPECT_TRUE (static_cast<bool> (reply["panLink"])) << "an absent link keeps the stored one";
    EXPECT_TRUE (static_cast<bool> (reply["panInverse"]));
}

// Solo safe on the page is solo isolate in the engine, so the flag is read back from the track
// after both switching on and off.
TEST_F (TrackCreation, SoloSafeIsolatesAndReleases)
{
    create ("audio", "1");
    auto& track = *manager->findTrackById ("1");

    EXPECT_TRUE (static_cast<bool> (manager->setTrackSoloSafe ("1", true)["isSoloSafe"]));
    EXPECT_TRUE (track.isSoloIsolate (false));
    manager->setTrackSoloSafe ("1", false);
    EXPECT_FALSE (track.isSoloIsolate (false));
}

TEST_F (TrackCreation, AutomationModes)
{
    create ("audio", "1");

    // The mode is matched in any case and stored in lower case, while the refusal repeats the word
    // as it was asked.
    EXPECT_EQ (manager->setTrackAutomationMode ("1", "Touch_Latch")["automationMode"].toString(), "touch_latch");
    EXPECT_EQ (errorMessage (manager->setTrackAutomationMode ("1", "Auto")), "Unknown automation mode: Auto");
    EXPECT_EQ (manager->findTrackById ("1")->state["qmAutomationMode"].toString(), "touch_latch") << "a refusal changes nothing";

    const auto missing = manager->setTrackAutomationMode ("7", "read");
    EXPECT_EQ (missing["error"]["code"].toString(), "NOT_FOUND");
    EXPECT_EQ (errorMessage (missing), "Track not found: 7");

    // The master takes a mode too, under its reserved id.
    EXPECT_EQ (manager->setTrackAutomationMode ("999", "WRITE")["automationMode"].toString(), "write");
}
} // namespace
} // namespace quillmoor
