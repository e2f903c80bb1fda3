// Audio recording on the pumped device: takes that hold exactly the input the player heard
// (round trip and graph latency removed), the file format, discarding, refusals, count-in and
// negative positions, loop takes, consumers, deleting a track while it records.

#include "RecordingTestSupport.h"

using namespace livetests;

namespace
{
constexpr double rate = 48000.0;
// The device delay in samples that the default rig is expected to have, 128 in total. Rigs made
// with defaultSettings (2, 0, 0) are tested without this shift.
constexpr int roundTrip = 37 + 91;

ae::TimePosition seconds (double s) { return ae::TimePosition::fromSeconds (s); }

// Puts the latency on a track that is not recorded. The take must still be corrected for it,
// because the player hears the whole graph held back to line up with its slowest path.
void addLatencyTrack (RecordingRig& rig)
{
    auto* other = rig.addTrack ("Delayed");
    auto plugin = rig.edit->getPluginCache().createNewPlugin (LatencyPlugin::xmlTypeName, {});
    other->pluginList.insertPlugin (plugin, 0, nullptr);
}

/** How closely the output from `start` follows the reference (1 = the same shape). */
double similarity (const juce::AudioBuffer<float>& out, int start, const std::vector<float>& reference)
{
    // A normalised correlation: the sum of products divided by the root of both energies, so
    // loudness cancels out and the shape alone counts. It stops at the end of the output, and
    // silence on either side gives 0 instead of a division by zero.
    double xy = 0.0, xx = 0.0, yy = 0.0;

    for (size_t i = 0; i < reference.size() && start + (int) i < out.getNumSamples(); ++i)
    {
        const double x = out.getSample (0, start + (int) i), y = reference[i];
        xy += x * y;
        xx += x * x;
        yy += y * y;
    }

    return xx > 0.0 && yy > 0.0 ? xy / std::sqrt (xx * yy) : 0.0;
}
} // namespace

TEST (AudioRecording, ATakeHoldsExactlyTheInputThePlayerHeard)
{
    struct Case
    {
        const char* name;
        std::vector<int> channels;
        bool graphLatency;
    };

    const std::vector<Case> cases {
        { "mono", { 0 }, false },
        { "mono, graph latency", { 0 }, true },
        { "stereo pair, graph latency", { 0, 1 }, true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RecordingRig rig;
        auto* track = rig.addTrack ("Vox");

        if (c.graphLatency)
            addLatencyTrack (rig);

        rig.arm (*rig.input (c.channels), *track);
        rig.transport().setPosition (seconds (1.0));
        ASSERT_TRUE (rig.transport().record (false));
        EXPECT_TRUE (rig.transport().isRecording());

        const auto latency = rig.transport().getCurrentPlaybackContext()->getLatencySamples();
        // Confirms that the row sets up what its name says; without real latency the later checks
        // would prove nothing about compensation.
        EXPECT_EQ (latency > 0, c.graphLatency);

        // Input for timeline t arrives latency + round trip samples after the player read t.
        const auto firstBlock = rig.devicePosition;
        // 96000 samples are the two seconds from 1.0 to 3.0. The extra ones let the input for the
        // last of those samples arrive: with no graph latency 96000 + 128 = 96128 are pumped.
        rig.pumpSamples (96000 + latency + roundTrip);
        rig.transport().stop (false, false);
        EXPECT_FALSE (rig.transport().isRecording());

        const auto clips = waveClipsOf (*track);
        ASSERT_EQ (clips.size(), 1);
        EXPECT_EQ (clips[0]->getPosition().time, ae::TimeRange (seconds (1.0), seconds (3.0)));
        EXPECT_EQ (clips[0]->getPosition().offset, ae::TimeDuration());

        const auto file = clips[0]->getOriginalFile();
        EXPECT_EQ (file.getParentDirectory(), rig.folder);
        // The pair is the bit depth and whether the samples are floats.
        EXPECT_EQ (wavFormat (file), (std::pair { 24, false }));

        const auto audio = readWav (file);
        ASSERT_EQ (audio.getNumChannels(), (int) c.channels.size());
        ASSERT_EQ (audio.getNumSamples(), 96000);

        // The rig's input has a known value for a given device position and channel, so comparing
        // for equality catches a slip by even one sample. The channel list translates a channel in
        // the file to the device channel it came from.
        int mismatches = 0;

        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            for (int k = 0; k < audio.getNumSamples(); ++k)
                mismatches += audio.getSample (ch, k) != rampValue (firstBlock + latency + roundTrip + k, c.channels[(size_t) ch]);

        EXPECT_EQ (mismatches, 0);
        // A normal take must raise no message to the user.
        EXPECT_TRUE (rig.ui->take().isEmpty());
    }
}

TEST (AudioRecording, ADiscardedTakeAndATakeStoppedBeforeItsPunchInLeaveNothing)
{
    for (const auto pumped : { 48000, 64 })
    {
        SCOPED_TRACE (pumped);
        RecordingRig rig;
        auto* track = rig.addTrack ("Vox");
        rig.arm (*rig.input ({ 0 }), *track);
        rig.transport().setPosition (seconds (1.0));
        ASSERT_TRUE (rig.transport().record (false));
        // The file is created when recording starts, not at the first sample, so both ways of
        // stopping have something to remove.
        ASSERT_EQ (wavFilesIn (rig.folder).size(), 1);

        rig.pumpSamples (pumped);
        // 64 samples never reach the punch-in (the round trip is longer): no file either way.
        rig.transport().stop (pumped != 64, false);

        // With 48000 samples the stop asks for the take to be discarded. With 64 it is an ordinary
        // stop, yet it must leave nothing because the take is still empty.
        EXPECT_TRUE (wavFilesIn (rig.folder).isEmpty());
        EXPECT_TRUE (waveClipsOf (*track).isEmpty());
    }
}

TEST (AudioRecording, ATakeStillRecordingReadsAsAValidFileOfAllButItsLastSecond)
{
    // What a kill of the program leaves: the file as it is while the take runs. The header
    // trails the samples written by less than a second, wherever the writer's drains fell.
    RecordingRig rig;
    auto* track = rig.addTrack ("Vox");
    rig.arm (*rig.input ({ 0 }), *track);
    ASSERT_TRUE (rig.transport().record (false));
    // This is 120000 samples, or 2.5 s, so more than 72000 must become readable while recording
    // goes on.
    constexpr int taken = 48000 * 5 / 2;   // the take starts once the round trip has passed
    rig.pumpSamples (taken + roundTrip);
    const auto files = wavFilesIn (rig.folder);
    ASSERT_EQ (files.size(), 1);

    juce::AudioBuffer<float> audio;
    // The file is reopened until enough of it can be read, because the writer works in its own
    // time. The upper bound below then rejects a header that claims more than was recorded.
    EXPECT_TRUE (quillmoor::testing::runMessageLoopUntil ([&]
    {
        audio = readWav (files[0]);
        return audio.getNumSamples() > taken - 48000;
    }, quillmoor::testing::hangLimitMs)) << audio.getNumSamples() << " samples readable";
    ASSERT_LE (audio.getNumSamples(), taken);
    ASSERT_EQ (audio.getNumChannels(), 1);

    int mismatches = 0;

    // Playback starts with the device at position 0, so the first sample kept is the one that came
    // in after the round trip.
    for (int k = 0; k < audio.getNumSamples(); ++k)
        mismatches += audio.getSample (0, k) != rampValue (roundTrip + k, 0);

    EXPECT_EQ (mismatches, 0);
    rig.transport().stop (false, false);
}

TEST (AudioRecording, RecordingIsRefusedWhenNoInputCanRecord)
{
    RecordingRig rig;
    auto* track = rig.addTrack ("Vox");
    auto input = rig.input ({ 0 });

    // Assigned but not armed.
    rig.arm (*input, *track, false);
    // The refusal must leave the transport fully stopped, not playing without a recording.
    EXPECT_FALSE (rig.transport().record (false));
    EXPECT_FALSE (rig.transport().isRecording());
    EXPECT_FALSE (rig.transport().isPlaying());
    // Taking the messages also empties the list, so the count of one after the next refusal covers
    // that attempt alone.
    auto warnings = rig.ui->take();
    ASSERT_EQ (warnings.size(), 1);
    EXPECT_TRUE (warnings[0].startsWith ("Recording is only possible"));

    // Armed, but the take folder lies under a regular file.
    const auto blocker = rig.folder.getChildFile ("blocker");
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));
    // A folder cannot be created below a regular file, so the take file cannot be opened even
    // though the input is armed this time.
    input->setFilenameMask (blocker.getFullPathName() + "/takes/%track%_%take%");
    rig.arm (*input, *track);
    EXPECT_FALSE (rig.transport().record (false));
    EXPECT_FALSE (rig.transport().isRecording());
    warnings = rig.ui->take();
    ASSERT_EQ (warnings.size(), 1);
    EXPECT_TRUE (warnings[0].contains (blocker.getChildFile ("takes").getFullPathName())) << warnings[0];

    // Allowed without armed inputs: the transport rolls in record state, nothing is captured.
    input->setFilenameMask ({});
    // The mask is cleared and the input disarmed again, so the second argument of record is what
    // makes the difference from the first refusal.
    rig.arm (*input, *track, false);
    EXPECT_TRUE (rig.transport().record (false, true));
    EXPECT_TRUE (rig.transport().isRecording());
    rig.pumpSamples (4800);
    rig.transport().stop (false, false);
    EXPECT_TRUE (rig.ui->take().isEmpty());
    EXPECT_TRUE (wavFilesIn (rig.folder).isEmpty());
}

TEST (AudioRecording, TakesGoToTheMaskFolderOrTheDataFolderAndNeverLeaveThem)
{
    RecordingRig rig;
    auto input = rig.input ({ 0 });

    // A track named "../x" writes inside the folder.
    auto* track = rig.addTrack ("../x");
    rig.arm (*input, *track);
    // The track name is put in for %track%, and its "../" would climb out of the folder if it were
    // used as it stands. The parent folder checked below must be exactly the one in the mask.
    input->setFilenameMask (rig.folder.getFullPathName() + "/audio-files/%edit%_%track%_Take_%take%");
    ASSERT_TRUE (rig.transport().record (false));
    rig.pumpSamples (9600);
    rig.transport().stop (false, false);

    auto clips = waveClipsOf (*track);
    ASSERT_EQ (clips.size(), 1);
    EXPECT_EQ (clips[0]->getOriginalFile().getParentDirectory(), rig.folder.getChildFile ("audio-files"));
    EXPECT_TRUE (clips[0]->getOriginalFile().getFileName().startsWith ("Song_"));

    // Without an Edit file, an empty mask records under the engine's data folder.
    rig.edit->editFileRetriever = nullptr;
    input->setFilenameMask ({});
    rig.transport().setPosition (seconds (0.0));
    ASSERT_TRUE (rig.transport().record (false));
    rig.pumpSamples (9600);
    rig.transport().stop (false, false);

    clips = waveClipsOf (*track);
    // The first take's clip is still there, so the new one is second in the list.
    ASSERT_EQ (clips.size(), 2);
    EXPECT_EQ (clips[1]->getOriginalFile().getParentDirectory(), rig.folder.getChildFile ("data/Recordings"));
}

TEST (AudioRecording, AnExistingFileOrALinkAtTheTakePathIsNeverWrittenThrough)
{
    RecordingRig rig;
    auto* track = rig.addTrack ("Vox");
    auto input = rig.input ({ 0 });
    rig.arm (*input, *track);

    const auto target = rig.folder.getChildFile ("precious.txt");
    ASSERT_TRUE (target.replaceWithText ("keep me"));

    juce::String error;
    // Creation must fail on an existing file instead of truncating it, and the message must name
    // the path.
    EXPECT_EQ (ae::ExclusiveFileOutputStream::create (target, error), nullptr);
    EXPECT_TRUE (error.contains (target.getFullPathName()));

    const auto link = rig.folder.getChildFile ("link.wav");
    ASSERT_TRUE (target.createSymbolicLink (link, true));
    // The link's name looks like a free take, but opening through it would write to the target.
    // The target's text is read back to prove it was left alone.
    EXPECT_EQ (ae::ExclusiveFileOutputStream::create (link, error), nullptr);
    EXPECT_EQ (target.loadFileAsString(), "keep me");
}

TEST (AudioRecording, WhilePlayingRecordingPunchesInAtTheCurrentPosition)
{
    RecordingRig rig (RecordingRig::defaultSettings (2, 0, 0));
    auto* track = rig.addTrack ("Vox");
    rig.arm (*rig.input ({ 0 }), *track);

    // Playback runs for 48000 samples, one second, before recording begins, so the take should
    // start at 1.0 s. The next 24000 samples carry it to 1.5 s.
    rig.transport().play (false);
    rig.pumpSamples (48000);
    ASSERT_TRUE (rig.transport().record (false));
    rig.pumpSamples (24000);
    rig.transport().stop (false, false);

    const auto clips = waveClipsOf (*track);
    ASSERT_EQ (clips.size(), 1);
    EXPECT_EQ (clips[0]->getPosition().time, ae::TimeRange (seconds (1.0), seconds (1.5)));
    const auto audio = readWav (clips[0]->getOriginalFile());
    ASSERT_EQ (audio.getNumSamples(), 24000);
    // The device had already supplied 48000 samples by then, so the take opens with input 48000
    // and holds nothing from before the punch-in.
    EXPECT_EQ (audio.getSample (0, 0), rampValue (48000, 0));
}

TEST (AudioRecording, CountInPreRollsFromBeforeTheStartAndClicksWithTheMetronomeOff)
{
    struct Case
    {
        double start, preRoll;
    };

    // One bar lasts 2 s and playback starts a further 0.25 s ahead of it. From 2.0 that gives
    // -0.25 and from 0.0 it gives -2.25, so both cases begin at a negative position.
    for (auto c : { Case { 2.0, -0.25 }, Case { 0.0, -2.25 } })
    {
        SCOPED_TRACE (c.start);
        RecordingRig rig (RecordingRig::defaultSettings (2, 0, 0));
        rig.edit->setCountInMode (ae::Edit::CountIn::oneBar);   // 4/4 at 120 bpm: four beats of 0.5 s
        auto* track = rig.addTrack ("Vox");
        rig.arm (*rig.input ({ 0 }), *track);
        rig.input ({ 0 })->setMonitorMode (ae::InputDevice::MonitorMode::off);   // only the clicks are heard
        rig.transport().setPosition (seconds (c.start));

        ASSERT_TRUE (rig.transport().record (false));
        EXPECT_TRUE (rig.transport().isRecording());
        EXPECT_DOUBLE_EQ (rig.transport().getPosition().inSeconds(), c.preRoll);

        if (c.start == 2.0)
        {
            // Output sample j plays the timeline at preRoll + j: clicks on 0.0, 0.5, 1.0, 1.5 s.
            rig.device->startRecording (3 * 48000);
            // A short first step catches the transport while it is still below zero: 256 samples
            // move it from -0.25 to about -0.245 s.
            rig.pumpSamples (256);
            EXPECT_LT (rig.transport().getPosition().inSeconds(), 0.0);
            rig.pumpSamples (3 * 48000 - 256);

            const auto& out = rig.device->getRecording();
            juce::AudioBuffer<float> firstChannel (1, rig.device->getNumRecordedSamples());
            firstChannel.copyFrom (0, 0, out, 0, 0, firstChannel.getNumSamples());
            // The click at 0.0 s falls 0.25 * 48000 = 12000 samples into the output, and the
            // others follow every half second, 24000 samples apart. There is none at 2.0 s, where
            // the take begins, since the metronome is off.
            EXPECT_EQ (onsets (firstChannel), (std::vector<int> { 12000, 36000, 60000, 84000 }));

            // The first click is the bar's (big) one.
            EXPECT_GE (similarity (firstChannel, 12000, ae::ClickSoundLoader::synthesiseClick (true, rate)), 0.99);
            EXPECT_GE (similarity (firstChannel, 36000, ae::ClickSoundLoader::synthesiseClick (false, rate)), 0.99);
        }
        else
        {
            // 2.25 s of count-in and one second of take, 156000 samples together.
            rig.pumpSamples ((juce::int64) ((2.25 + 1.0) * rate));
        }

        rig.transport().stop (false, false);
        const auto clips = waveClipsOf (*track);
        ASSERT_EQ (clips.size(), 1);
        // The clip starts where recording was asked for, so the count-in leaves no trace in its
        // position.
        EXPECT_EQ (clips[0]->getPosition().getStart(), seconds (c.start));
    }
}

TEST (AudioRecording, ALoopTakeKeepsEveryPassAndItsClipPlaysTheLastCompleteOne)
{
    // The loop is 2 s long. In the first row the second pass is the last complete one and begins
    // 2.0 s into the file, hence the offset.
    struct Case
    {
        double recordedSeconds;
        ae::TimeRange expectedClip;
        double expectedOffset;
    };

    const std::vector<Case> cases {
        { 5.0, { seconds (1.0), seconds (3.0) }, 2.0 },   // 2.5 passes: the second pass plays
        { 1.5, { seconds (1.0), seconds (2.5) }, 0.0 },   // no pass completed: what was recorded
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.recordedSeconds);
        RecordingRig rig (RecordingRig::defaultSettings (2, 0, 0));
        auto* track = rig.addTrack ("Loop");
        rig.arm (*rig.input ({ 0 }), *track);
        rig.transport().setLoopRange ({ seconds (1.0), seconds (3.0) });
        rig.transport().looping = true;
        rig.transport().setPosition (seconds (1.0));

        ASSERT_TRUE (rig.transport().record (false));
        rig.pumpSamples ((juce::int64) (c.recordedSeconds * rate));
        rig.transport().stop (false, false);

        const auto clips = waveClipsOf (*track);
        ASSERT_EQ (clips.size(), 1);
        EXPECT_EQ (clips[0]->getPosition().time, c.expectedClip);
        EXPECT_DOUBLE_EQ (clips[0]->getPosition().offset.inSeconds(), c.expectedOffset);
        // The file keeps the unfinished pass and the earlier ones as well: 5 s is 240000 samples
        // although the clip shows 2 s of them.
        EXPECT_EQ (readWav (clips[0]->getOriginalFile()).getNumSamples(), (int) (c.recordedSeconds * rate));
    }
}

TEST (AudioRecording, AnAudioRecordingSilencesItsTracksContentWhileItRecords)
{
    RecordingRig rig;
    auto* track = rig.addTrack ("Vox");
    auto& instance = rig.arm (*rig.input ({ 0 }), *track);
    auto* other = rig.addTrack ("Other");

    // Arming alone must not mute the track; the mute starts with recording and ends when it stops.
    // A track that is not a target stays audible throughout.
    EXPECT_FALSE (instance.shouldTrackContentsBeMuted (*track));
    ASSERT_TRUE (rig.transport().record (false));
    EXPECT_TRUE (instance.shouldTrackContentsBeMuted (*track));
    EXPECT_FALSE (instance.shouldTrackContentsBeMuted (*other));
    EXPECT_TRUE (instance.isRecording (track->itemID));
    EXPECT_FALSE (instance.isRecording (other->itemID));
    rig.transport().stop (true, false);
    EXPECT_FALSE (instance.shouldTrackContentsBeMuted (*track));
}

TEST (AudioRecording, DeletingATrackWhileItRecordsKeepsItsFileAndAddsNoClip)
{
    RecordingRig rig;
    auto* doomed = rig.addTrack ("Doomed");
    auto* kept = rig.addTrack ("Kept");
    auto input = rig.input ({ 0 });
    // One input feeds two tracks, which gives two files from the same device instance and lets one
    // of them be lost mid-take.
    rig.arm (*input, *doomed);
    rig.arm (*input, *kept);

    ASSERT_TRUE (rig.transport().record (false));
    rig.pumpSamples (24000);
    // The file list is kept from here because the deleted track can no longer lead to its file.
    // The later checks take the first entry to be the track armed first.
    const auto files = rig.transport().getCurrentPlaybackContext() != nullptr
                           ? dynamic_cast<ae::WaveInputDeviceInstance&> (rig.edit->getEditInputDevices().getInputInstance (*input)).getRecordingFiles()
                           : juce::Array<juce::File>();
    ASSERT_EQ (files.size(), 2);

    // The ID is copied out now, since the track pointer must not be used once the track is
    // deleted.
    const auto doomedID = doomed->itemID;
    rig.edit->deleteTrack (doomed);

    auto& instance = rig.edit->getEditInputDevices().getInputInstance (*input);
    EXPECT_FALSE (instance.isTarget (doomedID));
    EXPECT_FALSE (instance.isRecording (doomedID));
    // Deleting one target must not stop the other, so recording continues for another half second
    // before the normal stop.
    EXPECT_TRUE (instance.isRecording (kept->itemID));

    rig.pumpSamples (24000);
    rig.transport().stop (false, false);

    // The deleted track's file is closed and readable; only the kept track got a clip.
    EXPECT_TRUE (files[0].existsAsFile());
    juce::String soxSays;
    // With "-n" as the output sox reads the file and writes nothing, so an exit code of 0 means an
    // independent reader accepts the file.
    EXPECT_EQ (run ({ "sox", files[0].getFullPathName(), "-n" }, &soxSays), 0) << soxSays;
    EXPECT_GT (readWav (files[0]).getNumSamples(), 0);
    EXPECT_EQ (waveClipsOf (*kept).size(), 1);
}

TEST (AudioRecording, ATrackInputRecordsTheSourceTracksOutputAsFloatWithItsPathLatencyRemoved)
{
    // The second pass puts latency on the source track itself. The recorded samples must line up
    // in the same way in both passes.
    for (const bool delayed : { false, true })
    {
        SCOPED_TRACE (delayed);
        RecordingRig rig (RecordingRig::defaultSettings (2, 0, 0), 256, 44100.0);

        // A rising ramp from 0.001: a wrong alignment changes the ratios of its samples.
        juce::AudioBuffer<float> ramp (2, 44100 * 3);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < ramp.getNumSamples(); ++i)
                ramp.setSample (ch, i, 0.001f * (float) (1 + i) / 1000.0f);

        auto* source = rig.addTrack ("Source");
        ae::insertWaveClip (*source, "ramp", writeWav (rig.folder.getChildFile ("ramp.wav"), ramp, 44100.0),
                            { { ae::TimePosition(), ae::TimeDuration::fromSeconds (3.0) }, {} }, ae::DeleteExistingClips::no);
        if (delayed)
            source->pluginList.insertPlugin (rig.edit->getPluginCache().createNewPlugin (LatencyPlugin::xmlTypeName, {}), 0, nullptr);

        auto* recorder = rig.addTrack ("Recorder");
        auto trackInput = source->getWaveInputDevice();
        // Keeps the recorder track from playing its input, which would feed the source into the
        // mix a second time.
        trackInput->setMonitorMode (ae::InputDevice::MonitorMode::off);
        auto& instance = rig.edit->getEditInputDevices().getInputInstance (*trackInput);
        ASSERT_TRUE (instance.setTarget (recorder->itemID, false, nullptr).wasOk());
        instance.setRecordingEnabled (recorder->itemID, true);

        // 0.5 s is sample 22050 of the ramp, the index used for the first sample of the take.
        rig.transport().setPosition (ae::TimePosition::fromSeconds (0.5));
        ASSERT_TRUE (rig.transport().record (false));
        rig.pumpSamples (44100);
        rig.transport().stop (false, false);

        const auto clips = waveClipsOf (*recorder);
        ASSERT_EQ (clips.size(), 1);
        EXPECT_EQ (clips[0]->getPosition().getStart(), seconds (0.5));
        EXPECT_EQ (wavFormat (clips[0]->getOriginalFile()), (std::pair { 32, true }));

        // Sample k holds the source's output for timeline 0.5 s + k: the ramp through the fader.
        const auto take = readWav (clips[0]->getOriginalFile());
        ASSERT_EQ (take.getNumChannels(), 2);
        // The take may lack some samples at the end, so its length is given a lower bound instead
        // of the full 44100.
        ASSERT_GT (take.getNumSamples(), 40000);
        const auto first = 22050;
        // The gain is taken from the first sample, so the fader and pan levels need not be known.
        // It cannot hide a slip: if the take were d samples off, the error at sample k would grow
        // to about gain * d * k / 22051 millionths, nearly 2 d times the gain by the end.
        const auto gain = take.getSample (0, 0) / ramp.getSample (0, first);
        // Silence would give a gain of 0 and then match itself everywhere, so a real level is
        // required first.
        ASSERT_GT (gain, 0.1f);
        int mismatches = 0;

        // Checking one sample in 97 is enough, as a wrong offset shows as a steadily growing error
        // and not as single bad samples.
        for (int k = 0; k < take.getNumSamples(); k += 97)
            mismatches += std::abs (take.getSample (0, k) - gain * ramp.getSample (0, first + k)) > 1.0e-6f;

        EXPECT_EQ (mismatches, 0);
    }
}
