// The two preview players on a pumped device: a file's samples come out as they are, a
// stream is resampled as numpy's linear interpolation says, and a mono device gets the
// mean of both sides.
#include "audioengine/testing/PumpedAudioDevice.h"
#include "audioengine/testing/RealTimeChecker.h"
#include "services/preview/PreviewPlayer.h"
#include "services/preview/StreamingPreviewPlayer.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

using namespace quillmoor;
using audioengine::testing::PumpedAudioIODevice;
using audioengine::testing::PumpedAudioIODeviceType;

namespace
{
/** A device manager with one pumped output device at `rate`. */
struct PumpedOutput
{
    juce::AudioDeviceManager devices;

    PumpedOutput (double rate, int outputs, int blockSize = 512)
    {
        audioengine::testing::PumpedDeviceSettings settings;
        // With one rate and one block size on offer, the manager cannot settle on other values
        // than the test asked for.
        settings.sampleRates = { rate };
        settings.bufferSizes = { blockSize };
        settings.numInputChannels = 0;
        settings.numOutputChannels = outputs;
        devices.addAudioDeviceType (std::make_unique<PumpedAudioIODeviceType> (settings));
        devices.setCurrentAudioDeviceType (PumpedAudioIODeviceType::typeName, true);

        juce::AudioDeviceManager::AudioDeviceSetup setup;
        setup.outputDeviceName = PumpedAudioIODeviceType::deviceName;
        setup.sampleRate = rate;
        setup.bufferSize = blockSize;
        setup.useDefaultOutputChannels = true;
        setup.useDefaultInputChannels = false;
        // JUCE reports success here as an empty string and a failure as its message.
        EXPECT_EQ (devices.setAudioDeviceSetup (setup, true), juce::String());
    }

    // Valid only while the device opened by the constructor is the current one, since the cast
    // result is used without a check.
    PumpedAudioIODevice& device() { return *dynamic_cast<PumpedAudioIODevice*> (devices.getCurrentAudioDevice()); }
};

juce::File writeWav (const juce::AudioBuffer<float>& audio, double rate)
{
    const auto file = quillmoor::testing::makeTempFolder ("preview").getChildFile ("tone.wav");
    juce::WavAudioFormat wav;
    // The writer owns the stream. Both are destroyed as the function returns, which completes the
    // WAV header before the caller opens the file.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate,
                                                                          static_cast<unsigned int> (audio.getNumChannels()), 24, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}

/** A finished stream buffer of a two-tone test signal. */
std::shared_ptr<LiveAudioBuffer> streamOf (double rate, int frames)
{
    auto buffer = std::make_shared<LiveAudioBuffer> (2, rate);
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < frames; ++i)
        for (const auto sample : { static_cast<std::int16_t> (12000 * std::sin (i * 0.031)), static_cast<std::int16_t> (9000 * std::cos (i * 0.017)) })
        {
            // Low byte first, left then right, 4 bytes a frame. Frame 0 holds the samples 0 and
            // 9000 (0x2328) and becomes 00 00 28 23.
            bytes.push_back (static_cast<std::uint8_t> (sample & 0xff));
            bytes.push_back (static_cast<std::uint8_t> ((sample >> 8) & 0xff));
        }
    buffer->appendRelayFrames (bytes.data(), static_cast<size_t> (frames));
    // Without this mark a player that reaches the end would wait for more data and never report
    // that it has ended.
    buffer->markFinished();
    return buffer;
}
} // namespace

TEST (PreviewPlayer, AFileAtTheDevicesRatePlaysItsExactSamplesAndEnds)
{
    PumpedOutput output (48000.0, 2);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    juce::AudioBuffer<float> audio (2, 24000);
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        // Whole multiples of 1/8388608 (2 to the power of 23) fit both a 24-bit WAV and a float
        // without rounding, which is why the samples can be compared for equality below.
        audio.setSample (0, i, static_cast<float> (juce::roundToInt (std::sin (i * 0.05) * 8000.0)) / 8388608.0f);
        audio.setSample (1, i, static_cast<float> (juce::roundToInt (std::cos (i * 0.02) * 6000.0)) / 8388608.0f);
    }

    PreviewPlayer player (output.devices, formats);
    ASSERT_TRUE (player.play (writeWav (audio, 48000.0), 0.0));
    EXPECT_NEAR (player.getDurationSeconds(), 0.5, 1e-9);

    output.device().startRecording (96000);
    // 24000 frames fill 47 blocks of 512. The remaining rounds leave room for silent blocks played
    // before the read-ahead thread has delivered anything.
    for (int i = 0; i < 200 && ! player.hasEnded(); ++i)
    {
        output.device().pump (1);
        juce::Thread::sleep (2); // the read-ahead thread fills in the meantime
    }
    EXPECT_TRUE (player.hasEnded());

    const auto& recorded = output.device().getRecording();
    int first = 0;
    while (first < output.device().getNumRecordedSamples() && recorded.getSample (1, first) == 0.0f)
        ++first; // the right side starts at cos (0), so its first sample is not silent
    // Guards the comparison below: with an all-silent recording its loop would have nothing to
    // compare and would pass.
    ASSERT_LT (first, output.device().getNumRecordedSamples());
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i + first < output.device().getNumRecordedSamples() && i < audio.getNumSamples(); ++i)
            ASSERT_EQ (recorded.getSample (c, first + i), audio.getSample (c, i)) << "channel " << c << " sample " << i;

    // Seeking clamps to the file; an unreadable file leaves nothing playing.
    player.seek (-5.0);
    EXPECT_EQ (player.getPositionSeconds(), 0.0);
    player.seek (99.0);
    EXPECT_NEAR (player.getPositionSeconds(), 0.5, 1e-9);

    const auto broken = quillmoor::testing::makeTempFolder ("broken").getChildFile ("broken.wav");
    broken.replaceWithText ("RIFF but not a wave file");
    EXPECT_FALSE (player.play (broken, 0.0));
    // The tone loaded earlier must be gone too, not just the broken file refused.
    EXPECT_FALSE (player.isLoaded());
    EXPECT_FALSE (player.isPlaying());
}

TEST (StreamingPreviewPlayer, ResamplesByLinearInterpolationAndFoldsToMono)
{
    const auto stream = streamOf (48000.0, 20000);
    const auto folder = quillmoor::testing::makeTempFolder ("interp");
    std::string source;
    // The frames may come in several runs, so each is appended, at 4 bytes a stereo frame. Python
    // thus works from what the buffer really holds, not from the formula that made it.
    stream->visitFrames (0, stream->getPublishedFrames(), [&source] (const std::int16_t* frames, int count)
    {
        source.append (reinterpret_cast<const char*> (frames), static_cast<size_t> (count) * 4);
    });
    folder.getChildFile ("source.s16").replaceWithData (source.data(), source.size());

    for (const int outputs : { 2, 1 })
    {
        PumpedOutput output (44100.0, outputs);
        StreamingPreviewPlayer player (output.devices);
        player.start (stream, 0.0);
        output.device().startRecording (44100);
        audioengine::testing::RealTimeChecker checker;
        // 20000 frames at 48000 Hz become 18375 at 44100 Hz, or 36 blocks of 512. The limit of 60
        // stops a player that never ends, and its 30720 frames still fit the recording.
        for (int i = 0; i < 60 && ! player.hasEnded(); ++i)
            output.device().pump (1);
        // Also shows that the stream is not used up by playing, since the second round plays the
        // same one.
        EXPECT_TRUE (player.hasEnded());
        // Binding only where the interposers are active; elsewhere the check passes whatever the
        // counts say.
        EXPECT_TRUE (checker.getViolations().isClean() || ! audioengine::testing::RealTimeChecker::interposersAreActive())
            << "the callback allocated " << checker.getViolations().allocations << " times and locked " << checker.getViolations().mutexLocks;

        // numpy: each output sample at source position n * 48000 / 44100, interpolated
        // between the two frames around it (a mono output gets the mean of both sides).
        const auto recorded = folder.getChildFile ("out.f32");
        {
            juce::FileOutputStream out (recorded);
            // FileOutputStream appends to an existing file, and the mono round reuses this one.
            // Without the rewind and truncate its samples would land behind the stereo ones.
            out.setPosition (0);
            out.truncate();
            for (int i = 0; i < output.device().getNumRecordedSamples(); ++i)
                for (int c = 0; c < outputs; ++c)
                    out.writeFloat (output.device().getRecording().getSample (c, i));
        }
        // Output samples 0 to 18374 have a source position below 19999, the last frame, and are
        // compared with numpy. Sample 18375 is left unchecked, and from 18376 on there must be
        // pure silence. No leading silence is skipped, so playback has to start with the first
        // recorded sample. The exit status carries the verdict.
        const auto check = quillmoor::testing::runPython ({ "-c",
            "import numpy as np, sys\n"
            "src = np.fromfile(sys.argv[1], dtype='<i2').reshape(-1, 2) / 32768.0\n"
            "outputs = int(sys.argv[3])\n"
            "got = np.fromfile(sys.argv[2], dtype='<f4').reshape(-1, outputs)\n"
            "n = len(src)\n"
            "pos = np.arange(len(got)) * (48000.0 / 44100.0)\n"
            "inside = pos < n - 1\n"
            "ref = np.stack([np.interp(pos[inside], np.arange(n), src[:, c]) for c in range(2)], axis=1)\n"
            "ref = ref if outputs == 2 else ref.mean(axis=1, keepdims=True)\n"
            "err = np.abs(got[:len(ref)] - ref).max()\n"
            "tail = np.abs(got[len(ref) + 1:]).max() if len(got) > len(ref) + 1 else 0\n"
            "print('max error %g, silence after the end %g' % (err, tail))\n"
            "sys.exit(0 if err < 1e-6 and tail == 0 else 1)\n",
            folder.getChildFile ("source.s16").getFullPathName(), recorded.getFullPathName(), juce::String (outputs) });
        EXPECT_TRUE (check.succeeded()) << outputs << " outputs: " << check.output << check.errors;
    }
}

TEST (StreamingPreviewPlayer, WaitsWhereTheStreamRunsOutAndSeeksWithinWhatArrived)
{
    PumpedOutput output (48000.0, 2, 256);
    auto buffer = std::make_shared<LiveAudioBuffer> (2, 48000.0);
    // Four seconds at 4 bytes a frame. Each sample is 0x1111, or 4369, never zero, so silence in
    // the recording can only mean that nothing was played.
    const std::vector<std::uint8_t> fourSeconds (48000 * 4 * 4, 0x11);
    buffer->appendRelayFrames (fourSeconds.data(), 48000 * 4);

    StreamingPreviewPlayer player (output.devices);
    player.start (buffer, 0.0);
    player.setPlaying (false);
    player.seek (10.0);
    // 10 s would be frame 480000. The position stops at 191999, the last of the 192000 frames that
    // have arrived.
    EXPECT_EQ (player.getPositionFrames(), 48000.0 * 4 - 1) << "only four seconds have arrived";

    // At the end of what arrived an unfinished stream waits in silence, in place.
    player.setPlaying (true);
    output.device().startRecording (2048);
    // Four blocks of 256 frames fill samples 0 to 1023 of the recording, the range checked for
    // silence below.
    output.device().pump (4);
    EXPECT_TRUE (player.isPlaying());
    // Running out of data is not the end, because markFinished was never called on this buffer.
    EXPECT_FALSE (player.hasEnded());
    EXPECT_EQ (player.getPositionFrames(), 48000.0 * 4 - 1);
    EXPECT_EQ (output.device().getRecording().getMagnitude (0, 1024), 0.0f);

    buffer->appendRelayFrames (fourSeconds.data(), 1000);
    output.device().pump (1);
    // The block pumped after the new data lies at samples 1024 to 1279 of the same recording.
    EXPECT_GT (output.device().getRecording().getMagnitude (1024, 256), 0.0f) << "it goes on once more has arrived";

    player.stop();
    EXPECT_FALSE (player.hasBuffer());
    player.seek (1.0); // nothing to seek in
    // With the buffer released, the seek changes nothing and the position reads 0.
    EXPECT_EQ (player.getPositionFrames(), 0.0);
}
