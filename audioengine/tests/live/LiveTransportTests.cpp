// Live transport on the pumped device: the device plays what an offline render gives, loops
// wrap on their exact sample, the graph keeps running at rest, and a rate change never runs a
// plug-in while it is being prepared again.

#include "LiveTestSupport.h"

#include "audioengine/model/AuxSendPlugin.h"
#include "audioengine/model/VolumeFaderLaw.h"

#include <testing/TestSupport.h>

using namespace livetests;

namespace
{
// Tests that host a LatencyPlugin shift by this amount: timeline sample n comes out of the device
// at n + latency.
constexpr int latency = LatencyPlugin::latencySamples;

/** Wave clips with fades, a clip loop and an offset; an instrument playing a MIDI clip; an
    aux send with its return; the 64-sample latency plug-in on one track. */
void addRichSession (LiveRig& rig, const juce::File& folder)
{
    auto* audio = rig.addTrack();
    const auto file = writeWav (folder.getChildFile ("noise.wav"), noise (2, 22050, 7), 44100.0);
    auto clip = ae::insertWaveClip (*audio, "noise", file, { { ae::TimePosition::fromSeconds (0.1), ae::TimeDuration::fromSeconds (1.2) }, {} },
                                    ae::DeleteExistingClips::no);
    // The file holds 22050 samples (0.5 s) and the loop uses its first 0.4 s, so a 1.2 s clip has
    // to repeat. That puts the clip's loop seams, its offset and both fades into one comparison.
    clip->setLoopRange ({ ae::TimePosition(), ae::TimeDuration::fromSeconds (0.4) });
    clip->setOffset (ae::TimeDuration::fromSeconds (0.05));
    clip->setFadeIn (ae::TimeDuration::fromSeconds (0.05));
    clip->setFadeOut (ae::TimeDuration::fromSeconds (0.3));
    // Offset 0.1 s plus length 0.4 s ends exactly at the end of the 0.5 s file, so this clip reads
    // up to the last sample without looping.
    auto second = ae::insertWaveClip (*audio, "again", file, { { ae::TimePosition::fromSeconds (1.5), ae::TimeDuration::fromSeconds (0.4) }, {} },
                                      ae::DeleteExistingClips::no);
    second->setOffset (ae::TimeDuration::fromSeconds (0.1));
    // Only this track carries the latency plug-in. The synth and the bus must be delayed to match
    // it, or their sum would differ from the offline render.
    rig.addPlugin (*audio, LatencyPlugin::xmlTypeName, 0);
    audio->pluginList.insertPlugin (ae::AuxSendPlugin::create (1), -1);

    auto* synth = rig.addTrack();
    rig.addPlugin (*synth, SineInstrument::xmlTypeName, 0);
    auto midi = ae::insertMIDIClip (*synth, "MIDI Region", { ae::TimePosition(), ae::TimeDuration::fromSeconds (2.0) });
    // At the default tempo (0.5 s per beat) the last note starts at beat 3.5 and ends at 3.9,
    // which is 1.95 s and so still inside the 2 s clip.
    for (int k = 0; k < 8; ++k)
        midi->getSequence().addNote (60 + k, ae::BeatPosition::fromBeats (0.5 * k), ae::BeatDuration::fromBeats (0.4), 100, 0, nullptr);
    synth->getVolumePlugin()->setPan (-0.3f);

    auto* bus = rig.addTrack();
    // The bus number 1 must be the one given to the AuxSendPlugin above, since that number is what
    // pairs the return with its send.
    bus->pluginList.insertPlugin (ae::AuxReturnPlugin::create (1), 0);
    bus->getVolumePlugin()->setVolumeDb (-4.0f);
}

/** One track with a latency plug-in and a clip at 1.0 s whose first sample is an impulse. */
void addImpulseAtOneSecond (LiveRig& rig, const juce::File& folder)
{
    auto* track = rig.addTrack();
    // The impulse is sample 0 of the file, so it marks the clip's start to the sample: timeline
    // sample 44100.
    ae::insertWaveClip (*track, "impulse", writeImpulse (folder.getChildFile ("impulse.wav"), 22050, 0),
                        { { ae::TimePosition::fromSeconds (1.0), ae::TimeDuration::fromSeconds (0.5) }, {} }, ae::DeleteExistingClips::no);
    rig.addPlugin (*track, LatencyPlugin::xmlTypeName, 0);
}

// JUCE merges pending change messages and delivers them on the message thread, so the count is
// meaningful only after the message loop has been drained.
struct ChangeCounter : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++changes; }
    int changes = 0;
};
} // namespace

TEST (LiveTransport, DeviceOutputAfterTheLatencyEqualsTheOfflineRender)
{
    // The device opens with 512-sample blocks, so 1536 hands the graph three times that in one
    // call. The block count is an integer division: 200 * 512 / 1536 gives 66 blocks, or 101376
    // samples, against 102400 for the first case.
    for (auto deviceBlock : { 512, 1536 })
    {
        SCOPED_TRACE (deviceBlock);
        const auto folder = quillmoor::testing::makeTempFolder ("offline");
        LiveRig rig;
        addRichSession (rig, folder);
        rig.transport().play (false);

        const auto live = rig.pumpAndRecord (200 * 512 / deviceBlock, deviceBlock);
        ASSERT_EQ (rig.transport().getCurrentPlaybackContext()->getLatencySamples(), latency);
        rig.transport().stop (false, false);

        // 2.4 s is 105840 samples, more than the 102336 that remain of the longer recording once
        // the 64 samples of lead-in are dropped.
        const auto offline = renderToBuffer (*rig.edit, folder.getChildFile ("render.wav"), 2.4);
        const auto length = live.getNumSamples() - latency;
        ASSERT_GE (offline.getNumSamples(), length);
        // Two silent buffers would also be equal, so the reference has to contain sound before the
        // comparison means anything.
        EXPECT_GT (peakOf (offline, 0, length), 0.1f) << "the session is not silent";

        // Samples are compared without a tolerance. Counting the differences gives one failure
        // message instead of one for every sample.
        int differing = 0;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
                differing += live.getSample (c, latency + i) != offline.getSample (c, i) ? 1 : 0;

        EXPECT_EQ (differing, 0);
    }
}

// The impulse sits on the loop start, so every pass plays it once and its output positions show
// exactly where each wrap happened.
TEST (LiveTransport, LoopsWrapOnTheirExactSampleAndPositionsFollow)
{
    struct Case
    {
        double loopA, loopB;
    };

    // Both cases describe the range 1.0 to 1.25 s. The second gives the ends in reverse order and
    // must behave the same.
    for (const auto& c : { Case { 1.0, 1.25 }, Case { 1.25, 1.0 } })
    {
        const auto folder = quillmoor::testing::makeTempFolder ("loop");
        LiveRig rig;
        addImpulseAtOneSecond (rig, folder);
        rig.transport().setLoopRange (ae::TimeRange::between (ae::TimePosition::fromSeconds (c.loopA), ae::TimePosition::fromSeconds (c.loopB)));
        // TimeRange::between has already put the ends in order, so the two properties are written
        // again directly in the order of the case. This way the transport itself meets a
        // loopPoint1 that is later than loopPoint2.
        rig.edit->getTransport().state.setProperty ("loopPoint1", c.loopA, nullptr);
        rig.edit->getTransport().state.setProperty ("loopPoint2", c.loopB, nullptr);
        rig.transport().looping = true;
        // Starting 0.5 s before the loop gives a run-in of 22050 samples before the first impulse.
        rig.transport().setPosition (ae::TimePosition::fromSeconds (0.5));
        rig.transport().play (false);

        // The unlooped position, read on a second thread, never goes back.
        auto* context = rig.transport().getCurrentPlaybackContext();
        // The flags are shared with the reader thread and so are atomic. The thread only records
        // what it sees, and the expectations are checked after it has been joined.
        std::atomic<bool> reading { true }, decreased { false };
        std::thread reader ([&]
        {
            double last = 0.0;
            while (reading)
            {
                const auto now = context->getUnloopedPosition();
                decreased = decreased || now < last;
                last = now;
            }
        });

        // The output sample at which the timeline first reaches 1.25 s: 64 + 22050 + 11025 =
        // 33139. Before it the transport is still running in from 0.5 s and may rightly be outside
        // the loop.
        const auto firstWrap = latency + 22050 + 11025;
        juce::AudioBuffer<float> out (2, 270 * 512);
        bool positionStayedInLoop = true;

        for (int block = 0; block < 270; ++block)
        {
            // Blocks are recorded one by one so that the transport position can be read after
            // each. Their samples are joined in `out`, so impulses can be located across the whole
            // run.
            const auto b = rig.pumpAndRecord (1);
            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom (ch, block * 512, b, ch, 0, 512);

            // 64 blocks reach sample 32768 and 65 reach 33280, so the check begins with block
            // index 64, the one that contains the first wrap.
            if ((block + 1) * 512 > firstWrap)
            {
                const auto p = rig.transport().getPosition().inSeconds();
                // The range is half open: a position of 1.25 s must already read as 1.0 s.
                positionStayedInLoop = positionStayedInLoop && p >= 1.0 && p < 1.25;
            }
        }

        reading = false;
        // The thread has to be joined before the block ends, because destroying a joinable
        // std::thread terminates the program. It also reads `context`, which belongs to the rig.
        reader.join();

        std::vector<int> expected;
        // The first impulse is at 64 + 22050 = 22114 and the others follow every 11025 samples:
        // 33139, 44164 and so on. The 138240 recorded samples hold eleven. One wrap that is off by
        // a sample would shift all later ones.
        for (int k = 0; latency + 22050 + 11025 * k < out.getNumSamples(); ++k)
            expected.push_back (latency + 22050 + 11025 * k);

        EXPECT_EQ (nonZeroSamples (out, 0), expected);
        EXPECT_FALSE (decreased.load());
        EXPECT_TRUE (positionStayedInLoop);
        // The unlooped position counts straight through the wraps: 0.5 + (138240 - 64) / 44100 is
        // about 3.633 s, while the transport position stays below 1.25 s.
        EXPECT_NEAR (context->getUnloopedPosition(), 0.5 + (270 * 512 - latency) / 44100.0, 1.0e-9);
    }
}

TEST (LiveTransport, AStartAfterTheLoopEndPlaysOnAndATinyLoopIsIgnored)
{
    // The first pair starts at 2.0 s, already beyond a loop that ends at 1.25 s. The second starts
    // at 0 and runs across a loop only a tenth of a sample long. Neither may wrap.
    for (auto [start, loopEnd] : { std::pair { 2.0, 1.25 }, std::pair { 0.0, 1.0 + 0.1 / 44100.0 } })
    {
        const auto folder = quillmoor::testing::makeTempFolder ("loop");
        LiveRig rig;
        addImpulseAtOneSecond (rig, folder);
        rig.transport().setLoopRange ({ ae::TimePosition::fromSeconds (1.0), ae::TimePosition::fromSeconds (loopEnd) });
        rig.transport().looping = true;
        rig.transport().setPosition (ae::TimePosition::fromSeconds (start));
        rig.transport().play (false);

        rig.device->pump (200);
        // With no wrap, 200 blocks advance the timeline by 102400 - 64 samples, about 2.3205 s, so
        // the two cases end near 4.3205 s and 2.3205 s.
        EXPECT_NEAR (rig.transport().getPosition().inSeconds(), start + (200 * 512 - latency) / 44100.0, 1.0e-9);
    }
}

TEST (LiveTransport, SeeksWaitForTheReadAheadAtTheNextBlockAndHoldForTheLatency)
{
    const auto folder = quillmoor::testing::makeTempFolder ("seek");
    LiveRig rig;
    addImpulseAtOneSecond (rig, folder);
    rig.transport().play (false);
    rig.device->pump (10);

    // No block is pumped between the seek and the read, so the transport must report the requested
    // time before the audio side has acted on it.
    rig.transport().setPosition (ae::TimePosition::fromSeconds (0.9));
    EXPECT_EQ (rig.transport().getPosition().inSeconds(), 0.9) << "read back at once";

    rig.transport().setPosition (ae::TimePosition::fromSeconds (-3.0));
    EXPECT_EQ (rig.transport().getPosition().inSeconds(), 0.0) << "clamped";
    // Seeks again to the real target, since the clamped one would otherwise be the last request
    // when the next block is pumped.
    rig.transport().setPosition (ae::TimePosition::fromSeconds (0.9));

    // The next block fades out the old position; the players rest until the clip's read-ahead
    // is there, and the first block of the run holds at the target (lead-in of 64 samples).
    const auto first = pumpUntilTheSeekPlays (rig, 0.9);
    // The run's first block moves the timeline by 512 - 64 = 448 samples only, because its first
    // 64 samples are the lead-in.
    EXPECT_NEAR (rig.transport().getPosition().inSeconds(), 0.9 + (512 - latency) / 44100.0, 1.0e-9);

    const auto rest = rig.pumpAndRecord (20);
    // The seek target is sample 39690 and the impulse is at 44100, so it sounds 64 + 4410 samples
    // into the run. The first 512 of those are in `first`, which leaves index 3962 in `rest`.
    const auto impulseAt = latency + (44100 - 39690) - 512;   // 0.1 s after the seek, on the output
    EXPECT_EQ (nonZeroSamples (rest, 0), std::vector<int> { impulseAt });
    // The impulse is due 4474 samples into the run, so the first block must hold nothing, neither
    // an early impulse nor a remainder of the old position.
    EXPECT_EQ (peakOf (first), 0.0f);
}

TEST (LiveTransport, AtRestTheGraphRunsLiveMidiButNotClips)
{
    const auto folder = quillmoor::testing::makeTempFolder ("rest");
    LiveRig rig;
    auto* synth = rig.addTrack();
    rig.addPlugin (*synth, SineInstrument::xmlTypeName, 0);
    auto probe = rig.addPlugin (*synth, LiveProbe::xmlTypeName);
    auto* p = dynamic_cast<LiveProbe*> (probe.get());
    // The clip spans 0 to 1 s at a constant 0.5, so the resting position of 0.25 s lies inside it.
    // Silence there means that clips are not read, not that there was nothing to read.
    ae::insertWaveClip (*rig.addTrack(), "c", writeConstant (folder.getChildFile ("c.wav"), 44100, 0.5f, 0.5f),
                        { { ae::TimePosition(), ae::TimeDuration::fromSeconds (1.0) }, {} }, ae::DeleteExistingClips::no);

    // play() is not called in this test, so the playback context has to be allocated explicitly
    // for the device to have a graph to run.
    rig.transport().ensureContextAllocated();
    rig.transport().setPosition (ae::TimePosition::fromSeconds (0.25));
    EXPECT_EQ (peakOf (rig.pumpAndRecord (2)), 0.0f) << "clips are silent at rest";
    EXPECT_FALSE (p->lastIsPlaying.load());
    EXPECT_EQ (p->lastEditStart.load(), 0.25);
    // At rest a block covers no edit time: it starts at the resting position and has length zero,
    // although the plug-in still processes a full block of samples.
    EXPECT_EQ (p->lastEditLength.load(), 0.0);

    synth->injectLiveMidiMessage (juce::MidiMessage::noteOn (1, 69, 0.9f), 0);
    const auto played = rig.pumpAndRecord (1);
    EXPECT_NEAR (played.getSample (0, 0), 0.5f, 1.0e-6f) << "the note sounds from the first sample";
    EXPECT_EQ (rig.transport().getPosition().inSeconds(), 0.25) << "the transport does not move";
}

TEST (LiveTransport, StopEndsTheNotesOfMidiClipsInThatBlock)
{
    LiveRig rig;
    auto* synth = rig.addTrack();
    rig.addPlugin (*synth, SineInstrument::xmlTypeName, 0);
    auto midi = ae::insertMIDIClip (*synth, "m", { ae::TimePosition(), ae::TimeDuration::fromSeconds (4.0) });
    // Six beats are 3 s at the default tempo, while the four blocks played before the stop are
    // only 2048 samples (about 46 ms). The note cannot have ended by itself.
    midi->getSequence().addNote (60, ae::BeatPosition(), ae::BeatDuration::fromBeats (6.0), 100, 0, nullptr);

    rig.transport().play (false);
    EXPECT_GT (peakOf (rig.pumpAndRecord (4)), 0.4f);

    rig.transport().stop (false, false);
    EXPECT_EQ (peakOf (rig.pumpAndRecord (1)), 0.0f) << "the note-off arrives at the start of the block";
}

TEST (LiveTransport, StartAndStopNotifyOnceEach)
{
    LiveRig rig;
    ChangeCounter counter;
    rig.transport().addChangeListener (&counter);

    rig.transport().play (false);
    // The change message arrives asynchronously, so the loop is drained before each count.
    // Draining between play and stop also keeps their two messages from being merged into one.
    quillmoor::testing::drainMessageLoop();
    EXPECT_EQ (counter.changes, 1);

    rig.transport().stop (false, false);
    quillmoor::testing::drainMessageLoop();
    EXPECT_EQ (counter.changes, 2);
    // `counter` was declared after `rig` and is destroyed before it, so it must be removed while
    // the transport still exists.
    rig.transport().removeChangeListener (&counter);
}

TEST (LiveTransport, StopAllTransportsLeavesARenderOfACopyAlone)
{
    const auto folder = quillmoor::testing::makeTempFolder ("stopall");
    LiveRig rig;
    addRichSession (rig, folder);
    rig.transport().play (false);
    // The device keeps calling the live graph during both renders, so rendering and playback
    // compete as they would in use.
    rig.device->startFreeRunning();

    // Pending plug-in and edit state is written to the tree first, since the copy is made from the
    // tree alone.
    rig.edit->flushState();
    auto copy = ae::Edit::createEdit ({ *rig.engine, rig.edit->state.createCopy(), {}, ae::Edit::forRendering, 0, {}, {}, nullptr });
    ae::Renderer::Parameters params (*copy);
    params.time = { ae::TimePosition(), ae::TimeDuration::fromSeconds (2.0) };
    params.sampleRateForAudio = 44100.0;
    params.bitDepth = 32;

    // The reference is rendered while no transport is being stopped. Afterwards only destFile
    // changes, so both files come from the same parameters.
    params.destFile = folder.getChildFile ("alone.wav");
    ASSERT_TRUE (ae::EditRenderer::renderNow (params).succeeded());

    std::atomic<bool> finished { false };
    params.destFile = folder.getChildFile ("during.wav");
    // This render runs in the background, so stopAllTransports is called with it already started.
    // The callback writes `finished` from outside this function, hence the atomic and the wait
    // below.
    auto handle = ae::EditRenderer::render (params, [&] (const ae::EditRenderer::Result&) { finished = true; }, nullptr);
    ae::TransportControl::stopAllTransports (*rig.engine, false, false);
    EXPECT_FALSE (rig.transport().isPlaying());

    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return finished.load(); }, 20000));
    handle.reset();
    // The files are compared byte for byte, so a render that was cut short or disturbed by the
    // stop would show.
    EXPECT_TRUE (folder.getChildFile ("during.wav").hasIdenticalContentTo (folder.getChildFile ("alone.wav")));
}

TEST (LiveTransport, ARateChangeRebuildsWithThePluginsOffTheDeviceAndCarriesThePosition)
{
    const auto folder = quillmoor::testing::makeTempFolder ("rate");
    LiveRig rig;
    auto* track = rig.addTrack();
    ae::insertWaveClip (*track, "c", writeConstant (folder.getChildFile ("c.wav"), 44100 * 4, 0.5f, 0.5f),
                        { { ae::TimePosition(), ae::TimeDuration::fromSeconds (4.0) }, {} }, ae::DeleteExistingClips::no);
    auto probe = rig.addPlugin (*track, LiveProbe::xmlTypeName);
    auto* p = dynamic_cast<LiveProbe*> (probe.get());
    rig.transport().play (false);
    rig.device->startFreeRunning();
    // More than 20 blocks have to be played first, so that the rate changes in the middle of
    // playback and the position carried over is not zero.
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return rig.device->getNumBlocksPumped() > 20; }));

    auto& manager = rig.engine->getDeviceManager().deviceManager;
    auto setup = manager.getAudioDeviceSetup();
    setup.sampleRate = 48000.0;
    setup.bufferSize = 256;
    ASSERT_TRUE (manager.setAudioDeviceSetup (setup, true).isEmpty());
    // Changing the setup may replace the device object, so the pointer taken when the rig was
    // built must not be used again. It is fetched anew before anything is pumped.
    rig.device = dynamic_cast<ae::testing::PumpedAudioIODevice*> (manager.getCurrentAudioDevice());
    ASSERT_NE (rig.device, nullptr);

    // Until the rebuilt graph arrives (the device change is handled on the message thread) the
    // context is silent and the transport waits.
    const auto carried = rig.transport().getPosition().inSeconds();
    // The clip holds a constant 0.5, so any sound here would mean that the graph prepared for
    // 44100 Hz was run on the 48000 Hz device.
    EXPECT_EQ (peakOf (rig.pumpAndRecord (4)), 0.0f);
    EXPECT_EQ (rig.transport().getPosition().inSeconds(), carried);

    // The rebuild runs while the device keeps calling: the plug-in is never prepared while
    // it processes.
    rig.device->startFreeRunning();
    // The pending device change is handled inside this call, on the message thread, while the
    // device is already calling from its own. The probe is prepared again here, which is when an
    // overlap could occur.
    rig.engine->getDeviceManager().dispatchPendingUpdates();
    // Counted only after the rebuild has returned. The new graph may have played before this line,
    // which is why the position check below allows one block of slack.
    const auto blocksBeforeTheNewGraph = rig.device->getNumBlocksPumped();
    EXPECT_EQ (rig.transport().getCurrentPlaybackContext()->getSampleRate(), 48000.0);
    EXPECT_EQ (p->rate, 48000.0);

    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return rig.device->getNumBlocksPumped() > blocksBeforeTheNewGraph + 20; }));
    rig.device->stopFreeRunning();
    // The probe raises this count when initialise() finds applyToBuffer() still running, so zero
    // means that the two never met.
    EXPECT_EQ (p->overlaps.load(), 0);

    const auto blocksWithTheNewGraph = rig.device->getNumBlocksPumped() - blocksBeforeTheNewGraph;
    // The position is carried in seconds and then advances by 256 / 48000 s (about 5.33 ms) per
    // block. 21 blocks, for example, add 0.112 s.
    EXPECT_NEAR (rig.transport().getPosition().inSeconds(), carried + (double) blocksWithTheNewGraph * 256.0 / 48000.0, 256.0 / 48000.0 + 1.0e-9);
    EXPECT_NEAR (rig.pumpAndRecord (1).getSample (0, 100), 0.5f, 1.0e-6f);
}

TEST (LiveTransport, ARunningGraphFollowsALaneDrawnOnItAndKeepsTheValueSetAfterAHandBack)
{
    const auto folder = quillmoor::testing::makeTempFolder ("lane");
    LiveRig rig;
    auto* track = rig.addTrack();
    ae::insertWaveClip (*track, "c", writeConstant (folder.getChildFile ("c.wav"), 44100 * 4, 0.5f, 0.5f),
                        { { ae::TimePosition(), ae::TimeDuration::fromSeconds (4.0) }, {} }, ae::DeleteExistingClips::no);
    rig.transport().play (false);
    rig.device->pump (4);
    EXPECT_NEAR (rig.pumpAndRecord (1).getSample (0, 100), 0.5f, 1.0e-6f);
    // The count is taken before the lane is drawn, so the later comparison shows whether the edit
    // was followed by the same graph.
    const auto rebuilds = rig.transport().getGraphRebuildCount();

    auto& volume = *track->getVolumePlugin()->volParam;
    // -20 dB is a gain of 0.1, which turns the constant 0.5 into 0.05. Two equal points make the
    // lane flat, so the expected level is the same wherever the playhead is.
    const auto minus20 = ae::decibelsToVolumeFaderPosition (-20.0f);
    volume.getCurve().addPoint (0.0, minus20);
    volume.getCurve().addPoint (10.0, minus20);
    quillmoor::testing::drainMessageLoop();

    const auto lane = rig.pumpAndRecord (1);
    // The first and last samples of the block are both checked, so the new gain must hold for the
    // whole block and not be reached by a ramp.
    EXPECT_NEAR (lane.getSample (0, 0), 0.05f, 1.0e-5f) << "within one block";
    EXPECT_NEAR (lane.getSample (0, 511), 0.05f, 1.0e-5f);
    EXPECT_EQ (rig.transport().getGraphRebuildCount(), rebuilds) << "no rebuild";

    // Hand-back: the lane is cleared and the value set by hand holds.
    volume.getCurve().clear();
    // The lane is cleared first, because playback follows it as long as it has points. The value
    // set afterwards has to stay, and not fall back to the last value of the lane.
    volume.setParameter (ae::unityVolumeFaderPosition, juce::sendNotification);
    rig.device->pump (2);
    EXPECT_NEAR (rig.pumpAndRecord (1).getSample (0, 300), 0.5f, 1.0e-5f);
    EXPECT_EQ (volume.getCurrentValue(), ae::unityVolumeFaderPosition);
}

namespace
{
/** Reports whatever latency the test sets; passes audio through. */
class VariableLatency : public ae::Plugin
{
public:
    static constexpr const char* xmlTypeName = "testVariableLatency";

    explicit VariableLatency (const ae::PluginCreationInfo& info) : Plugin (info) {}
    ~VariableLatency() override { notifyListenersOfDeletion(); }

    juce::String getName() const override { return "Variable latency"; }
    juce::String getPluginType() override { return xmlTypeName; }
    // Assigning latencySeconds notifies nobody. The graph learns of a new value only when
    // checkPluginLatencies() asks again.
    double getLatencySeconds() override { return latencySeconds; }
    void initialise (const ae::PluginInitialisationInfo&) override {}
    void deinitialise() override {}
    void applyToBuffer (const ae::PluginRenderContext&) override {}

    double latencySeconds = 0.0;
};
}

TEST (LiveTransport, APluginLatencyChangeRebuildsOnce)
{
    LiveRig rig;
    // The type has to be registered before addPlugin can create it by name, as the rig's own
    // constructor registers LiveProbe and not this one.
    rig.engine->getPluginManager().createBuiltInType<VariableLatency>();
    auto plugin = rig.addPlugin (*rig.addTrack(), VariableLatency::xmlTypeName);
    rig.transport().play (false);
    // Completes any rebuild that adding the plug-in or starting playback left pending, so that it
    // is not counted as one caused by the latency.
    rig.transport().dispatchPendingRebuild();
    auto* context = rig.transport().getCurrentPlaybackContext();
    const auto rebuilds = context->getGraphRebuildCount();

    context->checkPluginLatencies();
    rig.transport().dispatchPendingRebuild();
    EXPECT_EQ (context->getGraphRebuildCount(), rebuilds) << "nothing changed";

    dynamic_cast<VariableLatency&> (*plugin).latencySeconds = 128.0 / 44100.0;
    context->checkPluginLatencies();
    // The second check comes before the first one's rebuild has run. Both must end in a single
    // rebuild, so the count rises by one and not by two.
    context->checkPluginLatencies();
    rig.transport().dispatchPendingRebuild();
    EXPECT_EQ (context->getGraphRebuildCount(), rebuilds + 1);
    EXPECT_EQ (context->getLatencySamples(), 128) << "the delay compensation follows";

    // The rebuilt graph has taken over the 128 samples, so another check finds no difference and
    // must not request a rebuild.
    context->checkPluginLatencies();
    rig.transport().dispatchPendingRebuild();
    EXPECT_EQ (context->getGraphRebuildCount(), rebuilds + 1) << "once";
}
