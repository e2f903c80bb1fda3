// Memory-mapped clip files keep only a window resident: a render lets go of the pages behind
// each clip as it goes, and reads what it needs again (loops, earlier parts, several clips of
// one file) with the same samples.

#include "GraphTestSupport.h"

#include "audioengine/graph/AudioFileSource.h"
#include "audioengine/graph/MappedPageWindow.h"
#include "audioengine/model/Clip.h"

#include <testing/TestSupport.h>

#include <gtest/gtest.h>

#include <atomic>

using namespace graphtests;

namespace
{
constexpr double rate = 96000.0;

/** A plug-in that looks, every few blocks of a render, at how much of one mapped file is
    resident, and keeps the most it saw. */
class ResidencyProbe : public ae::Plugin
{
public:
    static constexpr const char* xmlTypeName = "testResidencyProbe";
    static inline juce::File watched;
    static inline std::atomic<juce::int64> mostResident { 0 };
    static inline std::atomic<int> looks { 0 };

    explicit ResidencyProbe (const ae::PluginCreationInfo& info) : Plugin (info) {}
    ~ResidencyProbe() override { notifyListenersOfDeletion(); }

    juce::String getName() const override { return "Residency probe"; }
    juce::String getPluginType() override { return xmlTypeName; }
    void initialise (const ae::PluginInitialisationInfo&) override {}
    void deinitialise() override {}

    void applyToBuffer (const ae::PluginRenderContext&) override
    {
        if (blocks++ % 8 != 0)
            return;

        const auto resident = quillmoor::testing::residentBytesOfMappedFile (watched);
        for (auto seen = mostResident.load(); resident > seen && ! mostResident.compare_exchange_weak (seen, resident);)
        {
        }
        ++looks;
    }

private:
    int blocks = 0;
};

ae::WaveAudioClip* addClip (ae::AudioTrack& track, const juce::File& file, double start, double length, double offset)
{
    auto clip = ae::insertWaveClip (track, file.getFileNameWithoutExtension(), file,
                                    { { ae::TimePosition::fromSeconds (start), ae::TimeDuration::fromSeconds (length) }, {} },
                                    ae::DeleteExistingClips::no);
    clip->setOffset (ae::TimeDuration::fromSeconds (offset));
    return clip.get();
}

juce::int64 samples (double seconds) { return (juce::int64) std::llround (seconds * rate); }
} // namespace

TEST (MappedClipPages, ARenderKeepsAWindowOfEachMappedFileResidentAndPlaysEverySampleOfIt)
{
    // 40 s of stereo float noise at 96 kHz: 31 MB, many times the window a player keeps (a
    // page fault may map up to 2 MB of a file just written).
    const auto folder = quillmoor::testing::makeTempFolder ("mappedpages");
    const auto audio = noise (2, (int) samples (40.0), 7);
    const auto file = writeWav (folder.getChildFile ("long.wav"), audio, rate);

    EngineWithEdit e;
    e.engine->getPluginManager().createBuiltInType<ResidencyProbe>();

    // One track walks the file in every order a clip can: forwards from an offset, round a
    // loop window larger than a release step, then back to an earlier part. The other plays
    // the same file at the same time from elsewhere.
    struct Piece { double start, length, offset, loopStart, loopLength; };
    const Piece first[] = { { 0.0, 12.0, 5.0, 0.0, 0.0 }, { 12.0, 8.0, 0.0, 20.0, 2.5 }, { 20.0, 10.0, 1.0, 0.0, 0.0 } };
    const Piece second[] = { { 0.0, 30.0, 10.0, 0.0, 0.0 } };

    ae::AudioTrack* probed = nullptr;

    for (const auto pieces : { std::span<const Piece> (first), std::span<const Piece> (second) })
    {
        auto* track = e.addTrack();
        probed = probed != nullptr ? probed : track;

        for (const auto& p : pieces)
            if (auto* clip = addClip (*track, file, p.start, p.length, p.offset); p.loopLength > 0.0)
                clip->setLoopRange ({ ae::TimePosition::fromSeconds (p.loopStart), ae::TimeDuration::fromSeconds (p.loopLength) });
    }

    ASSERT_NE (e.addPlugin (*probed, ResidencyProbe::xmlTypeName), nullptr);
    ResidencyProbe::watched = file;
    ResidencyProbe::mostResident = 0;
    ResidencyProbe::looks = 0;

    const auto rendered = renderToBuffer (*e.edit, folder.getChildFile ("render.wav"), 30.0, rate);
    ASSERT_EQ (rendered.getNumSamples(), (int) samples (30.0));

    EXPECT_GT (ResidencyProbe::looks.load(), 100);
    EXPECT_GT (ResidencyProbe::mostResident.load(), 0) << "the probe sees the file's mapping";
    EXPECT_LT (ResidencyProbe::mostResident.load(), 10 * 1024 * 1024) << "of a " << file.getSize() << "-byte file";

    // Every sample as the file holds it: a stereo clip on a stereo track plays at unity.
    auto sourceSampleAt = [&] (const Piece& p, juce::int64 t) -> juce::int64
    {
        const auto s = t - samples (p.start) + samples (p.offset);

        if (p.loopLength <= 0.0)
            return s;

        const auto loopStart = samples (p.loopStart), loopLength = samples (p.loopLength);
        return loopStart + ((s - loopStart) % loopLength + loopLength) % loopLength;
    };

    auto expectedAt = [&] (std::span<const Piece> pieces, int c, juce::int64 t)
    {
        for (const auto& p : pieces)
            if (t >= samples (p.start) && t < samples (p.start + p.length))
                return audio.getSample (c, (int) sourceSampleAt (p, t));

        return 0.0f;
    };

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < rendered.getNumSamples(); ++i)
            ASSERT_EQ (rendered.getSample (c, i), expectedAt (first, c, i) + expectedAt (second, c, i))
                << "channel " << c << " sample " << i;
}

TEST (MappedClipPages, ReleasingLetsGoOfAllButWhatIsKeptAndReadsTheSameSamplesAgain)
{
    const auto folder = quillmoor::testing::makeTempFolder ("mappedrelease");
    const auto audio = noise (2, (int) samples (24.0), 9);
    const auto file = writeWav (folder.getChildFile ("long.wav"), audio, rate);
    juce::AudioFormatManager formats;
    const auto source = ae::graph::AudioFileSource::open (file, rate, formats);
    ASSERT_NE (source, nullptr);
    ASSERT_TRUE (source->isMemoryMapped());
    ASSERT_EQ (source->getBytesPerFrame(), 8);

    const auto length = source->getLengthInSamples();
    juce::AudioBuffer<float> read (2, (int) length);
    auto readAll = [&]
    {
        source->read (read.getArrayOfWritePointers(), 2, 0, (int) length);
        return quillmoor::testing::residentBytesOfMappedFile (file);
    };

    const auto whole = readAll();
    EXPECT_GE (whole, file.getSize() - 64 * 1024);

    // Ranges outside the file are left alone.
    source->releasePages ({ -1000, -10 }, {});
    source->releasePages ({ length, length + 1000 }, {});
    EXPECT_GE (quillmoor::testing::residentBytesOfMappedFile (file), whole - 64 * 1024);

    // Everything but two stretches (one in the middle, one at the very end) goes.
    const juce::Range<juce::int64> kept[] = { { 100000, 150000 }, { length - 10, length } };
    source->releasePages ({ 0, length }, kept);
    // (The kernel may let go of a kept page too, when it maps a large folio as one.)
    EXPECT_LE (quillmoor::testing::residentBytesOfMappedFile (file), 2 * 2 * 1024 * 1024 + 50000 * 8);

    // Released or not, the samples read back are the file's.
    EXPECT_GE (readAll(), whole - 64 * 1024);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < (int) length; ++i)
            ASSERT_EQ (read.getSample (c, i), audio.getSample (c, i)) << c << " " << i;

    // A window lets go only once a step was read, and keeps what its reader still needs.
    ae::graph::MappedPageWindow window (*source, 64 * 1024);
    window.noteRead (0, 4000);
    EXPECT_FALSE (window.isDue());
    window.noteRead (4000, 8192);
    ASSERT_TRUE (window.isDue());
    const juce::Range<juce::int64> needed { 8192, 12192 };
    window.release (*source, std::span (&needed, 1), needed);
    EXPECT_FALSE (window.isDue());
    EXPECT_EQ (window.getHeld(), needed);
}
