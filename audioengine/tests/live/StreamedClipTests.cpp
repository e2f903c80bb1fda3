// Live clips read through the engine's reader thread: compressed files and files at another rate
// are decoded a window ahead of the play position, mapped files have their pages touched ahead,
// and what the reader could not foresee is counted as a miss.

#include "LiveTestSupport.h"

#include "audioengine/graph/AudioSourceCache.h"
#include "audioengine/graph/CompiledGraph.h"
#include "audioengine/graph/StreamedClipReader.h"
#include "audioengine/live/EditPlaybackContext.h"

#include <testing/TestSupport.h>

using namespace livetests;

namespace
{
/** Samples [start, start + num) of a file, as JUCE's reader decodes them. */
juce::AudioBuffer<float> readRange (const juce::File& file, juce::int64 start, int num)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    juce::AudioBuffer<float> b (2, num);
    b.clear();

    if (reader != nullptr)
        reader->read (&b, 0, num, start, true, true);

    return b;
}

/** Samples of `live` from `liveStart` whose 16-bit value differs from `expected`'s from 0, over
    `num`: files decoded by different readers agree to the bit at the files' resolution. */
int differing16BitSamples (const juce::AudioBuffer<float>& live, int liveStart, const juce::AudioBuffer<float>& expected, int num)
{
    int differing = 0;

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < num; ++i)
            differing += std::lround (live.getSample (c, liveStart + i) * 32768.0f) != std::lround (expected.getSample (c, i) * 32768.0f) ? 1 : 0;

    return differing;
}

ae::testing::PumpedDeviceSettings at8kHz()
{
    ae::testing::PumpedDeviceSettings s;
    s.sampleRates.add (8000.0);
    return s;
}

/** The largest difference between `live` from `liveStart` and `expected` from 0, over `num`. */
float largestDifference (const juce::AudioBuffer<float>& live, int liveStart, const juce::AudioBuffer<float>& expected, int num)
{
    float worst = 0.0f;

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < num; ++i)
            worst = std::max (worst, std::abs (live.getSample (c, liveStart + i) - expected.getSample (c, i)));

    return worst;
}

ae::WaveAudioClip* addClip (LiveRig& rig, ae::AudioTrack& track, const juce::File& file, double start, double length)
{
    auto clip = ae::insertWaveClip (track, file.getFileNameWithoutExtension(), file,
                                    { { ae::TimePosition::fromSeconds (start), ae::TimeDuration::fromSeconds (length) }, {} },
                                    ae::DeleteExistingClips::no);
    juce::ignoreUnused (rig);
    return clip.get();
}

void setLoop (LiveRig& rig, double from, double to)
{
    rig.transport().setLoopRange (ae::TimeRange::between (ae::TimePosition::fromSeconds (from), ae::TimePosition::fromSeconds (to)));
    rig.transport().state.setProperty ("loopPoint1", from, nullptr);
    rig.transport().state.setProperty ("loopPoint2", to, nullptr);
    rig.transport().looping = true;
}

/** The first clip stream of the live graph. */
std::shared_ptr<ae::graph::ClipStream> firstStream (LiveRig& rig)
{
    auto* graph = dynamic_cast<ae::graph::CompiledGraph*> (rig.transport().getCurrentPlaybackContext()->getCurrentGraph());
    return graph != nullptr ? graph->getDescription().tracks.at (0).clips.at (0).stream : nullptr;
}

struct Reader
{
    explicit Reader (LiveRig& r) : rig (r) {}

    ae::graph::StreamedClipReader& get() { return rig.engine->getStreamedClipReader(); }
    std::int64_t misses() { return rig.engine->getDeviceManager().getNumStreamedClipMisses(); }
    void settle() { ASSERT_TRUE (get().waitUntilIdle()); }

    LiveRig& rig;
};
/** Plays `streams` from `from` to `to` a block at a time as the players do, each into its
    buffer of `heard` from its timing's start, letting the reader catch up after each block. */
void playStreams (ae::graph::StreamedClipReader& reader, const std::vector<std::shared_ptr<ae::graph::ClipStream>>& streams,
                  const std::vector<ae::graph::ClipTiming>& timings, juce::int64 from, juce::int64 to, int block,
                  std::vector<juce::AudioBuffer<float>>& heard)
{
    std::vector<float> left ((size_t) block), right ((size_t) block);
    float* dest[] { left.data(), right.data() };
    for (auto position = from; position < to; position += block)
    {
        for (size_t i = 0; i < streams.size(); ++i)
        {
            streams[i]->follow (position, {});
            const auto first = std::max (position, timings[i].start);
            const auto last = std::min (position + block, timings[i].end);
            if (last <= first)
                continue;
            streams[i]->take (dest, 2, first, (int) (last - first));
            for (int ch = 0; ch < 2; ++ch)
                heard[i].copyFrom (ch, (int) (first - timings[i].start), dest[ch], (int) (last - first));
        }
        ASSERT_TRUE (reader.waitUntilIdle());
    }
}
} // namespace

TEST (StreamedClips, ALongFlacStreamsThroughAWindowAndPlaysAsSoxDecodesItAcrossSeeksAndALoopWrap)
{
    // Twenty minutes of stereo FLAC (8 kHz keeps sox quick): a 10 s sweep repeated.
    const auto folder = quillmoor::testing::makeTempFolder ("longflac");
    const auto piece = folder.getChildFile ("piece.wav"), flac = folder.getChildFile ("x.flac"), wav = folder.getChildFile ("x.wav");
    ASSERT_EQ (run ({ "sox", "-n", "-b", "16", "-r", "8000", "-c", "2", piece.getFullPathName(), "synth", "10.0013",
                      "sine", "200:3000", "sine", "310:3900", "vol", "0.4" }), 0);
    ASSERT_EQ (run ({ "sox", piece.getFullPathName(), flac.getFullPathName(), "repeat", "119" }), 0);
    ASSERT_EQ (run ({ "sox", flac.getFullPathName(), wav.getFullPathName() }), 0);

    constexpr double rate = 8000.0;
    constexpr int block = 256;
    LiveRig rig (rate, block, at8kHz());
    Reader reader (rig);
    addClip (rig, *rig.addTrack(), flac, 0.0, 1200.0);
    rig.transport().ensureContextAllocated();

    const auto stream = firstStream (rig);
    ASSERT_NE (stream, nullptr);
    EXPECT_TRUE (stream->getSource().isStreamed());
    EXPECT_GE (stream->getSource().getLengthInSamples(), (juce::int64) (1200.0 * rate));
    EXPECT_LE (stream->getCapacitySamples(), (juce::int64) (5.0 * rate)) << "a window of seconds, not the file";
    reader.settle();
    EXPECT_LE (stream->getBufferedSamples(), stream->getCapacitySamples());
    EXPECT_GE (stream->getBufferedSamples(), (juce::int64) (2.0 * rate));

    // A seek made while stopped is foreseen: the reader refills before the start.
    rig.transport().setPosition (ae::TimePosition::fromSeconds (600.0));
    rig.device->pump (1);
    reader.settle();
    rig.transport().play (false);
    auto out = rig.pumpAndRecord (40);
    EXPECT_EQ (differing16BitSamples (out, 0, readRange (wav, 600 * 8000, 40 * block), 40 * block), 0);
    EXPECT_EQ (reader.misses(), 0);

    // A seek while playing: the players rest until the read-ahead is there, then play the file
    // from where it went, with no miss.
    rig.transport().setPosition (ae::TimePosition::fromSeconds (900.0));
    out = pumpUntilTheSeekPlays (rig, 900.0);
    ASSERT_EQ (out.getNumSamples(), block);
    EXPECT_EQ (differing16BitSamples (out, 0, readRange (wav, 900 * 8000, block), block), 0);
    out = rig.pumpAndRecord (40);
    EXPECT_EQ (differing16BitSamples (out, 0, readRange (wav, 900 * 8000 + block, 40 * block), 40 * block), 0);
    EXPECT_EQ (reader.misses(), 0);

    // A loop of 0.5 s: every pass after the first wrap is the loop window again, without a miss.
    setLoop (rig, 1000.0, 1000.5);
    rig.transport().setPosition (ae::TimePosition::fromSeconds (999.9));
    pumpUntilTheSeekPlays (rig, 999.9);
    reader.settle();
    const auto missesBefore = reader.misses();
    out = rig.pumpAndRecord (60);   // 1.92 s: three wraps
    EXPECT_EQ (reader.misses(), missesBefore);

    const auto loopStart = (juce::int64) (1000.0 * rate), loopEnd = (juce::int64) (1000.5 * rate);
    const auto expected = readRange (wav, loopStart - 800, 4800);
    auto timeline = (juce::int64) (999.9 * rate) + block;
    juce::AudioBuffer<float> unrolled (2, out.getNumSamples());

    for (int i = 0; i < out.getNumSamples(); ++i, ++timeline)
    {
        if (timeline == loopEnd)
            timeline = loopStart;

        for (int c = 0; c < 2; ++c)
            unrolled.setSample (c, i, expected.getSample (c, (int) (timeline - loopStart + 800)));
    }

    EXPECT_EQ (differing16BitSamples (out, 0, unrolled, out.getNumSamples()), 0);
    EXPECT_GT (peakOf (out), 0.1f);
}

TEST (StreamedClips, AConvertedOggStaysWithin90dBOfUninterruptedConversionAfterASeek)
{
    const auto folder = quillmoor::testing::makeTempFolder ("ogg");
    const auto ogg = folder.getChildFile ("x.ogg");
    ASSERT_EQ (run ({ "sox", "-n", "-r", "44100", "-c", "2", ogg.getFullPathName(), "synth", "4",
                      "sine", "300:5000", "sine", "440", "vol", "0.4" }), 0);

    // Uninterrupted conversion: the whole file decoded, then converted in one go.
    const auto whole = readRange (ogg, 0, 4 * 44100);
    const auto converted = ae::graph::resampleBuffer (whole, 44100.0, 48000.0);

    LiveRig rig (48000.0, 512);
    Reader reader (rig);
    addClip (rig, *rig.addTrack(), ogg, 0.0, 4.0);
    rig.transport().play (false);
    rig.pumpAndRecord (40);

    for (const double seekTo : { 2.0, 0.05, 3.1234 })
    {
        SCOPED_TRACE (seekTo);
        // Stopped, so that the output starts right at the position the converter restarted.
        rig.transport().stop (false, false);
        rig.transport().setPosition (ae::TimePosition::fromSeconds (seekTo));
        rig.pumpAndRecord (1);
        reader.settle();
        rig.transport().play (false);
        const auto out = rig.pumpAndRecord (20);
        const auto from = (int) std::llround (seekTo * 48000.0);

        juce::AudioBuffer<float> expected (2, out.getNumSamples());
        for (int c = 0; c < 2; ++c)
            expected.copyFrom (c, 0, converted, c, from, out.getNumSamples());

        EXPECT_LT (largestDifference (out, 0, expected, out.getNumSamples()), juce::Decibels::decibelsToGain (-90.0f));
        EXPECT_GT (peakOf (out), 0.1f);
    }

    // Renders decode on their own thread: no miss, and the same file every time.
    const auto first = renderToBuffer (*rig.edit, folder.getChildFile ("a.wav"), 4.0, 48000.0);
    const auto second = renderToBuffer (*rig.edit, folder.getChildFile ("b.wav"), 4.0, 48000.0);
    ASSERT_EQ (first.getNumSamples(), second.getNumSamples());
    EXPECT_EQ (largestDifference (first, 0, second, first.getNumSamples()), 0.0f);
    EXPECT_LT (largestDifference (first, 4096, [&] {
        juce::AudioBuffer<float> b (2, 150000);
        for (int c = 0; c < 2; ++c)
            b.copyFrom (c, 0, converted, c, 4096, 150000);
        return b;
    }(), 150000), juce::Decibels::decibelsToGain (-90.0f));
}

TEST (StreamedClips, LiveStreamedClipsWithLoopsOffsetsAndLatencyPlayTheirRender)
{
    struct Case
    {
        const char* name;
        double fileRate;
        const char* extension;
        float tolerance;   // a converted file restarts its converter at every wrap of the clip loop
    };

    for (const auto& c : { Case { "flac", 44100.0, "flac", 0.0f }, Case { "wav at 48 kHz", 48000.0, "wav", 3.2e-5f } })
    {
        SCOPED_TRACE (c.name);
        const auto folder = quillmoor::testing::makeTempFolder ("streamedrender");
        auto file = writeWav (folder.getChildFile ("noise.wav"), noise (2, (int) c.fileRate / 2, 5), c.fileRate, 16);

        if (juce::String (c.extension) == "flac")
        {
            const auto flac = folder.getChildFile ("noise.flac");
            ASSERT_EQ (run ({ "sox", file.getFullPathName(), flac.getFullPathName() }), 0);
            file = flac;
        }

        LiveRig rig;
        Reader reader (rig);
        auto* track = rig.addTrack();
        auto* clip = addClip (rig, *track, file, 0.1, 1.2);
        clip->setLoopRange ({ ae::TimePosition(), ae::TimeDuration::fromSeconds (0.4) });
        clip->setOffset (ae::TimeDuration::fromSeconds (0.05));
        clip->setFadeIn (ae::TimeDuration::fromSeconds (0.05));
        clip->setFadeOut (ae::TimeDuration::fromSeconds (0.3));
        addClip (rig, *track, file, 1.5, 0.4)->setOffset (ae::TimeDuration::fromSeconds (0.1));
        rig.addPlugin (*track, LatencyPlugin::xmlTypeName, 0);
        rig.addTrack();   // a track without latency: the clip track's players read behind
        rig.transport().play (false);

        // Pumped faster than real time: the reader gets the time it would have had.
        juce::AudioBuffer<float> live (2, 200 * 512);
        for (int group = 0; group < 20; ++group)
        {
            reader.settle();
            const auto part = rig.pumpAndRecord (10);
            for (int ch = 0; ch < 2; ++ch)
                live.copyFrom (ch, group * 5120, part, ch, 0, 5120);
        }

        EXPECT_EQ (reader.misses(), 0);
        const auto latency = LatencyPlugin::latencySamples;
        ASSERT_EQ (rig.transport().getCurrentPlaybackContext()->getLatencySamples(), latency);
        rig.transport().stop (false, false);

        const auto offline = renderToBuffer (*rig.edit, folder.getChildFile ("render.wav"), 2.4);
        const auto length = live.getNumSamples() - latency;
        ASSERT_GE (offline.getNumSamples(), length);
        EXPECT_GT (peakOf (offline, 0, length), 0.1f);
        EXPECT_LE (largestDifference (live, latency, offline, length), c.tolerance);
    }
}

TEST (StreamedClips, APausedReaderCountsAMissPerBlockAndAStreamedClipPlaysSilence)
{
    struct Case
    {
        const char* name;
        const char* extension;
        bool silentWhileMissing;   // a mapped file still plays: its pages were only not touched
    };

    for (const auto& c : { Case { "flac", "flac", true }, Case { "mapped wav", "wav", false } })
    {
        SCOPED_TRACE (c.name);
        const auto folder = quillmoor::testing::makeTempFolder ("paused");
        const auto wav = writeWav (folder.getChildFile ("noise.wav"), noise (2, 6 * 44100), 44100.0, 16);
        auto file = wav;

        if (juce::String (c.extension) != "wav")
        {
            file = folder.getChildFile (juce::String ("noise.") + c.extension);
            ASSERT_EQ (run ({ "sox", wav.getFullPathName(), file.getFullPathName() }), 0);
        }

        LiveRig rig;
        Reader reader (rig);
        addClip (rig, *rig.addTrack(), file, 0.0, 6.0);
        rig.transport().play (false);
        reader.settle();
        EXPECT_GT (peakOf (rig.pumpAndRecord (4)), 0.1f);
        EXPECT_EQ (reader.misses(), 0);

        // A seek beyond the read-ahead: the block at the old position fades out, the players
        // rest for the longest wait, then play what is there, each block a miss.
        reader.get().setPaused (true);
        rig.transport().setPosition (ae::TimePosition::fromSeconds (4.5));
        rig.device->pump (1);
        const auto waitBlocks = (int) std::ceil (ae::EditPlaybackContext::seekWaitLimitSeconds * 44100.0 / 512.0);
        EXPECT_EQ (peakOf (rig.pumpAndRecord (waitBlocks)), 0.0f);
        EXPECT_EQ (reader.misses(), 0);
        EXPECT_EQ (rig.transport().getPosition().inSeconds(), 4.5);

        const auto paused = rig.pumpAndRecord (5);
        EXPECT_EQ (reader.misses(), 5);
        EXPECT_EQ (peakOf (paused) == 0.0f, c.silentWhileMissing);

        reader.get().setPaused (false);
        reader.settle();
        EXPECT_GT (peakOf (rig.pumpAndRecord (4)), 0.1f);
        EXPECT_EQ (reader.misses(), 5);
    }
}

TEST (StreamedClips, ATruncatedFlacPlaysItsReadablePartThenSilence)
{
    const auto folder = quillmoor::testing::makeTempFolder ("truncated");
    const auto wav = writeWav (folder.getChildFile ("noise.wav"), noise (2, 2 * 44100), 44100.0, 16);
    const auto full = folder.getChildFile ("full.flac"), cut = folder.getChildFile ("cut.flac");
    ASSERT_EQ (run ({ "sox", wav.getFullPathName(), full.getFullPathName() }), 0);

    // `head -c` keeps the first 40 % of the bytes: the header still promises two seconds.
    juce::String ignored;
    ASSERT_EQ (run ({ "sh", "-c", "head -c " + juce::String (full.getSize() * 2 / 5) + " '" + full.getFullPathName()
                                      + "' > '" + cut.getFullPathName() + "'" }, &ignored), 0);

    LiveRig rig;
    Reader reader (rig);
    addClip (rig, *rig.addTrack(), cut, 0.0, 2.0);
    rig.transport().play (false);
    reader.settle();
    const auto out = rig.pumpAndRecord (175);   // past the clip's end

    const auto original = readRange (wav, 0, 44100);
    EXPECT_EQ (differing16BitSamples (out, 0, original, 22050), 0) << "the first half second decodes";
    EXPECT_EQ (peakOf (out, 60000, 28000), 0.0f) << "silence where the file ends";

    // A render reads it the same way.
    const auto rendered = renderToBuffer (*rig.edit, folder.getChildFile ("render.wav"), 2.0);
    EXPECT_EQ (differing16BitSamples (rendered, 0, original, 22050), 0);
    EXPECT_EQ (peakOf (rendered, 60000, 28000), 0.0f);
}

TEST (StreamedClips, RebuildsWhileEightStreamedClipsPlayKeepEveryBufferAndMissNothing)
{
    const auto folder = quillmoor::testing::makeTempFolder ("rebuilds");
    LiveRig rig (8000.0, 256, at8kHz());
    Reader reader (rig);
    std::vector<ae::Plugin::Ptr> probes;

    for (int i = 0; i < 8; ++i)
    {
        const auto wav = writeWav (folder.getChildFile ("n" + juce::String (i) + ".wav"), noise (2, 8 * 8000, i + 1), 8000.0, 16);
        const auto flac = folder.getChildFile ("n" + juce::String (i) + ".flac");
        ASSERT_EQ (run ({ "sox", wav.getFullPathName(), flac.getFullPathName() }), 0);
        auto* track = rig.addTrack();
        addClip (rig, *track, flac, 0.25 * i, 6.0);
        probes.push_back (rig.addPlugin (*track, LiveProbe::xmlTypeName));
    }

    setLoop (rig, 1.0, 5.0);
    rig.transport().play (false);
    reader.settle();
    const auto made = reader.get().getNumStreamsMade();
    auto* context = rig.transport().getCurrentPlaybackContext();
    const auto rebuildsBefore = context->getGraphRebuildCount();

    for (int i = 0; i < 1000; ++i)
    {
        auto& probe = *probes[(size_t) i % probes.size()];
        probe.setEnabled (! probe.isEnabled());
        rig.transport().dispatchPendingRebuild();
        rig.device->pump (1);

        if (i % 25 == 0)
            reader.settle();
    }

    EXPECT_GE (context->getGraphRebuildCount() - rebuildsBefore, 1000);
    EXPECT_EQ (reader.get().getNumStreamsMade(), made) << "every rebuild kept the buffers";
    EXPECT_EQ (reader.misses(), 0);

    // A clip added during playback has its buffer filled before its graph arrives.
    const auto wav = writeWav (folder.getChildFile ("late.wav"), noise (2, 8 * 8000, 99), 8000.0, 16);
    const auto flac = folder.getChildFile ("late.flac");
    ASSERT_EQ (run ({ "sox", wav.getFullPathName(), flac.getFullPathName() }), 0);
    addClip (rig, *rig.addTrack(), flac, 0.0, 8.0);
    rig.transport().dispatchPendingRebuild();
    rig.device->pump (3);
    EXPECT_EQ (reader.get().getNumStreamsMade(), made + 1);
    EXPECT_EQ (reader.misses(), 0);
}

TEST (StreamedClips, ClipsBeyondTheReadAheadWaitEmptyUntilThePlayersComeNear)
{
    const auto folder = quillmoor::testing::makeTempFolder ("far");
    const auto wav = writeWav (folder.getChildFile ("short.wav"), noise (2, 4000, 5), 8000.0, 16);
    const auto flac = folder.getChildFile ("short.flac");
    ASSERT_EQ (run ({ "sox", wav.getFullPathName(), flac.getFullPathName() }), 0);

    LiveRig rig (8000.0, 256, at8kHz());
    Reader reader (rig);
    auto* track = rig.addTrack();
    constexpr int numClips = 60;   // half a second of sound at every whole second

    for (int i = 0; i < numClips; ++i)
        addClip (rig, *track, flac, (double) i, 0.5);

    rig.transport().play (false);
    reader.settle();

    auto* graph = dynamic_cast<ae::graph::CompiledGraph*> (rig.transport().getCurrentPlaybackContext()->getCurrentGraph());
    ASSERT_NE (graph, nullptr);
    const auto& clips = graph->getDescription().tracks.at (0).clips;
    ASSERT_EQ ((int) clips.size(), numClips);
    const auto buffered = [&] (int clip) { return clips.at ((size_t) clip).stream->getBufferedSamples(); };

    // Ready near the players, empty further than the window ahead.
    EXPECT_GT (buffered (0), 0);
    EXPECT_GT (buffered (2), 0);
    for (int i = 5; i < numClips; ++i)
        EXPECT_EQ (buffered (i), 0) << "clip at " << i << " s";

    // Playing on, every clip is filled before it plays.
    juce::AudioBuffer<float> played (2, 0);

    while (played.getNumSamples() < 20 * 8000)
    {
        const auto block = rig.pumpAndRecord (8);   // a quarter second
        const auto at = played.getNumSamples();
        played.setSize (2, at + block.getNumSamples(), true);
        for (int c = 0; c < 2; ++c)
            played.copyFrom (c, at, block, c, 0, block.getNumSamples());
        reader.settle();
    }

    EXPECT_EQ (reader.misses(), 0);
    for (int second = 0; second < 19; ++second)
        EXPECT_GT (played.getMagnitude (second * 8000 + 100, 3800), 0.1f) << "the clip at " << second << " s";
    EXPECT_EQ (buffered (numClips - 1), 0) << "still far ahead";
}

TEST (StreamedClips, MappedClipsKeepAWindowResidentAndPlayTheirRenderThroughALoopAndABackwardSeek)
{
    // 60 s of stereo float noise: 21 MB, mapped. One track plays it through, another plays a
    // loop window of it at the same time.
    constexpr double rate = 44100.0;
    constexpr int block = 1024;
    const auto folder = quillmoor::testing::makeTempFolder ("mappedlive");
    const auto file = writeWav (folder.getChildFile ("long.wav"), noise (2, (int) (60 * rate), 11), rate);

    LiveRig rig (rate, block);
    Reader reader (rig);
    addClip (rig, *rig.addTrack(), file, 0.0, 60.0);
    addClip (rig, *rig.addTrack(), file, 0.0, 60.0)->setLoopRange ({ ae::TimePosition::fromSeconds (30.0), ae::TimeDuration::fromSeconds (3.0) });
    rig.transport().ensureContextAllocated();
    ASSERT_TRUE (firstStream (rig)->getSource().isMemoryMapped());

    juce::AudioBuffer<float> live (2, 0);
    juce::int64 mostResident = 0;

    const auto keep = [&] (const juce::AudioBuffer<float>& part)
    {
        const auto at = live.getNumSamples();
        live.setSize (2, at + part.getNumSamples(), true);
        for (int c = 0; c < 2; ++c)
            live.copyFrom (c, at, part, c, 0, part.getNumSamples());
        mostResident = std::max (mostResident, quillmoor::testing::residentBytesOfMappedFile (file));
    };

    const auto playOn = [&] (int groups)
    {
        for (int g = 0; g < groups; ++g)
        {
            reader.settle();
            keep (rig.pumpAndRecord (16));
        }
    };

    rig.transport().play (false);
    playOn (120);   // 44.6 s
    const auto beforeSeek = live.getNumSamples();

    // Back to 5 s while playing: once the pages there are touched, both clips play on from the
    // same sample.
    rig.transport().setPosition (ae::TimePosition::fromSeconds (5.0));
    keep (pumpUntilTheSeekPlays (rig, 5.0));
    playOn (20);
    rig.transport().stop (false, false);

    EXPECT_GT (mostResident, 0);
    EXPECT_LT (mostResident, 10 * 1024 * 1024) << "of a " << file.getSize() << "-byte file";

    const auto offline = renderToBuffer (*rig.edit, folder.getChildFile ("render.wav"), 60.0);
    EXPECT_GT (peakOf (offline), 0.1f);
    EXPECT_EQ (largestDifference (live, 0, offline, beforeSeek), 0.0f);

    juce::AudioBuffer<float> fromSeek (2, live.getNumSamples() - beforeSeek);
    for (int c = 0; c < 2; ++c)
        fromSeek.copyFrom (c, 0, offline, c, (int) (5 * rate), fromSeek.getNumSamples());
    EXPECT_EQ (largestDifference (live, beforeSeek, fromSeek, fromSeek.getNumSamples()), 0.0f);
}

TEST (StreamedClips, AMappedClipThatHasEndedKeepsNoPagesResident)
{
    const auto folder = quillmoor::testing::makeTempFolder ("mappedended");
    const auto file = writeWav (folder.getChildFile ("long.wav"), noise (2, 30 * 44100, 12), 44100.0);

    LiveRig rig;
    Reader reader (rig);
    addClip (rig, *rig.addTrack(), file, 0.0, 4.0)->setOffset (ae::TimeDuration::fromSeconds (10.0));
    rig.transport().play (false);

    reader.settle();
    rig.pumpAndRecord (40);
    reader.settle();
    EXPECT_GT (quillmoor::testing::residentBytesOfMappedFile (file), 0) << "playing";

    // Past its end: the reader lets go of all the clip held.
    for (int i = 0; i < 12; ++i)   // 5.6 s
    {
        rig.pumpAndRecord (40);
        reader.settle();
    }

    EXPECT_EQ (quillmoor::testing::residentBytesOfMappedFile (file), 0);
}

TEST (StreamedClips, ASeekWhilePlayingStartsEveryClipOnItsSampleAndPlaysTheRenderFromThereBitForBit)
{
    // Eight tracks: streamed FLAC and mapped WAV clips at different starts and offsets, one
    // behind a latent plug-in (every other track is delayed to meet it).
    constexpr double rate = 44100.0;
    constexpr int block = 512;
    const auto folder = quillmoor::testing::makeTempFolder ("seekrender");
    const auto wav = writeWav (folder.getChildFile ("noise.wav"), noise (2, 10 * 44100, 21), rate, 16);
    const auto flac = folder.getChildFile ("noise.flac");
    ASSERT_EQ (run ({ "sox", wav.getFullPathName(), flac.getFullPathName() }), 0);

    LiveRig rig (rate, block);
    Reader reader (rig);

    for (int i = 0; i < 8; ++i)
    {
        auto* track = rig.addTrack();
        auto* clip = addClip (rig, *track, i % 2 == 0 ? flac : wav, 0.37 * i, 8.0);
        clip->setOffset (ae::TimeDuration::fromSeconds (0.11 * i));
        track->getVolumePlugin()->setVolumeDb (-18.0f);

        if (i == 3)
            rig.addPlugin (*track, LatencyPlugin::xmlTypeName, 0);
    }

    const auto latency = LatencyPlugin::latencySamples;
    const auto renderFrom = [&] (double start, int length)
    {
        const auto file = folder.getChildFile ("from.wav");
        ae::Renderer::Parameters params (*rig.edit);
        params.destFile = file;
        params.time = { ae::TimePosition::fromSeconds (start), ae::TimeDuration::fromSeconds (length / rate) };
        params.sampleRateForAudio = rate;
        params.blockSizeForAudio = block;
        params.bitDepth = 32;
        params.checkNodesForAudio = false;
        const auto result = ae::EditRenderer::renderNow (params);
        EXPECT_TRUE (result.succeeded()) << result.error;
        return readWav (file);
    };

    rig.transport().play (false);
    reader.settle();
    rig.pumpAndRecord (20);

    struct Case
    {
        const char* name;
        double target;
        bool readerBusy;   // the read-ahead of the target takes some blocks to arrive
    };

    const Case cases[] { { "forward beyond the read-ahead", 6.2, false }, { "backward", 1.3, true },
                         { "forward within the read-ahead", 3.5, false }, { "to the start", 0.0, true } };
    constexpr int blocks = 60;
    std::vector<juce::AudioBuffer<float>> played;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        rig.transport().setPosition (ae::TimePosition::fromSeconds (c.target));

        if (c.readerBusy)
        {
            // The old position fades out to silence over one block (what the delays still
            // hold of it stays silent), and every clip waits.
            reader.get().setPaused (true);
            const auto fading = rig.pumpAndRecord (1);
            EXPECT_GT (peakOf (fading, 0, 64), 0.01f);
            EXPECT_LT (peakOf (fading, block - 8, 8), peakOf (fading, 0, 64) * 16.0f / block);
            EXPECT_EQ (peakOf (rig.pumpAndRecord (4)), 0.0f);
            reader.get().setPaused (false);
        }

        int waited = -1;
        auto live = pumpUntilTheSeekPlays (rig, c.target, &waited, 200, c.readerBusy);
        ASSERT_EQ (live.getNumSamples(), block);

        if (juce::String (c.name).contains ("within"))
        {
            EXPECT_EQ (waited, 0) << "what the reader holds already plays at once";
        }

        live.setSize (2, blocks * block, true);

        for (int b = 1; b < blocks; ++b)
        {
            if (b % 8 == 0)
                reader.settle();

            const auto part = rig.pumpAndRecord (1);
            for (int ch = 0; ch < 2; ++ch)
                live.copyFrom (ch, b * block, part, ch, 0, block);
        }

        EXPECT_EQ (reader.misses(), 0);
        played.push_back (live);
    }

    // A render takes the live graph's plug-ins: the transport stops first.
    rig.transport().stop (false, false);

    for (size_t k = 0; k < played.size(); ++k)
    {
        const auto& c = cases[k];
        const auto& live = played[k];
        SCOPED_TRACE (c.name);
        const auto offline = renderFrom (c.target, blocks * block);
        ASSERT_GE (offline.getNumSamples(), blocks * block - latency);
        EXPECT_GT (peakOf (offline), 0.01f);

        int differing = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blocks * block - latency; ++i)
                differing += live.getSample (ch, latency + i) != offline.getSample (ch, i) ? 1 : 0;

        EXPECT_EQ (differing, 0);
    }
}

TEST (StreamedClips, ASharedBudgetHoldsBackFarRingsAndPlayedClipsGiveTheirsBack)
{
    const auto folder = quillmoor::testing::makeTempFolder ("budget");
    const auto wav = writeWav (folder.getChildFile ("take.wav"), noise (2, 4000, 9), 8000.0, 16);
    const auto flac = folder.getChildFile ("take.flac");
    ASSERT_EQ (run ({ "sox", wav.getFullPathName(), flac.getFullPathName() }), 0);
    const auto expected = readRange (flac, 0, 4000);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto source = ae::graph::AudioFileSource::open (flac, 8000.0, formats);
    ASSERT_NE (source, nullptr);
    ASSERT_TRUE (source->isStreamed());

    // Half-second clips take rings of two 4096-sample chunks (one pass through the clip, not
    // the three-second window); room for two of them. A clip within a second of the players
    // always takes its ring.
    ae::graph::ClipStream::Settings settings;
    const std::int64_t ring = 2 * 2 * 4096 * (std::int64_t) sizeof (float);
    settings.sharedRingBytes = 2 * ring;
    ae::graph::StreamedClipReader reader (settings);

    const double starts[] { 0.0, 1.5, 2.0, 2.5 };   // half a second each, all within the window
    std::vector<std::shared_ptr<ae::graph::ClipStream>> streams;
    std::vector<ae::graph::ClipTiming> timings;
    for (size_t i = 0; i < std::size (starts); ++i)
    {
        ae::graph::ClipTiming timing;
        timing.start = (juce::int64) (starts[i] * 8000.0);
        timing.end = timing.start + 4000;
        timings.push_back (timing);
        streams.push_back (reader.getStream (this, "clip-" + juce::String ((int) i), source, timing, 0, {}));
    }
    ASSERT_TRUE (reader.waitUntilIdle());

    for (const auto& stream : streams)
        EXPECT_EQ (stream->getCapacitySamples(), 2 * 4096);
    EXPECT_TRUE (streams[0]->holdsRing());
    EXPECT_LE (reader.getRingBytesInUse(), settings.sharedRingBytes);
    EXPECT_FALSE (streams[2]->holdsRing() && streams[3]->holdsRing()) << "past the budget";
    EXPECT_TRUE (reader.waitUntilPrimed (streams, 100)) << "a held-back clip waits as a far one does";

    // Playing through, every clip plays its file and gives its ring back once played out;
    // then a seek back plays the first one again from a ring taken anew.
    const auto play = [&] (juce::int64 from, juce::int64 to, std::vector<juce::AudioBuffer<float>>& heard)
    {
        playStreams (reader, streams, timings, from, to, 256, heard);
    };

    std::vector<juce::AudioBuffer<float>> heard (streams.size(), juce::AudioBuffer<float> (2, 4000));
    play (0, 3 * 8000 + 4096, heard);
    EXPECT_EQ (reader.getNumMisses(), 0);
    for (size_t i = 0; i < streams.size(); ++i)
    {
        EXPECT_EQ (largestDifference (heard[i], 0, expected, 4000), 0.0f) << "clip " << i;
        EXPECT_FALSE (streams[i]->holdsRing()) << "clip " << i << " played out";
    }
    EXPECT_EQ (reader.getRingBytesInUse(), 0);

    std::vector<juce::AudioBuffer<float>> again (streams.size(), juce::AudioBuffer<float> (2, 4000));
    for (auto& s : streams)
        s->follow (0, {});
    ASSERT_TRUE (reader.waitUntilIdle());
    play (0, 4000, again);
    EXPECT_EQ (largestDifference (again[0], 0, expected, 4000), 0.0f);
}

TEST (StreamedClips, AStreamLetsGoOfItsDecoderOnceItHasReadAllItsClipPlaysAndPlaysItWhole)
{
    const auto folder = quillmoor::testing::makeTempFolder ("decoders");
    const auto wav = writeWav (folder.getChildFile ("take.wav"), noise (2, 8 * 8000, 5), 8000.0, 16);
    const auto flac = folder.getChildFile ("take.flac");
    ASSERT_EQ (run ({ "sox", wav.getFullPathName(), flac.getFullPathName() }), 0);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto source = ae::graph::AudioFileSource::open (flac, 8000.0, formats);
    ASSERT_NE (source, nullptr);
    ASSERT_TRUE (source->isStreamed());

    // A clip shorter than the window is read whole into its ring before it plays: its decoder
    // (with a rate converter the larger part of a stream) has nothing left to do. A longer one
    // reads on while it plays and keeps it until then.
    struct Case
    {
        const char* name;
        int length;
        bool decoderKeptBeforePlaying;
    };
    const Case cases[] {
        { "a quarter second", 2000, false },
        { "a pass of exactly two chunks", 2 * 4096, false },
        { "two seconds", 2 * 8000, false },
        { "longer than the window", 6 * 8000, true },
    };

    ae::graph::StreamedClipReader reader;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ae::graph::ClipTiming timing;
        timing.end = c.length;
        auto stream = reader.getStream (this, c.name, source, timing, 0, {});
        ASSERT_TRUE (reader.waitUntilPrimed ({ stream }));
        ASSERT_TRUE (reader.waitUntilIdle());
        EXPECT_TRUE (stream->holdsRing());
        EXPECT_EQ (stream->holdsDecoder(), c.decoderKeptBeforePlaying);

        // Played through in blocks: every sample as the file decodes, none missed, and
        // afterwards neither ring nor decoder is held.
        const auto expected = readRange (flac, 0, c.length);
        const auto missesBefore = reader.getNumMisses();
        juce::AudioBuffer<float> heard (2, c.length);
        constexpr int block = 256;
        float left[block], right[block];
        float* dest[] { left, right };
        for (juce::int64 position = 0; position < c.length + block; position += block)
        {
            stream->follow (position, {});
            const auto last = std::min<juce::int64> (position + block, c.length);
            if (last > position)
            {
                stream->take (dest, 2, position, (int) (last - position));
                for (int ch = 0; ch < 2; ++ch)
                    heard.copyFrom (ch, (int) position, dest[ch], (int) (last - position));
            }
            ASSERT_TRUE (reader.waitUntilIdle());
        }
        EXPECT_EQ (reader.getNumMisses(), missesBefore);
        EXPECT_EQ (largestDifference (heard, 0, expected, c.length), 0.0f);
        EXPECT_FALSE (stream->holdsRing());
        EXPECT_FALSE (stream->holdsDecoder());
    }
}

TEST (StreamedClips, PastTheSharedNumberOfDecodersAFarClipWaitsUntilItPlaysSoonAndEveryClipPlaysWhole)
{
    const auto folder = quillmoor::testing::makeTempFolder ("decoder-budget");
    const auto wav = writeWav (folder.getChildFile ("take.wav"), noise (2, 6 * 8000, 11), 8000.0, 16);
    const auto flac = folder.getChildFile ("take.flac");
    ASSERT_EQ (run ({ "sox", wav.getFullPathName(), flac.getFullPathName() }), 0);
    const auto expected = readRange (flac, 0, 6 * 8000);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto source = ae::graph::AudioFileSource::open (flac, 8000.0, formats);
    ASSERT_NE (source, nullptr);

    // At 8 kHz the prime is two 4096-sample chunks (1.02 s), the window six (3.07 s). A clip
    // playing now takes a decoder whatever the number; a farther one takes one only below
    // the shared number, and only if it can read all its ring holds within the window (a
    // clip it would leave half read at the window's edge waits until it plays soon).
    struct Clip
    {
        double start, seconds;
        bool readBeforePlaying;
    };
    struct Case
    {
        const char* name;
        int sharedDecoders;
        std::vector<Clip> clips;
    };
    const std::vector<Case> cases {
        { "one decoder, held by the clip playing now", 1, { { 0.0, 6.0, true }, { 2.0, 0.5, false } } },
        { "two decoders", 2, { { 0.0, 6.0, true }, { 2.0, 0.5, true } } },
        { "two decoders and a long clip beyond the window's edge", 2, { { 0.0, 6.0, true }, { 2.5, 5.0, false }, { 2.0, 0.5, true } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ae::graph::ClipStream::Settings settings;
        settings.sharedDecoders = c.sharedDecoders;
        ae::graph::StreamedClipReader reader (settings);

        std::vector<ae::graph::ClipTiming> timings;
        std::vector<std::shared_ptr<ae::graph::ClipStream>> streams;
        for (const auto& clip : c.clips)
        {
            ae::graph::ClipTiming timing;
            timing.start = (juce::int64) (clip.start * 8000.0);
            timing.end = timing.start + (juce::int64) (clip.seconds * 8000.0);
            timings.push_back (timing);
            streams.push_back (reader.getStream (this, "clip-" + juce::String ((int) streams.size()), source, timing, 0, {}));
        }
        ASSERT_TRUE (reader.waitUntilPrimed (streams));
        ASSERT_TRUE (reader.waitUntilIdle());

        for (size_t i = 0; i < streams.size(); ++i)
            EXPECT_EQ (streams[i]->holdsRing(), c.clips[i].readBeforePlaying) << "clip " << i;
        EXPECT_TRUE (streams[0]->holdsDecoder()) << "a clip longer than its ring reads on while it plays";
        EXPECT_EQ (reader.getDecodersInUse(), 1) << "the others have read all they play or wait";

        constexpr int block = 512;
        std::vector<juce::AudioBuffer<float>> heard;
        juce::int64 end = 0;
        for (const auto& timing : timings)
        {
            heard.emplace_back (2, (int) (timing.end - timing.start));
            end = std::max (end, timing.end);
        }
        playStreams (reader, streams, timings, 0, end + block, block, heard);
        if (HasFatalFailure())
            return;
        EXPECT_EQ (reader.getNumMisses(), 0);
        for (size_t i = 0; i < streams.size(); ++i)
            EXPECT_EQ (largestDifference (heard[i], 0, expected, heard[i].getNumSamples()), 0.0f) << "clip " << i;
        EXPECT_EQ (reader.getDecodersInUse(), 0);
    }
}
