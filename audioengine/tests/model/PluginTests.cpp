/*
 * Exercises plug-ins through the model: counted preparation, automation curves, sidechain wires,
 * the plug-in cache, the type registry, and the level arithmetic of volume, send and meter. Many
 * tests use a plug-in whose hooks only count, change it through its methods or by writing its
 * ValueTree, and check that both routes reach the same state. The curve tests compare a curve's
 * child elements with getPoints() and the published snapshot, which have to agree after an edit or
 * at the end of a batch.
 */
#include "ModelTestSupport.h"

#include "audioengine/model/AuxSendPlugin.h"
#include "audioengine/model/LevelMeterPlugin.h"

#include "testing/TestSupport.h"

#include <algorithm>

namespace audioengine
{
using testing::EditFixture;
using PluginModel = EditFixture;

/** A plug-in that counts its preparation calls. */
struct CountingPlugin : public Plugin
{
    explicit CountingPlugin (const PluginCreationInfo& info) : Plugin (info)
    {
        // Bound first, so that the parameter attached below finds a value that already has its
        // tree, property and default of 0.5. The null undo manager keeps writes made through this
        // value out of any undo history.
        gain.referTo (state, "gain", nullptr, 0.5f);
        gainParam = addParam ("gain", "Gain", { 0.0f, 1.0f });
        // The third number is the step, so 42.4 snaps to 42. Only gain is attached to a cached
        // value.
        mixParam = addParam ("mix", "Mix", { 0.0f, 100.0f, 1.0f });
        gainParam->attachToCurrentValue (gain);
    }

    ~CountingPlugin() override
    {
        // Done in this destructor because the members and the Plugin base are still whole here.
        // The parameter is reference counted and may outlive the plug-in, so it has to let go of
        // gain before gain is destroyed; UnusedPluginsAreReleased holds one that long.
        notifyListenersOfDeletion();
        gainParam->detachFromCurrentValue();
    }

    static constexpr const char* xmlTypeName = "COUNTING";
    juce::String getName() const override { return "Counting"; }
    juce::String getPluginType() override { return xmlTypeName; }
    void initialise (const PluginInitialisationInfo& info) override { ++initialiseCalls; lastRate = info.sampleRate; }
    void deinitialise() override { ++deinitialiseCalls; }
    void applyToBuffer (const PluginRenderContext&) override {}
    void processingChanged() override { ++processingCalls; }
    void valueTreeChanged() override { ++valueTreeCalls; }

    juce::CachedValue<float> gain;
    AutomatableParameter::Ptr gainParam, mixParam;
    int initialiseCalls = 0, deinitialiseCalls = 0, processingCalls = 0, valueTreeCalls = 0;
    double lastRate = 0.0;
};

struct PluginModelWithType : public PluginModel
{
    // Registers the type before a test body asks the cache for it. The engine already exists,
    // since the base fixture is constructed first.
    PluginModelWithType() { engine->getPluginManager().createBuiltInType<CountingPlugin>(); }

    juce::ReferenceCountedObjectPtr<CountingPlugin> makePlugin()
    {
        // The cast yields null for a plug-in of another type. The temporary pointer from
        // createNewPlugin() lives until the returned pointer has taken its own reference.
        return dynamic_cast<CountingPlugin*> (edit->getPluginCache().createNewPlugin (CountingPlugin::xmlTypeName, {}).get());
    }
};

// The count of holds runs 1, 2, then 1 after the first release, 2 with the 48000 call, and 0 after
// the last two releases. initialise() runs for the first hold and for the changed rate,
// deinitialise() only when the count reaches zero, so the change of rate does not deinitialise in
// between.
TEST_F (PluginModelWithType, CountedInitialisation)
{
    auto p = makePlugin();
    ASSERT_NE (p, nullptr);
    EXPECT_FALSE (p->isInitialised());

    p->baseClassInitialise ({ {}, 44100.0, 256 });   // held by hand
    p->baseClassInitialise ({ {}, 44100.0, 256 });   // the graph takes its count: no second call
    EXPECT_EQ (p->initialiseCalls, 1);

    p->baseClassDeinitialise();                      // the hand hold ends
    EXPECT_TRUE (p->isInitialised());
    EXPECT_EQ (p->deinitialiseCalls, 0);

    p->baseClassInitialise ({ {}, 48000.0, 256 });   // a new rate prepares again
    EXPECT_EQ (p->initialiseCalls, 2);
    EXPECT_EQ (p->lastRate, 48000.0);

    p->baseClassDeinitialise();
    p->baseClassDeinitialise();
    EXPECT_FALSE (p->isInitialised());
    EXPECT_EQ (p->deinitialiseCalls, 1);
}

TEST_F (PluginModelWithType, ParametersInDeclarationOrder)
{
    auto p = makePlugin();
    ASSERT_EQ (p->getNumAutomatableParameters(), 2);
    EXPECT_EQ (p->getAutomatableParameter (0)->paramID, "gain");
    EXPECT_EQ (p->getAutomatableParameter (1)->paramID, "mix");
    EXPECT_EQ (p->getAutomatableParameterByID ("mix"), p->mixParam);
    EXPECT_EQ (p->getAutomatableParameterByID ("nope"), nullptr);
    // 42.4 goes to the nearest whole step, while 250 lies outside 0 to 100 and is limited to the
    // upper end.
    EXPECT_EQ (p->mixParam->snapToState (42.4f), 42.0f);
    EXPECT_EQ (p->mixParam->snapToState (250.0f), 100.0f);
}

TEST_F (PluginModelWithType, ParameterNotificationPaths)
{
    auto p = makePlugin();

    struct Recorder : AutomatableParameter::Listener
    {
        juce::StringArray events;
        // Points at the test's own counter, so that an event records whether setParameter() was
        // still running when it arrived: depth 1 means inside the call, and a deferred delivery
        // would show 0.
        int* depth = nullptr;
        void parameterChanged (AutomatableParameter&, float v) override { events.add ("changed " + juce::String (v) + " depth " + juce::String (*depth)); }
        void parameterChangeGestureBegin (AutomatableParameter&) override { events.add ("begin"); }
        void parameterChangeGestureEnd (AutomatableParameter&) override { events.add ("end"); }
        void curveHasChanged (AutomatableParameter&) override { events.add ("curve"); }
    } recorder;

    int writeDepth = 0;
    recorder.depth = &writeDepth;
    p->gainParam->addListener (&recorder);
    // Compared as a difference, so changes made while the plug-in was set up do not matter. The
    // gesture calls add nothing: the whole begin, write, end sequence counts as one change.
    const auto changesBefore = edit->getParameterChangeHandler().getNumChanges();

    // Listeners hear a host write inside the call.
    p->gainParam->parameterChangeGestureBegin();
    ++writeDepth;
    p->gainParam->setParameter (0.25f, juce::sendNotification);
    --writeDepth;
    p->gainParam->parameterChangeGestureEnd();

    EXPECT_EQ (recorder.events, juce::StringArray ({ "begin", "changed 0.25 depth 1", "end" }));
    EXPECT_EQ (p->gain.get(), 0.25f);                                  // attached value follows
    EXPECT_EQ (edit->getParameterChangeHandler().getNumChanges(), changesBefore + 1);
    EXPECT_EQ (edit->getParameterChangeHandler().getLastChangedParameter(), p->gainParam);

    // Without notification: value and state move, nobody is told.
    recorder.events.clear();
    p->gainParam->setParameter (0.75f, juce::dontSendNotification);
    EXPECT_TRUE (recorder.events.isEmpty());
    EXPECT_EQ (p->gain.get(), 0.75f);

    // A write to the state (an undo, a restore) moves the parameter.
    p->state.setProperty ("gain", 0.1f, nullptr);
    EXPECT_FLOAT_EQ (p->gainParam->getCurrentValue(), 0.1f);

    // Values are clamped to the range.
    p->gainParam->setParameter (7.0f, juce::dontSendNotification);
    EXPECT_EQ (p->gainParam->getCurrentValue(), 1.0f);

    recorder.events.clear();
    p->gainParam->getCurve().addPoint (1.0, 0.2f);
    // Looks only for the presence of a curve event, which leaves open how many arrive for one
    // added point.
    EXPECT_TRUE (recorder.events.contains ("curve"));
    // The recorder is a local destroyed before p, so the parameter would otherwise keep a pointer
    // to a dead listener.
    p->gainParam->removeListener (&recorder);
}

TEST_F (PluginModelWithType, CurveFollowing)
{
    auto p = makePlugin();
    auto& curve = p->gainParam->getCurve();
    // A curve without points does not count as a source, nor does a bypassed one further down.
    EXPECT_EQ (p->gainParam->getNumAutomationSources(), 0);

    curve.addPoint (2.0, 1.0f);
    curve.addPoint (0.0, 0.0f);   // out of order: kept sorted
    ASSERT_EQ (curve.getNumPoints(), 2);
    EXPECT_EQ (curve.getPoint (0).time, 0.0);
    EXPECT_EQ (p->gainParam->getNumAutomationSources(), 1);

    // Linear between 0.0 at 0 s and 1.0 at 2 s, so 0.5 s gives 0.25. The later calls ask for 1.5
    // s, where an active curve would give 0.75, so a value still at 0.25 proves that the curve was
    // not followed.
    p->gainParam->updateToFollowCurve (TimePosition::fromSeconds (0.5));
    EXPECT_FLOAT_EQ (p->gainParam->getCurrentValue(), 0.25f);

    curve.bypass = true;
    EXPECT_EQ (p->gainParam->getNumAutomationSources(), 0);
    p->gainParam->updateToFollowCurve (TimePosition::fromSeconds (1.5));
    EXPECT_FLOAT_EQ (p->gainParam->getCurrentValue(), 0.25f);   // bypassed: stays

    curve.bypass = false;
    curve.clear();
    p->gainParam->updateToFollowCurve (TimePosition::fromSeconds (1.5));
    EXPECT_FLOAT_EQ (p->gainParam->getCurrentValue(), 0.25f);   // emptied: stays

    // Snapshots are immutable; the published one follows every change, bypass included.
    curve.addPoint (1.0, 0.5f);
    auto snapshot = curve.getSnapshot();

    {
        // getPublishedSnapshot() returns a raw pointer, and the one taken here is read again after
        // addPoint() has replaced it. The read section spans both reads, and the local snapshot
        // also keeps its own hold on the old points.
        const SnapshotReadSection reading;
        const auto* published = curve.getPublishedSnapshot();
        EXPECT_EQ (published, snapshot.get());

        curve.addPoint (3.0, 1.0f);
        EXPECT_EQ (snapshot->points.size(), 1u);
        EXPECT_EQ (curve.getSnapshot()->points.size(), 2u);
        EXPECT_EQ (curve.getPublishedSnapshot()->points.size(), 2u);
        EXPECT_EQ (published->points.size(), 1u);   // the replaced one is still readable
    }

    // Child 0 is the point at 1.0 s. No curve method is called, so the new value can reach the
    // snapshot only through the curve's listening to its tree.
    curve.getState().getChild (0).setProperty (IDs::v, 0.9f, nullptr);   // edited through the tree
    EXPECT_FLOAT_EQ (curve.getPublishedSnapshot()->valueAt (1.0, 0.0f), 0.9f);
    curve.bypass = true;
    EXPECT_TRUE (curve.getPublishedSnapshot()->bypassed);
}

/** Counts the publications of a parameter's curve. */
struct PublicationCounter : AutomatableParameter::Listener
{
    void curveHasChanged (AutomatableParameter&) override { ++publications; }
    int publications = 0;
};

TEST_F (PluginModelWithType, MultiPointEditsPublishOnce)
{
    auto p = makePlugin();
    auto& curve = p->gainParam->getCurve();

    PublicationCounter counter;

    p->gainParam->addListener (&counter);
    // Gives setPoints() something to replace: afterwards there are exactly lane.size() points, not
    // one more.
    curve.addPoint (0.5, 0.5f);

    // A long lane stored in one edit: one publication, points sorted, ties in order.
    std::vector<AutomationPoint> lane;
    // Runs from 19.99 s down to 0, so the input arrives in reverse and the sorting has real work
    // to do. With the tie added below, the lane has 2001 points.
    for (int i = 2000; --i >= 0;)
        lane.push_back ({ i * 0.01, static_cast<float> (i % 100) / 100.0f, 0.0f });
    lane.push_back ({ 1.0, 0.75f, 0.0f });   // ties with the point at 1.0 s, after it

    juce::UndoManager undo;
    counter.publications = 0;
    curve.setPoints (lane, &undo);
    EXPECT_EQ (counter.publications, 1);

    const auto* published = curve.getPublishedSnapshot();
    ASSERT_EQ (published->points.size(), lane.size());
    EXPECT_TRUE (std::is_sorted (published->points.begin(), published->points.end(),
                                 [] (const auto& a, const auto& b) { return a.time < b.time; }));
    // The lane's own point at 1.0 s is i = 100 with value 0.0, and the tie of 0.75 comes after it.
    // Reading at exactly that time gives the later of the two, so a sort that swapped equal times
    // would show up here.
    EXPECT_FLOAT_EQ (published->valueAt (1.0, 0.0f), 0.75f);
    EXPECT_EQ (curve.getPoints(), published->points);

    // Parts the clear from setPoints(). In a shared transaction the single undo() below would take
    // back both and leave no lane.
    undo.beginNewTransaction();
    counter.publications = 0;
    curve.clear (&undo);
    EXPECT_EQ (counter.publications, 1);
    EXPECT_TRUE (curve.getPublishedSnapshot()->points.empty());

    // Each edit stays one undoable step: undoing the clear brings the lane back.
    undo.undo();
    EXPECT_EQ (curve.getPublishedSnapshot()->points.size(), lane.size());
    p->gainParam->removeListener (&counter);
}

TEST_F (PluginModelWithType, PointByPointEditsInABatchPublishOnce)
{
    auto p = makePlugin();
    auto& curve = p->gainParam->getCurve();

    PublicationCounter counter;

    p->gainParam->addListener (&counter);

    {
        // Holds publication back until it is destroyed at the closing brace. The points themselves
        // change at once, as the returned indices show.
        const AutomationCurve::ScopedPublicationBatch batch (curve);
        // In time order (appended), a tie (after the equal one) and one out of order.
        EXPECT_EQ (curve.addPoint (0.0, 0.1f), 0);
        EXPECT_EQ (curve.addPoint (1.0, 0.2f), 1);
        EXPECT_EQ (curve.addPoint (1.0, 0.3f), 2);
        // Goes between 0.0 and 1.0, hence index 1, and moves the two points at 1.0 s to indices 2
        // and 3.
        EXPECT_EQ (curve.addPoint (0.5, 0.4f), 1);
        curve.bypass = true;
        EXPECT_EQ (counter.publications, 0);
    }

    // Four added points and the bypass switch make five changes but one publication, which carries
    // them all.
    EXPECT_EQ (counter.publications, 1);
    EXPECT_EQ (curve.getPublishedSnapshot()->points,
               (std::vector<AutomationPoint> { { 0.0, 0.1f }, { 0.5, 0.4f }, { 1.0, 0.2f }, { 1.0, 0.3f } }));
    EXPECT_TRUE (curve.getPublishedSnapshot()->bypassed);
    p->gainParam->removeListener (&counter);
}

/** The points of a curve's element, read from the element itself. */
std::vector<AutomationPoint> pointsInElement (const AutomationCurve& curve)
{
    std::vector<AutomationPoint> points;
    // Skips children of other types and does not sort, so the result keeps the element's own order
    // even where a case below has broken the order of times. This makes it an independent
    // reference for what the curve reports.
    for (const auto& child : curve.getState())
        if (child.hasType (IDs::POINT))
            points.push_back ({ static_cast<double> (child[IDs::t]), static_cast<float> (child[IDs::v]), static_cast<float> (child[IDs::c]) });
    return points;
}

TEST_F (PluginModelWithType, PublishedPointsFollowEveryEditOfTheElement)
{
    auto p = makePlugin();
    auto& curve = p->gainParam->getCurve();
    juce::UndoManager undo;

    std::vector<AutomationPoint> lane;
    for (int i = 0; i < 50; ++i)
        lane.push_back ({ i * 0.1, static_cast<float> (i % 10) / 10.0f, 0.0f });
    curve.setPoints (lane, &undo);

    // Asks the curve for its element at each use instead of once up front, so a case works on
    // whatever the curve holds when it runs.
    const auto element = [&curve] { return curve.getState(); };
    struct Case { const char* name; std::function<void()> edit; };
    // The cases run in sequence on one curve, and each starts from what the previous ones left.
    // Inserting or reordering a case therefore changes which points the later indices meet and
    // which step an undo takes back.
    const std::vector<Case> cases {
        { "a point added in the middle", [&] { curve.addPoint (2.05, 0.9f, 0.0f, &undo); } },
        { "a point added at a used time", [&] { curve.addPoint (1.0, 0.33f, 0.0f, &undo); } },
        { "a point added before the first", [&] { curve.addPoint (-1.0, 0.5f); } },
        { "a point removed by index", [&] { curve.removePoint (7, &undo); } },
        { "a child removed through the tree", [&] { element().removeChild (3, &undo); } },
        { "a point's time set through the tree", [&] { element().getChild (10).setProperty (IDs::t, 9.5, &undo); } },
        { "a point's value set through the tree", [&] { element().getChild (4).setProperty (IDs::v, 0.125f, nullptr); } },
        { "a point added with the order broken", [&] {
              // Still after every point up to the first later one, as the element is read.
              const auto index = curve.addPoint (2.0, 0.6f);
              // The earlier edit of a time left 9.5 s at child 10, among points near 1.0 s. That
              // is the first point later than 2.0 s, so the new one belongs at index 10, just
              // ahead of it, although smaller times still follow.
              const auto points = pointsInElement (curve);
              // Guards the read at index + 1. A failed assertion returns from this lambda only, so
              // the loop still makes its own comparisons and goes on to the next case.
              ASSERT_LT (index + 1, static_cast<int> (points.size()));
              EXPECT_EQ (points[(size_t) index].value, 0.6f);
              EXPECT_GT (points[(size_t) index + 1].time, 2.0);
              for (int i = 0; i < index; ++i)
                  EXPECT_LE (points[(size_t) i].time, 2.0) << i;
          } },
        { "a child moved", [&] { element().moveChild (0, 20, &undo); } },
        { "an element that is not a point", [&] { element().appendChild (juce::ValueTree ("NOTE"), nullptr); } },
        { "a point added after it", [&] { curve.addPoint (0.25, 0.7f); } },
        { "that element removed again", [&] { element().removeChild (element().getChildWithName ("NOTE"), nullptr); } },
        { "an undo", [&] { undo.undo(); } },
        { "a redo", [&] { undo.redo(); } },
        { "a batch of removals and adds", [&] {
              // Ends when the lambda returns, so the batch has been published by the time the loop
              // compares.
              const AutomationCurve::ScopedPublicationBatch batch (curve);
              element().removeChild (5, nullptr);
              // The same index again on purpose: the first removal moved the next child into slot
              // 5, so two neighbours go.
              element().removeChild (5, nullptr);
              curve.addPoint (3.33, 0.1f);
              curve.addPoint (0.01, 0.2f);
          } },
        { "cleared", [&] { curve.clear (&undo); } },
        { "the clear undone", [&] { undo.undo(); } },
        { "the element removed from the plug-in", [&] { p->state.removeChild (element(), nullptr); } },
        { "a new lane after it", [&] { curve.setPoints (lane); } },
    };

    for (const auto& c : cases)
    {
        // Gives each case its own undo step. The case "an undo" thus takes back the moved child,
        // the last recorded change, because the cases between them pass no undo manager.
        undo.beginNewTransaction();
        c.edit();
        const auto expected = pointsInElement (curve);
        // The curve's own list and the published snapshot are checked separately, since either
        // could fall behind the element alone.
        EXPECT_EQ (curve.getPoints(), expected) << c.name;
        EXPECT_EQ (curve.getPublishedSnapshot()->points, expected) << c.name;
    }
}

TEST_F (PluginModelWithType, StateChangesReachTheHooks)
{
    auto p = makePlugin();
    p->state.setProperty (IDs::process, true, nullptr);
    EXPECT_EQ (p->processingCalls, 1);

    // A baseline, because earlier writes to the state, such as the one to process, may have
    // reached this hook too.
    const auto before = p->valueTreeCalls;
    p->state.setProperty ("instrument", "piano", nullptr);
    EXPECT_EQ (p->valueTreeCalls, before + 1);

    p->setEnabled (false);
    EXPECT_FALSE (p->isEnabled());
    // Written past setEnabled(), as a restore would do, to show that isEnabled() follows the state
    // itself.
    p->state.setProperty (IDs::enabled, true, nullptr);
    EXPECT_TRUE (p->isEnabled());
}

TEST_F (PluginModelWithType, SidechainWires)
{
    auto p = makePlugin();
    EXPECT_FALSE (p->getSidechainSourceID().isValid());

    p->setSidechainSourceID (EditItemID::fromRawID (77));
    EXPECT_EQ (p->state[IDs::sidechainSourceID].toString(), "77");
    // An invalid ID removes the property instead of storing a value, so a missing property is what
    // stands for no sidechain.
    p->setSidechainSourceID ({});
    EXPECT_FALSE (p->state.hasProperty (IDs::sidechainSourceID));

    EXPECT_TRUE (p->makeConnection (2, 0, nullptr));
    EXPECT_TRUE (p->makeConnection (3, 1, nullptr));
    EXPECT_FALSE (p->makeConnection (2, 0, nullptr));   // no duplicate pair
    ASSERT_EQ (p->getNumWires(), 2);
    // Wires are indexed in the order they were made, and the refused duplicate took no index.
    EXPECT_EQ (p->getWire (1).sourceChannelIndex, 3);
    EXPECT_EQ (p->getWire (1).destChannelIndex, 1);
}

TEST_F (PluginModelWithType, UnusedPluginsAreReleased)
{
    // Holds no reference, so it does not keep the plug-in in use. After the release it serves only
    // as an address to look for in the cache.
    Plugin* raw = nullptr;
    {
        auto p = makePlugin();
        raw = p.get();
        EXPECT_TRUE (edit->getPluginCache().getPlugins().contains (raw));
    }

    // Has to come after the block above, whose closing brace drops the test's own reference.
    edit->getPluginCache().releaseUnusedPlugins();
    EXPECT_FALSE (edit->getPluginCache().getPlugins().contains (raw));

    // One in a list stays.
    auto track = addTrack();
    auto kept = track->pluginList.insertPlugin (makePlugin(), -1, nullptr);
    ASSERT_NE (kept, nullptr);
    Plugin* keptRaw = kept.get();
    // Drops the test's hold, so that only the track's list can be what keeps the plug-in from
    // being released.
    kept = nullptr;
    edit->getPluginCache().releaseUnusedPlugins();
    EXPECT_TRUE (edit->getPluginCache().getPlugins().contains (keptRaw));
    EXPECT_TRUE (track->pluginList.contains (keptRaw));

    // A parameter held beyond its plug-in stays harmless.
    auto survivor = dynamic_cast<CountingPlugin*> (keptRaw)->gainParam;
    // A ValueTree is a handle on shared data, so this copy still reaches the plug-in's properties
    // once the plug-in is gone.
    auto pluginState = keptRaw->state;
    // Also makes survivor the last changed parameter, which gives the handler something to forget
    // when the plug-in goes.
    survivor->setParameter (0.3f, juce::sendNotification);
    EXPECT_EQ (edit->getParameterChangeHandler().getLastChangedParameter(), survivor);

    // Deleting the track releases its plug-ins on a later message-loop turn.
    edit->deleteTrack (track.get());
    // The test's own pointer would otherwise keep the track, and with it the plug-ins in its list,
    // alive through the wait below.
    track = nullptr;
    quillmoor::testing::drainMessageLoop (30);
    EXPECT_FALSE (edit->getPluginCache().getPlugins().contains (keptRaw));
    // survivor still keeps the parameter itself alive, so null here means that the handler dropped
    // it on account of its plug-in, not because the parameter was destroyed.
    EXPECT_EQ (edit->getParameterChangeHandler().getLastChangedParameter(), nullptr);

    // Its old state no longer drives it (the plug-in's cached value is gone).
    pluginState.setProperty ("gain", 0.9f, nullptr);
    // Still the 0.3 set earlier, because the plug-in's destructor detached the parameter from
    // gain, the link through which state writes used to arrive.
    EXPECT_EQ (survivor->getCurrentValue(), 0.3f);
}

TEST_F (PluginModel, RegistryIsCaseSensitiveAndReplaceable)
{
    auto& pm = engine->getPluginManager();
    for (auto type : { "volume", "level", "auxsend", "auxreturn" })
        EXPECT_TRUE (pm.isTypeRegistered (type)) << type;

    EXPECT_FALSE (pm.isTypeRegistered ("Volume"));
    EXPECT_TRUE (PluginManager::isReservedType ("rack"));

    // Takes the name "level", which is already registered, so the count in made tells whether the
    // new entry or the earlier one created the plug-in.
    struct Custom : PluginManager::BuiltInType
    {
        Custom() : BuiltInType ("level") {}
        int made = 0;
        Plugin::Ptr create (PluginCreationInfo info) override { ++made; return new LevelMeterPlugin (info); }
    };

    auto custom = std::make_unique<Custom>();
    // Ownership moves to the manager on the next line, so this pointer is the test's only way to
    // read the count afterwards.
    auto* customPtr = custom.get();
    pm.registerBuiltInType (std::move (custom));
    EXPECT_NE (edit->getPluginCache().createNewPlugin ("level", {}), nullptr);
    EXPECT_EQ (customPtr->made, 1);
}

TEST_F (PluginModel, VolumePanLawIsStoredOnFirstWrite)
{
    auto track = addTrack();
    auto* volume = track->getVolumePlugin();
    testing::NotificationCounter counter (volume->state);

    EXPECT_FALSE (volume->getStoredPanLaw().has_value());
    EXPECT_EQ (volume->getPanLaw(), PanLaw::sincos3dB);

    volume->setPanLaw (2);   // equal to the default, but never stored: written
    EXPECT_EQ (counter.propertyChanges, 1);
    // The value is now stored, so writing the same law again changes nothing and the count stays
    // at 1.
    volume->setPanLaw (2);
    EXPECT_EQ (counter.propertyChanges, 1);

    // Out of range: 9 is limited to 4, the highest law, which is sincos6dB.
    volume->setPanLaw (9);
    EXPECT_EQ (volume->getStoredPanLaw(), 4);
    EXPECT_EQ (volume->getPanLaw(), PanLaw::sincos6dB);

    volume->setPan (0.0f);
    // One channel at centre under the 6 dB law gives each side a gain of 0.5, and 20 * log10 (0.5)
    // is -6.02 dB.
    auto [l, r] = volume->getChannelGains (1);
    EXPECT_NEAR (juce::Decibels::gainToDecibels (l), -6.02f, 0.01f);
    EXPECT_FLOAT_EQ (l, r);

    auto [sl, sr] = volume->getChannelGains (2);   // stereo: balance
    EXPECT_FLOAT_EQ (sl, 1.0f);
    EXPECT_FLOAT_EQ (sr, 1.0f);

    // The state stores the slider position, not decibels: -6 dB becomes exp (-0.6), about 0.549,
    // in both places.
    volume->setVolumeDb (-6.0f);
    EXPECT_NEAR (volume->getSliderPos(), std::exp (-0.6f), 1e-6);
    EXPECT_NEAR (static_cast<float> (volume->state[IDs::volume]), std::exp (-0.6f), 1e-6);
}

TEST_F (PluginModel, AuxSendPanStageProperties)
{
    auto track = addTrack();
    auto send = dynamic_cast<AuxSendPlugin*> (track->pluginList.insertPlugin (AuxSendPlugin::create (2), -1).get());
    ASSERT_NE (send, nullptr);

    EXPECT_EQ (send->panLParam->getCurrentValue(), -1.0f);
    EXPECT_EQ (send->panRParam->getCurrentValue(), 1.0f);
    EXPECT_EQ (send->muteParam->getCurrentValue(), 0.0f);
    // Read before anything is stored, so these are the defaults. The first case below writes the
    // same -3.0 and still counts it as a write, because the property was missing.
    EXPECT_EQ (send->getPanDepthDb(), -3.0f);
    EXPECT_EQ (send->getPanLaw(), AuxSendPlugin::PanLaw::stereoPair);

    testing::NotificationCounter counter (send->state);

    struct Case { int law; float depth; int expectedWrites; };
    // Each row starts from the law and depth the row before it left, so the order matters. From 1
    // and -3.0, the third row changes only the depth and the fourth only the law. NaN is unequal
    // even to itself, so comparing it with the stored depth finds a difference both times. The
    // last row changes both and replaces the NaN.
    const Case cases[] = {
        { 1, -3.0f, 2 },                        // both missing: both written
        { 1, -3.0f, 0 },                        // unchanged: nothing written
        { 1, -6.0f, 1 },
        { 2, -6.0f, 1 },
        { 7, -6.0f, 0 },                        // law clamps to 2: unchanged
        { 2, std::nanf (""), 1 },               // NaN counts as a change
        { 2, std::nanf (""), 1 },               // ... every time
        { 0, -4.5f, 2 },
    };

    for (auto& c : cases)
    {
        // Makes the count cover this row alone.
        counter.reset();
        send->setPanLaw (static_cast<AuxSendPlugin::PanLaw> (c.law), c.depth);
        EXPECT_EQ (counter.propertyChanges, c.expectedWrites) << c.law << " " << c.depth;
        EXPECT_EQ (static_cast<int> (send->getPanLaw()), juce::jlimit (0, 2, c.law));
    }

    EXPECT_EQ (send->getPanDepthDb(), -4.5f);

    send->setFollowsTrackFader (true);
    EXPECT_TRUE (send->followsTrackFader());
    send->state.setProperty (IDs::sendFollowsTrackFader, false, nullptr);   // written by someone else
    EXPECT_FALSE (send->followsTrackFader());

    send->setGainDb (-6.0f);
    EXPECT_NEAR (send->getGainDb(), -6.0f, 1e-4);
    send->setPhaseInverted (true);
    EXPECT_TRUE (send->isPhaseInverted());
    EXPECT_EQ (send->getAutomatableParameter (0)->getParameterName(), "Send level");
}

TEST (LevelMeasurerTest, ClientTakesAndClears)
{
    LevelMeasurer measurer;
    LevelMeasurer::Client client;
    measurer.addClient (client);

    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    buffer.setSample (0, 10, 0.5f);
    buffer.setSample (1, 3, -0.25f);
    measurer.processBuffer (buffer, 0, 64);

    buffer.setSample (0, 10, 0.1f);   // a quieter block does not lower the held level
    measurer.processBuffer (buffer, 0, 64);

    // The held level is the larger of the two blocks: 0.5 is -6.02 dB, although the later block
    // had only 0.1 there. Channel 1 is judged by magnitude, so -0.25 reads as -12.04 dB.
    EXPECT_NEAR (client.getAndClearAudioLevel (0).dB, -6.02f, 0.01f);
    EXPECT_NEAR (client.getAndClearAudioLevel (1).dB, -12.04f, 0.01f);
    EXPECT_EQ (client.getAndClearAudioLevel (0).dB, -100.0f);   // taken: cleared

    measurer.setMode (LevelMeasurer::Mode::RMS);
    buffer.clear();
    // The whole block is filled because RMS averages over it: a constant 0.5 has an RMS of 0.5, or
    // -6.02 dB, whereas a single sample of 0.5 in 64 would give 0.0625, about -24.08 dB.
    for (int i = 0; i < 64; ++i)
        buffer.setSample (0, i, 0.5f);
    measurer.processBuffer (buffer, 0, 64);
    EXPECT_NEAR (client.getAndClearAudioLevel (0).dB, -6.02f, 0.01f);

    measurer.removeClient (client);
    measurer.processBuffer (buffer, 0, 64);
    // The level was taken just before the removal, so -100 shows that the block processed since
    // then did not reach the client.
    EXPECT_EQ (client.getAndClearAudioLevel (0).dB, -100.0f);
    // An index far beyond the channels returns the same floor as a channel with nothing to report.
    EXPECT_EQ (client.getAndClearAudioLevel (99).dB, -100.0f);
}
} // namespace audioengine
