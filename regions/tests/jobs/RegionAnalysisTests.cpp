// The tempo and key of a region: drum loops made by numpy against a numpy reference of
// the estimator, chord progressions against an outside key detector.
#include "regions/tests/jobs/RegionJobSupport.h"

#include "regions/RegionAnalysis.h"
#include "regions/tempo/AnalysisResampler.h"

namespace quillmoor
{
namespace
{
using regionanalysis::analyzeAudioSource;
using regionanalysis::KeyChromaAccumulator;

struct RegionAnalysis : RegionJobFixture
{
    // Runs tempo_reference.py, whose first argument picks the job: "loops", "drums" or "chords".
    // Trimming drops the final line break, which would otherwise add to the line count when the
    // output is split.
    static juce::String tempoScript (const juce::StringArray& arguments)
    {
        juce::StringArray command { testing::sourceFolder().getChildFile ("regions/tests/reference/tempo_reference.py").getFullPathName() };
        command.addArray (arguments);
        const auto finished = testing::runPython (command);
        EXPECT_TRUE (finished.succeeded()) << finished.errors;
        return finished.output.trim();
    }

    // The braces fill the snapshot in the order path, offset, length, loop, all in seconds after
    // the path. Despite the name, `seconds` may be shorter than the file, and then just that
    // stretch is described.
    static WaveformSourceSnapshot whole (const juce::File& file, double seconds, double offset = 0.0, double loop = 0.0)
    {
        return { file.getFullPathName(), offset, seconds, loop };
    }
};
} // namespace

TEST_F (RegionAnalysis, DrumLoopTemposEqualTheReferenceEstimate)
{
    struct Loop
    {
        double bpm;
        bool sixteenths;
        double expected;
    };
    // The last value is the tempo the estimator should name, which isn't always the one the loop
    // was made at: 174 is expected at half, 87.
    const Loop loops[] = { { 72, false, 72 }, { 80, false, 80 }, { 90, true, 90 }, { 100, false, 100 }, { 128, false, 128 }, { 150, false, 150 }, { 174, false, 87 } };

    // One run of the reference makes every loop and measures it.
    juce::StringArray arguments { "loops", path (folder) };
    // A loop with sixteenths gets a suffix, so the third argument reads "90:16". The suffix isn't
    // part of the file name looked up below, which uses the bpm text alone.
    for (const auto& loop : loops)
        arguments.add (juce::String (loop.bpm) + (loop.sixteenths ? ":16" : ""));
    const auto measured = juce::StringArray::fromLines (tempoScript (arguments));
    // The lines are matched to the loops by index, so a missing line has to stop the test here.
    // Further down it would read as an empty string and a tempo of 0.
    ASSERT_EQ (measured.size(), static_cast<int> (std::size (loops))) << measured.joinIntoString ("\n");

    for (size_t i = 0; i < std::size (loops); ++i)
    {
        const auto& loop = loops[i];
        SCOPED_TRACE (loop.bpm);
        const auto file = folder.getChildFile ("drums" + juce::String (loop.bpm) + ".wav");
        const auto result = analyzeAudioSource (whole (file, 20.0), "both", {});
        ASSERT_TRUE (result.hasProperty ("bpm")) << compact (result);
        const auto bpm = static_cast<double> (result["bpm"]);
        // Two separate limits: within 0.5 % of the musical tempo, which is 0.435 bpm either side
        // of 87, and within 0.01 bpm of the number after the first space in the script's line. The
        // second is the tighter one and ties the C++ estimator to the numpy one.
        EXPECT_NEAR (bpm, loop.expected, loop.expected * 0.005);
        EXPECT_NEAR (bpm, measured[static_cast<int> (i)].fromFirstOccurrenceOf (" ", false, false).getDoubleValue(), 0.01);
        EXPECT_EQ (result.getDynamicObject()->getProperties().getName (0).toString(), "bpm") << "bpm first, then the key";
    }
}

TEST_F (RegionAnalysis, NothingToHearGivesNoTempoAndCMajor)
{
    const auto quiet = silence ("silence.wav", 5.0, 2, 44100);
    const auto drums = folder.getChildFile ("drums.wav");
    tempoScript ({ "drums", "100", path (drums) });

    struct Case
    {
        WaveformSourceSnapshot source;
        const char* type;
        juce::String expected;
    };
    // "{}" and "null" mean different things. An object without properties says the audio was read
    // but gave no tempo, or that the type matched nothing; types are case-sensitive, so "Tempo"
    // asks for nothing. "null" is a void result, given when there was no audio to read. A key that
    // was asked for is present whenever audio was read, with C major as the fallback.
    const Case cases[] = {
        { whole (quiet, 5.0), "both", R"({"keySignature":{"root":"C","quality":"major"}})" },
        { whole (drums, 2.1), "tempo", "{}" },                                   // too short for a tempo
        { whole (drums, 0.3), "key", R"({"keySignature":{"root":"C","quality":"major"}})" }, // no whole key frame
        { whole (drums, 1.0, 30.0), "both", "null" },                            // past the end of the file
        { whole (drums, 5.0), "Tempo", "{}" },
        { whole (drums, 5.0), "", "{}" },
        { whole (folder.getChildFile ("missing.wav"), 5.0), "both", "null" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (compact (analyzeAudioSource (c.source, c.type, {})), c.expected) << c.type << " " << c.source.length;

    // The first question is answered with no and later ones with yes, so the analysis starts and
    // is then stopped. A cancelled run gives the same void result as a file that can't be read.
    int asked = 0;
    EXPECT_TRUE (analyzeAudioSource (whole (drums, 20.0), "tempo", [&] { return ++asked > 1; }).isVoid()) << "cancelled during the read";
}

TEST_F (RegionAnalysis, ChordProgressionsNameTheirKeysAsAnOutsideDetectorDoes)
{
    const auto detector = testing::testProgram ("qm_key_reference");
    struct Key
    {
        int root;
        const char* mode;
        const char* expected;
    };
    // The root counts semitones up from C, so 3 is Eb and 6 is F#. The expected text also fixes
    // the spelling: D# or Gb would fail.
    const Key keys[] = { { 0, "major", "C major" }, { 9, "minor", "A minor" }, { 3, "major", "Eb major" }, { 6, "minor", "F# minor" }, { 7, "major", "G major" } };

    for (const auto& key : keys)
    {
        SCOPED_TRACE (key.expected);
        // The script writes each progression twice, as a WAV for the analyzer and as raw samples
        // for the detector, which is told the 44100 rate on its command line. Both names are
        // reused for the next key, so the two checks must finish within the same pass.
        const auto wav = folder.getChildFile ("chords.wav"), raw = folder.getChildFile ("chords.raw");
        tempoScript ({ "chords", juce::String (key.root), key.mode, path (wav), path (raw) });

        const auto result = analyzeAudioSource (whole (wav, 16.0), "key", {});
        EXPECT_EQ (result["keySignature"]["root"].toString() + " " + result["keySignature"]["quality"].toString(), key.expected);

        // The detector is optional. Where it hasn't been built, the expected names above are still
        // checked.
        if (detector.existsAsFile())
        {
            EXPECT_EQ (testing::runToEnd ({ path (detector), "44100", path (raw) }).output.trim(), key.expected);
        }
    }
}

TEST_F (RegionAnalysis, ChromaEqualToAProfileNamesThatKeyAndTiesGoToTheEarlierKey)
{
    std::array<float, 12> aMinor {};
    const std::array<float, 12> minor { 6.33f, 2.68f, 3.52f, 5.38f, 2.60f, 3.53f, 2.54f, 4.75f, 3.98f, 2.69f, 3.34f, 3.17f };
    // Turns the minor profile so that its root lands on A, index 9 counting from C. The root
    // weight 6.33 goes to index 9, and entry 3, 5.38, wraps round to index 0, which is C, the
    // minor third of A.
    for (int i = 0; i < 12; ++i)
        aMinor[static_cast<size_t> ((i + 9) % 12)] = minor[static_cast<size_t> (i)];
    const auto found = KeyChromaAccumulator::estimateFrom (aMinor);
    EXPECT_EQ (juce::String (KeyChromaAccumulator::rootName (found.root)) + (found.minor ? " minor" : " major"), "A minor");

    // With an all-zero chroma no key fits better than another, so the first one wins: root 0,
    // major. The C major fallback for silence has the same form.
    const auto flat = KeyChromaAccumulator::estimateFrom ({});
    EXPECT_EQ (flat.root, 0);
    EXPECT_FALSE (flat.minor);
}

TEST (AnalysisResampler, ProducesHalfTheSamplesOf44100AndPassesThrough22050)
{
    tempo::AnalysisResampler half (44100.0);
    // The odd length makes the rounding visible: 44101 / 2 is 22050.5, which rounds up to 22051. A
    // length of 44100 would give 22050 with or without rounding.
    std::vector<float> in (44101, 0.25f), out;
    half.append (in.data(), static_cast<int> (in.size()));
    // There is no limit on the count here, but the input isn't declared finished, so the last
    // outputs are held back. The second call sets the final count and passes true, which releases
    // the rest into the same vector.
    half.emitWhile (out, std::numeric_limits<long long>::max(), false);
    EXPECT_LT (out.size(), 22051u) << "waits for the 16 samples after its position";
    half.emitWhile (out, half.finalOutputCount(), true);
    EXPECT_EQ (out.size(), 22051u); // llround (44101 / 2)
    // Index 11000 lies near the middle, far from both ends, where the filter would reach past the
    // input.
    EXPECT_NEAR (out[11000], 0.25f, 1.0e-3f) << "a constant stays constant";

    EXPECT_TRUE (tempo::AnalysisResampler (22050.0).passesThrough());
}
} // namespace quillmoor
