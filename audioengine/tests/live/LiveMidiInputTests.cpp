// Live MIDI input on tracks: who hears an input, messages from two device threads and the
// keyboard sharing a track's queue, an instrument sounding at the next block, a full queue,
// and recorded events stamped at the player position they arrived at.

#include "LiveTestSupport.h"

#include "audioengine/live/MidiInputDevices.h"
#include "audioengine/model/MidiInputDeviceInstance.h"
#include "audioengine/testing/RealTimeChecker.h"

#include <testing/TestSupport.h>

using namespace livetests;

namespace
{
using Instance = ae::MidiInputDeviceInstanceBase;
using Mode = ae::InputDevice::MonitorMode;

/** Feeds `count` messages through the device's MIDI entry point from a thread of its own. */
std::thread feedFromThread (ae::PhysicalMidiInputDevice& device, juce::MidiMessage message, int count)
{
    // The thread holds its own copy of the message but only a reference to the device, so the
    // caller must join it before the device goes away.
    return std::thread ([&device, message, count]
    {
        for (int i = 0; i < count; ++i)
            device.handleIncomingMidiMessage (nullptr, message);
    });
}

/** Starts recording the instance's armed destinations from `punchIn`, without a loop. */
bool startMidiRecording (Instance& instance, ae::TimePosition punchIn)
{
    ae::RecordingParameters parameters;
    parameters.punchIn = punchIn;
    juce::StringArray warnings;
    // Only the result is passed on; the text of any warnings is dropped.
    return instance.startRecording (parameters, warnings).wasOk();
}

/** Ends the instance's recordings at `end`, throwing them away (what tests check here is
    not the clips). */
void discardMidiRecording (Instance& instance, ae::TimePosition end)
{
    ae::StopRecordingParameters parameters;
    parameters.unloopedTimeToEndRecording = end;
    parameters.discardRecordings = true;
    instance.stopRecording (parameters);
}

// Draining empties the track's queue, so each call counts only what arrived since the previous
// one.
int drainCount (ae::AudioTrack& track)
{
    ae::MidiMessageArray drained (2048);
    track.drainLiveMidiMessages (drained);
    return drained.size();
}

/** Two physical inputs followed by "all_midi_in", and two tracks with the sine instrument:
    the first takes port 1, the second "all_midi_in"; both monitor their input. The devices
    are made before the rig so that they outlive the Edit's instances of them. */
struct TwoInputs
{
    explicit TwoInputs (double rate = 44100.0, int blockSize = 512)
        : rig (rate, blockSize)
    {
        // The engine already has this device, so it is looked up by its ID and not made here.
        allMidiIns = std::dynamic_pointer_cast<ae::VirtualMidiInputDevice> (
            rig.engine->getDeviceManager().findMidiInputDeviceForID (ae::VirtualMidiInputDevice::allMidiInsID));
        // The two ports are made by the test itself, so the virtual device has to be told to
        // follow them.
        allMidiIns->followInput (first);
        allMidiIns->followInput (second);

        direct = rig.addTrack();
        viaAll = rig.addTrack();
        rig.addPlugin (*direct, SineInstrument::xmlTypeName, 0);
        rig.addPlugin (*viaAll, SineInstrument::xmlTypeName, 0);
        target (first, *direct);
        target (*allMidiIns, *viaAll);
    }

    // The destructor's body runs before any member is destroyed, so the ports and the virtual
    // device all still exist while they are unlinked.
    ~TwoInputs()
    {
        allMidiIns->stopFollowing (first);
        allMidiIns->stopFollowing (second);
    }

    Instance& instanceOf (ae::MidiInputDevice& device)
    {
        // A cast to a reference throws std::bad_cast if the instance has another type, so a wrong
        // type cannot pass as null.
        return dynamic_cast<Instance&> (rig.edit->getEditInputDevices().getInputInstance (device));
    }

    void target (ae::MidiInputDevice& device, ae::AudioTrack& track)
    {
        device.setMonitorMode (Mode::on);
        auto& instance = instanceOf (device);
        instance.setTarget (track.itemID, false, nullptr);
        // Changing the monitor mode does not reroute by itself, so the routes are worked out last,
        // once both mode and target are set.
        instance.updateLiveRoutes();
    }

    ae::PhysicalMidiInputDevice first { "Port 1", "port-1" }, second { "Port 2", "port-2" };
    LiveRig rig;
    std::shared_ptr<ae::VirtualMidiInputDevice> allMidiIns;
    ae::AudioTrack* direct = nullptr;
    ae::AudioTrack* viaAll = nullptr;
};

// The timeline takes its clock as a plain function, which cannot capture anything, so the time it
// returns lives in a global. It is atomic so that another thread may read it while a test sets it.
std::atomic<double> testClockSeconds { 0.0 };
double testClock() noexcept { return testClockSeconds.load(); }
} // namespace

TEST (LiveMidiInput, WhoHearsAnInput)
{
    struct Case { Mode mode; bool armed, inputOnly, heard; };

    // The rule behind the rows: off hears only with input-only monitoring, automatic hears when
    // armed or input-only, and on hears in each case.
    const Case cases[] = {
        { Mode::off,       false, false, false }, { Mode::off,       true,  false, false }, { Mode::off,       false, true, true },
        { Mode::automatic, false, false, false }, { Mode::automatic, true,  false, true  }, { Mode::automatic, false, true, true },
        { Mode::on,        false, false, true  }, { Mode::on,        true,  false, true  }, { Mode::on,        false, true, true },
    };

    ae::PhysicalMidiInputDevice input ("Keys", "keys-1");
    EngineWithEdit e;
    auto* track = e.addTrack();
    // The second destination is never armed nor set to input-only, so its route depends on the
    // monitor mode alone. It shows that the first track's flags do not leak to its neighbour.
    auto* other = e.addTrack();
    auto& instance = dynamic_cast<Instance&> (e.edit->getEditInputDevices().getInputInstance (input));
    instance.setTarget (track->itemID, false, nullptr);
    instance.setTarget (other->itemID, false, nullptr);

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String ((int) c.mode) + (c.armed ? " armed" : "") + (c.inputOnly ? " input only" : ""));
        input.setMonitorMode (c.mode);
        // Both flags are set for each row, because the instance lives through the whole table and
        // would otherwise keep the previous row's state.
        instance.setRecordingEnabled (track->itemID, c.armed);      // destination changes reroute at once
        instance.setInputOnlyMonitoring (track->itemID, c.inputOnly);
        instance.updateLiveRoutes();                                  // the monitor mode needs asking

        EXPECT_EQ (instance.getLiveRouteTargets().contains (track->itemID), c.heard);
        EXPECT_EQ (instance.getLiveRouteTargets().contains (other->itemID), c.mode == Mode::on);

        // The route list is checked first, then a real message, so the table covers both what the
        // instance reports and what reaches the queue.
        input.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, 60, 0.5f));
        EXPECT_EQ (drainCount (*track), c.heard ? 1 : 0);
        // Emptied without a check, so that no message from this row is counted in the final check,
        // which expects exactly one.
        drainCount (*other);
    }

    // A removed destination hears nothing more.
    input.setMonitorMode (Mode::on);
    instance.removeTarget (track->itemID, nullptr);
    input.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, 60, 0.5f));
    EXPECT_EQ (drainCount (*track), 0);
    EXPECT_EQ (drainCount (*other), 1);
}

TEST (LiveMidiInput, TwoDeviceThreadsAndTheKeyboardShareTheQueuesWithoutLossBelowCapacity)
{
    TwoInputs t;
    constexpr int perDevice = 100, keyboard = 50;
    // All 250 messages for the second track must fit even if nothing drains meanwhile; otherwise a
    // loss below would be legitimate.
    static_assert (2 * perDevice + keyboard <= (int) ae::LiveMidiQueue::capacity);

    auto a = feedFromThread (t.first, juce::MidiMessage::noteOn (1, 60, 0.5f), perDevice);
    auto b = feedFromThread (t.second, juce::MidiMessage::noteOn (2, 62, 0.5f), perDevice);

    for (int i = 0; i < keyboard; ++i)
        t.viaAll->injectLiveMidiMessage (juce::MidiMessage::noteOn (16, 72, 0.5f), 0);

    // Both feeders must have finished before the queues are drained, or the counts could come up
    // short.
    a.join();
    b.join();

    EXPECT_EQ (drainCount (*t.direct), perDevice);                     // port 1 only
    EXPECT_EQ (drainCount (*t.viaAll), 2 * perDevice + keyboard);       // both ports and the keyboard
    EXPECT_EQ (t.direct->getNumDroppedLiveMidiMessages(), 0);
    EXPECT_EQ (t.viaAll->getNumDroppedLiveMidiMessages(), 0);

    // A full queue drops what does not fit and counts it.
    const auto over = (int) ae::LiveMidiQueue::capacity + 44;
    // The drains above left the queue empty and nothing takes from it during the feed, so exactly
    // 44 messages find no room.
    feedFromThread (t.first, juce::MidiMessage::noteOn (1, 60, 0.5f), over).join();
    EXPECT_EQ (drainCount (*t.direct), (int) ae::LiveMidiQueue::capacity);
    EXPECT_EQ (t.direct->getNumDroppedLiveMidiMessages(), 44);
}

TEST (LiveMidiInput, AMonitoredInstrumentSoundsAtTheNextBlockForEitherDevice)
{
    TwoInputs t;
    // The transport is never started here: the context alone lets the device run the graph, so
    // live input is heard while playback is stopped.
    t.rig.transport().ensureContextAllocated();
    // Getting the first blocks over with before the checker exists keeps start-up work out of its
    // count.
    t.rig.device->pump (4);
    ae::testing::RealTimeChecker checker;

    // Port 2 sounds only through the "all_midi_in" track, while port 1 sounds on both tracks.
    for (auto* device : { &t.second, &t.first })
    {
        SCOPED_TRACE (device->getName());
        // Exact silence before the note also proves that the previous round's note-offs took
        // effect.
        EXPECT_EQ (peakOf (t.rig.pumpAndRecord (1)), 0.0f);

        // Joining here guarantees that the note is queued before the next block is pumped.
        feedFromThread (*device, juce::MidiMessage::noteOn (1, 60, 0.8f), 1).join();
        const auto block = t.rig.pumpAndRecord (1);
        EXPECT_GT (std::abs (block.getSample (0, 0)), 0.1f);   // from the block's first sample

        // The keyboard's note-off shares the queue: silence at the next block again.
        t.viaAll->injectLiveMidiMessage (juce::MidiMessage::noteOff (1, 60), 0);
        // Port 1's note is held on both tracks, so each of them needs its own note-off.
        t.direct->injectLiveMidiMessage (juce::MidiMessage::noteOff (1, 60), 0);
        // This block takes the note-offs; without it the next round would not start from silence.
        t.rig.pumpAndRecord (1);
    }

    const auto v = checker.getViolations();
    EXPECT_TRUE (v.isClean()) << v.allocations << " allocations, " << v.mutexLocks << " locks";
}

TEST (LiveMidiInput, ARecordingTrackSoundsItsClipsOnlyWhenTheInputMergesOrKeepsThemAudible)
{
    struct SwitchableBehaviour : ae::EngineBehaviour
    {
        explicit SwitchableBehaviour (bool m) : mutes (m) {}
        bool muteTrackContentsWhilstRecording() override { return mutes; }
        const bool mutes;
    };

    // mergeRecordings x keepContentAudibleWhileRecording x muteTrackContentsWhilstRecording.
    struct Case { bool merges, keepAudible, behaviourMutes, recording, audible; };

    // Only the first row is silent: the behaviour mutes, a recording runs, and the input neither
    // merges nor keeps the content audible. The last row has the same settings without a recording
    // and stays audible, so arming alone does not mute.
    const Case cases[] = {
        { false, false, true,  true,  false },
        { true,  false, true,  true,  true  },
        { false, true,  true,  true,  true  },
        { true,  true,  true,  true,  true  },
        { false, false, false, true,  true  },
        { true,  false, false, true,  true  },
        { false, true,  false, true,  true  },
        { true,  true,  false, true,  true  },
        { false, false, true,  false, true  },
    };

    for (auto c : cases)
    {
        SCOPED_TRACE (juce::String ("merges ") + (c.merges ? "on" : "off") + ", keep audible " + (c.keepAudible ? "on" : "off")
                      + ", behaviour mutes " + (c.behaviourMutes ? "on" : "off") + (c.recording ? ", recording" : ", not recording"));
        ae::PhysicalMidiInputDevice input ("Keys", "keys-1");
        // The behaviour is handed over when the engine is made and its answer is const, so each
        // case needs a rig of its own.
        LiveRig rig (44100.0, 512, {}, std::make_unique<SwitchableBehaviour> (c.behaviourMutes));
        auto* track = rig.addTrack();
        rig.addPlugin (*track, SineInstrument::xmlTypeName, 0);
        // The 80 notes below, 0.05 s apart, fill these 4 s, so there is content to hear wherever
        // the test listens.
        auto clip = ae::insertMIDIClip (*track, "existing", { ae::TimePosition(), ae::TimeDuration::fromSeconds (4.0) });
        // Short notes 0.05 s apart: the content sounds again at the next one after an unmute.
        for (int k = 0; k < 80; ++k)
            clip->getSequence().addNote (60, ae::BeatPosition::fromBeats (0.1 * k), ae::BeatDuration::fromBeats (0.08), 100, 0, nullptr);

        input.setMergingRecordings (c.merges);
        input.keepContentAudibleWhileRecording = c.keepAudible;
        auto& instance = dynamic_cast<Instance&> (rig.edit->getEditInputDevices().getInputInstance (input));
        instance.setTarget (track->itemID, false, nullptr);
        // The track is armed in all the cases, including the one that does not record, which
        // leaves the running recording as the only difference.
        instance.setRecordingEnabled (track->itemID, true);

        rig.transport().play (false);
        rig.device->pump (4);
        // Makes sure that the clip sounds before recording starts; otherwise silence afterwards
        // could not be put down to muting.
        ASSERT_GT (peakOf (rig.pumpAndRecord (2)), 0.1f);

        if (c.recording)
            startMidiRecording (instance, rig.transport().getPosition());

        // Comparing for equality tests both directions: a muted case must stay at or below 0.1 and
        // an audible one must exceed it.
        EXPECT_EQ (peakOf (rig.pumpAndRecord (4, 512), 1024) > 0.1f, c.audible);

        // Stopping the recording brings the content back at once.
        discardMidiRecording (instance, rig.transport().getPosition());
        // Eight blocks of 512 samples last about 93 ms, longer than the 50 ms between notes, so at
        // least one new note starts within them.
        EXPECT_GT (peakOf (rig.pumpAndRecord (8)), 0.1f);
        // Lets the Edit drop its instance while both the input and the Edit still exist. The
        // instance reference must not be used after this.
        rig.edit->getEditInputDevices().releaseInputInstance (input);
    }
}

TEST (LiveMidiInput, ARecordedEventSitsAtThePlayerPositionOfItsArrival)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    ae::PhysicalMidiInputDevice input ("Keys", "keys-1");
    LiveRig rig (rate, block);
    auto* track = rig.addTrack();
    // The latency sits on another track, so what is tested is the delay of the whole graph and not
    // one on the recording track.
    rig.addPlugin (*rig.addTrack(), LatencyPlugin::xmlTypeName);
    auto& instance = dynamic_cast<Instance&> (rig.edit->getEditInputDevices().getInputInstance (input));
    instance.setTarget (track->itemID, false, nullptr);
    instance.setRecordingEnabled (track->itemID, true);

    auto& timeline = rig.transport().blockTimeline;
    // The clock is replaced before playback starts, so the blocks pumped from here on are timed by
    // the test.
    timeline.setClock (&testClock);
    rig.transport().play (false);
    testClockSeconds = 100.0;
    // This is block 0, player samples 0 to 255. Recording starts after it.
    rig.device->pump (1);
    ASSERT_TRUE (startMidiRecording (instance, ae::TimePosition()));

    // Blocks 1..3 begin at 200 s on the test's clock; the last one at player sample 768.
    testClockSeconds = 200.0;
    // The three blocks begin at player samples 256, 512 and 768, all at the same clock time, so an
    // arrival is measured from the last of them.
    rig.device->pump (3);
    // The stamp lies 2 ms after the start of the last block: 768 / 48000 + 0.002 gives a player
    // position of 0.018 s.
    input.handleIncomingMidiMessage (nullptr, juce::MidiMessage::controllerEvent (1, 7, 99).withTimeStamp (200.002));

    // A stamp from a wrapped 32-bit millisecond counter cannot be of this moment: it counts as now.
    testClockSeconds = 200.001;
    input.handleIncomingMidiMessage (nullptr, juce::MidiMessage::controllerEvent (1, 8, 99).withTimeStamp (200.002 - 4294967.296));

    const auto graphLatency = rig.transport().getCurrentPlaybackContext()->getLatencySamples();
    ASSERT_GE (graphLatency, LatencyPlugin::latencySamples);
    const auto latency = graphLatency / rate;
    // The adjustment is negative: what a player hears is late by the graph's latency, so recorded
    // events are moved earlier by the same amount.
    EXPECT_DOUBLE_EQ (instance.getRecordedEventTimeAdjustment(), -latency);

    // The range is far longer than the recording, so no event wraps and both belong to pass 0.
    const auto loop = ae::TimeRange (ae::TimePosition(), ae::TimePosition::fromSeconds (1000.0));
    const auto pass = instance.getRecordedLoopPass (track->itemID, loop, 0);
    ASSERT_EQ (pass.getNumEvents(), 2);
    const auto expectedPlayer = 3 * block / rate + 0.002;
    // Index 1 is the event sent first, since the pass is in time order and 0.018 s follows 0.017
    // s. Taking the adjustment away again gives the plain player position, to within one sample.
    EXPECT_NEAR (pass.getEventTime (1) - instance.getRecordedEventTimeAdjustment(), expectedPlayer, 1.0 / rate);
    EXPECT_NEAR (pass.getEventTime (1), expectedPlayer - latency, 1.0 / rate);
    // The controller number confirms that order: number 8 was sent second but comes first.
    EXPECT_EQ (pass.getEventPointer (0)->message.getControllerNumber(), 8);
    EXPECT_NEAR (pass.getEventTime (0), 3 * block / rate + 0.001 - latency, 1.0 / rate);

    discardMidiRecording (instance, ae::TimePosition::fromSeconds (1.0));
    timeline.setClock (nullptr);
    rig.edit->getEditInputDevices().releaseInputInstance (input);
}

TEST (LiveMidiInput, DeviceThreadsKeyboardRoutingAndRecordingChangesRunTogether)
{
    // For the sanitizer: the free-running device drains the queues while two device threads
    // feed, the message thread plays the keyboard, reroutes and starts and stops recordings.
    TwoInputs t;
    t.instanceOf (t.first).setRecordingEnabled (t.direct->itemID, true);
    t.rig.transport().play (false);
    t.rig.device->startFreeRunning();

    std::atomic<bool> feeding { true };
    // The thread refers to the device and the flag, so it has to be joined before either goes out
    // of scope.
    auto feeder = [&] (ae::PhysicalMidiInputDevice& device, int channel)
    {
        return std::thread ([&device, &feeding, channel]
        {
            for (int note = 0; feeding.load(); note = (note + 1) % 128)
            {
                device.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (channel, note, 0.5f));
                device.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOff (channel, note));
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        });
    };

    auto a = feeder (t.first, 1);
    auto b = feeder (t.second, 2);
    auto& instance = t.instanceOf (t.first);

    for (int i = 0; i < 40; ++i)
    {
        t.viaAll->injectLiveMidiMessage (juce::MidiMessage::noteOn (16, 72, 0.5f), 0);
        // Port 1's own route comes and goes from turn to turn, while the virtual input, whose mode
        // stays on, keeps feeding the other track.
        t.first.setMonitorMode (i % 2 == 0 ? Mode::off : Mode::on);
        instance.updateLiveRoutes();
        // The result is left unchecked, because this test is about threads running together and
        // not about what gets recorded.
        startMidiRecording (instance, ae::TimePosition());
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
        // Ten of the forty turns, 0, 4 and so on up to 36, throw the recording away. The others
        // stop with both flags false, so both ways of stopping run against the feeders.
        if (i % 4 == 0)
            discardMidiRecording (instance, t.rig.transport().getPosition());
        else
            instance.stopRecording ({ {}, false, t.rig.transport().getPosition(), false });
    }

    // The feeders loop until this flag falls, so joining them first would never return.
    feeding = false;
    a.join();
    b.join();
    // The device stops only after the feeders have ended, so the queues are drained for as long as
    // messages arrive.
    t.rig.device->stopFreeRunning();
    // Shows only that the device really ran; races are left to the sanitizer to find.
    EXPECT_GT (t.rig.device->getNumBlocksPumped(), 0);
}

TEST (LiveMidiInput, TheTransportRecordsAnArmedMidiInputAndItsStopAddsTheClip)
{
    TwoInputs t;
    auto& instance = t.instanceOf (*t.allMidiIns);
    // Arms the virtual input for its own track, while port 1's instance on the other track stays
    // unarmed.
    instance.setRecordingEnabled (t.viaAll->itemID, true);

    // Here the transport starts the armed input's recording itself, without the helper that the
    // other tests use.
    ASSERT_TRUE (t.rig.transport().record (false));
    EXPECT_TRUE (instance.isRecording (t.viaAll->itemID));
    EXPECT_FALSE (instance.isRecording (t.direct->itemID));

    // Port 2 reaches the armed track only through "all_midi_in".
    t.rig.device->pump (8);
    t.second.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, 67, 0.5f));
    // These blocks move the player on by 8 * 512 samples, about 93 ms, between note-on and
    // note-off, which gives the note a length.
    t.rig.device->pump (8);
    t.second.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOff (1, 67));
    t.rig.device->pump (8);

    // Stopping ends the recording and puts the clip on the track before it returns, so the checks
    // below follow directly.
    t.rig.transport().stop (false, false);
    EXPECT_FALSE (instance.isRecording());

    juce::Array<ae::MidiClip*> clips;

    for (auto* clip : t.viaAll->getClips())
        if (auto* midi = dynamic_cast<ae::MidiClip*> (clip))
            clips.add (midi);

    ASSERT_EQ (clips.size(), 1);
    const auto& notes = clips[0]->getSequence().getNotes();
    // The note-on and note-off must come out as a single note, even though they arrived as
    // separate messages several blocks apart.
    ASSERT_EQ (notes.size(), 1);
    EXPECT_EQ (notes[0]->getNoteNumber(), 67);
    EXPECT_GT (notes[0]->getLengthBeats().inBeats(), 0.0);
    // The other track had no armed input, so recording must leave no clip on it.
    EXPECT_TRUE (t.direct->getClips().isEmpty());
}
