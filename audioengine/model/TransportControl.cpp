/*
 * Drives an Edit's playback, recording and loop, and decides when its graph is rebuilt. play and
 * record allocate the context and wait for the graph before they raise the atomic flags and
 * counters that the audio thread reads; stop lowers the flags and closes the takes. Rebuild
 * requests pass through an async update, or are remembered while an inhibitor lives, and both
 * paths end in rebuildNow.
 */
#include "audioengine/model/TransportControl.h"

#include "audioengine/engine/Engine.h"
#include "audioengine/model/Edit.h"
#include "audioengine/model/Identifiers.h"
#include "audioengine/model/InputDevice.h"

namespace audioengine
{
//==============================================================================
TransportControl::TransportControl (Edit& e, const juce::ValueTree& v) : edit (e), state (v)
{
    looping.referTo (state, IDs::looping, nullptr, false);
    position.store (juce::jmax (0.0, static_cast<double> (state[IDs::position])));
    publishLoopSettings();
    state.addListener (this);
}

TransportControl::~TransportControl()
{
    // Listening and queued rebuilds end first, so neither can call back during teardown. The
    // context is freed here, while the members that its stop uses still exist.
    state.removeListener (this);
    cancelPendingUpdate();
    freePlaybackContext();
}

void TransportControl::publishLoopSettings()
{
    const auto range = getLoopRange();
    // The three values are published as one, so a reader can't pair a new start with an old end.
    // Looping is read from the tree because the CachedValue may not have heard of the change yet.
    loopSettings.write ({ range.getStart().inSeconds(), range.getEnd().inSeconds(), static_cast<bool> (state[IDs::looping]) });
}

void TransportControl::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree == state && (property == IDs::looping || property == IDs::loopPoint1 || property == IDs::loopPoint2))
        publishLoopSettings();
}

void TransportControl::play (bool justSendMMCIfEnabled)
{
    if (justSendMMCIfEnabled || playing.load())
        return;

    ensureContextAllocated();
    waitUntilReadyToPlay();
    // Counted before the flag is raised, so a thread that sees playing also sees the new start.
    startCount.fetch_add (1, std::memory_order_acq_rel);
    playing = true;
    sendChangeMessage();
}

void TransportControl::waitUntilReadyToPlay()
{
    if (playbackContext != nullptr)
        if (auto* graph = playbackContext->getCurrentGraph())
            edit.engine.getGraphBuilder().waitUntilReadyToPlay (edit, *graph);
}

void TransportControl::stop (bool discardRecordings, bool, bool)
{
    // At rest this does nothing and sends no change message.
    if (! playing.load() && ! recording.load())
        return;

    playing = false;
    countInEnd = noCountIn;

    // The exchange reads and clears the flag in one step, so the takes are closed once per
    // recording.
    if (recording.exchange (false) && playbackContext != nullptr)
    {
        // Each take ends with the last input it captured.
        const auto end = juce::jmax (recordStart, playbackContext->getUnloopedPosition());
        StopRecordingParameters parameters;
        // The end is held at or after the punch-in: with recordStart at 10 s and the playhead
        // still at 9.2 s in the pre-roll, the range is 10 to 10, which is empty.
        parameters.markedRange = TimeRange (TimePosition::fromSeconds (recordStart), TimePosition::fromSeconds (end));
        parameters.isLooping = looping.get();
        parameters.unloopedTimeToEndRecording = TimePosition::fromSeconds (end);
        parameters.discardRecordings = discardRecordings;
        playbackContext->stopRecordings (parameters);
        playbackContext->updateContentMuting();
    }

    sendChangeMessage();
}

bool TransportControl::record (bool justSendMMCIfEnabled, bool allowRecordingIfNoInputsArmed)
{
    if (justSendMMCIfEnabled)
        return false;

    if (recording.load())
        return true;

    auto& ui = edit.engine.getUIBehaviour();
    ensureContextAllocated();
    waitUntilReadyToPlay();
    // Still null when the Edit is rendering or should not play; that case is refused below with
    // the same warning as having no armed input.
    auto* context = playbackContext.get();

    juce::Array<InputDeviceInstance*> armed;

    if (context != nullptr)
    {
        context->updateInputs();

        for (auto* input : context->getAllInputs())
            if (input->getInputDevice().isEnabled() && ! input->getRecordEnabledTargets().isEmpty())
                armed.add (input);
    }

    if (context == nullptr || (armed.isEmpty() && ! allowRecordingIfNoInputsArmed))
    {
        ui.showWarningMessage (TRANS ("Recording is only possible when an input is assigned to an armed track"));
        return false;
    }

    const bool wasPlaying = playing.load();
    // While playing, the take is placed on the unlooped timeline, the same one stop uses for its
    // end; at rest it starts at the stored position.
    const auto start = wasPlaying ? context->getUnloopedPosition() : position.load();
    const auto loopRange = getLoopRange();

    RecordingParameters parameters;
    parameters.punchIn = TimePosition::fromSeconds (start);
    // A loop of zero length counts as no loop.
    parameters.isLooping = looping.get() && loopRange.getLength().inSeconds() > 0.0;
    parameters.loopRange = parameters.isLooping ? loopRange : TimeRange();

    juce::StringArray warnings;
    int started = 0;

    for (auto* input : armed)
    {
        // One failing input does not stop the others. Its message is kept once, so two inputs
        // failing alike give one warning, and recording goes on if at least one started.
        const auto result = input->startRecording (parameters, warnings);

        if (result.wasOk())
            ++started;
        else
            warnings.addIfNotAlreadyThere (result.getErrorMessage());
    }

    for (auto& warning : warnings)
        ui.showWarningMessage (warning);

    // Inputs were armed but none could record: refused.
    if (started == 0 && ! armed.isEmpty())
        return false;

    // Both are set before play below, so playback never begins with the recording state still off.
    recordStart = start;
    recording = true;
    context->updateContentMuting();

    if (! wasPlaying)
    {
        if (const auto beats = edit.getNumCountInBeats(); beats > 0)
        {
            // The pre-roll starts half a beat before the count-in's first click; positions
            // before 0 are allowed for it only.
            const auto& tempo = edit.tempoSequence;
            // At two beats per second, a start of 2 s is beat 4; four count-in beats give 4 - 4.5
            // = -0.5 beats, so the pre-roll begins at -0.25 s.
            const auto startBeat = tempo.toBeats (TimePosition::fromSeconds (start)).inBeats();
            const auto preRoll = tempo.toTime (BeatPosition::fromBeats (startBeat - (beats + 0.5)));
            countInEnd = start;
            // Stored directly because setPosition would clamp a negative pre-roll to 0. The count
            // follows the position, so whoever sees the new count also finds the new position.
            position.store (preRoll.inSeconds(), std::memory_order_release);
            seekCount.fetch_add (1, std::memory_order_acq_rel);
        }

        play (false);
    }

    sendChangeMessage();
    return true;
}

void TransportControl::setPosition (TimePosition t)
{
    position.store (juce::jmax (0.0, t.inSeconds()), std::memory_order_release);
    // The count marks a seek even when the new position equals the old one.
    seekCount.fetch_add (1, std::memory_order_acq_rel);
}

void TransportControl::setLoopRange (TimeRange r)
{
    state.setProperty (IDs::loopPoint1, r.getStart().inSeconds(), nullptr);
    state.setProperty (IDs::loopPoint2, r.getEnd().inSeconds(), nullptr);
}

TimeRange TransportControl::getLoopRange() const
{
    return TimeRange::between (TimePosition::fromSeconds (state[IDs::loopPoint1]), TimePosition::fromSeconds (state[IDs::loopPoint2]));
}

void TransportControl::stopAllTransports (Engine& engine, bool discardRecordings, bool clearDevices)
{
    for (auto* e : engine.getActiveEdits())
        if (e->shouldPlay())
            e->getTransport().stop (discardRecordings, clearDevices);
}

//==============================================================================
void TransportControl::ensureContextAllocated (bool alwaysReallocate)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (edit.isRendering() || ! edit.shouldPlay())
        return;

    // Noted before the context is created, since afterwards the pointer can't tell whether a first
    // build is owed.
    const bool isNew = playbackContext == nullptr;

    if (isNew)
    {
        playbackContext = std::make_unique<EditPlaybackContext> (*this, edit.engine.getGraphBuilder());

        // Set before the first build below, so the graph is made with the open device's rate and
        // block size.
        if (auto* device = edit.engine.getDeviceManager().deviceManager.getCurrentAudioDevice())
            playbackContext->setSampleRateAndBlockSize (device->getCurrentSampleRate(), device->getCurrentBufferSizeSamples());
    }

    if (! (isNew || alwaysReallocate))
        return;

    // A hold defers even the first build; its release builds once.
    if (numInhibitors > 0)
        changedWhileInhibited = true;
    else
        rebuildNow();
}

void TransportControl::freePlaybackContext()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (playbackContext == nullptr)
        return;

    // Must come before the reset: stop needs the context to close running takes.
    stop (false, false);
    playbackContext.reset();
}

std::int64_t TransportControl::getGraphRebuildCount() const
{
    return playbackContext != nullptr ? playbackContext->getGraphRebuildCount() : -1;
}

void TransportControl::editHasChanged()
{
    if (numInhibitors > 0)
    {
        changedWhileInhibited = true;
        return;
    }

    triggerAsyncUpdate();
}

void TransportControl::rebuildNow()
{
    // A direct rebuild absorbs a queued one. The marks are cleared before building, so a request
    // made during the build is kept for another. Without a context the request is simply dropped,
    // as the next allocation builds from the current Edit.
    cancelPendingUpdate();
    changedWhileInhibited = false;
    reallocationDue = false;

    if (playbackContext != nullptr)
        playbackContext->rebuildGraph();
}

void TransportControl::handleAsyncUpdate()
{
    if (numInhibitors > 0)
    {
        changedWhileInhibited = true;
        return;
    }

    rebuildNow();
}

TransportControl::ReallocationInhibitor::ReallocationInhibitor (TransportControl& t) : transport (t)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (transport.numInhibitors++ == 0 && transport.isUpdatePending())
    {
        // A request made before the inhibitor is carried over to its release.
        transport.cancelPendingUpdate();
        // Only the outermost inhibitor needs to do this: while any lives, editHasChanged sets the
        // mark instead of queuing an update.
        transport.changedWhileInhibited = true;
    }
}

TransportControl::ReallocationInhibitor::~ReallocationInhibitor()
{
    transport.inhibitorReleased();
}

void TransportControl::inhibitorReleased()
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (numInhibitors > 0);

    // With two nested inhibitors, the first release takes the count from 2 to 1 and does nothing;
    // the second reaches 0 and rebuilds once, however many requests came in between.
    if (--numInhibitors == 0 && (changedWhileInhibited || reallocationDue))
        rebuildNow();
}
} // namespace audioengine
