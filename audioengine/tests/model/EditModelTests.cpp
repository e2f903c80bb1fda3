/*
 * Checks an edit's tracks, plug-in lists, ids, routing and limits against the state tree beneath
 * them. Model objects and tree elements must stay in step in both directions: calls on the objects
 * change the tree with as few notifications as possible, and direct tree edits show up in the
 * objects straight away. Several tests copy a tree and open or rebuild something from it, to show
 * which data survives and when an id must change. Tables of cases with a set-up function share one
 * edit, so their rows run in order and can build on earlier ones.
 */
#include "ModelTestSupport.h"

#include "audioengine/model/AuxSendPlugin.h"
#include "audioengine/model/LevelMeterPlugin.h"

namespace audioengine
{
using testing::EditFixture;
using testing::NotificationCounter;

using EditModel = EditFixture;

// Lists the direct children only, in element order, so a comparison fails on a missing, extra or
// misplaced element.
static juce::StringArray childTypes (const juce::ValueTree& v)
{
    juce::StringArray types;
    for (auto child : v)
        types.add (child.getType().toString());
    return types;
}

// Lists the plug-ins the model knows about, which can be fewer than the PLUGIN elements in the
// tree.
static juce::StringArray pluginTypes (const PluginList& list)
{
    juce::StringArray types;
    for (auto* p : list)
        types.add (p->getPluginType());
    return types;
}

// Fixes what a new edit contains before anything is added to it, down to the order of its
// elements.
TEST_F (EditModel, EmptyEditLayout)
{
    EXPECT_EQ (childTypes (edit->state), juce::StringArray ({ "MASTERTRACK", "TEMPOSEQUENCE", "TRANSPORT", "MASTERVOLUME", "MASTERPLUGINS" }));
    EXPECT_EQ (childTypes (edit->state.getChildWithName (IDs::TEMPOSEQUENCE)), juce::StringArray ({ "TEMPO", "TIMESIG" }));

    // The master volume plug-in lives under its own MASTERVOLUME element. The master plug-in list
    // therefore starts out empty even though the plug-in exists.
    auto volumeState = edit->state.getChildWithName (IDs::MASTERVOLUME).getChild (0);
    EXPECT_EQ (volumeState[IDs::type].toString(), "volume");
    ASSERT_NE (edit->getMasterVolumePlugin(), nullptr);
    EXPECT_EQ (edit->getMasterVolumePlugin()->state, volumeState);
    EXPECT_NEAR (edit->getMasterVolumePlugin()->getVolumeDb(), 0.0f, 1e-5);

    ASSERT_NE (edit->getMasterTrack(), nullptr);
    EXPECT_EQ (edit->getMasterPluginList().size(), 0);
    EXPECT_EQ (getAudioTracks (*edit).size(), 0);
    EXPECT_EQ (edit->clickTrackGain.get(), 0.7f);
    EXPECT_TRUE (edit->getLastSignificantChange().isNotEmpty());

    // Every element that carries an id has a distinct one.
    juce::Array<juce::int64> ids;
    // The walk calls itself, which needs a named std::function captured by reference; a lambda
    // held in auto could not refer to itself here.
    std::function<void (const juce::ValueTree&)> collect = [&] (const juce::ValueTree& v)
    {
        if (v.hasProperty (IDs::id))
        {
            EXPECT_FALSE (ids.contains (EditItemID::fromID (v).getRawID()));
            ids.add (EditItemID::fromID (v).getRawID());
        }
        for (auto c : v) collect (c);
    };
    collect (edit->state);
}

TEST_F (EditModel, NewAudioTrackHasVolumeThenLevel)
{
    auto track = addTrack();
    ASSERT_NE (track, nullptr);
    EXPECT_EQ (pluginTypes (track->pluginList), juce::StringArray ({ "volume", "level" }));
    // The volume plug-in is the very object at index 0 of the list, not a second one for the same
    // element.
    EXPECT_EQ (track->getVolumePlugin(), track->pluginList[0]);
    EXPECT_TRUE (track->getOutput().usesDefaultAudioOut());
    EXPECT_EQ (findTrackForID (*edit, track->itemID), track.get());
    EXPECT_EQ (getTrackContainingPlugin (*edit, track->pluginList[1]), track.get());
}

TEST_F (EditModel, TrackOperationsNotifyAsTheTreeDoes)
{
    auto first = addTrack();
    auto second = addTrack();
    // Attached after the first two tracks are in place, so it counts only what the operations
    // below do.
    NotificationCounter counter (edit->state);

    auto third = addTrack();
    EXPECT_EQ (counter.childrenAdded, 1);          // one TRACK element, its plug-ins inside it
    // No property changes are expected: the element has to be complete before it joins the tree,
    // so a listener sees the track appear in one step.
    EXPECT_EQ (counter.propertyChangesExceptMarker(), 0);

    counter.reset();
    // With neither a parent nor a preceding track given, the insert point means the very front.
    // The move must show up as a single order change, because a remove followed by an add would
    // make listeners drop the track and build it again.
    edit->moveTrack (third, TrackInsertPoint (nullptr, nullptr));
    EXPECT_EQ (counter.orderChanges, 1);
    EXPECT_EQ (counter.childrenAdded + counter.childrenRemoved, 0);
    EXPECT_EQ (getAudioTracks (*edit).getFirst(), third.get());

    counter.reset();
    edit->deleteTrack (second.get());
    EXPECT_EQ (counter.childrenRemoved, 1);
    EXPECT_EQ (getAudioTracks (*edit), juce::Array<AudioTrack*> ({ third.get(), first.get() }));

    counter.reset();
    first->setName ("Bass");
    first->setName ("Bass");                          // equal write: no notification
    // Two writes of the same name count once.
    EXPECT_EQ (counter.propertyChangesExceptMarker(), 1);
}

TEST_F (EditModel, TracksMoveIntoFoldersKeepingTheirObjects)
{
    auto track = addTrack();
    auto other = addTrack();

    juce::ValueTree folderState (IDs::FOLDERTRACK);
    auto folder = edit->insertTrack (folderState, TrackInsertPoint::getEndOfTracks (*edit));
    ASSERT_NE (folder, nullptr);
    ASSERT_TRUE (folder->isFolderTrack());

    // The track must remain the same object in its new place, still found by its id and still
    // holding its two plug-ins.
    edit->moveTrack (track, TrackInsertPoint (folder.get(), nullptr));
    EXPECT_EQ (track->getParentTrack(), folder.get());
    EXPECT_EQ (findTrackForID (*edit, track->itemID), track.get());
    EXPECT_EQ (track->pluginList.size(), 2);

    // Depth-first: the folder's child comes right after the folder.
    auto all = getAllTracks (*edit);
    EXPECT_EQ (all.indexOf (track.get()), all.indexOf (folder.get()) + 1);
    // The folder was inserted at the end, after the second track, so moving the first track into
    // it puts that track last.
    EXPECT_EQ (getAudioTracks (*edit), juce::Array<AudioTrack*> ({ other.get(), track.get() }));

    // Muting the folder mutes what is inside it.
    folder->setMute (true);
    // The track's own mute was not set, so the result comes from its parent.
    EXPECT_TRUE (track->isMuted (true));
    EXPECT_FALSE (track->isAudibleForPlayback());

    // A folder cannot go inside itself.
    edit->moveTrack (folder, TrackInsertPoint (folder.get(), nullptr));
    // The refused move leaves the folder at the top level of the edit.
    EXPECT_EQ (folder->state.getParent(), edit->state);
}

// Takes the list through an insert by call and then a reorder, a removal and an append made
// straight on the tree, reading it back after each step.
TEST_F (EditModel, PluginListFollowsItsTree)
{
    auto track = addTrack();
    NotificationCounter counter (track->state);

    // A raw aux send tree inserted through the list becomes a plug-in.
    juce::ValueTree send (IDs::PLUGIN);
    send.setProperty (IDs::type, "auxsend", nullptr);
    send.setProperty (IDs::busNum, 3, nullptr);
    send.setProperty ("qmAppSendId", "send-7", nullptr);

    // Index 1 puts the send between the default volume and level plug-ins. The element is used as
    // given, so the bus number and the program's own property are still on it afterwards.
    auto inserted = track->pluginList.insertPlugin (send, 1);
    ASSERT_NE (inserted, nullptr);
    EXPECT_EQ (counter.childrenAdded, 1);
    EXPECT_EQ (pluginTypes (track->pluginList), juce::StringArray ({ "volume", "auxsend", "level" }));
    auto* auxSend = dynamic_cast<AuxSendPlugin*> (inserted.get());
    ASSERT_NE (auxSend, nullptr);
    EXPECT_EQ (auxSend->getBusNumber(), 3);
    EXPECT_EQ (auxSend->state["qmAppSendId"].toString(), "send-7");

    // Reordering the elements reorders the list, synchronously.
    counter.reset();
    // The position comes from the element's index in the track, which is what moveChild expects; a
    // plug-in's index in the list need not be the same number.
    track->state.moveChild (track->state.indexOf (auxSend->state), 0, nullptr);
    EXPECT_EQ (counter.orderChanges, 1);
    EXPECT_EQ (pluginTypes (track->pluginList), juce::StringArray ({ "auxsend", "volume", "level" }));

    // So does removing one through the tree.
    track->state.removeChild (auxSend->state, nullptr);
    EXPECT_EQ (pluginTypes (track->pluginList), juce::StringArray ({ "volume", "level" }));

    // Appending a PLUGIN element directly is seen too.
    auto level = LevelMeterPlugin::create();
    track->state.appendChild (level, nullptr);
    EXPECT_EQ (pluginTypes (track->pluginList), juce::StringArray ({ "volume", "level", "level" }));
}

TEST_F (EditModel, UnknownPluginTypesAreKeptButNotListed)
{
    auto track = addTrack();

    // The type names are matched exactly, so "Volume" with a capital is as unknown as a name from
    // elsewhere.
    for (auto type : { "Volume", "rack", "someoneElsesType" })
    {
        juce::ValueTree v (IDs::PLUGIN);
        v.setProperty (IDs::type, type, nullptr);
        EXPECT_EQ (edit->getPluginCache().createNewPlugin (v), nullptr) << type;
        EXPECT_EQ (edit->getPluginCache().createNewPlugin (type, {}), nullptr) << type;

        track->state.appendChild (v, nullptr);
    }

    EXPECT_EQ (track->pluginList.size(), 2);
    // The three unknown elements stay in the tree next to the two default plug-ins, so data this
    // engine cannot use is not lost when the edit is saved.
    EXPECT_EQ (track->state.getNumChildren(), 2 + 3);
}

// Two plug-ins in one edit must not share an id. A tree whose id is taken or absent gets a new
// one, while an id that nothing else uses is kept.
TEST_F (EditModel, CopiedPluginTreesGetFreshIDs)
{
    auto track = addTrack();
    auto* volume = track->pluginList[0];

    struct Case { const char* name; std::function<void (juce::ValueTree&)> prepare; bool keepsID; };
    const Case cases[] = {
        { "copy with the original's id", [] (juce::ValueTree&) {}, false },
        { "no id", [] (juce::ValueTree& v) { v.removeProperty (IDs::id, nullptr); }, false },
        { "unused id", [] (juce::ValueTree& v) { v.setProperty (IDs::id, "987654", nullptr); }, true },
    };

    for (auto& c : cases)
    {
        // A copy carries the original's id along, which is the clash the first case relies on.
        auto copy = volume->state.createCopy();
        copy.setProperty ("qmAppInsertId", "insert-1", nullptr);
        c.prepare (copy);
        // Read after the case has prepared the tree, so it is the id the plug-in cache is actually
        // given.
        const auto idBefore = EditItemID::fromID (copy);

        auto p = edit->getPluginCache().createNewPlugin (copy);
        ASSERT_NE (p, nullptr) << c.name;
        EXPECT_NE (p->itemID, volume->itemID) << c.name;
        EXPECT_TRUE (p->itemID.isValid()) << c.name;
        EXPECT_EQ (p->itemID == idBefore, c.keepsID) << c.name;
        // The new id has to be written back to the tree too, or the element and the object would
        // disagree about who they are.
        EXPECT_EQ (EditItemID::fromID (p->state), p->itemID) << c.name;
        EXPECT_EQ (p->state["qmAppInsertId"].toString(), "insert-1") << c.name;
    }
}

// Properties and child elements the engine does not know must pass through copying and opening
// unchanged, at track, plug-in and element level.
TEST_F (EditModel, ProgramPropertiesSurviveACopiedEdit)
{
    auto track = addTrack();
    track->state.setProperty ("qmAppTrackId", "track-a", nullptr);
    track->pluginList[1]->state.setProperty ("qmRmsMeter", true, nullptr);
    juce::ValueTree custom ("QMCUSTOM");
    custom.setProperty ("x", 1, nullptr);
    track->state.appendChild (custom, nullptr);

    edit->flushState();
    auto copyState = edit->state.createCopy();
    // A second deep copy serves as the reference. A ValueTree passed on still refers to the same
    // data, so anything written while opening could also change copyState and go unnoticed.
    const auto asCopied = copyState.createCopy();
    auto copy = Edit::createEdit ({ *engine, copyState, {}, Edit::forRendering, 0, {}, {}, nullptr });
    ASSERT_NE (copy, nullptr);

    auto tracks = getAudioTracks (*copy);
    ASSERT_EQ (tracks.size(), 1);
    EXPECT_EQ (tracks[0]->itemID, track->itemID);
    EXPECT_EQ (tracks[0]->state["qmAppTrackId"].toString(), "track-a");
    EXPECT_TRUE (static_cast<bool> (tracks[0]->pluginList[1]->state["qmRmsMeter"]));
    EXPECT_TRUE (tracks[0]->state.getChildWithName ("QMCUSTOM").isValid());
    EXPECT_TRUE (copy->state.isEquivalentTo (asCopied));   // opening wrote nothing new
    // An edit opened for rendering does not take part in playback.
    EXPECT_FALSE (copy->shouldPlay());
}

// Opens an edit whose tracks have lost their plug-ins and whose master track element is gone, and
// checks that the master volume and the track routing are still there.
TEST_F (EditModel, PrunedCopyKeepsMasterVolumeAndRouting)
{
    auto bus = addTrack();
    auto source = addTrack();
    ASSERT_TRUE (source->getOutput().setOutputToTrack (bus.get()));
    edit->getMasterVolumePlugin()->setVolumeDb (-6.0f);

    // Strip a track: plug-ins and clips go, properties and other children stay.
    auto copyState = edit->state.createCopy();
    // Each trackState is a handle to the element inside copyState, so removing children from it
    // changes copyState itself.
    for (auto trackState : copyState)
        if (trackState.hasType (IDs::TRACK))
            for (int i = trackState.getNumChildren(); --i >= 0;)
                if (trackState.getChild (i).hasType (IDs::PLUGIN))
                    trackState.removeChild (i, nullptr);

    copyState.removeChild (copyState.getChildWithName (IDs::MASTERTRACK), nullptr);

    auto copy = Edit::createEdit ({ *engine, copyState, {}, Edit::forRendering, 0, {}, {}, nullptr });
    ASSERT_NE (copy, nullptr);
    // Only TRACK elements were stripped. The master volume sits under MASTERVOLUME and so keeps
    // its -6 dB.
    EXPECT_NEAR (copy->getMasterVolumePlugin()->getVolumeDb(), -6.0f, 1e-4);
    auto* copiedSource = findAudioTrackForID (*copy, source->itemID);
    ASSERT_NE (copiedSource, nullptr);
    // Opening must not put the default volume and level plug-ins back on a track that was loaded
    // without them.
    EXPECT_EQ (copiedSource->pluginList.size(), 0);
    ASSERT_NE (copiedSource->getOutput().getDestinationTrack(), nullptr);
    // The destination is looked up by id within the copy, so the route leads to the copied bus
    // track.
    EXPECT_EQ (copiedSource->getOutput().getDestinationTrack()->itemID, bus->itemID);
}

TEST_F (EditModel, RejectsTreesThatAreNotEdits)
{
    EXPECT_EQ (Edit::createEdit ({ *engine, juce::ValueTree ("NOTANEDIT"), {}, Edit::forEditing, 30, {}, {}, nullptr }), nullptr);
}

TEST_F (EditModel, NewItemIDsAreUniqueAndSkipLoadedOnes)
{
    juce::ValueTree state (IDs::EDIT);
    juce::ValueTree track (IDs::TRACK);
    track.setProperty (IDs::id, "1000", nullptr);
    state.appendChild (track, nullptr);

    auto loaded = Edit::createEdit ({ *engine, state, {}, Edit::forEditing, 30, {}, {}, nullptr });
    // Starts with the id that was loaded, so handing out 1000 again would count as a duplicate.
    std::set<juce::int64> seen { 1000 };

    for (int i = 0; i < 50; ++i)
        EXPECT_TRUE (seen.insert (loaded->createNewItemID().getRawID()).second);

    // Ids added later by the program are skipped too, whether they arrive with an
    // element or are written onto one.
    juce::ValueTree other (IDs::TRACK);
    other.setProperty (IDs::id, "5000", nullptr);
    loaded->state.appendChild (other, nullptr);
    // The new id has to be beyond the largest one seen, not merely a free one.
    EXPECT_GT (loaded->createNewItemID().getRawID(), 5000);

    // Here an existing element changes its id, with no child added, so the edit must also watch
    // property changes to notice 7000.
    other.setProperty (IDs::id, "7000", nullptr);
    EXPECT_TRUE (loaded->isItemIDInUse (EditItemID::fromRawID (7000)));
    EXPECT_FALSE (loaded->isItemIDInUse (EditItemID::fromRawID (7001)));
    EXPECT_GT (loaded->createNewItemID().getRawID(), 7000);

    EXPECT_EQ (EditItemID::fromRawID (-12).toString(), "-12");
    // This number is 2^53 + 1, which a double cannot hold; it would come back as ...992. The id
    // must be parsed as a 64-bit integer throughout.
    EXPECT_EQ (EditItemID::fromString ("9007199254740993").getRawID(), 9007199254740993LL);
}

TEST_F (EditModel, TrackLimitRefusesNewTracks)
{
    // Lowers the limits to 2 tracks and 3 plug-ins per track, so the test reaches them with a few
    // inserts.
    struct SmallLimits : public EngineBehaviour
    {
        EditLimits getEditLimits() override { EditLimits l; l.maxNumTracks = 2; l.maxPluginsOnTrack = 3; return l; }
    };

    // The limits come from the engine's behaviour object, so this test needs an engine of its own
    // in place of the fixture's.
    Engine small (std::make_unique<PropertyStorage> ("Quillmoor Engine Tests"), nullptr, std::make_unique<SmallLimits>());
    auto e = createEmptyEdit (small, {});
    auto insert = [&] { return e->insertNewAudioTrack (TrackInsertPoint::getEndOfTracks (*e), nullptr); };

    auto t1 = insert();
    EXPECT_NE (t1, nullptr);
    EXPECT_NE (insert(), nullptr);
    // The third insert goes over the limit of 2 and gives null, with no other sign of failure.
    EXPECT_EQ (insert(), nullptr);

    // Two default plug-ins plus one more reach the limit of 3.
    EXPECT_NE (t1->pluginList.insertPlugin (LevelMeterPlugin::create(), -1), nullptr);
    EXPECT_FALSE (t1->pluginList.canInsertPlugin());
    EXPECT_EQ (t1->pluginList.insertPlugin (LevelMeterPlugin::create(), -1), nullptr);
}

// Only plug-ins a user would add count towards the master limit. With 2 meters and 20 aux returns
// in the list the count is 20: the next return is refused, while another meter still goes in.
TEST_F (EditModel, MasterLimitIgnoresEngineOwnedPlugins)
{
    auto& master = edit->getMasterPluginList();
    ASSERT_NE (master.insertPlugin (LevelMeterPlugin::create(), -1), nullptr);
    ASSERT_NE (master.insertPlugin (LevelMeterPlugin::create(), -1), nullptr);

    // Users get 20 inserts on the master besides the engine's own plug-ins.
    for (int i = 0; i < 20; ++i)
        ASSERT_NE (master.insertPlugin (AuxReturnPlugin::create (i), -1), nullptr) << i;

    EXPECT_EQ (master.getNumCountedPlugins(), 20);
    EXPECT_FALSE (master.canInsertPlugin());
    EXPECT_EQ (master.insertPlugin (AuxReturnPlugin::create (99), -1), nullptr);
    EXPECT_NE (master.insertPlugin (LevelMeterPlugin::create(), -1), nullptr);   // meters still fit
}

// The marker is a value that changes when the edit's content does. Names, program properties and
// plug-in settings renew it; loop range, looping flag and playhead belong to the transport and
// leave it alone.
TEST_F (EditModel, SignificantChangeMarker)
{
    auto track = addTrack();

    struct Case { const char* what; std::function<void()> change; bool renews; };
    const Case cases[] = {
        { "rename", [&] { track->setName ("Vocals"); }, true },
        { "equal rename", [&] { track->setName ("Vocals"); }, false },
        { "program property", [&] { track->state.setProperty ("qmAppTrackId", "t1", nullptr); }, true },
        { "loop range", [&] { edit->getTransport().setLoopRange ({ TimePosition::fromSeconds (1.0), TimePosition::fromSeconds (2.0) }); }, false },
        { "looping flag", [&] { edit->getTransport().looping = true; }, false },
        { "plug-in changed()", [&] { track->pluginList[0]->changed(); }, true },
        { "fader", [&] { track->getVolumePlugin()->setVolumeDb (-3.0f); }, true },
        { "playhead", [&] { edit->getTransport().setPosition (TimePosition::fromSeconds (3.0)); }, false },
    };

    for (auto& c : cases)
    {
        // Taken afresh for each row, so a change made by an earlier row does not count for this
        // one.
        const auto before = edit->getLastSignificantChange();
        c.change();
        EXPECT_EQ (edit->getLastSignificantChange() != before, c.renews) << c.what;
        EXPECT_TRUE (edit->getLastSignificantChange().containsOnly ("0123456789abcdef")) << c.what;
    }
}

// Follows a track's output through its possible targets: another track, nothing, and the default
// device.
TEST_F (EditModel, OutputsAndCycles)
{
    auto a = addTrack();
    auto b = addTrack();
    auto c = addTrack();

    EXPECT_TRUE (a->getOutput().setOutputToTrack (b.get()));
    EXPECT_TRUE (b->getOutput().setOutputToTrack (c.get()));
    EXPECT_FALSE (c->getOutput().setOutputToTrack (a.get()));   // would close a -> b -> c -> a
    // Sending a track to itself is the shortest cycle and is refused as well.
    EXPECT_FALSE (a->getOutput().setOutputToTrack (a.get()));
    // A refused route leaves the previous output in place, here the default one a new track starts
    // with.
    EXPECT_TRUE (c->getOutput().usesDefaultAudioOut());

    c->getOutput().setOutputToNothing();
    EXPECT_EQ (c->getOutput().getOutputDeviceID(), "(no output)");
    EXPECT_TRUE (c->getOutput().outputsToNothing());
    EXPECT_FALSE (c->getOutput().usesDefaultAudioOut());
    c->getOutput().setOutputToDefaultDevice();
    EXPECT_EQ (c->getOutput().getOutputDeviceID(), "(default audio output)");

    // Deleting a destination sends its sources back to the default output.
    edit->deleteTrack (b.get());
    EXPECT_TRUE (a->getOutput().usesDefaultAudioOut());
    EXPECT_EQ (a->getOutput().getDestinationTrack(), nullptr);
}

// Drums feed the bus through their output and the return through a send on aux bus 1, while bass
// stands alone. Solo has to keep a track's whole signal path audible, and mute has to silence what
// would end up in a muted track.
TEST_F (EditModel, MuteSoloAudibility)
{
    auto drums = addTrack();
    auto bass = addTrack();
    auto bus = addTrack();
    auto fxReturn = addTrack();
    ASSERT_TRUE (drums->getOutput().setOutputToTrack (bus.get()));
    drums->pluginList.insertPlugin (AuxSendPlugin::create (1), -1);
    fxReturn->pluginList.insertPlugin (AuxReturnPlugin::create (1), -1);

    auto audible = [&] (const AudioTrack::Ptr& t) { return t->isAudibleForPlayback(); };

    struct Case { const char* what; std::function<void()> set; bool drumsA, bassA, busA, returnA; };
    // The rows run on the same tracks and each undoes only what it names. The last one isolates
    // bass while the bus is still soloed from the row before.
    const Case cases[] = {
        { "nothing set", [] {}, true, true, true, true },
        { "bus muted mutes what feeds it", [&] { bus->setMute (true); }, false, true, false, true },
        { "unmute", [&] { bus->setMute (false); }, true, true, true, true },
        { "solo bass", [&] { bass->setSolo (true); }, false, true, false, false },
        { "solo drums: destination and return stay", [&] { bass->setSolo (false); drums->setSolo (true); }, true, false, true, true },
        { "solo bus: its source stays", [&] { drums->setSolo (false); bus->setSolo (true); }, true, false, true, false },
        { "isolate bass", [&] { bass->setSoloIsolate (true); }, true, true, true, false },
    };

    for (auto& c : cases)
    {
        c.set();
        EXPECT_EQ (audible (drums), c.drumsA) << c.what;
        EXPECT_EQ (audible (bass), c.bassA) << c.what;
        EXPECT_EQ (audible (bus), c.busA) << c.what;
        EXPECT_EQ (audible (fxReturn), c.returnA) << c.what;
    }
}
} // namespace audioengine
