// Clip files in other formats and at other sample rates play through the same graph (converted
// with libsoxr, so they match sox's own converter closely):
// memory-mapped when they can be, decoded (and converted) up front otherwise.

#include "GraphTestSupport.h"

#include "audioengine/graph/AudioFileSource.h"

#include <testing/TestSupport.h>

#include <gtest/gtest.h>

using namespace graphtests;

namespace
{
juce::AudioBuffer<float> sine (double frequency, double rate, int length)
{
    juce::AudioBuffer<float> b (2, length);
    for (int i = 0; i < length; ++i)
        for (int c = 0; c < 2; ++c)
            b.setSample (c, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate));
    return b;
}
} // namespace

TEST (ClipSources, FormatsAndRatesPlayAsSoxConvertsThem)
{
    struct Case { const char* name; const char* extension; double fileRate; bool mapped; double tolerance; };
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
        const auto wav = writeWav (folder.getChildFile ("sine.wav"), sine (441.0, c.fileRate, (int) c.fileRate / 2), c.fileRate);
        auto file = folder.getChildFile (juce::String ("clip.") + c.extension);

        // sox writes the other formats (16-bit), and the reference at the graph rate.
        ASSERT_EQ (run ({ "sox", wav.getFullPathName(), "-b", "16", file.getFullPathName() }), 0) << c.name;
        const auto reference = folder.getChildFile ("reference.wav");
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
    juce::AudioFormatManager formats;
    EXPECT_EQ (ae::graph::AudioFileSource::open (juce::File ("/nonexistent/clip.wav"), 44100.0, formats), nullptr);

    const auto folder = quillmoor::testing::makeTempFolder ("edges");
    const auto file = writeWav (folder.getChildFile ("short.wav"), noise (1, 100), 44100.0);
    const auto source = ae::graph::AudioFileSource::open (file, 44100.0, formats);
    ASSERT_NE (source, nullptr);

    juce::AudioBuffer<float> b (2, 64);
    b.setSample (0, 0, 9.0f);
    source->read (b.getArrayOfWritePointers(), 2, -32, 64);
    EXPECT_EQ (b.getSample (0, 0), 0.0f) << "before the file: silence";
    EXPECT_NE (b.getSample (0, 40), 0.0f);
    EXPECT_EQ (b.getSample (1, 40), b.getSample (0, 40)) << "mono on both channels";

    source->read (b.getArrayOfWritePointers(), 2, 90, 64);
    EXPECT_NE (b.getSample (0, 5), 0.0f);
    EXPECT_EQ (b.getMagnitude (0, 10, 54), 0.0f) << "after the file: silence";
}
