/*
 * Keeps an Edit's ValueTree and the objects built over it (tempo sequence, transport, plug-in
 * cache, track list, master volume) in step. The constructor fills in missing elements, builds
 * those objects in dependency order and then starts listening to the tree. From then on, track
 * operations mostly just change the tree. The listener callbacks at the end react by noting new
 * item ids, advancing the change marker, asking for a graph rebuild and recomputing which tracks
 * are audible. Change batches fold many tree changes into one marker step. Construction and
 * destruction belong on the message thread.
 */
#include "audioengine/model/Edit.h"

#include "audioengine/engine/Engine.h"
#include "audioengine/model/Identifiers.h"
#include "audioengine/model/InputDevice.h"
#include "audioengine/model/LevelMeterPlugin.h"
#include "audioengine/model/RebuildPolicy.h"
#include "audioengine/model/SignalPaths.h"

namespace audioengine
{
void AutomationRecordManager::setReadingAutomation (bool b)
{
    // The exchange returns the old value in the same step, so a message goes out only on a real
    // change, and setting the same value twice sends nothing the second time.
    if (reading.exchange (b) != b)
        sendChangeMessage();
}

void AutomationRecordManager::setWritingAutomation (bool b)
{
    if (writing.exchange (b) != b)
        sendChangeMessage();
}

void ParameterChangeHandler::parameterChanged (AutomatableParameter& p, bool)
{
    // Keeps the last parameter touched plus a running count, so a repeat change of the same
    // parameter still shows up as a higher count.
    lastParameter = &p;
    ++numChanges;
}

void ParameterChangeHandler::forgetParametersOf (const Plugin& plugin)
{
    // Clears the entry only when it belongs to this plug-in; the change count is left as it is.
    if (lastParameter != nullptr && &lastParameter->getPlugin() == &plugin)
        lastParameter = nullptr;
}

//==============================================================================
static juce::ValueTree getOrCreateChild (juce::ValueTree& parent, const juce::Identifier& type)
{
    // The returned tree is a handle on the same node as the one in the parent, so writes through
    // it land in the Edit's state. A new child is added without an undo manager, so undo cannot
    // take it away.
    auto child = parent.getChildWithName (type);

    if (! child.isValid())
    {
        child = juce::ValueTree (type);
        parent.appendChild (child, nullptr);
    }

    return child;
}

juce::ValueTree Edit::createEmptyEditState (ProjectItemID projectItemID)
{
    juce::ValueTree edit (IDs::EDIT);
    edit.setProperty (IDs::projectID, projectItemID.toString(), nullptr);
    return edit;   // the Edit fills in the rest when it opens the tree
}

std::unique_ptr<Edit> Edit::createEdit (Options options)
{
    // Only a valid tree of another type is refused, with a null result. An invalid tree goes
    // through, and the constructor replaces it with an empty state.
    if (options.editState.isValid() && ! options.editState.hasType (IDs::EDIT))
        return {};

    return std::make_unique<Edit> (std::move (options));
}

std::unique_ptr<Edit> createEmptyEdit (Engine& engine, const juce::File& editFile)
{
    // The same new id goes into both the tree and the options, so the stored projectID matches the
    // Edit's own. The file is captured by value because the retriever outlives this call.
    auto id = ProjectItemID::createNewID (0);
    return Edit::createEdit ({ engine, Edit::createEmptyEditState (id), id, Edit::forEditing, 30,
                               [editFile] { return editFile; }, {}, nullptr });
}

//==============================================================================
Edit::Edit (Options options)
    : engine (options.engine),
      state (options.editState.isValid() ? options.editState : createEmptyEditState (options.editProjectItemID)),
      tempoSequence (*this),
      editFileRetriever (std::move (options.editFileRetriever)),
      filePathResolver (std::move (options.filePathResolver)),
      role (options.role),
      projectItemID (options.editProjectItemID),
      numUndoLevels (juce::jmax (0, options.numUndoLevelsToStore))
{
    JUCE_ASSERT_MESSAGE_THREAD
    undoManager.setMaxNumberOfStoredUnits (30000, numUndoLevels);
    // The Edit is registered only after its state is complete, so the engine is never handed a
    // half-built one.
    initialiseState();
    engine.registerEdit (*this);

    if (options.loadContext != nullptr)
    {
        options.loadContext->progress = 1.0f;
        options.loadContext->completed = true;
    }
}

// Listening stops before anything is taken down, so later tree writes cannot start a rebuild or a
// mute/solo pass on objects that are going away. The master volume reference is dropped before the
// cache that supplied it.
Edit::~Edit()
{
    JUCE_ASSERT_MESSAGE_THREAD
    state.removeListener (this);
    engine.unregisterEdit (*this);

    // The graph goes first (it references plug-ins), then the views, then the plug-ins.
    transportControl->freePlaybackContext();
    editInputDevices.reset();
    trackList.reset();
    masterVolumePlugin = nullptr;
    pluginCache.reset();
}

// Created on first use and then kept until the destructor; deleteTrack also creates it when it
// deletes an audio track.
EditInputDevices& Edit::getEditInputDevices()
{
    if (editInputDevices == nullptr)
        editInputDevices = std::make_unique<EditInputDevices> (*this);

    return *editInputDevices;
}

void Edit::initialiseState()
{
    // Must come before any createNewItemID call, otherwise a new element could receive an id that
    // the loaded tree already uses.
    noteItemIDsIn (state);

    tempoSequence.setState (getOrCreateChild (state, IDs::TEMPOSEQUENCE));
    transportControl = std::make_unique<TransportControl> (*this, getOrCreateChild (state, IDs::TRANSPORT));
    pluginCache = std::make_unique<PluginCache> (*this);

    // MASTERVOLUME sits outside MASTERTRACK and MASTERPLUGINS so that pruned copies keep it.
    auto masterVolume = getOrCreateChild (state, IDs::MASTERVOLUME);
    auto volumeState = masterVolume.getChildWithName (IDs::PLUGIN);

    // A missing master volume plug-in, or one of another type, gets a fresh volume state, because
    // the cast below expects that type.
    if (! volumeState.isValid() || volumeState[IDs::type].toString() != VolumeAndPanPlugin::xmlTypeName)
    {
        volumeState = VolumeAndPanPlugin::create();
        masterVolume.appendChild (volumeState, nullptr);
    }

    masterVolumePlugin = dynamic_cast<VolumeAndPanPlugin*> (pluginCache->getOrCreatePluginFor (volumeState).get());

    getOrCreateChild (state, IDs::MASTERPLUGINS);

    if (! state.getChildWithName (IDs::MASTERTRACK).isValid())
    {
        // Fixed tracks come first.
        juce::ValueTree master (IDs::MASTERTRACK);
        createNewItemID().writeID (master, nullptr);
        state.addChild (master, 0, nullptr);
    }

    // These values read and write the tree directly, without undo. The last argument is what they
    // report while the property is absent, such as a gain of 0.7.
    clickTrackEnabled.referTo (state, IDs::clickTrackEnabled, nullptr, false);
    clickTrackEmphasiseBars.referTo (state, IDs::clickTrackEmphasiseBars, nullptr, false);
    clickTrackGain.referTo (state, IDs::clickTrackGain, nullptr, 0.7f);

    // Built after the master track element is ensured, so that getMasterTrack has something to
    // find.
    trackList = std::make_unique<TrackList> (*this, state);

    // A tree that already carries a marker keeps it, so opening a saved Edit does not count as
    // changing it.
    if (! state.hasProperty (IDs::lastSignificantChange))
        markAsChanged();

    updateMuteSoloStatuses();
    // Attached last, so the elements added during setup do not run through this class's own
    // callbacks.
    state.addListener (this);
}

//==============================================================================
void Edit::noteItemIDsIn (const juce::ValueTree& v)
{
    // Walks the whole subtree and leaves nextItemID above the largest id seen: ids 3 and 12 give
    // at least 13. The value never goes down here, so ids of deleted elements are not handed out
    // again.
    auto id = EditItemID::fromID (v).getRawID();

    if (id >= nextItemID)
        nextItemID = id + 1;

    for (auto child : v)
        noteItemIDsIn (child);
}

EditItemID Edit::createNewItemID()
{
    return EditItemID::fromRawID (nextItemID++);
}

static bool treeUsesID (const juce::ValueTree& v, EditItemID id)
{
    if (EditItemID::fromID (v) == id)
        return true;

    for (auto child : v)
        if (treeUsesID (child, id))
            return true;

    return false;
}

bool Edit::isItemIDInUse (EditItemID id) const
{
    // Every id the tree has ever shown is below nextItemID, so larger ones are free
    // without a walk over the tree.
    if (id.getRawID() >= nextItemID)
        return pluginCache != nullptr && pluginCache->getPluginFor (id) != nullptr;

    // The cache is asked as well as the tree, so an id held only by a cached plug-in also counts
    // as taken.
    if (pluginCache != nullptr && pluginCache->getPluginFor (id) != nullptr)
        return true;

    return treeUsesID (state, id);
}

//==============================================================================
MasterTrack* Edit::getMasterTrack() const
{
    for (auto* t : *trackList)
        if (auto* m = dynamic_cast<MasterTrack*> (t))
            return m;

    return nullptr;
}

PluginList& Edit::getMasterPluginList() const
{
    // Relies on the MASTERTRACK element that initialiseState puts in place; the assertion checks
    // this in debug builds only.
    auto* master = getMasterTrack();
    jassert (master != nullptr);
    return master->pluginList;
}

void Edit::visitAllTracksRecursive (const std::function<bool (Track&)>& f) const
{
    trackList->visitAllRecursive (f);
}

static juce::ValueTree parentStateFor (Edit& edit, EditItemID parentID)
{
    // An invalid id, an unknown track and a track that is not a folder all fall back to the Edit's
    // top level.
    if (parentID.isValid())
        if (auto* parent = findTrackForID (edit, parentID))
            if (parent->isFolderTrack())
                return parent->state;

    return edit.state;
}

static int insertIndexFor (const juce::ValueTree& parent, Edit& edit, EditItemID precedingID)
{
    // The preceding track counts only if it sits directly in this parent; otherwise the fallback
    // below decides. With the last fixed track at child index 2 the fallback gives 3, and in a
    // parent without fixed tracks it gives 0.
    if (precedingID.isValid())
        if (auto* preceding = findTrackForID (edit, precedingID))
            if (preceding->state.getParent() == parent)
                return parent.indexOf (preceding->state) + 1;

    // First place after the fixed tracks.
    int index = 0;
    for (int i = 0; i < parent.getNumChildren(); ++i)
        if (TrackList::isFixedTrack (parent.getChild (i)))
            index = i + 1;

    return index;
}

Track::Ptr Edit::insertTrack (const juce::ValueTree& trackState, TrackInsertPoint point)
{
    auto parent = parentStateFor (*this, point.parentTrackID);
    // A ValueTree copy shares its node, so an id written here also appears in the caller's tree.
    auto v = trackState;

    auto id = EditItemID::fromID (v);
    // A missing id or one already taken is replaced, which lets a copy of an existing track be
    // inserted.
    if (! id.isValid() || isItemIDInUse (id))
        createNewItemID().writeID (v, nullptr);

    parent.addChild (v, insertIndexFor (parent, *this, point.precedingTrackID), nullptr);
    return trackList->findTrackForState (v);
}

AudioTrack::Ptr Edit::insertNewAudioTrack (TrackInsertPoint point, SelectionManager*)
{
    const auto numTracks = getAudioTracks (*this).size();

    // At the limit nothing is created and the result is null. Otherwise the name follows the
    // count, so with four audio tracks the new one is "Track 5".
    if (numTracks >= engine.getEngineBehaviour().getEditLimits().maxNumTracks)
        return {};

    juce::ValueTree v (IDs::TRACK);
    createNewItemID().writeID (v, nullptr);
    v.setProperty (IDs::name, "Track " + juce::String (numTracks + 1), nullptr);

    // The level meter comes after the volume plug-in in the track's state, and both have ids
    // before the track enters the tree.
    for (auto pluginState : { VolumeAndPanPlugin::create(), LevelMeterPlugin::create() })
    {
        createNewItemID().writeID (pluginState, nullptr);
        v.appendChild (pluginState, nullptr);
    }

    return dynamic_cast<AudioTrack*> (insertTrack (v, point).get());
}

void Edit::moveTrack (Track::Ptr track, TrackInsertPoint point)
{
    if (track == nullptr || TrackList::isFixedTrack (track->state) || point.precedingTrackID == track->itemID)
        return;

    auto newParent = parentStateFor (*this, point.parentTrackID);

    // A folder cannot go inside itself.
    for (auto p = newParent; p.isValid(); p = p.getParent())
        if (p == track->state)
            return;

    auto oldParent = track->state.getParent();

    if (oldParent == newParent)
    {
        auto from = oldParent.indexOf (track->state);
        // The insert index counts the track at its old place, while moveChild wants its final
        // place. Moving index 2 behind index 4 gives 5, reduced to 4; moving index 4 behind index
        // 2 gives 3 and needs no correction.
        auto to = insertIndexFor (newParent, *this, point.precedingTrackID);
        if (to > from)
            --to;
        if (to != from)
            oldParent.moveChild (from, to, nullptr);
        return;
    }

    // The transit scope spans both the removal and the addition. The target index is worked out
    // after the removal, when the track no longer takes up a place.
    const TrackList::ScopedTransit transit (*track);
    oldParent.removeChild (track->state, nullptr);
    newParent.addChild (track->state, insertIndexFor (newParent, *this, point.precedingTrackID), nullptr);
}

void Edit::deleteTrack (Track* track)
{
    if (track == nullptr || TrackList::isFixedTrack (track->state))
        return;

    // The tree removal may release other references to the track, and its state is still in use
    // until the end of this method.
    Track::Ptr keepAlive (track);

    // Tracks routed into the deleted one go back to the default output.
    for (auto* t : getAudioTracks (*this))
        if (t != track && t->getOutput().getDestinationTrackID() == track->itemID)
            t->getOutput().setOutputToDefaultDevice();

    // Its destinations and the destinations its own inputs feed go with it.
    if (auto* audioTrack = dynamic_cast<AudioTrack*> (track))
        getEditInputDevices().removeTrack (*audioTrack);

    auto parent = track->state.getParent();
    if (parent.isValid())
        parent.removeChild (track->state, nullptr);
}

//==============================================================================
Edit::ScopedRenderStatus::ScopedRenderStatus (Edit& e) : edit (e)
{
    // A count rather than a flag, so overlapping render scopes work: the status ends when the last
    // one closes.
    ++edit.renderCount;
}

Edit::ScopedRenderStatus::~ScopedRenderStatus()
{
    --edit.renderCount;
}

TimeDuration Edit::getLength() const
{
    // The latest clip end measured from time zero, not the span between clips: clips at 2–5 s and
    // 4–9 s give 9 s. Without clips the starting value is returned.
    TimePosition end;

    for (auto* t : getAudioTracks (*this))
        for (auto* c : t->getClips())
            end = juce::jmax (end, c->getPosition().getEnd());

    return toDuration (end);
}

void Edit::flushState()
{
    // Tracks write their state first, then each plug-in in the cache; returning true keeps the
    // walk going.
    visitAllTracksRecursive ([] (Track& t) { t.flushStateToValueTree(); return true; });

    for (auto* p : *pluginCache)
        p->flushPluginStateToValueTree();
}

bool Edit::areAnyTracksSolo() const
{
    bool any = false;
    // Returning false at the first soloed track ends the walk. The result depends on that stop,
    // since a later track would otherwise overwrite it.
    visitAllTracksRecursive ([&] (Track& t) { any = t.isSolo (false); return ! any; });
    return any;
}

void Edit::updateMuteSoloStatuses()
{
    // One pass over the routing instead of asking each track, which would walk the
    // whole Edit once per track.
    std::vector<const AudioTrack*> soloed, isolated;
    visitAllTracksRecursive ([&] (Track& t)
    {
        if (auto* a = dynamic_cast<AudioTrack*> (&t))
        {
            if (a->isSolo (false) || (a->getParentTrack() != nullptr && a->getParentTrack()->isSolo (true)))
                soloed.push_back (a);
            if (a->isSoloIsolate (false) || (a->getParentTrack() != nullptr && a->getParentTrack()->isSoloIsolate (true)))
                isolated.push_back (a);
        }
        return true;
    });

    // This looks at all tracks, while the lists above hold audio tracks only. A soloed folder with
    // no audio tracks in it therefore still silences audio tracks that no isolated track keeps.
    const bool anySolo = areAnyTracksSolo();
    std::set<const AudioTrack*> keptBySolo, keptByIsolate;

    // Without a solo, both sets stay empty and the path search is skipped, so isolate flags have
    // no effect then.
    if (anySolo)
    {
        SignalPaths paths (*this);
        keptBySolo = paths.reachableFrom (soloed, true);
        keptBySolo.merge (paths.reachableFrom (soloed, false));
        keptByIsolate = paths.reachableFrom (isolated, false);
    }

    visitAllTracksRecursive ([&] (Track& t)
    {
        // Mute wins over solo: a muted track never reaches the solo test. Audio tracks are then
        // judged by the signal paths, other tracks by their own or inherited flags.
        bool audible = ! t.isMuted (true);

        if (audible && anySolo)
        {
            auto* a = dynamic_cast<AudioTrack*> (&t);
            audible = a != nullptr ? (keptBySolo.count (a) > 0 || keptByIsolate.count (a) > 0)
                                   : (t.isSolo (true) || t.isSoloIsolate (true));
        }

        t.setAudibleForPlayback (audible);
        return true;
    });
}

void Edit::setLowLatencyMonitoring (bool enabled, const juce::Array<EditItemID>& pluginsToBypass)
{
    // Playback restarts only when something differs. The array comparison includes order, so the
    // same ids in another order count as a change.
    if (lowLatencyMonitoring == enabled && lowLatencyDisabledPlugins == pluginsToBypass)
        return;

    lowLatencyMonitoring = enabled;
    lowLatencyDisabledPlugins = pluginsToBypass;
    restartPlayback();
}

void Edit::setClickTrackVolume (float gain)
{
    clickTrackGain = juce::jlimit (0.0f, 1.0f, gain);
}

Edit::CountIn Edit::getCountInMode() const
{
    // Stored in the engine's settings rather than in the tree, so Edits on the same engine share
    // it. A missing value, or one other than 1, reads as no count-in.
    return static_cast<int> (engine.getPropertyStorage().getProperty (SettingID::countInMode, 0)) == 1 ? CountIn::oneBar : CountIn::none;
}

void Edit::setCountInMode (CountIn mode)
{
    engine.getPropertyStorage().setProperty (SettingID::countInMode, static_cast<int> (mode));
}

int Edit::getNumCountInBeats() const
{
    // One bar is the numerator of the first time signature: 3 beats for 3/4, 6 for 6/8, wherever
    // playback starts.
    return getCountInMode() == CountIn::oneBar ? tempoSequence.getFirstTimeSig().getNumerator() : 0;
}

//==============================================================================
void Edit::markAsChanged()
{
    // The marker is a counter from a random start, so that two Edits (or two loads of
    // one session) never show the same value by chance.
    if (changeCounter == 0)
        changeCounter = static_cast<std::uint64_t> (juce::Random::getSystemRandom().nextInt64()) | 1u;

    // Zero means "not started yet", which is why the random start has its lowest bit forced on.
    ++changeCounter;

    // setProperty calls this Edit's listener before it returns. Without the flag, that callback
    // would mark the Edit as changed again and recurse without end.
    const juce::ScopedValueSetter<bool> svs (writingChangeMarker, true);
    state.setProperty (IDs::lastSignificantChange, juce::String::toHexString (static_cast<juce::int64> (changeCounter)), nullptr);
}

void Edit::treeChanged (const juce::ValueTree& changed, const juce::Identifier* property)
{
    // Once a batch has recorded a significant change, further ones add nothing, so the
    // significance test is skipped for them.
    if (writingChangeMarker || (changeBatchDepth > 0 && changedInBatch))
        return;

    if (treeChangeIsSignificant (changed, property))
    {
        if (changeBatchDepth > 0)
            changedInBatch = true;
        else
            markAsChanged();
    }
}

Edit::ChangeBatch::ChangeBatch (Edit& e) : edit (e)
{
    JUCE_ASSERT_MESSAGE_THREAD
    ++edit.changeBatchDepth;
}

Edit::ChangeBatch::~ChangeBatch()
{
    // Batches nest and only the outermost one acts. With 200 changes made inside it, the marker
    // advances once, and not at all if none was significant.
    if (--edit.changeBatchDepth > 0)
        return;

    // Cleared so that the next change after the batch can ask for a rebuild again.
    edit.rebuildAskedInBatch = false;
    if (std::exchange (edit.changedInBatch, false))
        edit.markAsChanged();
}

static bool affectsAudibility (const juce::Identifier& p)
{
    // Output destination and bus number belong here with the flags because they alter routing, and
    // so which tracks a solo keeps audible.
    return p == IDs::mute || p == IDs::solo || p == IDs::soloIsolate || p == IDs::dstTrack || p == IDs::busNum;
}

void Edit::valueTreePropertyChanged (juce::ValueTree& v, const juce::Identifier& property)
{
    if (writingChangeMarker)
        return;

    // An id written onto an existing element must raise nextItemID too, or createNewItemID could
    // later repeat it.
    if (property == IDs::id)
        noteItemIDsIn (v);

    treeChanged (v, &property);

    if (! rebuildAskedInBatch && treeChangeNeedsGraphRebuild (v, &property))
        treeChangeNeedsRebuild();

    if (affectsAudibility (property))
        updateMuteSoloStatuses();
}

void Edit::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    // Inserted trees may bring their own ids, so these are noted before anything else reacts to
    // the addition.
    noteItemIDsIn (child);
    treeChanged (parent, nullptr);

    if (! rebuildAskedInBatch && treeChangeNeedsGraphRebuild (parent, nullptr, child))
        treeChangeNeedsRebuild();

    // A new plug-in or output element can change the signal paths, so the solo result is
    // recomputed for these as well as for tracks.
    if (TrackList::isTrack (child) || child.hasType (IDs::PLUGIN) || child.hasType (IDs::OUTPUTDEVICES))
        updateMuteSoloStatuses();
}

void Edit::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    treeChanged (parent, nullptr);

    // The child has already left the parent at this point, so it is passed on separately for the
    // check to see what went away.
    if (! rebuildAskedInBatch && treeChangeNeedsGraphRebuild (parent, nullptr, child))
        treeChangeNeedsRebuild();

    if (TrackList::isTrack (child) || child.hasType (IDs::PLUGIN))
        updateMuteSoloStatuses();
}

void Edit::valueTreeChildOrderChanged (juce::ValueTree& parent, int, int)
{
    // Moves within one parent, as moveTrack makes them, arrive here; a move between parents
    // arrives as a removal followed by an addition.
    treeChanged (parent, nullptr);

    if (treeChangeNeedsGraphRebuild (parent, nullptr))
        treeChangeNeedsRebuild();
}
} // namespace audioengine
