/*
 * Checks that routings set by track id on the engine manager end up as the right engine outputs,
 * and that a route which would feed audio back on itself is refused. Tests build tracks through
 * the fixture, pass small routing objects to the manager's setters, then read back the engine
 * track's output, its state properties or the error in the reply. A listener's input routing is
 * carried out by changing the output of its source track, so many tests set a routing on one track
 * and look at another. That work is done in a pass counted by a generation number, which a routing
 * batch holds back until its end.
 */
#include "audioengine/model/AuxSendPlugin.h"
#include "audioengine/model/Identifiers.h"
#include "audioengine/tests/graph/GraphTestSupport.h"
#include "devices/AudioDropoutMonitor.h"
#include "foundation/Json.h"
#include "mix/tests/TrackTestSupport.h"

namespace quillmoor
{
namespace
{
namespace IDs = audioengine::IDs;

using KeyProbe = graphtests::KeyProbe; // a plug-in with a key input

// The key is a parameter because routings carry their id under different names: "targetId",
// "sourceId", "trackId" and "deviceId" all occur below. With the defaults only the type is
// present, so routingTo ("none") gives {"type":"none"}.
juce::var routingTo (const char* type, const juce::String& idKey = {}, const juce::String& id = {})
{
    auto routing = json::object ({ { "type", type } });
    // juce::Identifier must not be built from an empty name, so an id passed without a key is left
    // out.
    if (idKey.isNotEmpty())
        routing.getDynamicObject()->setProperty (juce::Identifier (idKey), id);
    return routing;
}

juce::var toTrack (const juce::String& id) { return routingTo ("track", "targetId", id); }
juce::var fromTrack (const juce::String& id) { return routingTo ("track", "sourceId", id); }

// A reply without an error gives just ": ", because missing properties read as void and void turns
// into empty text. A routing that is unexpectedly accepted therefore fails the comparison with
// that short string.
juce::String errorOf (const juce::var& reply)
{
    return reply["error"]["code"].toString() + ": " + reply["error"]["message"].toString();
}

/** Counts property writes anywhere in a tree. */
struct PropertyWriteCounter : private juce::ValueTree::Listener
{
    // JUCE ties a listener to the ValueTree object it was added to, not to the shared data behind
    // it. The counter keeps its own handle in `tree` for as long as it listens.
    explicit PropertyWriteCounter (juce::ValueTree t) : tree (t) { tree.addListener (this); }
    ~PropertyWriteCounter() override { tree.removeListener (this); }

    // JUCE reports a property only when its value really changes, so setting an equal value again
    // is not counted. Removing a property does count.
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { ++writes; }

    juce::ValueTree tree;
    int writes = 0;
};

// Adds names to the plain tracks of the base fixture, since the refusal messages under test quote
// track names, and adds a way to make one track feed another through a key input alone.
struct TrackRoutingFixture : public TrackFixture
{
    // An empty type leaves the track without a type property, which is how the ordinary audio
    // tracks here are made.
    audioengine::AudioTrack& named (const juce::String& id, const juce::String& name, const juce::String& type = {})
    {
        auto& track = addTrack (id, type);
        track.setName (name);
        return track;
    }

    // Makes `keySource` feed `host` without touching the output or input routing of either, so a
    // test can tell key routes from the others. The reference it returns relies on the host's
    // plug-in list keeping the plug-in alive.
    audioengine::Plugin& keyedPlugin (audioengine::AudioTrack& host, audioengine::AudioTrack& keySource)
    {
        auto& plugins = manager->getEngine().getPluginManager();
        // The type is registered with the engine's plug-in manager, so a second call within one
        // test must not register it again.
        if (! plugins.isTypeRegistered (KeyProbe::xmlTypeName))
            plugins.createBuiltInType<KeyProbe>();

        auto plugin = host.pluginList.insertPlugin (manager->getEdit()->getPluginCache().createNewPlugin (KeyProbe::xmlTypeName, {}), 0, nullptr);
        plugin->setSidechainSourceID (keySource.itemID);
        return *plugin;
    }

    // Reads the engine's own output, not the stored routing, so the tests see what the routing
    // pass really did.
    static audioengine::AudioTrack* destinationOf (audioengine::AudioTrack& track) { return track.getOutput().getDestinationTrack(); }
};

//==============================================================================
TEST_F (TrackRoutingFixture, RoutedInputsDecideTheEngineOutputs)
{
    // Tracks are added at the end, so the track order is A, B, C. That order decides which of two
    // listeners gets A.
    auto& a = named ("1", "A");
    auto& b = named ("2", "B");
    auto& c = named ("3", "C");

    manager->setTrackInputRouting ("2", fromTrack ("1"));
    EXPECT_EQ (destinationOf (a), &b) << "the track that takes A as input hears it";

    manager->setTrackInputRouting ("3", fromTrack ("1"));
    EXPECT_EQ (destinationOf (a), &b) << "the first listener in track order keeps A";

    // Set directly on the engine, so A has no explicit output routing and the pass is still free
    // to change it. C comes after B in track order, yet it keeps A because A already plays into
    // it.
    a.getOutput().setOutputToTrack (&c);
    manager->applyRoutedInputSources();
    EXPECT_EQ (destinationOf (a), &c) << "a listener A already feeds stays its destination";

    // Nobody takes A any more: it plays through the default output again.
    manager->setTrackInputRouting ("2", routingTo ("device"));
    // Clearing B alone would not be enough, since C still takes A. Only when this void routing
    // removes the last listener does A fall back to the default output.
    manager->setTrackInputRouting ("3", {});
    EXPECT_TRUE (a.getOutput().usesDefaultAudioOut());

    // Unlike the direct engine call above, this stores an explicit output for A. B then asks for A
    // as its input, but A goes on playing into C.
    manager->setTrackOutputRouting ("1", toTrack ("3"));
    manager->setTrackInputRouting ("2", fromTrack ("1"));
    EXPECT_EQ (destinationOf (a), &c) << "an explicit track output is never changed by the pass";
    EXPECT_TRUE (b.getOutput().usesDefaultAudioOut());
}

TEST_F (TrackRoutingFixture, DeletingAListenerHandsItsSourceToTheNextOne)
{
    auto& a = named ("1", "A");
    named ("2", "B");
    auto& c = named ("3", "C");

    manager->setTrackInputRouting ("2", fromTrack ("1"));
    manager->setTrackInputRouting ("3", fromTrack ("1"));

    // No routing call follows the deletion, so deleteTrack itself has to bring the outputs up to
    // date.
    ASSERT_TRUE (manager->deleteTrack ("2"));
    EXPECT_EQ (destinationOf (a), &c);

    ASSERT_TRUE (manager->deleteTrack ("3"));
    EXPECT_TRUE (a.getOutput().usesDefaultAudioOut());
}

TEST_F (TrackRoutingFixture, DeletingABusSendsTheTracksThatPlayedIntoItToTheMaster)
{
    auto& a = named ("1", "A");
    named ("50", "Bus 1", "bus");
    auto& other = named ("51", "Bus 2", "bus");
    auto& c = named ("3", "C");
    // These set-up steps must be known to have worked. If the route into bus 50 were refused, A
    // would sit on the default output anyway and the check after the deletion would prove nothing.
    ASSERT_FALSE (manager->setTrackOutputRouting ("1", routingTo ("bus", "targetId", "50"))["error"].isObject());
    ASSERT_FALSE (manager->setTrackOutputRouting ("3", routingTo ("bus", "targetId", "51"))["error"].isObject());

    ASSERT_TRUE (manager->deleteTrack ("50"));
    EXPECT_TRUE (a.getOutput().usesDefaultAudioOut());
    EXPECT_TRUE (manager->serializeTrack (a)["outputRouting"].isVoid()) << "the routing still names the deleted bus";
    EXPECT_EQ (destinationOf (c), &other) << "a route into another bus stays";

    // A bus made again with the same id is not played into until the track is routed to it.
    named ("50", "Bus 1", "bus");
    // The new bus has the id A was once routed to. A routing that had merely been hidden while the
    // bus was gone would show up again here.
    EXPECT_TRUE (manager->serializeTrack (a)["outputRouting"].isVoid());
    ASSERT_FALSE (manager->setTrackOutputRouting ("1", routingTo ("bus", "targetId", "50"))["error"].isObject());
    EXPECT_EQ (destinationOf (a)->getName(), "Bus 1");
}

TEST_F (TrackRoutingFixture, ABusNobodyTakesAsInputKeepsItsOwnOutput)
{
    auto& a = named ("1", "A");
    auto& bus = named ("50", "Bus 1", "bus");
    auto& c = named ("3", "C");

    // Runs the pass with no routed inputs at all, to show that it leaves an unused bus on the
    // default output and does not silence it.
    manager->applyRoutedInputSources();
    EXPECT_TRUE (bus.getOutput().usesDefaultAudioOut()) << "sends and outputs into the bus must stay audible";

    manager->setTrackInputRouting ("3", routingTo ("bus", "sourceId", "50"));
    EXPECT_EQ (destinationOf (bus), &c);

    manager->setTrackInputRouting ("3", {});
    EXPECT_TRUE (bus.getOutput().usesDefaultAudioOut());

    // "none" is an explicit choice, so the pass must not swap it for the default output, even
    // though nobody takes the bus as input and A is now routed into it.
    manager->setTrackOutputRouting ("50", routingTo ("none"));
    manager->setTrackOutputRouting ("1", routingTo ("bus", "targetId", "50"));
    EXPECT_TRUE (bus.getOutput().outputsToNothing()) << "an explicit \"none\" stays";
    EXPECT_EQ (destinationOf (a), &bus);
}

TEST_F (TrackRoutingFixture, CycleWalkFollowsEngineOutputs)
{
    auto& a = named ("1", "A");
    auto& b = named ("2", "B");
    auto& c = named ("3", "C");
    auto& d = named ("4", "D");
    // The chain B to C to A is built from engine outputs alone, with no routing stored through the
    // manager. The walk must therefore read the outputs themselves.
    b.getOutput().setOutputToTrack (&c);
    c.getOutput().setOutputToTrack (&a);

    // Each row asks whether sending `source` into `destination` would close a loop, which is so
    // when the chain from `destination` leads back to `source`. For A into B the chain runs B, C,
    // A and meets A; for D into B it runs the same way and ends at the master.
    const struct
    {
        audioengine::AudioTrack *source, *destination;
        bool cycle;
        const char* why;
    } cases[] = {
        { &a, &a, true, "the same track" },
        { &a, &b, true, "B reaches A through C" },
        { &a, &d, false, "D goes to the master" },
        { &d, &b, false, "the chain from B never meets D" },
        { nullptr, &b, false, "a missing track" },
    };

    for (const auto& k : cases)
        EXPECT_EQ (manager->wouldCreateCycle (k.source, k.destination), k.cycle) << k.why;
}

TEST_F (TrackRoutingFixture, FeedWalkFollowsEveryRouteThatCarriesAudio)
{
    auto& a = named ("1", "A");
    auto& b = named ("2", "B");
    auto& c = named ("3", "C");
    auto& d = named ("4", "D");

    // Send and return share bus 3, so B feeds A although neither output points at the other track.
    b.pluginList.insertPlugin (audioengine::AuxSendPlugin::create (3), 0);
    a.pluginList.insertPlugin (audioengine::AuxReturnPlugin::create (3), 0);
    manager->setTrackInputRouting ("3", fromTrack ("1")); // A feeds C
    keyedPlugin (d, c);                                    // C keys D

    // The links are B to A by send, A to C by routed input and C to D by key. The row from B to D
    // needs all three, so it holds only with `withKeys` set, while B to C needs only the first
    // two.
    const struct
    {
        audioengine::AudioTrack *from, *to;
        bool withKeys, feeds;
        const char* why;
    } cases[] = {
        { &b, &a, false, true, "aux send on bus 3 into the return on A" },
        { &b, &c, false, true, "send, then A's routed input into C" },
        { &c, &d, false, false, "a key input only counts when asked for" },
        { &c, &d, true, true, "C keys D" },
        { &b, &d, true, true, "send, routed input and key" },
        { &a, &b, true, false, "nothing leads back to B" },
        { &d, &d, false, true, "a track always reaches itself" },
    };

    for (const auto& k : cases)
        EXPECT_EQ (manager->trackFeeds (*k.from, *k.to, k.withKeys), k.feeds) << k.why;
}

TEST_F (TrackRoutingFixture, OutputRefusalsNameTheRouteThatClosesTheLoop)
{
    auto& a = named ("1", "A");
    auto& b = named ("2", "B");
    named ("3", "C");

    // Every refusal for A goes through here, so each one is also checked for side effects. The
    // snapshot has to be a deep copy: a second ValueTree handle would share A's data and compare
    // equal whatever had changed.
    const auto outputOfA = [&] (const juce::var& routing)
    {
        const auto before = a.state.createCopy();
        const auto reply = manager->setTrackOutputRouting ("1", routing);
        EXPECT_TRUE (a.state.isEquivalentTo (before)) << "a refusal changes nothing";
        return errorOf (reply);
    };

    EXPECT_EQ (outputOfA (toTrack ("1")),
               "VALIDATION: A's output can't go to itself: the audio would feed back on itself. Choose another output.");
    EXPECT_EQ (outputOfA (routingTo ("foo")), "VALIDATION: Unknown output routing type: foo");
    EXPECT_EQ (outputOfA (toTrack ("77")), "NOT_FOUND: Routing target not found: 77");
    // An unknown track being routed and an unknown target share the NOT_FOUND code but differ in
    // their message.
    EXPECT_EQ (errorOf (manager->setTrackOutputRouting ("77", toTrack ("1"))), "NOT_FOUND: Track not found: 77");

    // B now plays into A, so A into B would close the loop A, B, A. The next check expects the
    // message that blames an output or a send.
    manager->setTrackOutputRouting ("2", routingTo ("track", "trackId", "1")); // "trackId" stands in for "targetId"
    ASSERT_EQ (destinationOf (b), &a);
    EXPECT_EQ (outputOfA (toTrack ("2")),
               "VALIDATION: A's output can't go to B: B already feeds A, through its output or a send, so the audio would "
               "feed back on itself. Remove that route, or choose another output.");

    // The output route has to go first, so that the key input is the only way B still feeds A and
    // the message must name the plug-in and its host.
    manager->setTrackOutputRouting ("2", {});
    keyedPlugin (a, b);
    EXPECT_EQ (outputOfA (toTrack ("2")),
               "VALIDATION: A's output can't go to B: B already feeds A, through the key input of Key probe on A, so the audio "
               "would feed back on itself. Remove that route, or choose another output.");

    // This gives the bare sentence with no error code, and ends in "destination" where the output
    // refusals say "output".
    EXPECT_EQ (manager->sendFeedbackRefusal (a, a), "A can't send to itself: the audio would feed back on itself.");
    EXPECT_EQ (manager->sendFeedbackRefusal (a, b),
               "A can't send to B: B already feeds A, through the key input of Key probe on A, so the audio would feed back on "
               "itself. Remove that route, or choose another destination.");
    // The opposite direction is allowed: B already feeds A, but nothing leads from A to B, so one
    // more send from B closes no loop.
    EXPECT_EQ (manager->sendFeedbackRefusal (b, a), std::nullopt);
}

TEST_F (TrackRoutingFixture, InputRefusals)
{
    named ("1", "A");
    named ("2", "B");

    // After this A feeds B, which is what makes the first row below a loop.
    ASSERT_FALSE (manager->setTrackInputRouting ("2", fromTrack ("1")).getDynamicObject()->hasProperty ("error"));

    // The bus row gives its id under "deviceId", and the error still quotes 9, so that key is also
    // read as the source id.
    const struct
    {
        const char* trackId;
        juce::var routing;
        const char* expected;
    } cases[] = {
        { "1", fromTrack ("2"),
          "VALIDATION: A can't take B as its input: A already feeds B, through its output or a send, so the audio would feed "
          "back on itself. Remove that route, or choose another input." },
        { "1", fromTrack ("1"),
          "VALIDATION: A can't take its own output as its input: the audio would feed back on itself. Choose another input." },
        { "1", routingTo ("bus", "deviceId", "9"), "NOT_FOUND: Routing source not found: 9" },
        { "9", routingTo ("device"), "NOT_FOUND: Track not found: 9" },
    };

    for (const auto& k : cases)
    {
        EXPECT_EQ (errorOf (manager->setTrackInputRouting (k.trackId, k.routing)), k.expected);
        // Looks at track 1 after every row, including the one aimed at the unknown track 9.
        EXPECT_TRUE (manager->getTrackById ("1")["inputRouting"].isVoid()) << "a refusal stores nothing";
    }

    // Unlike outputs, where the unknown type "foo" is refused, an unknown input type is accepted
    // and comes back in the reply.
    const auto stored = manager->setTrackInputRouting ("1", routingTo ("wormhole"));
    EXPECT_EQ (stored["inputRouting"]["type"].toString(), "wormhole") << "other input types are stored unchecked";
}

TEST_F (TrackRoutingFixture, RenderFlagsFollowTheRoutedInputAndItsMonitoring)
{
    auto& a = named ("1", "A");
    auto& b = named ("2", "B");
    named ("50", "Bus", "bus");
    // Joins the three flags as "track|audible|muted". A property that is not set reads as empty
    // text, so "||1" means only the last one is present.
    const auto flagsOf = [] (audioengine::AudioTrack& t)
    {
        return t.state[IDs::gatedInputTrack].toString() + "|" + t.state[IDs::gatedInputAudibleWhenRendering].toString() + "|"
               + t.state[IDs::clipsMutedWhenRendering].toString();
    };

    manager->setTrackInputRouting ("2", fromTrack ("1"));
    EXPECT_EQ (flagsOf (b), a.itemID.toString() + "||");

    manager->setTrackInputMonitor ("2", true);
    EXPECT_EQ (flagsOf (b), a.itemID.toString() + "|1|1");

    {
        // Listens on the root of the Edit's state, so a write to any track would be counted. The
        // block ends the listening before the routing changes below.
        PropertyWriteCounter counter (manager->getEdit()->state);
        const auto generation = manager->getRoutedInputGeneration();
        manager->applyRoutedInputSources();
        EXPECT_FALSE (manager->updateRoutedInputRenderFlags());
        EXPECT_EQ (counter.writes, 0) << "a second pass with nothing changed writes nothing";
        // The generation counts passes that ran, not passes that changed something, so it rises by
        // one although nothing was written.
        EXPECT_EQ (manager->getRoutedInputGeneration(), generation + 1);
    }

    // B is still monitored here. Its flags must be removed, not set to false, because the check is
    // for the properties being absent.
    manager->setTrackInputRouting ("2", routingTo ("device"));
    for (const auto& id : { IDs::gatedInputTrack, IDs::gatedInputAudibleWhenRendering, IDs::clipsMutedWhenRendering })
        EXPECT_FALSE (b.state.hasProperty (id)) << id.toString();

    // Taken from a bus whose output goes elsewhere: not gated, but the monitored track's
    // clips still make way for its input.
    manager->setTrackOutputRouting ("50", toTrack ("1"));
    // The bus has an explicit output to A, so the pass can't turn it towards B and there is
    // nothing to gate. Monitoring is still on from earlier, which leaves only the third flag.
    manager->setTrackInputRouting ("2", routingTo ("bus", "sourceId", "50"));
    EXPECT_EQ (flagsOf (b), "||1");
}

TEST_F (TrackRoutingFixture, ARoutingBatchRunsEachPassOnceAtItsEnd)
{
    for (int i = 0; i < 5; ++i)
        named (juce::String (i + 1), "T" + juce::String (i + 1));

    // Adding the tracks may already have moved these counters, so the checks are made against
    // their values at this point.
    const auto generation = manager->getRoutedInputGeneration();
    const auto syncs = manager->getFullInputSyncCount();

    manager->beginRoutingBatch();
    for (int i = 0; i < 20; ++i)
    {
        // The ids cycle 1 to 5 while inputs and outputs alternate, so over 20 calls each track
        // gets two input and two output routings. Track 1, for example, is reached at i = 0, 5, 10
        // and 15.
        const auto id = juce::String (i % 5 + 1);
        if (i % 2 == 0)
            manager->setTrackInputRouting (id, routingTo (i % 4 == 0 ? "none" : "device"));
        else
            manager->setTrackOutputRouting (id, routingTo ("none"));
    }
    EXPECT_EQ (manager->getRoutedInputGeneration(), generation);
    EXPECT_EQ (manager->getFullInputSyncCount(), syncs);

    manager->endRoutingBatch();
    EXPECT_EQ (manager->getRoutedInputGeneration(), generation + 1);
    EXPECT_EQ (manager->getFullInputSyncCount(), syncs + 1);

    manager->setTrackInputRouting ("1", {});
    EXPECT_EQ (manager->getRoutedInputGeneration(), generation + 2) << "outside a batch every routing runs its pass";
    EXPECT_EQ (manager->getFullInputSyncCount(), syncs + 2);
}

TEST_F (TrackRoutingFixture, LowLatencyMonitoringFollowsMonitoredInputsAndTheSetting)
{
    named ("1", "Vox");
    named ("2", "Fed");
    auto& edit = *manager->getEdit();
    // The second track stays monitored throughout, so every row also shows that a track fed from
    // another one does not turn low latency on.
    manager->setTrackInputRouting ("2", fromTrack ("1"));
    manager->setTrackInputMonitor ("2", true);

    const struct
    {
        juce::var setting;
        bool monitorVox, expected;
        const char* why;
    } cases[] = {
        { 1, false, false, "a monitored track fed from another track does not count" },
        { 1, true, true, "a monitored hardware-input track with the setting on" },
        { {}, true, false, "the setting absent" },
        { "true", true, false, "a stored value counts only as a non-zero integer" },
        { 2, true, true, "any non-zero integer" },
    };

    for (const auto& k : cases)
    {
        // The setting is written before the monitor call, so both inputs to the decision are in
        // place when the result is read.
        manager->writeAppSetting ("autoLowLatencyMonitoring", k.setting);
        manager->setTrackInputMonitor ("1", k.monitorVox);
        EXPECT_EQ (edit.getLowLatencyMonitoring(), k.expected) << k.why;
        // The dropout monitor is a single shared instance outside the Edit, so it is checked
        // separately for having been told the same state.
        EXPECT_EQ (AudioDropoutMonitor::instance().isLowLatencyMonitoring(), k.expected) << k.why;
    }

    // While a bounce holds the engine the Edit is left as it was and catches up later.
    manager->graphHold = true;
    // Cleared first, so that finding it set afterwards can only come from the monitor call. The
    // last row left low latency on, and switching the monitor off would normally end it.
    manager->playbackContextPending = false;
    manager->setTrackInputMonitor ("1", false);
    EXPECT_TRUE (edit.getLowLatencyMonitoring());
    EXPECT_TRUE (manager->playbackContextPending);
    manager->graphHold = false;
    manager->updateLowLatencyMonitoringState();
    EXPECT_FALSE (edit.getLowLatencyMonitoring());
    // The last row left 2 stored, so the setting is made absent again at the end.
    manager->writeAppSetting ("autoLowLatencyMonitoring", {});
}

TEST_F (TrackRoutingFixture, InputMonitorAnswersTheTrackOrNothing)
{
    named ("1", "A");
    EXPECT_TRUE (static_cast<bool> (manager->setTrackInputMonitor ("1", true)["inputMonitor"]));
    EXPECT_FALSE (static_cast<bool> (manager->setTrackInputMonitor ("1", false)["inputMonitor"]));
    EXPECT_TRUE (manager->setTrackInputMonitor ("999", true).isVoid()) << "the master is no track here";
    // An unknown id gives a void answer here, where the routing setters reply with a NOT_FOUND
    // error.
    EXPECT_TRUE (manager->setTrackInputMonitor ("7", true).isVoid());
}
TEST_F (TrackRoutingFixture, OnlyHardwareInputTracksAskForAudioInput)
{
    named ("1", "Vox");
    named ("2", "Fed");
    named ("4", "Keys", "midi");
    manager->setTrackInputRouting ("2", fromTrack ("1"));

    int requests = 0;
    // Stands in for the system's microphone question and counts how often it is asked. It holds a
    // reference to a local variable while the manager outlives the test body, which is why it is
    // reset at the end.
    manager->getInputHealth().microphoneAccessQuery = [&requests]
    {
        ++requests;
        return AudioInputHealth::MicrophoneAccess::granted;
    };

    // The rows build on each other: the third leaves track 2 monitored, and the routing checks
    // after the loop depend on that.
    const struct
    {
        const char* trackId;
        bool enabled;
        int asks;
        const char* why;
    } monitors[] = {
        { "1", true, 1, "a hardware-input track" },
        { "1", false, 0, "switched off" },
        { "2", true, 0, "fed from another track" },
        { "4", true, 0, "a MIDI track" },
    };

    for (const auto& k : monitors)
    {
        requests = 0;
        manager->setTrackInputMonitor (k.trackId, k.enabled);
        EXPECT_EQ (requests, k.asks) << k.why;
    }

    requests = 0;
    // Track 2 had no need of a microphone while it was fed from track 1. Moving it onto a device
    // while monitored must ask, although the monitor switch itself is not touched.
    manager->setTrackInputRouting ("2", routingTo ("device", "deviceId", "Mic"));
    EXPECT_EQ (requests, 1) << "a monitored track moved from a track input onto a hardware input";

    requests = 0;
    manager->setTrackInputRouting ("2", routingTo ("device", "deviceId", "Line"));
    EXPECT_EQ (requests, 0) << "from one hardware input to another";
    manager->getInputHealth().microphoneAccessQuery = nullptr;
}
} // namespace
} // namespace quillmoor
