// Clip files in other formats and at other sample rates play through the same graph (converted
// with libsoxr, so they match sox's own converter closely):
// memory-mapped when they can be, streamed through a decoder (and converter) otherwise.

#include "GraphTestSupport.h"

#include "audioengine/graph/AudioFileSource.h"
#include "audioengine/graph/AudioSourceCache.h"
#include "audioengine/graph/EditGraphBuilder.h"
#include "audioengine/graph/LengthBoundedFormats.h"

#include <testing/TestSupport.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

using namespace graphtests;

namespace
{
// The same half-scale sine on both channels. The phase comes from the sample index, not from a
// running sum, so no error builds up and a test can work out a single sample by itself. 441 Hz at
// 44100 Hz has a period of 100 samples, so sample 25 is the peak of 0.5.
juce::AudioBuffer<float> sine (double frequency, double rate, int length)
{
    juce::AudioBuffer<float> b (2, length);
    for (int i = 0; i < length; ++i)
        for (int c = 0; c < 2; ++c)
            b.setSample (c, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate));
    return b;
}

// Overwrites size bytes from at, lowest byte first, whatever the byte order of the machine; the
// range must already lie within the block. Chunk ids pass through littleEndianInt first, so their
// letters land in reading order.
void putLittleEndian (juce::MemoryBlock& bytes, size_t at, juce::uint64 value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[at + (size_t) i] = (char) ((value >> (8 * i)) & 0xff);
}

/** The WAV file with its data chunk claiming 2^32 - 1 bytes; as RF64, with a "ds64" chunk
    claiming 2^32 frames besides. */
juce::File withLyingHeader (const juce::File& wav, bool rf64)
{
    juce::MemoryBlock bytes;
    wav.loadFileAsData (bytes);
    // The header holds zero bytes: the chunk id is looked for in the bytes, not in a string.
    const auto* begin = static_cast<const char*> (bytes.getData());
    // An array of four characters rather than a string literal, whose closing zero std::end would
    // include in the search.
    const char id[] = { 'd', 'a', 't', 'a' };
    const auto data = static_cast<size_t> (std::search (begin, begin + bytes.getSize(), std::begin (id), std::end (id)) - begin);
    // The 32-bit size of a chunk follows its four-byte id.
    putLittleEndian (bytes, data + 4, 0xffffffffu, 4);

    if (rf64)
    {
        putLittleEndian (bytes, 0, juce::ByteOrder::littleEndianInt ("RF64"), 4);
        // In RF64 this value in a 32-bit size field says that the real size stands in the "ds64"
        // chunk.
        putLittleEndian (bytes, 4, 0xffffffffu, 4);
        // 8 bytes of id and size, then a body of 28: three 64-bit numbers and a 32-bit table
        // count, which the zero fill leaves at none.
        juce::MemoryBlock ds64 (36, true);
        putLittleEndian (ds64, 0, juce::ByteOrder::littleEndianInt ("ds64"), 4);
        putLittleEndian (ds64, 4, 28, 4);
        putLittleEndian (ds64, 8, bytes.getSize(), 8);           // RIFF size
        putLittleEndian (ds64, 16, (1ull << 32) * 8, 8);         // data size: 2^32 stereo float frames
        putLittleEndian (ds64, 24, 1ull << 32, 8);               // frames
        // Goes in after the 12 bytes of "RF64", size and "WAVE", because "ds64" has to be the
        // first chunk. This comes last since it moves the data chunk 36 bytes on, after which the
        // offset in data no longer points at it.
        bytes.insert (ds64.getData(), ds64.getSize(), 12);
    }

    const auto result = wav.getSiblingFile (rf64 ? "lying-rf64.wav" : "lying.wav");
    result.replaceWithData (bytes.getData(), bytes.getSize());
    return result;
}
} // namespace

// Both forms of the header are opened twice, through a streaming reader and through a memory map.
// A length taken from the header alone would send reads past the end of the file.
TEST (ClipSources, AHeaderThatClaimsMoreThanTheFileHoldsIsCutToTheFile)
{
    const auto folder = quillmoor::testing::makeTempFolder ("lying");
    const auto honest = writeWav (folder.getChildFile ("honest.wav"), sine (441.0, 44100.0, 1000), 44100.0); // 8 bytes a frame

    for (const bool rf64 : { false, true })
    {
        const auto file = withLyingHeader (honest, rf64);

        juce::AudioFormatManager formats;
        ae::graph::registerBoundedBasicFormats (formats);
        std::unique_ptr<juce::AudioFormatReader> streamed (formats.createReaderFor (file));
        ASSERT_NE (streamed, nullptr) << rf64;
        // Bounds rather than an exact count: at least the 1000 real frames, at most as many 8-byte
        // frames as the whole file, header included, could hold.
        EXPECT_GE (streamed->lengthInSamples, 1000) << rf64;
        EXPECT_LE (streamed->lengthInSamples, file.getSize() / 8) << rf64;

        // Mapped: exactly the frames the file holds, read and touched to the end.
        const auto source = ae::graph::AudioFileSource::open (file, 44100.0, formats);
        ASSERT_NE (source, nullptr) << rf64;
        ASSERT_TRUE (source->isMemoryMapped()) << rf64;
        EXPECT_EQ (source->getLengthInSamples(), 1000) << rf64;
        // Both requests run past the 1000 frames, this one to 1048576 and the read to 1100, so the
        // source has to limit them to what is mapped and fill the remaining 100 samples with
        // zeros.
        source->touch (0, 1 << 20);
        juce::AudioBuffer<float> read (2, 1100);
        source->read (read.getArrayOfWritePointers(), 2, 0, 1100);
        EXPECT_FLOAT_EQ (read.getSample (0, 999), (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * 441.0 * 999 / 44100.0))) << rf64;
        EXPECT_EQ (read.getMagnitude (1000, 100), 0.0f) << rf64;
    }
}

TEST (ClipSources, FormatsAndRatesPlayAsSoxConvertsThem)
{
    struct Case { const char* name; const char* extension; double fileRate; bool mapped; double tolerance; };
    // Uncompressed files at the graph rate are expected to be mapped; flac has to be decoded, and
    // a file at another rate converted, so those are streamed.
    const Case cases[] = {
        { "wav at the graph rate", "wav", 44100.0, true, 1e-6 },
        { "aiff at the graph rate", "aiff", 44100.0, true, 1e-4 },
        { "flac at the graph rate", "flac", 44100.0, false, 1e-4 },
        { "wav at 48 kHz", "wav", 48000.0, false, 1e-5 },
        { "wav at 22.05 kHz", "wav", 22050.0, false, 1e-5 },
    };

    for (const auto& c : cases)
    {
        const auto folder = quillmoor::testing::makeTempFolder ("sources");
        // The cast binds before the division, giving half a second of frames: 24000 at 48 kHz,
        // 11025 at 22.05 kHz. At the graph rate each case therefore comes to 22050.
        const auto wav = writeWav (folder.getChildFile ("sine.wav"), sine (441.0, c.fileRate, (int) c.fileRate / 2), c.fileRate);
        // A base name other than "sine" keeps sox from writing over its own input in the wav
        // cases.
        auto file = folder.getChildFile (juce::String ("clip.") + c.extension);

        // sox writes the other formats (16-bit), and the reference at the graph rate.
        ASSERT_EQ (run ({ "sox", wav.getFullPathName(), "-b", "16", file.getFullPathName() }), 0) << c.name;
        const auto reference = folder.getChildFile ("reference.wav");
        // Made from the 16-bit file, not from the float original, so the rounding to 16 bits is in
        // both signals and the tolerance covers only decoding and conversion.
        ASSERT_EQ (run ({ "sox", file.getFullPathName(), "-b", "32", "-e", "floating-point", reference.getFullPathName(),
                          "rate", "-v", "44100" }), 0) << c.name;

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        const auto source = ae::graph::AudioFileSource::open (file, 44100.0, formats);
        ASSERT_NE (source, nullptr) << c.name;
        EXPECT_EQ (source->isMemoryMapped(), c.mapped) << c.name;
        EXPECT_EQ (source->getLengthInSamples(), 22050) << c.name;

        EngineWithEdit e;
        auto* t = e.addTrack();
        ae::insertWaveClip (*t, "sine", file, { { ae::TimePosition(), ae::TimeDuration::fromSeconds (0.5) }, {} },
                            ae::DeleteExistingClips::no);
        const auto out = renderToBuffer (*e.edit, folder.getChildFile ("out.wav"), 0.5);
        const auto expected = readWav (reference);
        ASSERT_EQ (out.getNumSamples(), 22050) << c.name;

        // Away from the ends, where converters' filters settle differently.
        double worst = 0.0;
        for (int i = 1000; i < 21000; ++i)
            worst = std::max (worst, (double) std::abs (out.getSample (0, i) - expected.getSample (0, i)));
        EXPECT_LT (worst, c.tolerance) << c.name;
    }
}

TEST (ClipSources, MissingFilesPlaySilenceAndReadsOutsideAreSilent)
{
    // No format is registered here, and the short WAV file below is still expected to open at the
    // graph rate.
    juce::AudioFormatManager formats;
    EXPECT_EQ (ae::graph::AudioFileSource::open (juce::File ("/nonexistent/clip.wav"), 44100.0, formats), nullptr);

    const auto folder = quillmoor::testing::makeTempFolder ("edges");
    const auto file = writeWav (folder.getChildFile ("short.wav"), noise (1, 100), 44100.0);
    const auto source = ae::graph::AudioFileSource::open (file, 44100.0, formats);
    ASSERT_NE (source, nullptr);

    juce::AudioBuffer<float> b (2, 64);
    // A value the noise can't be mistaken for: it is gone afterwards only if read writes the
    // silence instead of skipping those samples.
    b.setSample (0, 0, 9.0f);
    // Starting at -32, outputs 0 to 31 lie before the file and output 32 is its first frame, so
    // sample 40 holds frame 8.
    source->read (b.getArrayOfWritePointers(), 2, -32, 64);
    EXPECT_EQ (b.getSample (0, 0), 0.0f) << "before the file: silence";
    EXPECT_NE (b.getSample (0, 40), 0.0f);
    EXPECT_EQ (b.getSample (1, 40), b.getSample (0, 40)) << "mono on both channels";

    // Frames 90 to 99 fill outputs 0 to 9. The buffer still holds the previous read, so the 54
    // samples after them must be cleared.
    source->read (b.getArrayOfWritePointers(), 2, 90, 64);
    EXPECT_NE (b.getSample (0, 5), 0.0f);
    EXPECT_EQ (b.getMagnitude (0, 10, 54), 0.0f) << "after the file: silence";
}

TEST (ClipSource, AMonoClipsLevelDoesNotDependOnTheOtherClipsOfItsTrack)
{
    const auto folder = quillmoor::testing::makeTempFolder ("layout");
    const auto mono = writeWav (folder.getChildFile ("mono.wav"), noise (1, 22050, 3), 44100.0);
    const auto stereo = writeWav (folder.getChildFile ("stereo.wav"), noise (2, 22050, 4), 44100.0);

    for (const bool oneChannelTrack : { false, true })
    {
        // Renders the mono clip in a fresh engine, followed by a second clip unless later is null.
        // The second starts at sample 30000, well after the first ends at 22050, so a difference
        // within the first clip can only come from how the track treats its clips together.
        auto renderWith = [&] (const juce::File* later, const juce::String& name)
        {
            EngineWithEdit e;
            auto* track = oneChannelTrack ? e.addMonoTrack() : e.addTrack();
            ae::insertWaveClip (*track, "mono", mono, { { ae::TimePosition(), ae::TimeDuration::fromSeconds (0.5) }, {} },
                                ae::DeleteExistingClips::no);
            if (later != nullptr)
                ae::insertWaveClip (*track, "later", *later, { { ae::TimePosition::fromSamples (30000, 44100.0), ae::TimeDuration::fromSeconds (0.5) }, {} },
                                    ae::DeleteExistingClips::no);
            return renderToBuffer (*e.edit, folder.getChildFile (name + ".wav"), 0.6);
        };

        const auto alone = renderWith (nullptr, "alone");
        // Only a path: no file is written there, so its clip has no channel count to offer.
        const auto missing = folder.getChildFile ("missing.wav");
        const auto withStereo = renderWith (&stereo, "withStereo");
        const auto withMissing = renderWith (&missing, "withMissing");

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 22050; ++i)
            {
                // Exact equality, since the first clip should go through the same arithmetic
                // whatever follows it.
                ASSERT_EQ (withStereo.getSample (c, i), alone.getSample (c, i)) << "channel " << c << " sample " << i;
                ASSERT_EQ (withMissing.getSample (c, i), alone.getSample (c, i)) << "channel " << c << " sample " << i;
            }

        // A mono file on a stereo track sits on both channels before the fader, at unity in the
        // centre; a one-channel track pans it with its law.
        EXPECT_NEAR (alone.getSample (0, 100), alone.getSample (1, 100), 1.0e-7f);
        // The same arguments give the same noise as in the file. On the one-channel track the
        // centre pan scales it by sqrt (0.5), about 0.707 or -3 dB; on the stereo track it stays
        // as it is.
        const auto expected = noise (1, 22050, 3).getSample (0, 100) * (oneChannelTrack ? std::sqrt (0.5f) : 1.0f);
        EXPECT_NEAR (alone.getSample (0, 100), expected, 1.0e-6f);
    }
}

TEST (ClipSource, RebuildsShareOpenedFilesAndOpenOnlyWhatChanged)
{
    // A 48 kHz file in a 44.1 kHz graph: a streamed source, shared by every graph that plays it.
    const auto folder = quillmoor::testing::makeTempFolder ("sharedsources");
    const auto file = writeWav (folder.getChildFile ("converted.wav"), sine (441.0, 48000.0, 24000), 48000.0);

    EngineWithEdit e;
    auto* track = e.addTrack();
    ae::insertWaveClip (*track, "converted", file, { { ae::TimePosition(), ae::TimeDuration::fromSeconds (0.5) }, {} },
                        ae::DeleteExistingClips::no);

    auto& cache = e.engine->getAudioSourceCache();
    ae::graph::EditGraphOptions options;
    options.sampleRate = 44100.0;
    options.blockSize = 512;
    // Opens are counted from here, so earlier use of the engine's cache doesn't matter.
    const auto opensBefore = cache.getNumOpens();

    // Each rebuild is described while the graph it replaces still runs, as on a device.
    auto running = ae::graph::describeEdit (*e.edit, options);
    // A bare pointer, valid as long as running holds the source. It is still read at the end of
    // the test, so running has to stay alive until then.
    const auto* first = running.tracks.at (0).clips.at (0).source.get();
    ASSERT_NE (first, nullptr);

    for (int i = 0; i < 1000; ++i)
    {
        auto next = ae::graph::describeEdit (*e.edit, options);
        ASSERT_EQ (next.tracks.at (0).clips.at (0).source.get(), first);
        // The old description is dropped only after the new one holds the source, so there is no
        // moment in the loop when nobody does.
        running = std::move (next);
    }

    // One open serves the first description and the 1000 rebuilds after it.
    EXPECT_EQ (cache.getNumOpens() - opensBefore, 1);

    // Another rate is another conversion; a rewritten file opens afresh.
    EXPECT_NE (ae::graph::describeEdit (*e.edit, [&] { auto other = options; other.sampleRate = 48000.0; return other; }()).tracks.at (0).clips.at (0).source.get(), first);
    EXPECT_EQ (cache.getNumOpens() - opensBefore, 2);

    writeWav (file, sine (441.0, 48000.0, 12000), 48000.0);
    // Pushes the time stamp clearly ahead: a rewrite this soon after the first could otherwise
    // carry the same time on a file system with coarse stamps.
    file.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (10.0));
    const auto rewritten = ae::graph::describeEdit (*e.edit, options);
    EXPECT_EQ (cache.getNumOpens() - opensBefore, 3);
    // 12000 frames at 48 kHz come to about 11025 at the graph rate, against 22050 for the earlier
    // source, which still has its old length.
    EXPECT_LT (rewritten.tracks.at (0).clips.at (0).source->getLengthInSamples(), first->getLengthInSamples());
}
