// Phase invert and time stretch of a region's source window, checked with numpy and
// against Rubber Band's own command-line tool on the same file.
#include "regions/tests/jobs/RegionJobSupport.h"

#include "regions/RegionProcess.h"
#include "regions/WavOutput.h"

namespace quillmoor
{
namespace
{
using regionprocess::runRegionProcess;

// Covers the first two of three steps: prepare fills the request, including its output file, and
// runRegionProcess writes that file. The third, finishRegionProcess, is left to the test, since it
// either puts the result in the region's place or deletes the file. Region "r" has to be added
// before run is called.
struct RegionProcessJobs : RegionJobFixture
{
    /** A prepared stretch (or invert) of region "r", run to its end; its outcome. */
    RegionProcessOutcome run (RegionProcessRequest& request, double factor, double pitch, const juce::String& quality, bool invert = false)
    {
        juce::var error;
        // Phase inversion has no use for factor, pitch or quality, so those arguments are ignored
        // when `invert` is set.
        const bool prepared = invert ? regions.prepareInvertPhase ("r", 0.0, request, error, "job")
                                     : regions.prepareTimeStretch ("r", factor, pitch, 0.0, request, error, "job", quality);
        EXPECT_TRUE (prepared) << error.toString();
        return runRegionProcess (request, {}, {});
    }

    // Runs the `rubberband` program over the whole source file. That matches a job only when the
    // region covers its file from start to end.
    juce::File rubberband (const juce::File& source, const juce::StringArray& options, const juce::String& name)
    {
        const auto out = folder.getChildFile (name);
        juce::StringArray command { "rubberband", "-q" };
        command.addArray (options);
        command.add (path (source));
        command.add (path (out));
        const auto finished = testing::runToEnd (command);
        EXPECT_TRUE (finished.succeeded()) << finished.errors;
        return out;
    }
};
} // namespace

TEST_F (RegionProcessJobs, StretchAndPitchMatchRubberBandsOwnToolOnTheSameFile)
{
    // Each channel has its own tone, 440 Hz left and 660 Hz right, so swapped or mixed channels
    // would show in the measured frequencies.
    const auto tones = sox ("tones.wav", { "-r", "44100", "-c", "2", "-b", "24", "$OUT", "synth", "3", "sine", "440", "sine", "660", "vol", "0.5" });
    addRegion ("r", tones, 0.0, 3.0);

    struct Case
    {
        double factor, pitch;
        const char* quality;
        juce::StringArray cli;
        int frames;
        double left, right;
        bool sameSamples;
        double tolerance; // of the frequencies; the faster engine wobbles the second channel (its own tool's output too)
    };
    // The source has 3 x 44100 = 132300 frames, so a factor of 1.5 gives 198450 and 0.5 gives
    // 66150. Pitch is in semitones: 7 up makes 440 x 2^(7/12) = 659.255 Hz, and 12 down halves
    // both tones. The tool's options have to mirror factor, pitch and quality, with "high" paired
    // with engine -3 and "fast" with -2.
    const Case cases[] = {
        { 1.5, 0.0, "high", { "-3", "--centre-focus", "-t1.5" }, 198450, 440.0, 660.0, true, 0.001 },
        { 1.0, 7.0, "high", { "-3", "--centre-focus", "-p7" }, 132300, 659.255, 988.884, true, 0.001 },
        { 0.5, -12.0, "high", { "-3", "--centre-focus", "-t0.5", "-p-12" }, 66150, 220.0, 330.0, true, 0.001 },
        { 1.5, 0.0, "fast", { "-2", "--centre-focus", "-t1.5" }, 198450, 440.0, 660.0, false, 0.01 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.cli.joinIntoString (" "));
        RegionProcessRequest request;
        const auto outcome = run (request, c.factor, c.pitch, c.quality);
        ASSERT_TRUE (outcome.error.isEmpty()) << outcome.error;
        EXPECT_EQ (outcome.durationSec, c.frames / 44100.0);
        EXPECT_TRUE (request.outputFile.isAChildOf (processedAudioFolder().getChildFile ("quillmoor_time_stretch")));

        EXPECT_EQ (reference ({ "frames", path (request.outputFile) }).getIntValue(), c.frames);
        const auto freqs = juce::StringArray::fromTokens (reference ({ "freqs", path (request.outputFile) }), " ", "");
        ASSERT_EQ (freqs.size(), 2);
        EXPECT_NEAR (freqs[0].getDoubleValue(), c.left, c.left * c.tolerance);
        EXPECT_NEAR (freqs[1].getDoubleValue(), c.right, c.right * c.tolerance);

        const auto cli = rubberband (tones, c.cli, "cli.wav");
        EXPECT_EQ (reference ({ "frames", path (cli) }).getIntValue(), c.frames) << "the same length as the tool's";
        // Sample-by-sample agreement is asked of the "high" rows alone. The "fast" row is held to
        // the length and to the wider frequency tolerance.
        if (c.sameSamples)
        {
            EXPECT_LT (reference ({ "rmsdiff", path (request.outputFile), path (cli), "4096" }).getDoubleValue(), -60.0);
        }

        // The run succeeded, but it is finished with an error outcome on purpose. That deletes the
        // output and leaves region "r" on the original tones, so the next case starts from the
        // same 3 seconds.
        regions.finishRegionProcess (request, RegionProcessOutcome { "error: cancelled", {}, 0.0 });
        EXPECT_FALSE (request.outputFile.exists());
    }
}

TEST_F (RegionProcessJobs, AStretchedSquareWaveKeepsItsOvershootAboveFullScale)
{
    // At -0.5 dB the square wave peaks at about 0.944, below full scale. A peak above 1.0 in the
    // output can therefore come only from the processing, and it survives because the output is
    // stored as float.
    const auto square = sox ("square.wav", { "-r", "44100", "-c", "1", "-b", "24", "$OUT", "synth", "2", "square", "220", "vol", "-0.5dB" });
    addRegion ("r", square, 0.0, 2.0);

    RegionProcessRequest request;
    ASSERT_TRUE (run (request, 1.3, 3.0, "high").error.isEmpty());
    EXPECT_GT (reference ({ "maxpeak", path (request.outputFile) }).getDoubleValue(), 1.0) << "a 24-bit file would clip it";
}

TEST_F (RegionProcessJobs, NoStretchAndNoShiftIsAFloatCopyOfTheWindow)
{
    const auto tones = sox ("tones.wav", { "-r", "48000", "-c", "2", "-b", "24", "$OUT", "synth", "2", "sine", "300", "sine", "500" });
    // The region plays file seconds 0.5 to 1.5, which at 48000 Hz are frames 24000 to 72000, the
    // slice compared below. Its place on the timeline, 1.0 to 2.0, has no part in that.
    addRegion ("r", tones, 1.0, 2.0, 0.5);

    RegionProcessRequest request;
    // A factor this close to 1 counts as no stretch. Taken literally it would give 48000 x 1.00005
    // = 48002.4 frames, and the duration would no longer be exactly 1.0.
    const auto outcome = run (request, 1.00005, 0.0, "");
    ASSERT_TRUE (outcome.error.isEmpty()) << outcome.error;
    EXPECT_EQ (outcome.durationSec, 1.0);

    // scipy reads 24-bit samples into the upper bits of an int32, hence the division by 2^31. A
    // float32 holds 24-bit values exactly, so the comparison can demand equality instead of a
    // tolerance.
    const auto same = testing::runPython ({ "-c", R"(
import sys, numpy as np, scipy.io.wavfile as w
_, src = w.read(sys.argv[1]); _, out = w.read(sys.argv[2])
print(out.dtype == np.float32 and np.array_equal(out.astype(np.float64), src[24000:72000] / 2.0**31))
)", path (tones), path (request.outputFile) });
    EXPECT_EQ (same.output.trim(), "True") << same.errors;
}

TEST_F (RegionProcessJobs, PhaseInvertFlipsEverySampleAndKeepsTheFormat)
{
    // 24 bits with the most negative step, and 32-bit float.
    const auto integer = folder.getChildFile ("int24.wav");
    {
        WavOutput wav;
        ASSERT_TRUE (wav.open (integer, 48000.0, 2, 24));
        juce::AudioBuffer<float> block (2, 48000);
        for (int i = 0; i < 48000; ++i)
        {
            block.setSample (0, i, std::sin (i * 0.01f) * 0.9f);
            // 24-bit samples run from -8388608 to 8388607, so -1.0 has no exact opposite. Every
            // seventh frame puts that edge case in the second channel.
            block.setSample (1, i, i % 7 == 0 ? -1.0f : 0.25f);
        }
        ASSERT_TRUE (wav.write (block.getArrayOfReadPointers(), 48000));
        // The file has to be closed before a region is laid over it and the job reads it.
        ASSERT_TRUE (wav.close());
    }
    const auto floating = sox ("float.wav", { "-r", "44100", "-c", "1", "-e", "floating-point", "-b", "32", "$OUT", "synth", "1", "sine", "123", "vol", "1.5" });

    for (const auto& [file, rate] : { std::pair { integer, 48000 }, std::pair { floating, 44100 } })
    {
        SCOPED_TRACE (file.getFileName());
        // Half a second is played from 0.25 s into the file. In frames that is a start of rate / 4
        // and a length of rate / 2, the two numbers given to the script: 12000 and 24000 at 48000
        // Hz, 11025 and 22050 at 44100 Hz.
        addRegion ("r", file, 2.0, 2.5, 0.25);
        RegionProcessRequest request;
        const auto outcome = run (request, 1.0, 0.0, {}, true);
        ASSERT_TRUE (outcome.error.isEmpty()) << outcome.error;
        EXPECT_TRUE (request.outputFile.isAChildOf (processedAudioFolder().getChildFile ("quillmoor_phase_invert")));
        EXPECT_EQ (reference ({ "invert", path (file), path (request.outputFile), juce::String (rate / 4), juce::String (rate / 2) }), "ok");

        // In the region's place: same start and end, offset 0, same id.
        const auto reply = regions.finishRegionProcess (request, outcome);
        EXPECT_EQ (reply["region"]["id"].toString(), "r");
        EXPECT_EQ (static_cast<double> (reply["region"]["start"]["millis"]), 2000.0);
        EXPECT_EQ (static_cast<double> (reply["region"]["end"]["millis"]), 2500.0);
        // The new file holds just the window, so the region plays it from its beginning. An offset
        // of 0 is expressed by leaving the property out.
        EXPECT_FALSE (reply["region"].hasProperty ("clipStartOffset")) << compact (reply["region"]);
        EXPECT_EQ (reply["previousRegion"]["id"].toString(), "r");
        // Both passes use the id "r", so the region must go before the next file gets its own.
        regions.deleteRegion ("r");
    }
}

TEST_F (RegionProcessJobs, AFailedOrCancelledJobLeavesNoFile)
{
    const auto tone = sox ("tone.wav", { "-r", "44100", "-c", "1", "-b", "16", "$OUT", "synth", "20", "sine", "440" });
    addRegion ("r", tone, 0.0, 20.0);

    // Cancelled between blocks of the study pass.
    RegionProcessRequest request;
    juce::var error;
    ASSERT_TRUE (regions.prepareTimeStretch ("r", 2.0, 0.0, 20.0, request, error, "job", "high"));
    int blocks = 0;
    // The hook runs once a block and cancels on the third, when the job is well under way. It
    // finds the job by the id given to prepareTimeStretch, so the two strings must agree.
    regionprocess::setBlockHookForTests ([&] { if (++blocks == 3) regions.getJobRegistry().cancel ("job"); });
    const auto cancelled = runRegionProcess (request, {}, {});
    // The hook outlives the call and holds references to locals of this test, so it is cleared
    // before anything else can run a job.
    regionprocess::setBlockHookForTests ({});
    EXPECT_EQ (cancelled.error, "error: cancelled");
    EXPECT_FALSE (request.outputFile.exists());
    // Output may exist under two names, the final one and the partial one, and a stopped job must
    // leave neither.
    EXPECT_FALSE (partialFileFor (request.outputFile).exists());
    // For a failed job the reply is the error text itself, not an object with "region" and
    // "previousRegion".
    EXPECT_EQ (regions.finishRegionProcess (request, cancelled), juce::var ("error: cancelled"));

    // The source rewritten while it was read.
    RegionProcessRequest second;
    // The cancelled stretch left region "r" as it was, so it can serve as the source again.
    ASSERT_TRUE (regions.prepareInvertPhase ("r", 20.0, second, error, ""));
    // The counter is shared with the first hook and already stands at 3 or more. Without the reset
    // it would never equal 2, and the file would stay unchanged.
    blocks = 0;
    // One extra byte at the end is enough: the audio samples are untouched, yet the job must
    // notice that the file is no longer the one it began with.
    regionprocess::setBlockHookForTests ([&] { if (++blocks == 2) juce::File (tone).appendText ("x"); });
    const auto changed = runRegionProcess (second, {}, {});
    regionprocess::setBlockHookForTests ({});
    EXPECT_EQ (changed.error, "error: the region's audio file changed while it was being read; nothing was changed. Try again.");
    EXPECT_FALSE (second.outputFile.exists());
    EXPECT_FALSE (partialFileFor (second.outputFile).exists());
}
} // namespace quillmoor
