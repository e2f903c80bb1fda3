// The loudness analysis of stored files against the EBU Tech 3341/3342 test signals (made
// here with sox and numpy), ffmpeg's ebur128 filter, an independent BS.1770 computation in
// numpy and sha256sum; and every refusal.
#include "render/MasteringAnalysis.h"

#include "engine/AudioFormats.h"
#include "testing/ChildProcess.h"
#include "testing/TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <ebur128.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quillmoor
{
namespace
{
using quillmoor::testing::runPython;
using quillmoor::testing::runToEnd;

// The helpers report a failed tool with EXPECT, not ASSERT, because ASSERT cannot be used in a
// function that returns a value. A failed step is therefore recorded and the test carries on with
// the file name it was given.
struct Mastering : public ::testing::Test
{
    juce::File folder = quillmoor::testing::makeTempFolder ("mastering");

    /** A 48 kHz 24-bit stereo file of 1 kHz sine segments: (dBFS, seconds) each. */
    juce::File sines (const juce::String& name, const std::vector<std::pair<double, double>>& segments)
    {
        // An argument list, grown part by part: given several inputs, sox joins them in order and
        // takes the last name as its output.
        juce::StringArray concatenate { "sox" };
        int n = 0;
        for (const auto& [level, seconds] : segments)
        {
            // Numbered parts cannot collide with the joined file: "3341-3" yields 3341-3-0.wav to
            // 3341-3-2.wav, then 3341-3.wav.
            const auto part = folder.getChildFile (name + "-" + juce::String (n++) + ".wav");
            // The sine is made at full scale and then lowered, so the level is its peak. In stereo
            // that number is also its loudness: a -23 dBFS peak is -26.01 dB mean square per
            // channel, two equal channels add 3.01 dB, and the K-weighting gain at 1 kHz cancels
            // the -0.691 offset, giving -23 LUFS.
            const auto made = runToEnd ({ "sox", "-n", "-r", "48000", "-c", "2", "-b", "24", part.getFullPathName(), "synth", juce::String (seconds),
                                          "sine", "1000", "gain", juce::String (level) });
            EXPECT_TRUE (made.succeeded()) << made.errors;
            concatenate.add (part.getFullPathName());
        }

        const auto file = folder.getChildFile (name + ".wav");
        concatenate.add (file.getFullPathName());
        // Index 0 holds the program name, so a lone part is at index 1; it is copied as it stands,
        // with nothing to join.
        const auto joined = segments.size() == 1 ? runToEnd ({ "cp", concatenate[1], file.getFullPathName() }) : runToEnd (concatenate);
        EXPECT_TRUE (joined.succeeded()) << joined.errors;
        return file;
    }

    /** Samples computed by numpy (the expression sees `t`, the frame times, and `n`; one
        column is repeated on every channel, an n x channels array taken as it is), made
        a `channels`-channel file at `rate` with `bits` bits (sox, no dither). */
    juce::File numpyFile (const juce::String& name, const juce::String& expression, double seconds, int rate = 48000, int channels = 2, int bits = 24)
    {
        const auto floats = folder.getChildFile (name + "-float.wav");
        // The expression is pasted into the script's source, while the other values travel as
        // arguments. It must therefore be valid Python, and it can also use `rate` and `seconds`,
        // as the tests below do.
        const auto made = runPython ({ "-c", R"(
import sys, numpy as np, scipy.io.wavfile as w
rate, seconds, channels = int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
n = int(round(rate * seconds)); t = np.arange(n) / rate
x = np.asarray()" + expression + R"(, dtype=np.float64)
x = x if x.ndim == 2 else np.repeat(x.reshape(-1, 1), channels, axis=1)
w.write(sys.argv[1], rate, x.astype(np.float32))
)", floats.getFullPathName(), juce::String (rate), juce::String (seconds), juce::String (channels) });
        EXPECT_TRUE (made.succeeded()) << made.errors;

        const auto file = folder.getChildFile (name + ".wav");
        // Dither would add noise to the last bit: the silent file would no longer be all zeros,
        // and its level figures would become finite numbers.
        const auto converted = runToEnd ({ "sox", "-D", floats.getFullPathName(), "-b", juce::String (bits), file.getFullPathName() });
        EXPECT_TRUE (converted.succeeded()) << converted.errors;
        return file;
    }

    /** ffmpeg's summary figure after `label` ("I:" or "Peak:"). */
    static double ffmpeg (const juce::File& file, const juce::String& label)
    {
        // The null output discards the audio; only the filter's log is wanted. Both streams are
        // searched because ffmpeg logs to stderr.
        const auto run = runToEnd ({ "ffmpeg", "-nostats", "-hide_banner", "-i", file.getFullPathName(), "-af", "ebur128=peak=true", "-f", "null", "-" });
        // The filter also logs running figures with the same "I:" label, so the search starts
        // after the last "Summary:". The label match is case-sensitive, so "Peak:" passes over the
        // heading "True peak:". The number is read up to its unit.
        const auto summary = (run.output + run.errors).fromLastOccurrenceOf ("Summary:", false, false);
        return summary.fromFirstOccurrenceOf (label, false, false).trim().getDoubleValue();
    }

    // The empty second argument is the cancel callback, and an empty digest asks for no
    // comparison. Refusals come back as an "error" property of the result, not as an exception.
    static juce::var analyse (const juce::File& file, const juce::String& expected = {})
    {
        return analyseMasteringFile (file, {}, expected);
    }
};

/** BS.1770-4 integrated loudness written out in numpy: K-weighting at 48 kHz, 400 ms
    blocks with 75 % overlap, the -70 LKFS absolute and -10 LU relative gates. */
double numpyIntegratedLoudness (const juce::File& file)
{
    // scipy returns 24-bit samples left-aligned in int32, hence the division by 2^31. The filter
    // coefficients hold for 48 kHz only, so another rate stops the script. The 1e-300 floor keeps
    // the logarithm finite for silent blocks. The order of the gates matters: the relative
    // threshold comes from the mean energy of the blocks that passed the absolute gate, and the
    // final mean is again of energies, not of decibels.
    const auto run = runPython ({ "-c", R"(
import sys, numpy as np, scipy.io.wavfile as w, scipy.signal as s
rate, d = w.read(sys.argv[1])
x = d.astype(np.float64) / 2 ** 31 if d.dtype == np.int32 else d.astype(np.float64)
x = x.reshape(len(x), -1)
assert rate == 48000
pre = ([1.53512485958697, -2.69169618940638, 1.19839281085285], [1.0, -1.69065929318241, 0.73248077421585])
rlb = ([1.0, -2.0, 1.0], [1.0, -1.99004745483398, 0.99007225036621])
y = s.lfilter(*rlb, s.lfilter(*pre, x, axis=0), axis=0)
block, step = int(0.4 * rate), int(0.1 * rate)
z = np.array([(y[i:i + block] ** 2).mean(axis=0).sum() for i in range(0, len(y) - block + 1, step)])
loud = -0.691 + 10 * np.log10(np.maximum(z, 1e-300))
z = z[loud > -70]
relative = -0.691 + 10 * np.log10(z.mean()) - 10
z = z[-0.691 + 10 * np.log10(z) > relative]
print(-0.691 + 10 * np.log10(z.mean()))
)", file.getFullPathName() });
    EXPECT_TRUE (run.succeeded()) << run.errors;
    return run.output.trim().getDoubleValue();
}
} // namespace

TEST_F (Mastering, IntegratedLoudnessOfTheEbuTestSignals)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<double, double>> segments;
        double nominal; // NAN: ffmpeg's figure is the reference
        bool againstNumpy;
    };

    // In 3341-3 the ungated mean is about -24.2, so the relative gate sits near -34.2 and drops
    // the -36 ends, leaving -23. In 3341-5 the gate is near -33 and everything counts; the extra
    // 0.1 s at -20 balances the -26 parts to -23. In 3342-4 the gate lies near -36.7, which keeps
    // the -35 parts and drops the -50 ones.
    const Case cases[] = {
        { "3341-1", { { -23, 20 } }, -23.0, true },
        { "3341-2", { { -33, 20 } }, -33.0, false },
        { "3341-3", { { -36, 10 }, { -23, 60 }, { -36, 10 } }, -23.0, false },
        { "3341-4", { { -72, 10 }, { -36, 10 }, { -23, 60 }, { -36, 10 }, { -72, 10 } }, -23.0, true },
        { "3341-5", { { -26, 20 }, { -20, 20.1 }, { -26, 20 } }, -23.0, false },
        { "3342-1", { { -20, 20 }, { -30, 20 } }, NAN, true },
        { "3342-4", { { -50, 20 }, { -35, 20 }, { -20, 20 }, { -35, 20 }, { -50, 20 } }, NAN, false },
    };

    for (const auto& c : cases)
    {
        const auto file = sines (c.name, c.segments);
        const auto result = analyse (file);
        // Without figures the comparisons would mean nothing; this leaves the whole test, so later
        // signals are not measured either.
        ASSERT_FALSE (result.hasProperty ("error")) << c.name << ": " << result["error"].toString();

        const auto measured = static_cast<double> (result["integratedLufs"]);
        const auto byFfmpeg = ffmpeg (file, "I:");
        // NaN is unequal even to itself, so it has to be asked for with isnan.
        if (! std::isnan (c.nominal))
        {
            EXPECT_NEAR (measured, c.nominal, 0.1) << c.name;
        }
        // ffmpeg's summary has one decimal, so its rounding can take up to 0.05 of the tolerance.
        EXPECT_NEAR (measured, byFfmpeg, 0.1) << c.name << " against ffmpeg";
        if (c.againstNumpy)
        {
            EXPECT_NEAR (measured, numpyIntegratedLoudness (file), 0.1) << c.name << " against numpy's BS.1770";
        }
        std::cout << "[mastering] " << c.name << ": " << juce::String (measured, 3) << " LUFS, ffmpeg " << byFfmpeg << std::endl;
    }
}

// The right channel runs at a quarter of the sample rate, 45 degrees off: its samples all sit at
// ±0.495 while the wave between them reaches 0.7. The noise is seeded, so each run measures the
// same file.
TEST_F (Mastering, FiguresEqualThoseOfOneStateMeasuringEverything)
{
    // The analysis measures gated loudness in one state and each channel's true peak in a
    // state of its own, on threads of their own, chunk by chunk. One libebur128 state in
    // mode I | TRUE_PEAK | HISTOGRAM fed the whole file at once must read the same. The
    // channels differ (noise against an inter-sample peak), and the file spans several
    // chunks with a short last one.
    const auto file = numpyFile ("split",
                                 "np.column_stack([0.1 * np.random.default_rng(5).standard_normal(n), 0.7 * np.sin(2 * np.pi * t * rate / 4 + np.pi / 4)])",
                                 3.7);
    std::unique_ptr<juce::AudioFormatReader> reader;
    {
        juce::AudioFormatManager formats;
        registerQuillmoorAudioFormats (formats);
        reader.reset (formats.createReaderFor (file));
    }
    ASSERT_NE (reader, nullptr);
    const auto frames = static_cast<int> (reader->lengthInSamples);
    juce::AudioBuffer<float> audio (2, frames);
    ASSERT_TRUE (reader->read (&audio, 0, frames, 0, true, true));
    // libebur128 takes interleaved samples but counts in frames: 3.7 s is 177600 frames, passed as
    // 355200 floats.
    std::vector<float> interleaved;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            interleaved.push_back (audio.getSample (c, i));

    // Histogram mode sorts block loudness into bins, which can shift the integrated figure
    // slightly, so the reference has to use it too for an exact comparison.
    auto* one = ebur128_init (2, 48000, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM);
    ASSERT_EQ (ebur128_add_frames_float (one, interleaved.data(), static_cast<size_t> (frames)), EBUR128_SUCCESS);
    double integrated = 0.0, left = 0.0, right = 0.0;
    ebur128_loudness_global (one, &integrated);
    ebur128_true_peak (one, 0, &left);
    ebur128_true_peak (one, 1, &right);
    ebur128_destroy (&one);

    const auto result = analyse (file);
    ASSERT_FALSE (result.hasProperty ("error")) << result["error"].toString();
    // Compared exactly, without tolerance: splitting the input into chunks must not change what
    // the filters see.
    EXPECT_EQ (static_cast<double> (result["integratedLufs"]), integrated);
    // libebur128 gives true peaks as linear amplitudes. The file's figure is the larger channel's,
    // converted to decibels last.
    EXPECT_EQ (static_cast<double> (result["truePeakDbtp"]), 20.0 * std::log10 (std::max (left, right)));
    EXPECT_GT (right, left) << "the inter-sample peak is the louder";
}

TEST_F (Mastering, TruePeakOfOversampledSines)
{
    // 1 s at -6 dBFS with 10 ms raised-cosine ends, between the samples at these phases.
    struct Case
    {
        const char* name;
        const char* period;
        double phaseDegrees;
    };

    // The sample peaks differ though the wave's peak is always -6: fs4-0 hits the crest, fs4-45
    // samples at 0.707 of it (-9.0 dBFS), fs6-60 at 0.866 (-7.25) and fs8-67 at 0.924 (-6.7). A
    // plain sample peak would fail the lower bound in the last three.
    for (const auto& c : { Case { "fs4-0", "4", 0 }, Case { "fs4-45", "4", 45 }, Case { "fs6-60", "6", 60 }, Case { "fs8-67", "8", 67.5 } })
    {
        // 0.5011872336 is 10^(-6/20). The faded ends matter because an abrupt start or stop would
        // make the oversampling filter overshoot and read above the sine's own peak.
        const auto expression = juce::String ("0.5011872336 * np.sin(2 * np.pi * t * rate / ") + c.period + " + np.deg2rad(" + juce::String (c.phaseDegrees)
                                + ")) * np.where(t < 0.01, 0.5 - 0.5 * np.cos(np.pi * t / 0.01), np.where(t > seconds - 0.01, 0.5 - 0.5 * np.cos(np.pi * (seconds - t) / 0.01), 1))";
        const auto file = numpyFile (c.name, expression, 1.0);
        const auto result = analyse (file);
        const auto truePeak = static_cast<double> (result["truePeakDbtp"]);
        // The range is wider below than above, since an oversampled reading can still fall between
        // points and miss the crest.
        EXPECT_LE (truePeak, -6.0 + 0.2) << c.name;
        EXPECT_GE (truePeak, -6.0 - 0.4) << c.name;
        EXPECT_NEAR (ffmpeg (file, "Peak:"), -6.0, 0.2) << c.name << " (ffmpeg)";
        std::cout << "[mastering] true peak " << c.name << ": " << juce::String (truePeak, 3) << " dBTP" << std::endl;
    }
}

TEST_F (Mastering, TheFiguresAndFactsOfOneFile)
{
    const auto file = sines ("facts", { { -6, 2 } });
    const auto result = analyse (file);

    const auto sum = runToEnd ({ "sha256sum", file.getFullPathName() });
    // sha256sum prints the digest, a space and the file name; only the digest is compared.
    EXPECT_EQ (result["sha256"].toString(), sum.output.upToFirstOccurrenceOf (" ", false, false));
    // Compared as a whole, so a new library version or wording in the analysis needs the same
    // change here.
    EXPECT_EQ (result["method"].toString(), "libebur128-1.2.6 / BS.1770 gated integrated loudness / oversampled true peak");
    EXPECT_EQ (static_cast<double> (result["sampleRate"]), 48000.0);
    EXPECT_EQ (static_cast<int> (result["channels"]), 2);
    EXPECT_EQ (static_cast<int> (result["bitDepth"]), 24);
    EXPECT_EQ (static_cast<juce::int64> (result["frames"]), 96000);
    EXPECT_EQ (static_cast<double> (result["durationSeconds"]), 2.0);
    EXPECT_NEAR (static_cast<double> (result["samplePeakDbfs"]), -6.0, 0.01);
    // A sine's RMS is its peak divided by the square root of 2, which is 3.0103 dB lower: -9.01
    // here.
    EXPECT_NEAR (static_cast<double> (result["rmsDbfs"]), -6.0 - 3.0103, 0.01);
    EXPECT_EQ (static_cast<juce::int64> (result["clippedSampleCount"]), 0);
    // The ten properties checked above plus integratedLufs and truePeakDbtp; a property added to
    // the result must be counted here.
    EXPECT_EQ (result.getDynamicObject()->getProperties().size(), 12);

    // A file the page saved is measured when its digest still matches.
    EXPECT_FALSE (analyse (file, result["sha256"].toString()).hasProperty ("error"));
}

TEST_F (Mastering, SilenceAndFullScaleSamples)
{
    // Digital silence has no finite level in decibels, so the four level figures are void, while
    // the clip count remains a number.
    const auto silent = analyse (numpyFile ("silence", "np.zeros(n)", 1.0));
    for (const auto* key : { "integratedLufs", "truePeakDbtp", "samplePeakDbfs", "rmsDbfs" })
        EXPECT_TRUE (silent[key].isVoid()) << key;
    EXPECT_EQ (static_cast<juce::int64> (silent["clippedSampleCount"]), 0);

    // A single sample at exactly full scale already counts as clipped. It is negative because
    // signed integer samples can hold -1.0 exactly but not +1.0.
    const auto full = analyse (numpyFile ("one", "np.where(np.arange(n) == 100, -1.0, 0.0)", 1.0, 48000, 1, 32));
    EXPECT_EQ (static_cast<juce::int64> (full["clippedSampleCount"]), 1);
    EXPECT_EQ (static_cast<double> (full["samplePeakDbfs"]), 0.0);
}

TEST_F (Mastering, Refusals)
{
    const auto good = sines ("good", { { -20, 1 } });
    const auto digest = analyse (good)["sha256"].toString();
    const auto fifo = folder.getChildFile ("fifo.wav");
    // Opening a pipe that has no writer blocks, so this case ends only if the pipe is refused
    // before it is opened for reading.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto link = folder.getChildFile ("link-to-folder.wav");
    folder.createSymbolicLink (link, true);

    struct Case
    {
        juce::File file;
        juce::String expected;
        const char* error;
    };

    // The upper-case digest shows that the comparison is case-sensitive. The folder, the link to
    // it, /dev/zero and the pipe all exist, yet count as missing because none is a regular file.
    // The text file is one, so it gets as far as the decoder.
    const Case cases[] = {
        { numpyFile ("three", "np.sin(t)", 0.5, 48000, 3), {}, "Mastering analysis supports mono and stereo only; channel layout is unsupported" },
        { numpyFile ("slow", "np.sin(t)", 0.5, 7999), {}, "Unsupported audio sample rate or empty file" },
        { numpyFile ("empty", "np.zeros(0)", 0.0), {}, "Unsupported audio sample rate or empty file" },
        { good, digest.toUpperCase(), "Saved audio file changed since export" },
        { good, juce::String::repeatedString ("0", 64), "Saved audio file changed since export" },
        { folder, {}, "Audio file is missing" },
        { link, {}, "Audio file is missing" },
        { folder.getChildFile ("absent.wav"), {}, "Audio file is missing" },
        { juce::File ("/dev/zero"), {}, "Audio file is missing" },
        { fifo, {}, "Audio file is missing" },
        { [&] { auto f = folder.getChildFile ("text.wav"); f.replaceWithText ("not audio"); return f; }(), {}, "Audio file could not be decoded" },
    };

    // An accepted file has no "error", which reads as an empty string and so fails the comparison
    // too.
    for (const auto& c : cases)
        EXPECT_EQ (analyse (c.file, c.expected)["error"].toString(), c.error) << c.file.getFileName();

    // Rewritten between the two digests, same length: refused.
    const auto rewritten = analyseMasteringFile (good, {}, {}, [&]
    {
        juce::MemoryBlock bytes;
        good.loadFileAsData (bytes);
        // Flipping one bit of the last byte always changes the digest but leaves the header and
        // length alone, so the file still decodes and only the second digest can tell.
        static_cast<char*> (bytes.getData())[bytes.getSize() - 1] ^= 1;
        good.replaceWithData (bytes.getData(), bytes.getSize());
    });
    EXPECT_EQ (rewritten["error"].toString(), "Audio file changed during analysis");

    EXPECT_EQ (analyseMasteringFile (good, [] { return true; }, {})["error"].toString(), "Mastering analysis cancelled");
}
} // namespace quillmoor
