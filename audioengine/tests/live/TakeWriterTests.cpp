// The take file while it is written: wherever the writer thread's drains fall, its header
// trails the samples written by less than a second, and a finished take holds them all.

#include "RecordingTestSupport.h"

#include "audioengine/live/TakeWriter.h"

using namespace livetests;

TEST (TakeWriter, TheHeaderTrailsTheWrittenSamplesByLessThanASecond)
{
    struct Case
    {
        const char* name;
        std::vector<int> drains;   // samples pushed before each drain of the writer
    };

    // The writer thread drains whatever has queued up since it last looked, in pieces of any size.
    const std::vector<Case> cases {
        { "device blocks", std::vector<int> (470, 256) },
        { "a second and a bit, then the rest of 2.5 s", { 74880, 45120 } },
        { "just short of a second, twice", { 47999, 47999, 2 } },
        { "ten seconds at once", { 480000 } },
    };

    const auto folder = quillmoor::testing::makeTempFolder ("take-writer");

    for (size_t index = 0; index < cases.size(); ++index)
    {
        const auto& c = cases[index];
        SCOPED_TRACE (c.name);

        ae::TakeWriter::Options options;
        options.file = folder.getChildFile ("take-" + juce::String ((int) index) + ".wav");
        juce::String error;
        auto take = ae::TakeWriter::create (options, error);
        ASSERT_NE (take, nullptr) << error;

        juce::int64 pushed = 0;

        for (const auto count : c.drains)
        {
            juce::AudioBuffer<float> block (1, count);
            fillRamp (block, pushed);
            take->push ({ block.getArrayOfReadPointers(), 0, 1, count });
            pushed += count;
            ASSERT_TRUE (take->writePending());
            ASSERT_EQ (take->getNumSamplesWritten(), pushed);

            const auto readable = readWav (options.file).getNumSamples();
            ASSERT_GT (readable, pushed - 48000) << "after " << pushed << " samples";
            ASSERT_LE (readable, pushed);
        }

        take->finish();
        const auto audio = readWav (options.file);
        ASSERT_EQ (audio.getNumSamples(), pushed);

        int mismatches = 0;

        for (int k = 0; k < audio.getNumSamples(); ++k)
            mismatches += audio.getSample (0, k) != rampValue (k, 0);

        EXPECT_EQ (mismatches, 0);
    }

    folder.deleteRecursively();
}
