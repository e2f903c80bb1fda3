// The spectrum accumulator, its report and the masking between tracks against an
// independent numpy computation (tests/reference/spectrum_reference.py), on signals made
// here with numpy and sox.
#include "render/spectrum/SpectrumAccumulator.h"

#include "audioengine/tests/graph/GraphTestSupport.h"
#include "foundation/Json.h"
#include "testing/ChildProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>


namespace quillmoor
{
namespace
{
using spectrum::SpectrumAccumulator;

/** Pushes every frame of a stereo buffer. */
void push (SpectrumAccumulator& accumulator, const juce::AudioBuffer<float>& audio)
{
    for (int i = 0; i < audio.getNumSamples(); ++i)
        accumulator.pushFrame (audio.getSample (0, i), audio.getSample (audio.getNumChannels() > 1 ? 1 : 0, i));
}

/** Numbers within their key's tolerance, texts and nulls equal, arrays of equal length;
    where a value differs, the path to it. */
void expectClose (const juce::var& got, const juce::var& expected, const juce::String& path = "")
{
    if (auto* object = expected.getDynamicObject())
    {
        for (const auto& [name, value] : object->getProperties())
            expectClose (got[name], value, path + "." + name.toString());
        return;
    }

    if (auto* array = expected.getArray())
    {
        ASSERT_TRUE (got.isArray()) << path;
        ASSERT_EQ (got.size(), array->size()) << path;
        for (int i = 0; i < array->size(); ++i)
            expectClose (got[i], (*array)[i], path + "[" + juce::String (i) + "]");
        return;
    }

    if (expected.isVoid())
    {
        EXPECT_TRUE (got.isVoid()) << path << " is " << got.toString() << ", expected null";
        return;
    }

    if (expected.isString())
    {
        EXPECT_EQ (got.toString(), expected.toString()) << path;
        return;
    }

    ASSERT_FALSE (got.isVoid()) << path << " is null, expected " << expected.toString();
    const auto g = static_cast<double> (got), e = static_cast<double> (expected);
    const auto key = path.fromLastOccurrenceOf (".", false, false);

    if (key.endsWith ("Hz") || key == "q" || key.endsWith ("Seconds"))
        EXPECT_NEAR (g, e, std::abs (e) * 1e-4 + 1e-9) << path;
    else if (key.endsWith ("Db"))
        EXPECT_NEAR (g, e, 0.01) << path;
    else
        EXPECT_NEAR (g, e, 1e-6) << path;
}

struct SpectrumSignals : public ::testing::Test
{
    juce::File folder = quillmoor::testing::makeTempFolder ("spectrum");

    /** A float32 stereo file at 44.1 kHz from numpy code that sets `x` to an (n, 2) array
        from `t`, `n`, `rate` and `extra` (the path of "pink.wav"). */
    juce::File numpy (const juce::String& name, const juce::String& code, double seconds)
    {
        const auto file = folder.getChildFile (name + ".wav");
        const auto made = quillmoor::testing::runPython ({ "-c", R"(
import sys, numpy as np, scipy.io.wavfile as w
rate, seconds = 44100, float(sys.argv[2])
n = int(round(rate * seconds)); t = np.arange(n) / rate
extra = sys.argv[3]
)" + code + R"(
w.write(sys.argv[1], rate, np.asarray(x, dtype=np.float32).reshape(n, 2))
)", file.getFullPathName(), juce::String (seconds), folder.getChildFile ("pink.wav").getFullPathName() });
        EXPECT_TRUE (made.succeeded()) << made.errors;
        return file;
    }

    /** The numpy report(s) of the files over `length` frames. */
    static juce::var reference (std::int64_t length, const juce::StringArray& files)
    {
        juce::StringArray arguments { quillmoor::testing::sourceFolder().getChildFile ("render/tests/reference/spectrum_reference.py").getFullPathName(),
                                      juce::String (length) };
        arguments.addArray (files);
        const auto run = quillmoor::testing::runPython (arguments, 300000);
        EXPECT_TRUE (run.succeeded()) << run.errors;
        return juce::JSON::parse (run.output);
    }

    static std::unique_ptr<SpectrumAccumulator> accumulate (const juce::File& file, std::int64_t length)
    {
        auto accumulator = std::make_unique<SpectrumAccumulator> (44100.0, length);
        push (*accumulator, graphtests::readWav (file));
        return accumulator;
    }
};
} // namespace

TEST_F (SpectrumSignals, ReportsEqualNumpysAndMaskingOfTwoTracks)
{
    // The same noise every run (-R seeds sox's generator).
    const auto made = quillmoor::testing::runToEnd ({ "sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "32", "-e", "float",
                                                      folder.getChildFile ("pink.wav").getFullPathName(), "synth", "30", "pinknoise", "gain", "-20" });
    ASSERT_TRUE (made.succeeded()) << made.errors;

    const auto sine = numpy ("a-sine", "x = np.repeat(np.sin(2 * np.pi * 1000 * t).reshape(-1, 1), 2, axis=1)", 10);
    // The 2 kHz sine 20 dB above the power of the pink noise in the third octave around it.
    const auto pinkAndSine = numpy ("b-pink", R"(
p = w.read(extra)[1].astype(np.float64)[:n]
lo, hi = int(2000 * 2 ** (-1 / 6) * n / rate), int(2000 * 2 ** (1 / 6) * n / rate)
band = (np.abs(np.fft.rfft(p[:, 0]))[lo:hi] ** 2).sum() * 2 / n ** 2
x = p + np.sqrt(2 * 100 * band) * np.sin(2 * np.pi * 2000 * t).reshape(-1, 1)
)", 30);
    const auto antiphase = numpy ("c-antiphase", "x = np.stack([0.5 * np.sin(2 * np.pi * 60 * t), -0.5 * np.sin(2 * np.pi * 60 * t)], axis=1)", 10);

    struct Case
    {
        juce::File file;
        std::int64_t length;
    };

    for (const auto& c : { Case { sine, 441000 }, Case { pinkAndSine, 1323000 }, Case { antiphase, 441000 } })
    {
        const auto expected = reference (c.length, { c.file.getFullPathName() })["reports"][0];
        const auto report = accumulate (c.file, c.length)->finish ("t");
        SCOPED_TRACE (c.file.getFileName());
        expectClose (report, expected);
    }

    const auto a = accumulate (sine, 441000)->finish ("a");
    EXPECT_NEAR (static_cast<double> (a["rmsDb"]), -3.0103, 0.01);
    EXPECT_NEAR (static_cast<double> (a["crestDb"]), 3.0103, 0.01);

    const auto b = accumulate (pinkAndSine, 1323000)->finish ("b");
    // The sine lies inside four overlapping bands of the peak grid (each a sixth of an octave
    // wide, a 24th apart); the noise in them decides which of the four is highest, so the
    // peak is only as exact as half a band: a twelfth of an octave.
    EXPECT_LE (std::abs (std::log2 (static_cast<double> (b["peaks"][0]["frequencyHz"]) / 2000.0)), 1.0 / 12.0) << b["peaks"][0]["frequencyHz"].toString();

    const auto c = accumulate (antiphase, 441000)->finish ("c");
    EXPECT_NEAR (static_cast<double> (c["stereo"]["correlation"]), -1.0, 1e-12);
    EXPECT_EQ (static_cast<double> (c["stereo"]["lowEndSideToMidDb"]), 120.0);

    // Masking: the sine with itself, with the antiphase track against numpy, with silence.
    auto first = accumulate (sine, 441000), second = accumulate (sine, 441000);
    first->finish ("a");
    second->finish ("a2");
    const auto same = spectrum::masking (*first, "a", *second, "a2");
    EXPECT_NEAR (static_cast<double> (same["overlapScore"]), 1.0, 1e-12);
    EXPECT_NEAR (static_cast<double> (same["quieterCoveredPct"]), 100.0, 1e-9);
    EXPECT_EQ (same["bands"][0]["levelDbA"], same["bands"][0]["levelDbB"]);

    auto other = accumulate (pinkAndSine, 441000);
    other->finish ("b");
    expectClose (spectrum::masking (*first, "a", *other, "b"),
                 reference (441000, { sine.getFullPathName(), pinkAndSine.getFullPathName() })["masking"]);

    SpectrumAccumulator silence (44100.0, 441000);
    silence.finish ("s");
    EXPECT_EQ (json::toString (spectrum::masking (*first, "a", silence, "s"), json::Layout::compact),
               R"({"trackIdA":"a","trackIdB":"s","overlapScore":null,"quieterCoveredPct":null,"bands":[]})");
}

TEST_F (SpectrumSignals, ShortEmptyAndPaddedLengthsEqualNumpys)
{
    // Shorter than one transform, one transform exactly, one plus a closing frame, a track
    // that stopped early (padded) and an empty one.
    const auto decaying = numpy ("decay", "x = np.repeat((np.exp(-t * 8) * np.sin(2 * np.pi * 440 * t)).reshape(-1, 1), 2, axis=1)", 1);

    for (const std::int64_t length : { 0, 5000, 8192, 10000, 60000 })
    {
        SCOPED_TRACE (length);
        expectClose (accumulate (decaying, length)->finish ("t"), reference (length, { decaying.getFullPathName() })["reports"][0]);
    }
}

TEST (SpectrumAccumulator, ClippingAndFlatTops)
{
    struct Case
    {
        std::vector<double> left;
        juce::int64 clipped, flatTops;
    };

    const Case cases[] = {
        { { 1.0, -1.0, 0.999 }, 2, 0 },
        { { 0.5, 0.5, 0.5, 0.5, 0.5 }, 0, 1 },  // one run, however long
        { { 0.2, 0.2, 0.2, 0.2, 0.2 }, 0, 0 },  // too quiet to be a flat top
        { { 0.5, 0.5, 0.4, 0.5, 0.5, 0.5 }, 0, 1 },
    };

    for (const auto& c : cases)
    {
        SpectrumAccumulator accumulator (44100.0, static_cast<std::int64_t> (c.left.size()));
        for (const auto x : c.left)
            accumulator.pushFrame (x, 0.0);
        const auto report = accumulator.finish ("t");
        EXPECT_EQ (static_cast<juce::int64> (report["clippedSampleCount"]), c.clipped);
        EXPECT_EQ (static_cast<juce::int64> (report["flatTopRunCount"]), c.flatTops);
    }

    // Identical channels count one run each.
    SpectrumAccumulator both (44100.0, 4);
    for (int i = 0; i < 4; ++i)
        both.pushFrame (0.5, 0.5);
    EXPECT_EQ (static_cast<juce::int64> (both.finish ("t")["flatTopRunCount"]), 2);

    // Frames past the announced length are ignored.
    SpectrumAccumulator none (44100.0, 0);
    none.pushFrame (1.0, 1.0);
    EXPECT_EQ (none.getFramesPushed(), 0);
}
} // namespace quillmoor
