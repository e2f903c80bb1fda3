/*
 * Passes incoming MIDI to the tracks that monitor the input and keeps a stamped record of it while
 * a recording runs. A message enters through handleIncomingMidiMessage on a MIDI thread, goes
 * through liveRoutes first, and is then appended by record to the contexts under contextLock. On
 * the message thread, updateLiveRoutes adjusts the routes when the Edit's input assignments
 * change, and startRecording and stopRecording put contexts in and take them out. What was
 * recorded is copied, readied by prepareRecordedCopy, trimmed at the stop and turned into clips,
 * as loop passes or as one plain stretch.
 */
#include "audioengine/model/MidiInputDeviceInstance.h"

#include "audioengine/engine/DeviceManager.h"
#include "audioengine/engine/Engine.h"
#include "audioengine/model/Edit.h"
#include "audioengine/model/Track.h"
#include "audioengine/model/TransportControl.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace audioengine
{
struct MidiInputDeviceInstanceBase::LiveRoute : public MidiMessageListener
{
    LiveRoute (AudioTrack& t, MidiMessageArray::MPESourceID s) : track (&t), source (s) {}

    /** The input's MIDI thread. */
    void handleIncomingMidiMessage (const juce::MidiMessage& m) override { track->injectLiveMidiMessage (m, source); }

    // Holding a counted reference keeps the track alive for as long as a MIDI thread may still
    // push through this route.
    const AudioTrack::Ptr track;   // released on the message thread with the route
    const MidiMessageArray::MPESourceID source;
};

namespace
{
/** When a message arrived on the MIDI clock: its timestamp, unless it has none or one that
    cannot be of this moment (more than a second away: the framework's ALSA input stamps with a
    32-bit millisecond counter, which wraps after 49.7 days of uptime), which counts as now. */
double arrivalTime (const juce::MidiMessage& m, double now)
{
    const auto stamp = m.getTimeStamp();
    // With now at 5000.0, a stamp of 4999.98 is kept, while 705.0 or 0.0 is replaced by 5000.0.
    return stamp > 0.0 && std::abs (stamp - now) <= 1.0 ? stamp : now;
}

/** System real-time messages (clock, start/stop, active sensing) are not part of a take. */
bool isRecordable (const juce::MidiMessage& m)
{
    // Status bytes from 0xf8 up are real-time messages; system exclusive starts with 0xf0 and so
    // passes. The size test comes first because an empty message has no status byte to read.
    return m.getRawDataSize() > 0 && m.getRawData()[0] < 0xf8;
}
} // namespace

MidiInputDeviceInstanceBase::MidiInputDeviceInstanceBase (EditInputDevices& o, MidiInputDevice& d)
    : InputDeviceInstance (o, d), midiInput (d), editState (o.edit.state),
      liveSource (MidiMessageArray::createUniqueMPESourceID())
{
    // Listening on the Edit rather than on the device's own element: making an instance must
    // not create that element (a change to the Edit would ask for a graph rebuild).
    editState.addListener (this);
    // The routes are built before the device can call in, so the first message delivered already
    // finds the monitoring tracks.
    updateLiveRoutes();
    midiInput.addListener (this);
}

MidiInputDeviceInstanceBase::~MidiInputDeviceInstanceBase()
{
    // Once the device has let go of this instance no MIDI thread is inside a route.
    midiInput.removeListener (this);
    // From here on no change to the Edit can call updateLiveRoutes while the routes are being
    // taken down.
    editState.removeListener (this);

    for (auto& route : ownedRoutes)
        liveRoutes.remove (route.get());
}

bool MidiInputDeviceInstanceBase::isInputAssignment (const juce::ValueTree& tree)
{
    // Covers the whole branch of the Edit that assigns inputs, so that removing a container counts
    // as much as changing one destination.
    return tree.hasType (IDs::INPUTDEVICEDESTINATION) || tree.hasType (IDs::INPUTDEVICE) || tree.hasType (IDs::INPUTDEVICES);
}

void MidiInputDeviceInstanceBase::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&)
{
    if (isInputAssignment (tree))
        updateLiveRoutes();
}

void MidiInputDeviceInstanceBase::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    // The child is tested as well as the parent, since a whole INPUTDEVICES branch can be added
    // under a parent of another type.
    if (isInputAssignment (parent) || isInputAssignment (child))
        updateLiveRoutes();
}

void MidiInputDeviceInstanceBase::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    if (isInputAssignment (parent) || isInputAssignment (child))
        updateLiveRoutes();
}

//==============================================================================
void MidiInputDeviceInstanceBase::updateLiveRoutes()
{
    // ownedRoutes has no lock of its own and relies on being changed on this one thread.
    JUCE_ASSERT_MESSAGE_THREAD

    juce::Array<AudioTrack*> hearing;

    // A target must be monitored and must resolve to an audio track. A track reached twice is
    // listed once, otherwise a message would be pushed into its queue twice.
    for (auto target : getTargets())
        if (isMonitoredBy (target))
            if (auto* track = findAudioTrackForID (owner.edit, target))
                hearing.addIfNotAlreadyThere (track);

    // Removing waits for deliveries under way, so a dropped route is never used again.
    for (auto i = ownedRoutes.size(); i-- > 0;)
    {
        // Going down from the last index lets erase shift the later routes without any being
        // skipped.
        if (! hearing.contains (ownedRoutes[i]->track.get()))
        {
            // The route leaves the listener list before it is erased; the other order would leave
            // a MIDI thread holding a pointer to a destroyed route.
            liveRoutes.remove (ownedRoutes[i].get());
            ownedRoutes.erase (ownedRoutes.begin() + (std::ptrdiff_t) i);
        }
    }

    for (auto* track : hearing)
    {
        // A track that already has a route keeps it, so its live playing goes on undisturbed when
        // another destination changes.
        const auto routed = std::any_of (ownedRoutes.begin(), ownedRoutes.end(),
                                         [track] (auto& r) { return r->track.get() == track; });

        if (! routed)
        {
            // ownedRoutes takes ownership first because the listener list is given a bare pointer.
            // All routes share liveSource, which marks their messages as coming from this one
            // input.
            ownedRoutes.push_back (std::make_unique<LiveRoute> (*track, liveSource));
            liveRoutes.add (ownedRoutes.back().get());
        }
    }
}

juce::Array<EditItemID> MidiInputDeviceInstanceBase::getLiveRouteTargets() const
{
    juce::Array<EditItemID> result;

    // Looping over the targets on the outside gives the result in destination order; ownedRoutes
    // is in the order the routes were made.
    for (auto target : getTargets())
        for (auto& route : ownedRoutes)
            if (route->track->itemID == target)
                result.add (target);

    return result;
}

void MidiInputDeviceInstanceBase::handleIncomingMidiMessage (const juce::MidiMessage& m)
{
    // Live delivery comes before anything that may wait for contextLock, so recording cannot delay
    // what the player hears.
    liveRoutes.deliver (m);

    // Reading the count avoids taking the lock while nothing records. The acquire pairs with the
    // release in startRecording.
    if (numRecordingContexts.load (std::memory_order_acquire) > 0 && isRecordable (m))
        record (m);
}

void MidiInputDeviceInstanceBase::record (const juce::MidiMessage& m)
{
    const auto& timeline = owner.edit.getTransport().blockTimeline;
    // The result is empty when the timeline has no player position for that moment, and the
    // message is then left out of the take.
    const auto player = timeline.playerSecondsAt (arrivalTime (m, timeline.now()));

    if (! player.has_value())
        return;

    // The punch-in is on the timeline as heard; a stamp is ahead of it by the graph latency.
    const auto heard = *player + adjustmentWhileRecording.load (std::memory_order_relaxed);
    // The copy is made and stamped before the lock is taken, which keeps the locked part down to
    // the appends. The stamp is the raw player position; the adjustment is applied once, later, in
    // prepareRecordedCopy.
    auto stamped = m;
    stamped.setTimeStamp (*player);

    const std::unique_lock lock (contextLock);

    // With a punch-in at 4.0 and an adjustment of -0.01, an event at player time 4.005 is heard at
    // 3.995 and is skipped, while one at 4.02 is heard at 4.01 and is stored as 4.02.
    for (auto& context : recordingContexts)
        if (heard >= context->recordingStart)
            context->recorded.addEvent (stamped);
}

//==============================================================================
juce::Result MidiInputDeviceInstanceBase::startRecording (const RecordingParameters& parameters, juce::StringArray&)
{
    JUCE_ASSERT_MESSAGE_THREAD

    std::vector<std::unique_ptr<MidiRecordingContext>> started;

    // The contexts are built outside the lock, so the MIDI threads do not wait for these
    // allocations.
    for (auto target : getRecordEnabledTargets())
    {
        if (findAudioTrackForID (owner.edit, target) != nullptr)
        {
            auto context = std::make_unique<MidiRecordingContext>();
            context->targetID = target;
            context->recordingStart = parameters.punchIn.inSeconds();
            context->loopRange = parameters.isLooping ? parameters.loopRange : TimeRange();
            started.push_back (std::move (context));
        }
    }

    // Returning before recordingContexts is touched means a failed start leaves recordings already
    // under way as they were.
    if (started.empty())
        return juce::Result::fail ("\"" + midiInput.getName() + "\" has no record-enabled track");

    // Stored before the count is released below, so a MIDI thread that sees the new count also
    // sees this adjustment.
    adjustmentWhileRecording.store (getRecordedEventTimeAdjustment(), std::memory_order_relaxed);

    {
        const std::unique_lock lock (contextLock);

        for (auto& context : started)
        {
            auto target = context->targetID;
            // An earlier recording of the same target is dropped with its events, which keeps at
            // most one context per target from this call on.
            std::erase_if (recordingContexts, [target] (auto& c) { return c->targetID == target; });
            recordingContexts.push_back (std::move (context));
        }

        numRecordingContexts.store ((int) recordingContexts.size(), std::memory_order_release);
    }

    // Called after contextLock is released, because isRecording (target) locks it too and a
    // std::shared_mutex must not be locked again by the thread that holds it.
    updateContentMuting();
    return juce::Result::ok();
}

bool MidiInputDeviceInstanceBase::isRecording() const
{
    return numRecordingContexts.load (std::memory_order_acquire) > 0;
}

bool MidiInputDeviceInstanceBase::isRecording (EditItemID target) const
{
    // A shared lock is enough for reading and lets several readers in together, while the MIDI
    // thread's append is kept out.
    const std::shared_lock lock (contextLock);
    return findLastContext (target) != nullptr;
}

// The caller must hold contextLock, and the pointer is good only while the lock is held or no one
// else can change the contexts.
MidiInputDeviceInstanceBase::MidiRecordingContext* MidiInputDeviceInstanceBase::findLastContext (EditItemID target) const
{
    for (auto i = recordingContexts.size(); i-- > 0;)
        if (recordingContexts[i]->targetID == target)
            return recordingContexts[i].get();

    return nullptr;
}

bool MidiInputDeviceInstanceBase::shouldTrackContentsBeMuted (const Track& track) const
{
    if (midiInput.keepContentAudibleWhileRecording)
        return false;

    // With merging on, the new notes join the existing content, so that content stays audible
    // during the recording.
    return isRecording (track.itemID) && ! midiInput.isMergingRecordings();
}

//==============================================================================
double MidiInputDeviceInstanceBase::getRecordedEventTimeAdjustment() const
{
    auto adjustmentMs = midiInput.getManualAdjustmentMs();

    // Without a playback graph there is no latency to take off and the manual adjustment stands
    // alone.
    if (auto* context = owner.edit.getTransport().getCurrentPlaybackContext(); context != nullptr && context->getCurrentGraph() != nullptr)
    {
        // This rate is used when no device is open or the device reports none.
        double rate = 44100.0;

        if (auto* device = owner.edit.engine.getDeviceManager().deviceManager.getCurrentAudioDevice())
            if (device->getCurrentSampleRate() > 0.0)
                rate = device->getCurrentSampleRate();

        // A latency of 441 samples at 44100 Hz takes off 10 ms, so with a manual adjustment of 0
        // the method returns -0.01 seconds.
        adjustmentMs -= 1000.0 * context->getLatencySamples() / rate;
    }

    return adjustmentMs * 0.001;
}

MidiChannel MidiInputDeviceInstanceBase::prepareRecordedCopy (juce::MidiMessageSequence& sequence) const
{
    sequence.updateMatchedPairs();

    // Status bytes below 0xf0 carry a channel in their low four bits; system messages do not and
    // are left alone.
    auto isChannelMessage = [] (const juce::MidiMessage& m) { return m.getRawDataSize() > 0 && m.getRawData()[0] < 0xf0; };
    int channel = 0;

    if (! midiInput.isRecordingToNoteAutomation())
    {
        channel = midiInput.getChannel();

        // Channel 0 on the device means none is fixed, so the first channel message decides: a
        // take that begins on channel 3 is put on channel 3 throughout.
        if (channel == 0)
            for (auto* e : sequence)
                if (isChannelMessage (e->message))
                {
                    channel = e->message.getChannel();
                    break;
                }

        if (channel != 0)
            for (auto* e : sequence)
                if (isChannelMessage (e->message))
                    e->message.setChannel (channel);
    }

    if (const auto adjustment = getRecordedEventTimeAdjustment(); adjustment != 0.0)
        sequence.addTimeToMessages (adjustment);

    // The channel is still 0 here when recording to note automation, or when the sequence holds no
    // channel message; the original channels then stay.
    return MidiChannel (channel);
}

//==============================================================================
RecordedClips MidiInputDeviceInstanceBase::stopRecording (const StopRecordingParameters& params)
{
    JUCE_ASSERT_MESSAGE_THREAD

    std::vector<std::unique_ptr<MidiRecordingContext>> stopped;

    {
        const std::unique_lock lock (contextLock);
        // The swap takes the contexts out of the MIDI threads' reach, so the slow work below needs
        // no lock.
        stopped.swap (recordingContexts);
        numRecordingContexts.store (0, std::memory_order_release);
    }

    updateContentMuting();

    RecordedClips clips;

    if (params.discardRecordings)
        return clips;

    for (auto& context : stopped)
    {
        if (context->recorded.getNumEvents() == 0)
            continue;

        auto sequence = context->recorded;
        const auto channel = prepareRecordedCopy (sequence);

        // Nothing played at or after the stop is kept.
        const auto end = params.unloopedTimeToEndRecording.inSeconds();

        // Runs after the adjustment, so events are compared with the stop on the timeline as
        // heard. Going backwards keeps the remaining indices right.
        for (int i = sequence.getNumEvents(); --i >= 0;)
            if (sequence.getEventTime (i) >= end)
                sequence.deleteEvent (i, false);

        // A note-off deleted above may still be pointed to by its note-on. Matching again clears
        // such links and leaves held notes with a null noteOffObject.
        sequence.updateMatchedPairs();

        if (sequence.getNumEvents() == 0)
            continue;

        // The loop the recording started with (or the one its handed-over passes were cut with).
        const auto loopRange = context->loopPassesCommitted > 0 ? context->committedLoopRange : context->loopRange;

        // For a loop from 4 to 8 seconds, a stop at 10 gives loop passes, while a stop at 7 or
        // exactly 8 gives one plain clip.
        if (loopRange.getLength() > TimeDuration() && end > loopRange.getEnd().inSeconds())
            clips.addArray (stopLoopRecording (*context, sequence, loopRange, end, channel));
        else
            clips.addArray (stopPlainRecording (*context, sequence, end, channel));
    }

    return clips;
}

void MidiInputDeviceInstanceBase::abandonRecording (EditItemID target)
{
    JUCE_ASSERT_MESSAGE_THREAD

    {
        const std::unique_lock lock (contextLock);
        std::erase_if (recordingContexts, [target] (auto& c) { return c->targetID == target; });
        numRecordingContexts.store ((int) recordingContexts.size(), std::memory_order_release);
    }

    updateContentMuting();
}

void MidiInputDeviceInstanceBase::updateContentMuting() const
{
    // The transport updates it too; recordings started or stopped on their own silence or
    // release the track's content at once.
    if (auto* context = owner.edit.getTransport().getCurrentPlaybackContext())
        context->updateContentMuting();
}

RecordedClips MidiInputDeviceInstanceBase::stopPlainRecording (const MidiRecordingContext& context,
                                                               juce::MidiMessageSequence& sequence,
                                                               double end, MidiChannel channel)
{
    RecordedClips clips;
    const auto start = context.recordingStart;

    // A stop at or before the punch-in leaves no range for a clip.
    if (end <= start)
        return clips;

    // A note still held at the stop ends there.
    for (int i = 0; i < sequence.getNumEvents(); ++i)
        if (auto* e = sequence.getEventPointer (i); e->message.isNoteOn() && e->noteOffObject == nullptr)
            sequence.addEvent (juce::MidiMessage::noteOff (e->message.getChannel(), e->message.getNoteNumber()).withTimeStamp (end));

    // Moves the events to count from the punch-in. With a start at 4 and a stop at 10, a note held
    // from 5 gets its note-off at 10 and ends up running from 1 to 6.
    sequence.addTimeToMessages (-start);
    sequence.updateMatchedPairs();

    const TimeRange range (TimePosition::fromSeconds (start), TimePosition::fromSeconds (end));

    // A null result is normal, since events merged into an existing clip make no new one; the
    // returned list names new clips alone.
    if (auto clip = midiInput.addMidiAsTransaction (owner.edit, context.targetID, nullptr, sequence, range,
                                                     MidiInputDevice::MergeMode::optional, channel))
        clips.add (clip.get());

    return clips;
}
} // namespace audioengine
