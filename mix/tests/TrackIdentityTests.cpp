/*
 * Checks how tracks get their ids and are found by them, and how MIDI record settings and the take
 * file mask are worked out. The track tests add tracks through the shared fixture, ask the manager
 * for them, then change the ids in the track state or the Edit itself and ask again. Ids come from
 * the fixture's clock, so a test sets the time to know the id in advance. Record settings are
 * first merged as plain values, then followed through the manager to a MIDI device, where a
 * latched copy outranks the current one.
 */
#include "mix/tests/TrackTestSupport.h"

namespace quillmoor
{
TEST_F (TrackFixture, IdsAreMadeFromTheClockAndNeverRepeat)
{
    auto& first = addTrack();
    auto& second = addTrack();
    // A track without an id gets one when it is first asked for, so the order of these calls
    // decides which track has the lower number.
    EXPECT_EQ (manager->getTrackAppId (first), "1700000000000");
    EXPECT_EQ (manager->getTrackAppId (second), "1700000000001") << "the same millisecond gives the next id";
    EXPECT_EQ (manager->getTrackAppId (first), "1700000000000") << "an id once given is kept";

    // Setting the clock back shows that a new id starts from the present time, not from the last
    // id given.
    clock.setWallMillis (999);
    EXPECT_EQ (manager->makeUniqueAppTrackId(), "1000") << "999 belongs to the master";
}

TEST_F (TrackFixture, LookupsByIdKeyAndInsertHost)
{
    auto& a = addTrack ("11", "midi");
    // The fixture lets two tracks share an id, which createTrack refuses. Only their native keys
    // then tell them apart.
    auto& twinA = addTrack ("22");
    auto& twinB = addTrack ("22");

    EXPECT_EQ (manager->findTrackById ("11"), &a);
    EXPECT_EQ (manager->findTrackById ("22"), nullptr) << "an id carried twice names neither";
    EXPECT_EQ (manager->findTrackByNativeKey (EngineManager::nativeTrackKey (twinB)), &twinB);
    EXPECT_EQ (manager->findTrackByNativeKey (EngineManager::nativeTrackKey (twinA)), &twinA);
    EXPECT_EQ (manager->findTrackById ("999"), nullptr);

    // The master is found as an insert host but not as a track. Its id is not compared as exact
    // text: a leading zero or trailing letters still lead to it.
    for (const auto* master : { "999", "0999", "999abc" })
        EXPECT_EQ (manager->findInsertHostById (master), manager->getEdit()->getMasterTrack()) << master;
    EXPECT_EQ (manager->getInsertHostAppId (*manager->getEdit()->getMasterTrack()), "999");

    EXPECT_TRUE (EngineManager::isMidiTrack (a));
    EXPECT_FALSE (EngineManager::isMidiTrack (twinA));
    EXPECT_FALSE (manager->isBusTrack ("11"));
    addTrack ("33", "bus");
    EXPECT_TRUE (manager->isBusTrack ("33"));
}

// The ids are written straight into the track state, past the manager, so a lookup must notice
// changes it was never told about. The first lookup comes before them so that an answer remembered
// from it would show up as stale.
TEST_F (TrackFixture, LookupsByIdFollowTheTrackListAndIdsAsTheyChange)
{
    auto& a = addTrack ("11");
    auto& b = addTrack ("22");
    ASSERT_EQ (manager->findTrackById ("11"), &a);

    b.state.setProperty ("qmAppTrackId", "11", nullptr);
    EXPECT_EQ (manager->findTrackById ("11"), nullptr) << "a second carrier of the id";
    EXPECT_EQ (manager->findTrackById ("22"), nullptr) << "the id the track gave up";

    // Ids 11 and 11 become 33 and 11, so 11 names a single track again and is found once more.
    a.state.setProperty ("qmAppTrackId", "33", nullptr);
    EXPECT_EQ (manager->findTrackById ("11"), &b);
    EXPECT_EQ (manager->findTrackById ("33"), &a);

    auto& c = addTrack ("44");
    EXPECT_EQ (manager->findTrackById ("44"), &c) << "a track added after the last lookup";

    auto& unnamed = addTrack();
    const auto given = manager->getTrackAppId (unnamed);
    EXPECT_EQ (manager->findTrackById (given), &unnamed) << "an id given on first use";

    ASSERT_TRUE (manager->deleteTrack ("33"));
    EXPECT_EQ (manager->findTrackById ("33"), nullptr) << "a deleted track";
    EXPECT_EQ (manager->findTrackById ("11"), &b);

    manager->createNewEdit();
    EXPECT_EQ (manager->findTrackById ("11"), nullptr) << "the tracks of a replaced Edit";
    // An id used in the replaced Edit is free again and must lead to the new track.
    auto& fresh = addTrack ("11");
    EXPECT_EQ (manager->findTrackById ("11"), &fresh);
}

// Every leading "#" is dropped. Six digits get an opaque alpha, eight keep their own, and three
// are read as a plain number, not doubled to six: "abc" gives 0xabc with alpha 0.
TEST (TrackColours, HexTextReadsAsArgb)
{
    EXPECT_EQ (EngineManager::parseHexColor ("#3b82f6"), 0xff3b82f6u);
    EXPECT_EQ (EngineManager::parseHexColor ("80ff0000"), 0x80ff0000u);
    EXPECT_EQ (EngineManager::parseHexColor ("#abc"), 0x00000abcu);
    EXPECT_EQ (EngineManager::parseHexColor ("##00ff00"), 0xff00ff00u);
    EXPECT_EQ (EngineManager::parseHexColor (""), 0u);
}

TEST_F (TrackFixture, HardwareInputIsWantedByArmedOrMonitoredAudioTracks)
{
    // The Edit has no tracks yet, so nothing wants the input.
    EXPECT_FALSE (manager->isHardwareInputWanted (true));
    auto& midi = addTrack ("1", "midi");
    EXPECT_FALSE (manager->takesAudioInput (midi));
    auto& audio = addTrack ("2", "audio");
    EXPECT_TRUE (manager->recordsFromHardwareInput (audio));
}

//==============================================================================
struct RecordSettingsCase
{
    // Labels the case in failure messages; the fields after `json` are the settings expected once
    // it is merged.
    const char* name;
    const char* json;
    bool merge;
    int releaseMode, filterMode;
    std::vector<MidiRecordSettings::MessageType> types;
};

class MidiRecordSettingsMerge : public ::testing::TestWithParam<RecordSettingsCase> {};

TEST_P (MidiRecordSettingsMerge, FieldsMergeOneByOne)
{
    using T = MidiRecordSettings::MessageType;
    // Merge, filter mode and types are set to known values, so a field the JSON leaves out can be
    // seen to survive.
    MidiRecordSettings start;
    start.merge = true;
    start.inputFilterMode = 1;
    start.inputFilterTypes = { T::controllers };

    const auto& c = GetParam();
    const auto merged = start.mergedWith (testing::parseJson (c.json));
    EXPECT_EQ (merged.merge, c.merge) << c.name;
    EXPECT_EQ (merged.mergeReleaseMode, c.releaseMode) << c.name;
    EXPECT_EQ (merged.inputFilterMode, c.filterMode) << c.name;
    EXPECT_EQ (merged.inputFilterTypes, c.types) << c.name;
}

using T = MidiRecordSettings::MessageType;
// A field with an unknown value keeps its old one, but within a types list unknown words and
// repeats are dropped: "notes, notes, controller, pitchBend" leaves two. A null merge counts as
// off, whereas a missing one changes nothing.
INSTANTIATE_TEST_SUITE_P (Settings, MidiRecordSettingsMerge, ::testing::Values (
    RecordSettingsCase { "types, twice and unknown", R"({"inputFilter":{"types":["notes","notes","controller","pitchBend"]}})", true, 2, 1, { T::notes, T::pitchBend } },
    RecordSettingsCase { "merge null is off", R"({"merge":null})", false, 2, 1, { T::controllers } },
    RecordSettingsCase { "not an object", R"([1,2])", true, 2, 1, { T::controllers } },
    RecordSettingsCase { "unknown mode kept", R"({"inputFilter":{"mode":"none"}})", true, 2, 1, { T::controllers } },
    RecordSettingsCase { "empty types empty the list", R"({"inputFilter":{"mode":"allExcept","types":[]}})", true, 2, 2, {} },
    RecordSettingsCase { "release mode is case-sensitive", R"({"mergeReleaseMode":"Touch"})", true, 2, 1, { T::controllers } },
    RecordSettingsCase { "release mode latch", R"({"mergeReleaseMode":"latch","merge":false})", false, 0, 1, { T::controllers } }));

TEST_F (TrackFixture, TheLatchedMergeFlagStaysWithTheInputsUntilTheNextTake)
{
    auto device = std::make_shared<audioengine::MidiInputDevice> ("Keys", "keys-1");
    manager->getEngine().getDeviceManager().setMidiInputDevices ({ device });

    manager->setMidiRecordSettings (testing::parseJson (R"({"merge":true})"));
    EXPECT_TRUE (device->keepContentAudibleWhileRecording);
    EXPECT_FALSE (device->isMergingRecordings());

    // From here the device follows the copy taken for the take, so switching merge off below
    // changes the stored settings only. A new Edit drops the copy, and the device falls back to
    // those settings.
    manager->latchTakeMidiRecordSettings();
    manager->setMidiRecordSettings (testing::parseJson (R"({"merge":false})"));
    EXPECT_FALSE (manager->getMidiRecordSettings().merge);
    EXPECT_TRUE (device->keepContentAudibleWhileRecording) << "the latched copy decides";

    manager->createNewEdit();
    EXPECT_FALSE (manager->getTakeMidiRecordSettings().has_value());
    EXPECT_FALSE (device->keepContentAudibleWhileRecording);
}

TEST_F (TrackFixture, TheTakeFileMaskFollowsTheProjectFile)
{
    manager->enableAllWaveInputDevices();
    EXPECT_EQ (manager->getTakeFileMask(), "");

    // Setting the file alone is not enough: the mask is worked out when the wave inputs are
    // enabled, hence the second call. Without a project file it is empty.
    manager->editFile = juce::File ("/home/user/Songs/Tune/Tune.qmproj");
    manager->enableAllWaveInputDevices();
    EXPECT_EQ (manager->getTakeFileMask(), "/home/user/Songs/Tune/audio-files/%edit%_%track%_Take_%take%");
}
} // namespace quillmoor
