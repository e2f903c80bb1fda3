/*
 * Checks the JSON the engine manager reports for tracks, for the master and for the engine's
 * capabilities. The track tests change a track's state directly or call the manager's setters,
 * then compare the reported JSON, either as compact text, which also fixes the key order, or one
 * key at a time. Expected values often differ from the stored ones, because the manager derives,
 * parses or defaults them when it serialises. The capabilities test needs no track fixture: the
 * flags come from a static call that is given a predicate telling which commands are served.
 */
#include "audioengine/model/VolumeAndPanPlugin.h"
#include "foundation/Json.h"
#include "mix/tests/TrackTestSupport.h"

namespace quillmoor
{
namespace
{
struct TrackJsonFixture : public TrackFixture
{
    audioengine::AudioTrack& addNamedTrack (const juce::String& id, const juce::String& name = "Track")
    {
        auto& track = addTrack (id);
        track.setName (name);
        return track;
    }

    // Serialises afresh at each call, as field() does, so a test can change the state between two
    // calls and see the effect. The compact layout keeps whitespace out of the comparison.
    juce::String text (audioengine::AudioTrack& track) { return json::toString (manager->serializeTrack (track), json::Layout::compact); }
    juce::var field (audioengine::AudioTrack& track, const char* key) { return manager->serializeTrack (track)[key]; }
};

// The literal holds the whole object, so a key that is added, dropped or moved fails this test and
// has to be changed here too.
TEST_F (TrackJsonFixture, TrackObjectKeysAndValuesInTheirOrder)
{
    auto& track = addNamedTrack ("1001", "Keys");
    track.state.setProperty ("qmTrackType", "midi", nullptr);
    track.state.setProperty ("qmChannelCount", 2, nullptr);
    // Stored as text with a space after the colon, but expected as the nested object {"x":1}: the
    // text is parsed rather than copied into the reply.
    track.state.setProperty ("quillmoorRealTimeProperties", "{\"x\": 1}", nullptr);
    // The top slider position, 1.0, is what the expected faderGain of 6 comes from.
    track.getVolumePlugin()->setSliderPos (1.0f);

    EXPECT_EQ (text (track),
               R"({"id":1001,"name":"Keys","type":"midi","isBus":false,"timeBase":"musical","isMuted":false,"isSoloed":false,)"
               R"("isSoloSafe":false,"isArmed":false,"inputMonitor":false,"automationMode":"read","automationTrim":false,)"
               R"("color":null,"faderGain":6,"pan":0,"channelCount":2,"channelPans":[-1,1],"panLink":false,)"
               R"("realTimeProperties":{"x":1},"panInverse":false,"inputRouting":null,"outputRouting":null,"automationLanes":[]})");
}

// The master has its own key order: channelCount stands before faderGain here and after pan on a
// track. It also has no panLink, realTimeProperties or panInverse.
TEST_F (TrackJsonFixture, MasterObjectKeysAndValuesInTheirOrder)
{
    manager->getEdit()->getMasterVolumePlugin()->setSliderPos (1.0f);
    EXPECT_EQ (json::toString (manager->serializeMasterTrack(), json::Layout::compact),
               R"({"id":999,"name":"Master","type":"master","isBus":false,"timeBase":"linear","isMuted":false,"isSoloed":false,)"
               R"("isSoloSafe":false,"isArmed":false,"inputMonitor":false,"automationMode":"read","automationTrim":false,)"
               R"("color":"ef4444","channelCount":2,"faderGain":6,"pan":0,"channelPans":[-1,1],"inputRouting":null,)"
               R"("outputRouting":null,"automationLanes":[]})");
}

TEST_F (TrackJsonFixture, TypeIsDerivedWhenNotStored)
{
    // No type is stored yet. The track reports "master" and a linear time base, although its id is
    // 5 and it is an ordinary audio track.
    auto& track = addNamedTrack ("5", "Master Bus");
    EXPECT_EQ (field (track, "type").toString(), "master");
    EXPECT_FALSE (static_cast<bool> (field (track, "isBus")));
    EXPECT_EQ (field (track, "timeBase").toString(), "linear");

    // A stored type wins over the derived one, and isBus follows it.
    track.state.setProperty ("qmTrackType", "bus", nullptr);
    EXPECT_EQ (field (track, "type").toString(), "bus");
    EXPECT_TRUE (static_cast<bool> (field (track, "isBus")));

    track.state.setProperty ("qmTimeBase", "ticks", nullptr);
    EXPECT_EQ (field (track, "timeBase").toString(), "ticks") << "a stored time base is reported as it is";
}

TEST_F (TrackJsonFixture, ColoursPansAndIds)
{
    // Only the leading digits of a stored id are reported, so "12abc" gives 12.
    auto& track = addNamedTrack ("12abc");
    EXPECT_EQ (static_cast<juce::int64> (field (track, "id")), 12);

    // A colour with zero alpha is reported as void, while opaque black is a real colour and gives
    // "000000". Presence therefore depends on the alpha, not on the RGB part being non-zero.
    const struct
    {
        juce::uint32 argb;
        juce::var expected;
    } colours[] = { { 0xff3b82f6, "3B82F6" }, { 0x003b82f6, {} }, { 0xff000000, "000000" } };
    for (const auto& c : colours)
    {
        track.setColour (juce::Colour (c.argb));
        EXPECT_EQ (field (track, "color"), c.expected) << juce::String::toHexString ((int) c.argb);
    }

    // With no channel count stored, channelPans has one entry, taken from the volume plugin's pan.
    track.getVolumePlugin()->setPan (0.25f);
    EXPECT_EQ (json::toString (field (track, "channelPans"), json::Layout::compact), "[0.25]");

    // Stereo pans are read from comma-separated text. A missing entry takes its side's default, so
    // "-0.5" gives [-0.5,1] and empty text gives [-1,1]. An entry that is not a number reads as 0,
    // and " 0.2x" reads as 0.2 because leading space and trailing characters are ignored.
    const struct
    {
        const char* stored;
        const char* pans;
    } stereo[] = { { "-0.5", "[-0.5,1]" }, { "abc,0.3", "[0,0.3]" }, { "", "[-1,1]" }, { " 0.2x,-0.4", "[0.2,-0.4]" } };
    // From here the pans come from the stored text; the 0.25 still set on the volume plugin no
    // longer shows in them.
    track.state.setProperty ("qmChannelCount", 2, nullptr);
    for (const auto& c : stereo)
    {
        track.state.setProperty ("qmChannelPans", c.stored, nullptr);
        EXPECT_EQ (json::toString (field (track, "channelPans"), json::Layout::compact), c.pans) << c.stored;
    }
}

TEST_F (TrackJsonFixture, OutputIntoATrackNamesItsId)
{
    auto& bus = addNamedTrack ("77", "Bus 1");
    auto& source = addNamedTrack ("78");
    // Without a track as its destination the key is absent altogether, not null, so the test asks
    // hasProperty instead of reading a value.
    EXPECT_FALSE (manager->serializeTrack (source).getDynamicObject()->hasProperty ("outputDestinationTrackId"));

    source.getOutput().setOutputToTrack (&bus);
    EXPECT_EQ (static_cast<juce::int64> (field (source, "outputDestinationTrackId")), 77);

}

TEST_F (TrackJsonFixture, TrackListEndsWithTheMasterAndIsEmptyWithoutAnEdit)
{
    addNamedTrack ("1");
    addNamedTrack ("2");
    const auto list = manager->getAllTracks();
    // Two added tracks plus the master make three. This is an ASSERT because the lines below index
    // into the list.
    ASSERT_EQ (list.size(), 3);
    EXPECT_EQ (static_cast<int> (list[0]["id"]), 1);
    EXPECT_EQ (static_cast<int> (list[2]["id"]), 999);

    // This manager never creates an Edit, so even the master is left out of its list.
    EngineManager bare (std::make_unique<settings::QuillmoorPropertyStorage> ("Quillmoor Pro"), EngineManager::Options { "Scripted", &clock });
    EXPECT_EQ (bare.getAllTracks().size(), 0);
}
} // namespace
} // namespace quillmoor

namespace quillmoor
{
TEST (Capabilities, EachFlagFollowsItsCommandsInTheFixedOrderAndTypes)
{
    const auto all = [] (const juce::String&) { return true; };
    const auto none = [] (const juce::String&) { return false; };
    const auto everything = json::toString (EngineManager::getCapabilities (all), json::Layout::compact);
    EXPECT_TRUE (everything.startsWith (R"({"canRecordAudio":true,"supportsAuxiliaryInputCapture":true,"canRecordMidi":true,)"));
    EXPECT_TRUE (everything.contains (R"("supportsLatencyCalibration":true,"maxChannelsPerTrack":2,"canSelectAudioDevices":true,)"));
    EXPECT_TRUE (everything.contains (R"("supportsStemBounce":true,"supportedExportFormats":["wav"],)"));
    EXPECT_TRUE (everything.contains (R"("timeStretchQualities":["fast","high"],)"));
    EXPECT_TRUE (everything.endsWith (R"("canConfigureAudioDriver":true,"setsDeviceSampleRateFromSession":true})"));
    // The total catches a flag added or removed in a stretch of the object that the text fragments
    // above do not cover.
    EXPECT_EQ (EngineManager::getCapabilities (all).getDynamicObject()->getProperties().size(), 53);

    // Nothing served: every flag false but the facts, and the lists empty.
    const auto nothing = json::toString (EngineManager::getCapabilities (none), json::Layout::compact);
    EXPECT_TRUE (nothing.contains (R"("supportsStemBounce":false,"supportedExportFormats":[],)"));
    EXPECT_TRUE (nothing.contains (R"("maxChannelsPerTrack":2,)"));
    const auto flags = EngineManager::getCapabilities (none);
    // The property's name supplies the expected value: "audioStaysNative" must be true and the
    // other booleans false. Numbers and lists are skipped by isBool().
    for (const auto& property : flags.getDynamicObject()->getProperties())
        if (property.value.isBool())
        {
            EXPECT_EQ (static_cast<bool> (property.value), property.name.toString() == "audioStaysNative") << property.name.toString();
        }

    // One command served: exactly the flags that need only it.
    const auto sendsOnly = EngineManager::getCapabilities ([] (const juce::String& m) { return m == "sends.create"; });
    EXPECT_TRUE (static_cast<bool> (sendsOnly["hasSends"]));
    // Serving sends.create is enough for hasSends but not for supportsSendPan.
    EXPECT_FALSE (static_cast<bool> (sendsOnly["supportsSendPan"]));
    EXPECT_EQ (EngineManager::capabilityCommands ("supportsPluginScanCancel"), juce::StringArray ({ "plugins.scan", "plugins.cancelScan" }));

    // The clock is declared before the manager that is given its address, so it is destroyed after
    // it.
    ManualClock clock { 1 };
    EngineManager manager (std::make_unique<settings::QuillmoorPropertyStorage> ("Quillmoor Pro"), EngineManager::Options { "Scripted", &clock });
    manager.createNewEdit();
    // The same predicate must give the same text while a manager with an Edit exists, since the
    // flags depend on the served commands alone.
    EXPECT_EQ (json::toString (EngineManager::getCapabilities (all), json::Layout::compact), everything) << "no state read";
}
} // namespace quillmoor

namespace quillmoor
{
TEST_F (TrackFixture, ColourAndRealTimePropertiesAnswerTheTrack)
{
    auto& track = addTrack ("41");
    const auto colourOf = [] (const juce::var& reply) { return reply["color"]; };

    // The leading # is optional and the reply is in upper case. Eight digits carry an alpha that
    // is not reported, so "80ff0000" gives "FF0000". "#abc" runs after a valid colour, so its void
    // result shows that the earlier colour is gone, not kept.
    const struct
    {
        const char* text;
        juce::var reported;
    } colours[] = { { "#3b82f6", "3B82F6" }, { "3b82f6", "3B82F6" }, { "#abc", {} }, { "80ff0000", "FF0000" }, { "", {} } };
    for (const auto& c : colours)
        EXPECT_EQ (colourOf (manager->setTrackColor ("41", c.text)), c.reported) << c.text;

    EXPECT_EQ (colourOf (manager->setTrackColor ("999", "#00ff00")).toString(), "ef4444") << "the master keeps its colour";
    // The id is matched by its leading number, so "0999abc" also reaches the master, 999.
    EXPECT_EQ (colourOf (manager->setTrackColor ("0999abc", "#00ff00")).toString(), "ef4444");
    EXPECT_TRUE (manager->setTrackColor ("42", "#00ff00").isVoid());

    const auto stored = manager->setTrackRealTimeProperties ("41", json::parse (R"({"lane": [1, 2]})").value);
    EXPECT_EQ (json::toString (stored["realTimeProperties"], json::Layout::compact), R"({"lane":[1,2]})");
    // The state keeps the text with its original spacing, while the reply above is the parsed
    // value printed compactly.
    EXPECT_EQ (track.state["quillmoorRealTimeProperties"].toString(), R"({"lane": [1, 2]})");

    // A value that is plain text, not an object, removes the stored properties, and the reply then
    // lacks the key.
    const auto removed = manager->setTrackRealTimeProperties ("41", "text");
    EXPECT_FALSE (removed.getDynamicObject()->hasProperty ("realTimeProperties"));
    EXPECT_TRUE (manager->setTrackRealTimeProperties ("42", {}).isVoid());

    EXPECT_EQ (static_cast<int> (manager->getTrackById ("41")["id"]), 41);
    EXPECT_EQ (static_cast<int> (manager->getTrackById ("999")["id"]), 999);
    EXPECT_TRUE (manager->getTrackById ("42").isVoid());
}
} // namespace quillmoor
