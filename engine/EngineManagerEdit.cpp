// The live Edit's replacement and the holds that keep its playback graph from rebuilding
// after every single change.
#include "engine/EngineManager.h"
#include "engine/QuillmoorEngineBehaviour.h"

#include "audioengine/model/LevelMeterPlugin.h"
#include "engine/TransportAppStateFollower.h"

namespace quillmoor
{
namespace
{
// Matches by type with dynamic_cast, so a meter counts wherever it sits in the list.
bool hasLevelMeter (const audioengine::PluginList& list)
{
    for (auto* plugin : list.getPlugins())
        if (dynamic_cast<audioengine::LevelMeterPlugin*> (plugin) != nullptr)
            return true;

    return false;
}

// Leaves a list alone when it already has a meter, so repeated calls add no second one. A new
// meter goes in at list.size(), behind the plugins already there.
void appendLevelMeterIfMissing (audioengine::Edit& edit, audioengine::PluginList& list)
{
    if (hasLevelMeter (list))
        return;

    if (auto meter = edit.getPluginCache().createNewPlugin (audioengine::LevelMeterPlugin::xmlTypeName, {}))
        list.insertPlugin (meter, list.size());
}
} // namespace

void EngineManager::releaseBulkEditHold()
{
    if (bulkEditHold == nullptr)
        return;

    // The hold goes before the count is read, so a rebuild set off by this release is included in
    // the result.
    bulkEditHold.reset();

    const auto* context = edit != nullptr ? edit->getTransport().getCurrentPlaybackContext() : nullptr;
    const auto rebuilds = context != nullptr ? context->getGraphRebuildCount() : -1;
    // Stores how many rebuilds the bulk edit cost: a start count of 12 and 13 now gives 1. It
    // stores -1 when there was no playback context at either end, since there is nothing to
    // compare.
    lastBulkEditRebuildCount = rebuilds >= 0 && bulkEditStartRebuildCount >= 0 ? static_cast<int> (rebuilds - bulkEditStartRebuildCount) : -1;
}

// Takes the live edit apart from the outside in. The edit must not be null, because it is
// dereferenced without a check; createNewEdit tests it first.
void EngineManager::releaseLiveEdit (const juce::String& reason)
{
    // Both holds were made on this edit's transport, so they are released while that transport
    // still exists. Passing false skips the reallocation, as the playback context is freed a few
    // lines below.
    releaseBulkEditHold();
    endHydrationGraphHold (reason, false);
    stopActiveMidiPreview();
    virtualMidiAllNotesOff();

    if (edit->getLowLatencyMonitoring())
        edit->setLowLatencyMonitoring (false, {});

    auto& transport = edit->getTransport();
    if (transport.isPlaying())
        transport.stop (false, false, true);

    // The context, the follower and the sequence cache let go of the edit before reset() destroys
    // it; a later order would leave them referring to a dead object.
    transport.freePlaybackContext();
    transportFollower->detach();
    bindPlaybackSequenceCache (nullptr);
    edit.reset();
}

// Null unbinds the cache. With an engine behaviour of another type the cast fails and nothing
// happens.
void EngineManager::bindPlaybackSequenceCache (audioengine::Edit* liveEdit)
{
    if (auto* behaviour = dynamic_cast<QuillmoorEngineBehaviour*> (&engine.getEngineBehaviour()))
        behaviour->getPlaybackSequenceCache().setLiveEdit (liveEdit);
}

void EngineManager::createNewEdit()
{
    if (edit != nullptr)
        releaseLiveEdit ("edit replaced");

    edit = audioengine::createEmptyEdit (engine, editFile);
    transportFollower->follow (edit->getTransport());
    bindPlaybackSequenceCache (edit.get());

    // Removes the audio tracks the fresh edit comes with, so the session starts with none.
    for (auto* track : audioengine::getAudioTracks (*edit))
        edit->deleteTrack (track);

    midiRecordSettings = {};
    takeMidiRecordSettings.reset();
    applyMidiMergeToInputs();
    waitingForNote = false;
    midiThruTrackId = {};

    if (auto volume = edit->getMasterVolumePlugin())
        volume->volParam->setParameter (0.7408182f, juce::sendNotification);

    if (! edit->clickTrackEmphasiseBars.get())
        edit->clickTrackEmphasiseBars = true;
    if (edit->getClickTrackVolume() != 0.7f)
        edit->setClickTrackVolume (0.7f);
    engine.getPropertyStorage().setProperty (audioengine::SettingID::lastClickTrackLevel, 0.7);

    ++editGeneration;

    // These containers belong to the manager and outlive the old edit, so entries of the replaced
    // session would carry over if they were not emptied here.
    trackInputMonitorStates.clear();
    trackArmStates.clear();
    trackInputRoutings.clear();
    trackOutputRoutings.clear();
    heldKeyboardNotes.clear();
    trackAutomationLanes.clear();
    writePreviewValues.clear();
    // A new session has no loop range of its own; an opened one sets its saved range.
    loopRangeTicks.reset();
    masterAutomationMode = "read";
    busTrackKeys.clear();

    for (auto* track : audioengine::getAudioTracks (*edit))
        appendLevelMeterIfMissing (*edit, track->pluginList);
    appendLevelMeterIfMissing (*edit, edit->getMasterPluginList());

    enableAllWaveInputDevices();
    enableAllMidiInputDevices();
    // Comes after the track, plugin and input device setup, so a context allocated here starts
    // from the finished state.
    allocatePlaybackContextUnlessRendering();

    auto& automation = edit->getAutomationRecordManager();
    automation.setReadingAutomation (true);
    automation.setWritingAutomation (false);
}

void EngineManager::allocatePlaybackContextUnlessRendering()
{
    if (edit == nullptr)
        return;

    // During a hold or a render the request is only remembered in playbackContextPending; nothing
    // is allocated here.
    if (graphHold || edit->isRendering())
        playbackContextPending = true;
    else
        edit->getTransport().ensureContextAllocated (false);
}

//==============================================================================
void EngineManager::beginHydrationGraphHold()
{
    // A second call keeps the existing hold, so these holds do not nest and a single
    // endHydrationGraphHold releases it.
    if (edit != nullptr && hydrationGraphHold == nullptr)
        hydrationGraphHold = std::make_unique<GraphHold> (edit->getTransport());
}

void EngineManager::endHydrationGraphHold (const juce::String&, bool reallocate)
{
    if (hydrationGraphHold == nullptr)
        return;

    // Releasing the last hold rebuilds by itself when the graph changed meanwhile; the
    // reallocation below then only catches up when it did not.
    const auto rebuildsBefore = edit != nullptr ? edit->getTransport().getGraphRebuildCount() : -1;
    hydrationGraphHold.reset();

    if (reallocate && edit != nullptr)
    {
        auto& transport = edit->getTransport();

        if (transport.getNumReallocationInhibitors() > 0)
        {
            // Something else still inhibits reallocation, so the rebuild is only marked as due.
            transport.setReallocationDue (true);
        }
        else
        {
            transport.setReallocationDue (false);

            if (auto* context = transport.getCurrentPlaybackContext())
            {
                // An unchanged count means the release did not rebuild, so one is forced. With 5
                // before and 6 now, this step is skipped and a second rebuild avoided.
                if (transport.getGraphRebuildCount() == rebuildsBefore)
                    transport.ensureContextAllocated (true);
                context->updateExternalControllerDevices();
            }
        }
    }

    // Inserts initialised by hand go back to the graph's own counting.
    for (auto* plugin : heldInserts)
        if (plugin->isInitialised())
            plugin->baseClassDeinitialise();

    // Emptied so that the next hold does not deinitialise the same plugins again.
    heldInserts.clear();
}

// Initialises an insert by hand while the hydration hold keeps the graph from being rebuilt.
// heldInserts remembers it, and endHydrationGraphHold gives this initialisation back after
// releasing the hold.
void EngineManager::prepareInsertWhileGraphHeld (audioengine::Plugin& plugin)
{
    // Plugins that are already initialised are passed over, so heldInserts lists only those
    // initialised here, each once per initialisation.
    if (hydrationGraphHold == nullptr || edit == nullptr || &plugin.edit != edit.get() || plugin.isInitialised())
        return;

    // These values apply when no audio device is open.
    double rate = 44100.0;
    int blockSize = 256;

    if (auto* device = getAudioDeviceManager().getCurrentAudioDevice())
    {
        rate = device->getCurrentSampleRate();
        blockSize = device->getCurrentBufferSizeSamples();
    }

    // A device can report a zero rate or block size; the plugin then stays uninitialised.
    if (rate <= 0 || blockSize < 1)
        return;

    plugin.baseClassInitialise ({ audioengine::TimePosition(), rate, blockSize });
    heldInserts.add (&plugin);
}

//==============================================================================
void EngineManager::beginBulkEdit()
{
    if (edit == nullptr)
        return;

    auto& transport = edit->getTransport();
    // No hold is taken while the transport plays or records.
    if (transport.isPlaying() || transport.isRecording())
        return;

    // Refreshed on repeated calls too, although the hold and its start count stay those of the
    // first call.
    bulkEditLastActivityMs = clock.wallMillis();

    if (bulkEditHold == nullptr)
    {
        bulkEditHold = std::make_unique<GraphHold> (transport);
        const auto* context = transport.getCurrentPlaybackContext();
        bulkEditStartRebuildCount = context != nullptr ? static_cast<int> (context->getGraphRebuildCount()) : -1;
    }
}

void EngineManager::endBulkEdit()
{
    releaseBulkEditHold();
}

void EngineManager::noteBulkEditActivity()
{
    // Without a hold the call does nothing, so late activity cannot move the time of a finished
    // bulk edit.
    if (bulkEditHold != nullptr)
        bulkEditLastActivityMs = clock.wallMillis();
}
} // namespace quillmoor
