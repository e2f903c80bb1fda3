/*
 * Checks the engine's audio file handling and its preview synth against independent tools. The
 * helpers write WAV files, decode a file either with the ffmpeg command or through
 * FfmpegAudioFormat, and build multipart envelopes in memory, so a test can compare two routes to
 * the same samples. The soxi, ffmpeg and aubio commands and a Python with numpy and scipy judge
 * the results, so they must be present on the machine that runs the tests.
 */
#include "engine/tests/EngineTestSupport.h"

#include "engine/AudioFormats.h"
#include "engine/FfmpegAudioFormat.h"
#include "engine/MetronomeClicks.h"
#include "engine/MidiPreviewSynth.h"
#include "engine/MultipartAudio.h"
#include "foundation/Folders.h"
#include "testing/ChildProcess.h"

namespace quillmoor::enginetests
{
using testing::runToEnd;

namespace
{
/** Debian's own interpreter, with numpy. */
const juce::String python (testing::systemPython);

juce::File writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    // An existing file would be appended to by FileOutputStream, leaving the old header and
    // samples in front.
    file.deleteFile();
    juce::WavAudioFormat wav;
    // The writer takes over the stream and finishes the header when it is destroyed at the return.
    // With 32 bits JUCE writes floating-point samples, so the values are not rounded to integers.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate,
                                                                          static_cast<unsigned int> (audio.getNumChannels()), 32, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}

std::vector<float> decodeWithFfmpegTool (const juce::File& file)
{
    const auto raw = file.getSiblingFile (file.getFileName() + ".f32");
    // The tool writes bare little-endian floats without a header, mixed to one channel, so the
    // bytes can be copied straight into a vector.
    runToEnd ({ "ffmpeg", "-v", "error", "-y", "-i", file.getFullPathName(), "-ac", "1", "-f", "f32le", raw.getFullPathName() });
    juce::MemoryBlock bytes;
    raw.loadFileAsData (bytes);
    // The division drops an incomplete sample at the end, and the copy below takes its size from
    // the vector, so it never writes past it.
    std::vector<float> samples (bytes.getSize() / sizeof (float));
    std::memcpy (samples.data(), bytes.getData(), samples.size() * sizeof (float));
    return samples;
}

std::vector<float> decodeWithFormat (std::unique_ptr<juce::InputStream> stream)
{
    FfmpegAudioFormat format;
    // The reader takes over the released stream, and the true flag has the stream deleted when no
    // reader can be made, so it does not leak on the early return.
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (stream.release(), true));
    if (reader == nullptr)
        return {};

    juce::AudioBuffer<float> audio (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    // Only the first channel is returned. That matches the tool's mono output because the test
    // tones are mono.
    return { audio.getReadPointer (0), audio.getReadPointer (0) + audio.getNumSamples() };
}

float largestDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    float largest = 0;
    // Only the common length is compared, so two vectors of different length can still give 0; the
    // decoding tests check the sizes separately.
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        largest = std::max (largest, std::abs (a[i] - b[i]));
    return largest;
}

// Builds the bytes of an envelope. One part with headers H and body B gives "--frontier", H, an
// empty line, B and "--frontier--", each line but the last ended by CR LF. The boundary argument
// already contains its leading hyphens, and the closing argument replaces the final two so that
// malformed endings can be tested.
juce::MemoryBlock envelope (std::initializer_list<std::pair<const char*, std::string>> parts, const std::string& boundary = "--frontier",
                            const std::string& closing = "--")
{
    std::string text = boundary + "\r\n";
    bool first = true;
    for (const auto& [headers, body] : parts)
    {
        // The line break before a delimiter belongs to the delimiter, not to the body, which is
        // why the expected bodies in the cases below carry no trailing CR LF.
        if (! first)
            text += "\r\n" + boundary + "\r\n";
        first = false;
        text += std::string (headers) + "\r\n\r\n" + body;
    }
    text += "\r\n" + boundary + closing;
    return juce::MemoryBlock (text.data(), text.size());
}
} // namespace

TEST (MetronomeClicks, TheFilesHoldTheClickSoundExactly)
{
    // The manager is needed although nothing is called on it: the click files are read from the
    // product data folder once it has been built.
    auto manager = makeEngineManager();
    const auto folder = folders::productDataFolder().getChildFile ("click");

    for (const auto& [name, frequency] : { std::pair { "click-big.wav", 880 }, std::pair { "click-little.wav", 660 } })
    {
        const auto file = folder.getChildFile (name);
        const auto soxi = runToEnd ({ "soxi", file.getFullPathName() }).output;
        // 1809 samples at 44100 Hz are about 41 ms, so a silent tail of some 10 ms follows the 31
        // ms of sound.
        EXPECT_TRUE (soxi.contains ("1809 samples")) << soxi;
        EXPECT_TRUE (soxi.contains ("44100")) << soxi;
        EXPECT_TRUE (soxi.contains ("Channels       : 1")) << soxi;
        EXPECT_TRUE (soxi.contains ("Precision      : 16-bit")) << soxi;

        // An independent reference: every sample within one 16-bit step, silence from 31 ms.
        const auto script = "import numpy as np, scipy.io.wavfile as w\n"
                            "rate, x = w.read('" + file.getFullPathName().toStdString() + "')\n"
                            "t = np.arange(1809) / 44100.0\n"
                            "e = np.where(t < 0.001, 0.5 * t / 0.001, np.where(t < 0.031, 0.5 * 0.002 ** ((t - 0.001) / 0.03), 0.0))\n"
                            "ref = np.sin(2 * np.pi * " + std::to_string (frequency) + " * t) * e\n"
                            "err = np.max(np.abs(x / 32768.0 - ref)) * 32768.0\n"
                            "print('ok' if err <= 1.0 and np.all(x[1368:] == 0) and len(x) == 1809 else 'bad %f' % err)\n";
        // The reference rises in a straight line to 0.5 in the first millisecond, then decays
        // exponentially to 0.001 at 31 ms. Since 0.031 * 44100 is 1367.1, sample 1368 is the first
        // that must be exactly zero.
        EXPECT_EQ (runToEnd ({ python, "-c", script }).output.trim(), "ok") << name;
    }
}

TEST (AudioFormats, WavIsTheDefaultAndTheOrderIsFixed)
{
    juce::AudioFormatManager manager;
    registerQuillmoorAudioFormats (manager);

    EXPECT_EQ (manager.getDefaultFormat()->getFormatName(), "WAV file");
    EXPECT_EQ (manager.findFormatForFileExtension (".bwf"), manager.getDefaultFormat());
    // This is an assertion that stops the test, because the indexed lookups below need all five
    // formats to be there.
    ASSERT_EQ (manager.getNumKnownFormats(), 5);
    // The manager searches its formats in the order of registration, so with FFmpeg last, a file
    // that a JUCE format claims goes to that format first.
    EXPECT_EQ (manager.getKnownFormat (1)->getFormatName(), "AIFF file");
    EXPECT_EQ (manager.getKnownFormat (2)->getFormatName(), "FLAC file");
    EXPECT_EQ (manager.getKnownFormat (3)->getFormatName(), "Ogg-Vorbis file");
    EXPECT_EQ (manager.getKnownFormat (4)->getFormatName(), "FFmpeg supported file");
    for (const auto* extension : { ".mp3", ".m4a", ".aac", ".mp4", ".caf" })
        EXPECT_NE (manager.findFormatForFileExtension (extension), nullptr) << extension;
}

TEST (AudioFormats, CompressedFilesDecodeExactlyAsTheFfmpegToolDoes)
{
    const auto folder = testing::makeTempFolder ("ffmpeg");

    for (const auto* extension : { "m4a", "mp3" })
    {
        const auto file = folder.getChildFile (juce::String ("sine.") + extension);
        const auto made = runToEnd ({ "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=1000:duration=1",
                                        file.getFullPathName() });
        ASSERT_EQ (made.exitCode, 0) << extension;

        const auto expected = decodeWithFfmpegTool (file);
        // Guards against an empty reference: two empty decodes would agree with each other. One
        // second of the tone is about 44100 samples.
        ASSERT_GT (expected.size(), 40000u);

        const auto decoded = decodeWithFormat (std::make_unique<juce::FileInputStream> (file));
        EXPECT_EQ (decoded.size(), expected.size()) << extension;
        EXPECT_LE (largestDifference (decoded, expected), 1e-6f) << extension;

        // The same bytes as the audio part of a multipart envelope.
        juce::MemoryBlock audio;
        file.loadFileAsData (audio);
        // The JSON part comes first so that the audio starts well inside the envelope, and a wrong
        // offset would spoil the decode. The m4a bytes carry the audio/mpeg label too, and the
        // decoder is handed only the bytes.
        auto wrapped = envelope ({ { "Content-Type: application/json", "{}" },
                                   { "Content-Type: audio/mpeg", std::string (static_cast<const char*> (audio.getData()), audio.getSize()) } });
        const auto wrappedFile = folder.getChildFile (juce::String ("wrapped.") + extension);
        wrappedFile.replaceWithData (wrapped.getData(), wrapped.getSize());

        juce::MemoryBlock loaded;
        const auto range = multipartaudio::loadEnvelope (wrappedFile, loaded);
        ASSERT_TRUE (range.has_value());
        // The offset counts from the start of the loaded block. The last argument makes the stream
        // keep its own copy of the bytes, so the reader does not depend on the block.
        auto part = std::make_unique<juce::MemoryInputStream> (static_cast<const char*> (loaded.getData()) + range->offset, range->length, true);
        const auto fromEnvelope = decodeWithFormat (std::move (part));
        EXPECT_EQ (fromEnvelope.size(), expected.size()) << extension;
        EXPECT_LE (largestDifference (fromEnvelope, expected), 1e-6f) << extension;
    }
}

TEST (AudioFormats, SeekingIsSampleExact)
{
    const auto folder = testing::makeTempFolder ("ffmpeg");

    // A jump restarts the decoder, and AAC's overlapping transform comes out a hair
    // different after a restart; one sample of misplacement would differ by about 0.008.
    for (const auto& [name, tolerance] : { std::pair { "long.mp3", 1e-6f }, std::pair { "long.m4a", 1e-4f } })
    {
        const auto file = folder.getChildFile (name);
        ASSERT_EQ (runToEnd ({ "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=4", file.getFullPathName() })
                       .exitCode,
                   0);
        const auto expected = decodeWithFfmpegTool (file);

        FfmpegAudioFormat format;
        // One reader serves all the reads below, so each one starts from the decoder position that
        // the previous one left behind.
        std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::FileInputStream (file), true));
        ASSERT_NE (reader, nullptr);

        // Forwards far, backwards, and forwards a little: each read matches the whole decode.
        for (const int start : { 150000, 1000, 90000, 90500, 3 })
        {
            // The tone is 4 s long, about 176400 samples, so the read at 150000 lies well inside
            // it. The read at 90500 starts 244 samples after the one at 90000 ended, a short skip
            // forwards, and the one at 3 goes back almost to the start.
            juce::AudioBuffer<float> block (1, 256);
            reader->read (&block, 0, 256, start, true, false);
            float largest = 0;
            for (int i = 0; i < 256; ++i)
                largest = std::max (largest, std::abs (block.getSample (0, i) - expected[static_cast<size_t> (start + i)]));
            EXPECT_LE (largest, tolerance) << name << ", read at " << start;
        }
    }
}

//==============================================================================
struct EnvelopeCase
{
    const char* name;
    juce::MemoryBlock block;
    // No value means that the envelope must be turned down, which differs from a part that is
    // found.
    std::optional<std::string> body;
};

class MultipartEnvelopes : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P (MultipartEnvelopes, TheAudioPartIsFound)
{
    const auto& c = GetParam();
    const auto range = multipartaudio::findAudioPart (c.block);
    // Stopping here on a mismatch protects the comparison below, which dereferences the expected
    // body whenever a range was found.
    ASSERT_EQ (range.has_value(), c.body.has_value()) << c.name;
    if (range)
    {
        EXPECT_EQ (std::string (static_cast<const char*> (c.block.getData()) + range->offset, range->length), *c.body) << c.name;
    }
}

// The cases fix which envelopes count. A JSON part is passed over, text/plain and octet-stream are
// taken as audio, letter case in the headers is ignored, and an empty body is no match. The
// delimiter may have 78 characters with its two hyphens, 2 + 76, while 2 + 77 is refused. An
// ending other than the two closing hyphens makes the whole envelope invalid, even when its audio
// part is intact.
INSTANTIATE_TEST_SUITE_P (Envelopes, MultipartEnvelopes, ::testing::Values (
    EnvelopeCase { "json then audio/mpeg", envelope ({ { "Content-Type: application/json", "{\"a\":1}" }, { "Content-Type: audio/mpeg", "MP3DATA" } }), "MP3DATA" },
    EnvelopeCase { "text/plain beside json", envelope ({ { "Content-Type: application/json", "{}" }, { "Content-Type: text/plain", "TEXT" } }), "TEXT" },
    EnvelopeCase { "any letter case", envelope ({ { "content-TYPE: AUDIO/WAV", "RIFF" } }), "RIFF" },
    EnvelopeCase { "octet stream", envelope ({ { "Content-Type: application/octet-stream", "BYTES" } }), "BYTES" },
    EnvelopeCase { "empty audio body", envelope ({ { "Content-Type: audio/wav", "" } }), std::nullopt },
    EnvelopeCase { "only json", envelope ({ { "Content-Type: application/json", "{}" } }), std::nullopt },
    EnvelopeCase { "boundary of 78 characters", envelope ({ { "Content-Type: audio/wav", "W" } }, "--" + std::string (76, 'b')), "W" },
    EnvelopeCase { "boundary of 79 characters", envelope ({ { "Content-Type: audio/wav", "W" } }, "--" + std::string (77, 'b')), std::nullopt },
    EnvelopeCase { "no closing hyphens", envelope ({ { "Content-Type: audio/wav", "W" } }, "--frontier", "\r\n"), std::nullopt },
    EnvelopeCase { "anything after a delimiter", envelope ({ { "Content-Type: audio/wav", "W" } }, "--frontier", "xx"), std::nullopt },
    EnvelopeCase { "a space in the boundary", envelope ({ { "Content-Type: audio/wav", "W" } }, "--front ier"), std::nullopt },
    EnvelopeCase { "no blank line after the headers", juce::MemoryBlock ("--b1\r\nContent-Type: audio/wav\r\nW\r\n--b1--", 38), std::nullopt }));

TEST (MultipartEnvelopes, APlainAudioFileIsReadForTwoBytesOnly)
{
    const auto folder = testing::makeTempFolder ("wav");
    juce::AudioBuffer<float> silence (1, 100);
    silence.clear();
    const auto wav = writeWav (folder.getChildFile ("plain.wav"), silence, 44100);

    juce::MemoryBlock block;
    // A WAV file begins with "RIFF" and a delimiter with two hyphens, so two bytes are enough to
    // tell them apart and a long recording need not be loaded.
    EXPECT_FALSE (multipartaudio::loadEnvelope (wav, block).has_value());
    EXPECT_EQ (block.getSize(), 0u) << "nothing but the first two bytes was read";
    // A file that does not exist gives no range as well, so callers get the same answer as for a
    // plain audio file.
    EXPECT_FALSE (multipartaudio::loadEnvelope (folder.getChildFile ("missing"), block).has_value());
}

//==============================================================================
TEST (MidiPreviewSynth, ANoteSixtyNineSoundsAtFourHundredAndFortyHertz)
{
    MidiPreviewSynth synth;
    const auto rate = 48000.0;
    juce::AudioBuffer<float> out (1, static_cast<int> (rate));

    // A device without hardware behind it. It reports 48000 Hz, blocks of 480 samples and one
    // output, the same figures the render loop below uses, and the test itself calls the audio
    // callback.
    struct Device : juce::AudioIODevice
    {
        Device() : juce::AudioIODevice ("preview", "test") {}
        juce::StringArray getOutputChannelNames() override { return { "1" }; }
        juce::StringArray getInputChannelNames() override { return {}; }
        juce::Array<double> getAvailableSampleRates() override { return { 48000.0 }; }
        juce::Array<int> getAvailableBufferSizes() override { return { 480 }; }
        int getDefaultBufferSize() override { return 480; }
        // In JUCE an empty string from open means that there was no error.
        juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
        void close() override {}
        bool isOpen() override { return true; }
        void start (juce::AudioIODeviceCallback*) override {}
        void stop() override {}
        bool isPlaying() override { return true; }
        juce::String getLastError() override { return {}; }
        int getCurrentBufferSizeSamples() override { return 480; }
        double getCurrentSampleRate() override { return 48000.0; }
        int getCurrentBitDepth() override { return 32; }
        // The number is a bit mask: 1 sets bit 0, the first output, and the 0 below means no
        // inputs.
        juce::BigInteger getActiveOutputChannels() const override { return 1; }
        juce::BigInteger getActiveInputChannels() const override { return 0; }
        int getOutputLatencyInSamples() override { return 0; }
        int getInputLatencyInSamples() override { return 0; }
    } device;

    // The synth is told about the device before the first callback, in the order a real device
    // keeps, so it can learn the sample rate before it renders.
    synth.audioDeviceAboutToStart (&device);
    synth.noteOn (69, 127);
    // The buffer holds one second, exactly 100 blocks of 480, so the last block ends at the
    // buffer's end.
    for (int start = 0; start < out.getNumSamples(); start += 480)
    {
        // The callback expects an array of channel pointers, and the address of this single
        // pointer serves as an array of one. Moving it by 480 each time joins the blocks into one
        // continuous signal.
        float* channel = out.getWritePointer (0, start);
        synth.audioDeviceIOCallbackWithContext (nullptr, 0, &channel, 1, 480, {});
    }

    // Velocity 127 is the highest MIDI allows, so the peak is checked with the note struck as hard
    // as possible.
    EXPECT_LT (out.getMagnitude (0, out.getNumSamples()), 0.23f);

    const auto file = writeWav (testing::makeTempFolder ("preview").getChildFile ("preview.wav"), out, rate);
    const auto pitches = runToEnd ({ "aubio", "pitch", "-m", "yinfft", "-i", file.getFullPathName() }).output;

    std::vector<double> found;
    juce::StringArray lines;
    lines.addLines (pitches);
    // Each line from aubio holds a time and a pitch, so token 1 is the frequency. Frames without a
    // detected pitch report 0 and are left out; a blank line has no token 1, which JUCE answers
    // with an empty string that also reads as 0.
    for (const auto& line : lines)
        if (const auto hz = juce::StringArray::fromTokens (line, false)[1].getDoubleValue(); hz > 0)
            found.push_back (hz);

    // Without this stop an empty list would make the median below read an element that does not
    // exist.
    ASSERT_FALSE (found.empty()) << pitches;
    // Only the middle element has to be in place for the median, so a full sort is not needed. The
    // median keeps a few wrong estimates, such as those at the note's attack, from moving the
    // result away from 440 Hz, the standard pitch of MIDI note 69.
    std::nth_element (found.begin(), found.begin() + static_cast<long> (found.size() / 2), found.end());
    EXPECT_NEAR (found[found.size() / 2], 440.0, 1.0);
}
} // namespace quillmoor::enginetests
