// Sends on the live Edit: ids and JSON, the pans in effect and where sends sit, what goes
// into the engine's send stage, and the page's edits.
#include "audioengine/dsp/GainLaws.h"
#include "audioengine/model/AuxSendPlugin.h"
#include "audioengine/model/PluginCache.h"
#include "audioengine/model/VolumeAndPanPlugin.h"
#include "foundation/Json.h"
#include "inserts/InsertHost.h"
#include "mix/SendManager.h"
#include "mix/tests/TrackTestSupport.h"

namespace quillmoor
{
namespace
{
using audioengine::AuxSendPlugin;

// A session with a mono source, a stereo source and a bus to send to. The mono and stereo tracks
// matter because the number of channels decides where a post-fader send sits, how many pans it has
// and which pan law it uses.
struct Sends : public TrackFixture
{
    // The base fixture is built first, so its manager already exists when this is made from it.
    SendManager sends { *manager };

    /** "Vox" (101, mono audio), "Verb" (201, a stereo bus), "Keys" (102, stereo audio). */
    void SetUp() override
    {
        TrackFixture::SetUp();
        manager->createTrack ("audio", "Vox", 1, "101", {}, {}, 1);
        manager->createBusTrack ("Verb", "201", 2);
        manager->createTrack ("audio", "Keys", 3, "102", {}, {}, 2);
    }

    // The id must belong to a track that exists, since the result is dereferenced unchecked.
    audioengine::AudioTrack& track (const char* id) { return *manager->findTrackById (id); }

    // Without an id the send is named by its engine item, and without pans it gets the defaults
    // for its source. The reply is the send's JSON, an error object if the send is refused, or
    // void for an unknown source track.
    juce::var create (const char* source, const char* destination, const juce::String& id = {}, bool preFader = false,
                      std::vector<double> channelPans = {})
    {
        SendManager::NewSend request;
        request.sourceTrackId = source;
        request.destinationTrackId = destination;
        request.sendId = id;
        request.preFader = preFader;
        request.channelPans = std::move (channelPans);
        return sends.createSend (request);
    }

    // The send must exist, since the result is dereferenced unchecked. Tests that expect none call
    // findSendById themselves.
    AuxSendPlugin& send (const char* id) { return *sends.findSendById (id); }

    // Lists the plugin types in chain order, so that the tests can compare positions by index.
    static juce::StringArray chain (const audioengine::AudioTrack& t)
    {
        juce::StringArray types;
        for (auto* plugin : t.pluginList)
            types.add (plugin->getPluginType());
        return types;
    }

    static int count (const juce::StringArray& types, const char* type)
    {
        return static_cast<int> (std::count (types.begin(), types.end(), juce::String (type)));
    }

    static juce::String compact (const juce::var& v) { return json::toString (v, json::Layout::compact); }

    // Covers the audio tracks and the buses alike, so it finds the returns that sit on bus tracks.
    int countPlugins (const char* type)
    {
        int n = 0;
        for (auto* t : audioengine::getAudioTracks (*manager->getEdit()))
            n += count (chain (*t), type);
        return n;
    }

    // An index of -1 appends. The result can be null when nothing was inserted, so callers check
    // it.
    audioengine::Plugin::Ptr addBuiltIn (audioengine::AudioTrack& t, const char* type, int index)
    {
        return t.pluginList.insertPlugin (juce::ValueTree::fromXml (juce::String ("<PLUGIN type=\"") + type + "\"/>"), index);
    }
};

TEST_F (Sends, InsertsAreEveryPluginButTheEnginesOwnStages)
{
    auto& cache = manager->getEdit()->getPluginCache();
    const std::pair<const char*, bool> cases[] = {
        { "volume", false }, { "level", false }, { "auxsend", false }, { "auxreturn", false }, { "channelpan", false }, { "UTILITY", true },
    };

    for (const auto& [type, isInsert] : cases)
    {
        // The plugins are made in the cache and put on no track, so the answer has to come from
        // the plugin itself and not from its place in a chain.
        auto plugin = cache.createNewPlugin (juce::ValueTree::fromXml (juce::String ("<PLUGIN type=\"") + type + "\"/>"));
        ASSERT_NE (plugin, nullptr) << type;
        EXPECT_EQ (InsertHost::isInsertPlugin (*plugin), isInsert) << type;
    }
}

TEST_F (Sends, TheFirstSendMakesBusZeroWithItsReturnAndAnswersTheSendJson)
{
    const auto reply = create ("101", "201", "s1");
    // The level comes from a fader position and may miss 0 by a rounding error, so it is compared
    // with a tolerance here and replaced by a plain 0 in the text comparison below.
    EXPECT_NEAR (static_cast<double> (reply["levelDb"]), 0.0, 1.0e-5);

    // Working on a clone leaves the reply as it was, because it is compared with the full list of
    // sends at the end.
    auto golden = reply.clone();
    golden.getDynamicObject()->setProperty ("levelDb", 0);
    EXPECT_EQ (compact (golden), R"({"id":"s1","sourceTrackId":101,"destinationTrackId":201,"slotIndex":0,"levelDb":0,"pan":0,)"
                                 R"("channelPans":[0],"bypassed":false,"preFader":false,"followMainPan":false})");

    // The bus number is kept on the destination track, where later sends into the same bus find
    // it.
    EXPECT_EQ (static_cast<int> (track ("201").state["qmAuxBusNumber"]), 0);
    // The return stands first in the bus's chain, so that the bus's own plugins and fader act on
    // what the sends bring in.
    auto* auxReturn = dynamic_cast<audioengine::AuxReturnPlugin*> (track ("201").pluginList[0]);
    ASSERT_NE (auxReturn, nullptr);
    EXPECT_EQ (auxReturn->getBusNumber(), 0);

    // A mono audio track's post-fader send sits in front of the fader and applies its gain.
    const auto vox = chain (track ("101"));
    EXPECT_EQ (vox.indexOf ("auxsend") + 1, vox.indexOf ("volume")) << vox.joinIntoString (",");
    EXPECT_EQ (send ("s1").getPanLaw(), AuxSendPlugin::PanLaw::sinLaw);
    // Sitting in front of the fader, the send would miss the track's gain, so it has to apply that
    // gain itself to count as post-fader.
    EXPECT_TRUE (send ("s1").followsTrackFader());
    EXPECT_EQ (compact (sends.getAllSends()), "[" + compact (reply) + "]");
}

TEST_F (Sends, ASecondSendIntoABusReusesItsNumberAndReturn)
{
    create ("101", "201", "s1");
    const auto stereo = create ("102", "201", "s2");

    EXPECT_EQ (countPlugins ("auxreturn"), 1);
    EXPECT_EQ (send ("s2").getBusNumber(), 0);
    const auto keys = chain (track ("102"));
    // A stereo source's post-fader send sits right behind the fader, not in front of it as the
    // mono one does.
    EXPECT_EQ (keys.indexOf ("volume") + 1, keys.indexOf ("auxsend")) << keys.joinIntoString (",");
    // The default for two channels is hard left and hard right, which keeps the stereo image as it
    // is.
    EXPECT_EQ (compact (stereo["channelPans"]), "[-1,1]");
    EXPECT_EQ (send ("s2").getPanLaw(), AuxSendPlugin::PanLaw::stereoPair);
    // The signal has already passed the fader at this point, so following it as well would apply
    // the gain twice.
    EXPECT_FALSE (send ("s2").followsTrackFader());

    EXPECT_EQ (compact (create ("102", "201", "s3", false, { -2.0, 0.5 })["channelPans"]), "[-1,0.5]");
    // The pans are stored after clamping, so the text on the send agrees with the reply: -2 became
    // -1 in both.
    EXPECT_EQ (send ("s3").state["qmSendChannelPans"].toString(), "-1,0.5");
}

TEST_F (Sends, ANewBusTakesOneMoreThanAnyNumberInUse)
{
    manager->createBusTrack ("Delay", "202", 2);
    // This send was put in without the manager and no track records its number, but 4 still counts
    // as in use, so the new bus gets 4 + 1 = 5.
    track ("102").pluginList.insertPlugin (AuxSendPlugin::create (4), -1);

    create ("101", "202", "s1");
    EXPECT_EQ (send ("s1").getBusNumber(), 5);
    EXPECT_EQ (static_cast<int> (track ("202").state["qmAuxBusNumber"]), 5);
}

TEST_F (Sends, AReturnBehindAnInsertMovesInFrontOfItWithTheNextSend)
{
    create ("101", "201", "s1");
    auto& verb = track ("201");
    // Inserting at index 0 pushes the return to second place, so the insert would not process what
    // the sends bring in.
    auto utility = addBuiltIn (verb, "UTILITY", 0);
    ASSERT_NE (utility, nullptr);
    ASSERT_LT (chain (verb).indexOf ("UTILITY"), chain (verb).indexOf ("auxreturn"));

    create ("102", "201", "s2");
    EXPECT_EQ (chain (verb).indexOf ("auxreturn") + 1, chain (verb).indexOf ("UTILITY")) << chain (verb).joinIntoString (",");
    // The existing return was moved; a second one on the same bus would add the sends' audio
    // twice.
    EXPECT_EQ (countPlugins ("auxreturn"), 1);
}

TEST_F (Sends, RefusalsMakeNoBusReturnOrSend)
{
    create ("101", "201", "s1");
    // The whole Edit is kept as text, so a bus number, return or send left behind by a refused
    // request would show up at the end.
    const auto before = manager->getEdit()->state.toXmlString();

    // 101 already feeds 201, so a send back from 201 to 101 would close a loop.
    EXPECT_EQ (compact (create ("201", "101")),
               R"({"error":{"code":"VALIDATION","message":"Verb can't send to Vox: Vox already feeds Verb, through its output or a send, )"
               R"(so the audio would feed back on itself. Remove that route, or choose another destination."}})");
    EXPECT_EQ (compact (create ("101", "101")),
               R"({"error":{"code":"VALIDATION","message":"Vox can't send to itself: the audio would feed back on itself."}})");
    EXPECT_EQ (compact (create ("102", "201", "s1")), R"({"error":{"code":"VALIDATION","message":"Duplicate send ID: s1"}})");
    // An unknown source track gives a void reply and not an error object, so callers have to tell
    // the two apart.
    EXPECT_TRUE (create ("404", "201").isVoid());

    EXPECT_EQ (manager->getEdit()->state.toXmlString(), before);
}

TEST_F (Sends, ASendWithoutAnIdIsNamedByItsEngineItemId)
{
    const auto id = create ("101", "201")["id"].toString();
    auto* made = sends.findSendById (id);
    ASSERT_NE (made, nullptr);
    // The name is the engine item's raw id, written as a decimal number.
    EXPECT_EQ (id, juce::String (static_cast<juce::int64> (made->itemID.getRawID())));
    EXPECT_EQ (sends.getSendAppId (*made), id);

    // A send made elsewhere gets its id on first need and keeps it.
    auto bare = track ("102").pluginList.insertPlugin (AuxSendPlugin::create (0), -1);
    // Asking for the id also writes it to the send's state, so this call changes the Edit for a
    // send that had none.
    const auto assigned = sends.getSendAppId (*bare);
    EXPECT_EQ (assigned, juce::String (static_cast<juce::int64> (bare->itemID.getRawID())));
    EXPECT_EQ (bare->state["qmAppSendId"].toString(), assigned);
}

TEST_F (Sends, StoredPansAreReadLeniently)
{
    // An empty text means no pans, not one pan of 0, while a lone comma means two empty entries
    // that both read 0. A number is read as far as it goes, so " 0.25x" gives 0.25 and "abc" gives
    // 0. Nothing is clamped here: 3 stays 3.
    const std::pair<const char*, std::vector<double>> cases[] = {
        { "", {} }, { "0.5", { 0.5 } }, { "-1,1", { -1.0, 1.0 } }, { ",", { 0.0, 0.0 } }, { " 0.25x,abc", { 0.25, 0.0 } }, { "3", { 3.0 } },
    };

    for (const auto& [text, pans] : cases)
        EXPECT_EQ (SendManager::parsePans (text), pans) << text;
}

TEST_F (Sends, EffectivePansComeFromTheSendOrTheTracksOwnPans)
{
    create ("101", "201", "mono");
    create ("102", "201", "stereo");
    auto& mono = send ("mono");
    auto& stereo = send ("stereo");

    struct Case
    {
        AuxSendPlugin* plugin;
        const char* channelPans;
        double pan;
        bool follows;
        std::vector<double> expected;
    };

    // A send that follows takes its source's pans. Otherwise the stored list counts if it has
    // enough entries for the source, and extra ones are dropped. With too few, a mono send falls
    // back to its single pan (0.4) and a stereo one to hard left and right, so the 0.8 in the
    // third row has no effect.
    const Case cases[] = {
        { &mono, "0.25,0.75", 0.0, false, { 0.25 } },
        { &mono, "", 0.4, false, { 0.4 } },
        { &stereo, "0.3", 0.8, false, { -1.0, 1.0 } },
        { &stereo, "", 0.0, false, { -1.0, 1.0 } },
        { &stereo, "0.1,0.2,0.3", 0.0, false, { 0.1, 0.2 } },
        { &stereo, "", 0.0, true, { 0.2, 0.0 } },  // the track's own pans "0.2"
        { &mono, "", 0.0, true, { -0.5 } },        // the track's fader pan
    };

    // The stereo track's own pans are stored one short on purpose: the second channel is filled up
    // with 0, giving { 0.2, 0 }.
    track ("102").state.setProperty ("qmChannelPans", "0.2", nullptr);
    // A mono track's own pan is the one on its fader, so this is where the -0.5 in the last row
    // comes from.
    track ("101").getVolumePlugin()->panParam->setParameter (-0.5f, juce::sendNotification);

    for (const auto& c : cases)
    {
        // The three properties are written for each case, so nothing carries over from the one
        // before.
        c.plugin->state.setProperty ("qmSendChannelPans", c.channelPans, nullptr);
        c.plugin->state.setProperty ("qmSendPan", c.pan, nullptr);
        c.plugin->state.setProperty ("qmSendFollowMainPan", c.follows, nullptr);
        auto& source = c.plugin == &mono ? track ("101") : track ("102");
        EXPECT_EQ (sends.effectivePansFor (*c.plugin, source), c.expected) << c.channelPans << " follows " << c.follows;
    }
}

TEST_F (Sends, ChainPositionsSitAroundTheFader)
{
    auto& keys = track ("102");
    auto& vox = track ("101");
    const auto keysVolume = chain (keys).indexOf ("volume");
    const auto voxVolume = chain (vox).indexOf ("volume");

    // The position is the index to insert at: the fader's own index puts the send right in front
    // of it, and one more puts it right behind.
    EXPECT_EQ (SendManager::sendChainPositionFor (keys, true), keysVolume);
    EXPECT_EQ (SendManager::sendChainPositionFor (keys, false), keysVolume + 1);
    EXPECT_EQ (SendManager::sendChainPositionFor (vox, true), voxVolume);
    EXPECT_EQ (SendManager::sendChainPositionFor (vox, false), voxVolume) << "a mono audio track's post-fader send too";

    keys.getVolumePlugin()->removeFromParent();
    // Without a fader there is nothing to sit around, so the answer is -1, which inserting takes
    // as the end of the chain.
    EXPECT_EQ (SendManager::sendChainPositionFor (keys, true), -1);
}

TEST_F (Sends, ThePanMatrixFollowsTheSourceKindAndTheSessionDepth)
{
    manager->createBusTrack ("Mono bus", "203", 1);
    create ("101", "201", "vox");
    create ("102", "201", "keys");
    create ("203", "201", "bus");
    // Writing the state alone doesn't reach the engine's pan parameters, so the matrix is applied
    // by hand right after.
    send ("bus").state.setProperty ("qmSendChannelPans", "1", nullptr);
    sends.applyPanMatrix (send ("bus"), track ("203"));

    // Works out the gains from the send's own law, depth and current pan values, so the test
    // covers what the manager handed to the engine and not just what it stored.
    const auto matrixOf = [] (AuxSendPlugin& s)
    {
        const auto settings = s.getAudioSettings();
        return audioengine::dsp::sendPanMatrix (settings.panLaw, settings.panDepthDb, s.panLParam->getCurrentValue(),
                                                 s.panRParam->getCurrentValue());
    };

    struct Case
    {
        const char* id;
        double depthDb;
        AuxSendPlugin::PanLaw law;
        bool followsFader;
        audioengine::dsp::SendMatrix matrix;
    };

    // At the centre, -3 dB stands for exactly 1/sqrt(2) = 0.70711 and -6 dB for 0.5. The literal
    // conversions, 0.70795 and 0.50119, would fail the tolerance of 0.00001. The mono sources fill
    // just the first two gains, and the bus, panned to 1, goes fully to the right at full level.
    const Case cases[] = {
        { "vox", -3.0, AuxSendPlugin::PanLaw::sinLaw, true, { 0.70711f, 0.70711f, 0.0f, 0.0f } },
        { "vox", -6.0, AuxSendPlugin::PanLaw::sinLaw, true, { 0.5f, 0.5f, 0.0f, 0.0f } },
        { "keys", -3.0, AuxSendPlugin::PanLaw::stereoPair, false, { 1.0f, 0.0f, 0.0f, 1.0f } },
        { "bus", -3.0, AuxSendPlugin::PanLaw::constantPower, false, { 0.0f, 1.0f, 0.0f, 0.0f } },
    };

    for (const auto& c : cases)
    {
        ASSERT_TRUE (manager->setPanDepth (c.depthDb));
        // A new depth has to be brought to the sends that already exist, which is what this pass
        // over them does.
        sends.reapplyAllPanMatrices();
        auto& s = send (c.id);
        EXPECT_EQ (s.getPanLaw(), c.law) << c.id;
        EXPECT_EQ (s.followsTrackFader(), c.followsFader) << c.id;
        EXPECT_FLOAT_EQ (s.getPanDepthDb(), static_cast<float> (c.depthDb)) << c.id;

        const auto m = matrixOf (s);
        EXPECT_NEAR (m.ll, c.matrix.ll, 1.0e-5) << c.id << " at " << c.depthDb;
        EXPECT_NEAR (m.lr, c.matrix.lr, 1.0e-5) << c.id << " at " << c.depthDb;
        EXPECT_NEAR (m.rl, c.matrix.rl, 1.0e-5) << c.id << " at " << c.depthDb;
        EXPECT_NEAR (m.rr, c.matrix.rr, 1.0e-5) << c.id << " at " << c.depthDb;
    }
}

TEST_F (Sends, ATrackPanMovesOnlyTheSendsThatFollowIt)
{
    create ("101", "201", "follows");
    create ("101", "201", "own");
    sends.setFollowMainPan ("follows", true);
    // A negative channel stands for the first one.
    sends.setSendPan ("own", -1, 0.3);

    manager->setTrackPan ("101", -1.0, -1);
    // The track's pan and the sends' engine values are separate, so the sends are told of the
    // change. The one with its own pan has to stay at 0.3 although it has the same source.
    sends.onSourceTrackPanChanged ("101");

    EXPECT_FLOAT_EQ (send ("follows").panLParam->getCurrentValue(), -1.0f);
    EXPECT_FLOAT_EQ (send ("own").panLParam->getCurrentValue(), 0.3f);
}

TEST_F (Sends, PanEditsClampAndKeepTheSourcesChannelCount)
{
    create ("101", "201", "mono");
    create ("102", "201", "stereo");

    struct Case
    {
        const char* id;
        int channel;
        double pan;
        const char* stored;
        const char* reported;
    };

    // The rows run in order on the same two sends, and each starts from what the one before left.
    // In the fourth, -3 is clamped to -1, which the left channel already has, so the stored text
    // stays "-1,0.25".
    const Case cases[] = {
        { "mono", 1, 0.5, "0", "[0]" },          // a channel the source does not have
        { "mono", -1, 1.7, "1", "[1]" },         // negative: the first
        { "stereo", 1, 0.25, "-1,0.25", "[-1,0.25]" },
        { "stereo", 0, -3.0, "-1,0.25", "[-1,0.25]" },
        { "stereo", 0, 0.5, "0.5,0.25", "[0.5,0.25]" },
    };

    for (const auto& c : cases)
    {
        const auto reply = sends.setSendPan (c.id, c.channel, c.pan);
        EXPECT_EQ (send (c.id).state["qmSendChannelPans"].toString(), c.stored) << c.id << " " << c.channel;
        EXPECT_EQ (compact (reply["channelPans"]), c.reported) << c.id << " " << c.channel;
    }

    EXPECT_EQ (compact (sends.setSendChannelPans ("stereo", { 2.0, -0.5 })["channelPans"]), "[1,-0.5]");
    // A list longer than the source's channel count is cut to fit, so the mono send keeps 0.25 and
    // drops 0.75.
    EXPECT_EQ (compact (sends.setSendChannelPans ("mono", { 0.25, 0.75 })["channelPans"]), "[0.25]");
    // An empty list brings back the defaults for the source, hard left and right for a stereo one.
    EXPECT_EQ (compact (sends.setSendChannelPans ("stereo", {})["channelPans"]), "[-1,1]");
    EXPECT_TRUE (sends.setSendPan ("nope", 0, 0.0).isVoid());
}

TEST_F (Sends, PreFaderSwitchingMovesTheSendAroundTheFader)
{
    create ("101", "201", "mono");
    create ("102", "201", "stereo");

    // New sends start post-fader, so going through true, false and true makes all three passes a
    // real switch, in both directions.
    for (const bool preFader : { true, false, true })
    {
        sends.setSendPreFader ("mono", preFader);
        const auto vox = chain (track ("101"));
        // The mono send has the same place in both modes. What changes is whether it applies the
        // fader's gain, which the next check covers.
        EXPECT_EQ (vox.indexOf ("auxsend") + 1, vox.indexOf ("volume")) << vox.joinIntoString (",");
        EXPECT_EQ (send ("mono").followsTrackFader(), ! preFader);
        EXPECT_EQ (send ("mono").getPanLaw(), AuxSendPlugin::PanLaw::sinLaw);

        sends.setSendPreFader ("stereo", preFader);
        const auto keys = chain (track ("102"));
        // Pre-fader the send's index plus 1 is the fader's, and post-fader its index minus 1 is.
        EXPECT_EQ (keys.indexOf ("auxsend") + (preFader ? 1 : -1), keys.indexOf ("volume")) << keys.joinIntoString (",");
        EXPECT_FALSE (send ("stereo").followsTrackFader());
    }
}

TEST_F (Sends, LevelBypassAndSlotAreKeptOnTheSend)
{
    create ("101", "201", "s1");

    EXPECT_NEAR (static_cast<double> (sends.setSendLevel ("s1", -6.0)["levelDb"]), -6.0, 1.0e-5);
    // Levels stop at -100 dB, and the floor comes back exactly, so no tolerance is needed here.
    EXPECT_EQ (static_cast<double> (sends.setSendLevel ("s1", -120.0)["levelDb"]), -100.0);

    EXPECT_TRUE (static_cast<bool> (sends.setSendBypass ("s1", true)["bypassed"]));
    // The bypass is the engine plugin's enabled state turned round, so a bypassed send is really
    // silent and not just marked so.
    EXPECT_FALSE (send ("s1").isEnabled());
    EXPECT_FALSE (static_cast<bool> (sends.setSendBypass ("s1", false)["bypassed"]));
    EXPECT_TRUE (send ("s1").isEnabled());

    // A negative slot becomes 0.
    EXPECT_EQ (static_cast<int> (sends.moveSend ("s1", -3)["slotIndex"]), 0);
    EXPECT_EQ (static_cast<int> (sends.moveSend ("s1", 4)["slotIndex"]), 4);

    // Edits of an unknown send answer with a void reply and not an error object.
    for (const auto& reply : { sends.setSendLevel ("x", 0), sends.setSendBypass ("x", true), sends.moveSend ("x", 1),
                               sends.setSendPreFader ("x", true), sends.setFollowMainPan ("x", true) })
        EXPECT_TRUE (reply.isVoid());
}

TEST_F (Sends, ATransferKeepsTheSendsIdAndSettings)
{
    // The new source is mono like the old one, so the single pan of 0.4 still fits after the
    // transfer.
    manager->createTrack ("audio", "Gtr", 4, "103", {}, {}, 1);
    create ("101", "201", "s1");
    sends.setSendLevel ("s1", -9.0);
    sends.setSendPan ("s1", 0, 0.4);
    sends.setSendBypass ("s1", true);
    sends.setSendPreFader ("s1", true);
    const auto before = sends.serializeSend (send ("s1"), track ("101"));

    const auto moved = sends.transferSend ("s1", "103", 2);
    EXPECT_EQ (static_cast<juce::int64> (moved["sourceTrackId"]), 103);
    EXPECT_EQ (static_cast<int> (moved["slotIndex"]), 2);

    // The source track and the slot are left out because the transfer is meant to change them.
    for (const auto* key : { "id", "destinationTrackId", "levelDb", "pan", "channelPans", "bypassed", "preFader", "followMainPan" })
        EXPECT_EQ (compact (moved[key]), compact (before[key])) << key;

    // The send moves and isn't copied, so the old track must have none left.
    EXPECT_EQ (chain (track ("101")).indexOf ("auxsend"), -1);
    EXPECT_FALSE (send ("s1").isEnabled()) << "the bypass is heard on the new track too";

    // Onto its own track: re-made in place with the same id.
    EXPECT_EQ (sends.transferSend ("s1", "103", 0)["id"].toString(), "s1");
    // The send is made anew before or after the old one goes, but exactly one may remain on the
    // track.
    EXPECT_EQ (count (chain (track ("103")), "auxsend"), 1);
}

TEST_F (Sends, ATransferToAFullTrackChangesNothing)
{
    manager->createTrack ("audio", "Full", 4, "103", {}, {}, 1);
    auto& full = track ("103");
    // The assertion also ends the loop: if an insert failed while the list still had room, the
    // condition would stay true for ever.
    while (full.pluginList.canInsertPlugin())
        ASSERT_NE (addBuiltIn (full, "UTILITY", -1), nullptr);

    create ("101", "201", "s1");
    sends.setSendLevel ("s1", -9.0);
    const auto before = compact (sends.getAllSends());

    // The target has no room, so the transfer gives up with a void reply, and the original send
    // has to be still there with its level of -9 dB.
    EXPECT_TRUE (sends.transferSend ("s1", "103", 0).isVoid());
    EXPECT_EQ (compact (sends.getAllSends()), before);
    EXPECT_TRUE (send ("s1").isEnabled());
}

TEST_F (Sends, ATransferThatWouldFeedBackIsRefused)
{
    create ("101", "201", "s1");
    // The destination of the send becomes its source here, so 201 would feed itself.
    EXPECT_EQ (sends.transferSend ("s1", "201", 0)["error"]["code"].toString(), "VALIDATION");
    // A refused transfer leaves the send on its old track.
    EXPECT_EQ (count (chain (track ("101")), "auxsend"), 1);
}

TEST_F (Sends, DeletingRemovesOneSendOrEverySendIntoATrack)
{
    manager->createBusTrack ("Delay", "202", 2);
    create ("101", "201", "a");
    create ("102", "201", "b");
    create ("101", "202", "c");

    EXPECT_FALSE (sends.deleteSend ("nope"));
    EXPECT_TRUE (sends.deleteSend ("c"));
    // Track 202 has no sends left, yet its return is still counted next to the one on 201.
    EXPECT_EQ (countPlugins ("auxreturn"), 2) << "the return and the bus number stay";

    sends.deleteSendsToTrack ("201");
    // Sends "a" and "b" come from different tracks, so the deletion has to look through the
    // sources and not just one chain.
    EXPECT_EQ (countPlugins ("auxsend"), 0);
    EXPECT_EQ (countPlugins ("auxreturn"), 2);
    EXPECT_EQ (compact (sends.getAllSends()), "[]");
}

TEST_F (Sends, WithoutAnEditThereAreNoSends)
{
    // The new manager is given no Edit. It is fully built before the old one is destroyed, and
    // both use the fixture's clock.
    manager.reset (new EngineManager (std::make_unique<settings::QuillmoorPropertyStorage> ("Quillmoor Pro"),
                                      EngineManager::Options { "Scripted", &clock }));
    // The fixture's own SendManager was made from the manager that has just been replaced, so this
    // test needs one on the new manager.
    SendManager none { *manager };
    EXPECT_EQ (compact (none.getAllSends()), "[]");
    EXPECT_EQ (none.findSendById ("s1"), nullptr);
    EXPECT_FALSE (none.deleteSend ("s1"));
}
} // namespace
} // namespace quillmoor
