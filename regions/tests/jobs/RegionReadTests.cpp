// Waveform peaks, amplitude waveforms, exports and loudness of regions, each against
// numpy on the same samples.
#include "regions/tests/jobs/RegionJobSupport.h"

#include "regions/RegionLoudness.h"
#include "regions/RegionProcess.h"
#include "regions/RegionRead.h"
#include "regions/RegionWaveformPeaks.h"
#include "testing/FailingWrites.h"
#include "testing/SparseWav.h"

namespace quillmoor
{
namespace
{
// Runs region jobs on generated audio and has numpy check the results. The region store prepares a
// request, a free function does the reading or measuring from that request, and the store's finish
// step turns the result into the reply, or into an error if the region changed meanwhile. The
// helpers here run those steps back to back on the calling thread; tests that need a change in
// between call the steps themselves. Source, output and expected frame numbers then go to the
// reference script, whose printed answer is compared. Tests that install a block hook have to
// remove it again, because it is global and captures their locals.
struct RegionReadJobs : RegionJobFixture
{
    // White noise at 24 bits. With noise, reading the wrong offset or channel gives different
    // values, which silence would hide.
    juce::File noise (const juce::String& name, double seconds, int channels, int rate = 48000)
    {
        return sox (name, { "-r", juce::String (rate), "-c", juce::String (channels), "-b", "24", "$OUT", "synth", juce::String (seconds),
                            "whitenoise", "vol", "0.7" });
    }

    // Loops from 0 to the given length, passed on in milliseconds: 1.0 becomes 0 to 1000. The
    // range counts from the region's own offset into its source, as the numpy arguments in the
    // tests show.
    void loop (const juce::String& regionId, double seconds) { regions.setRegionLoop (regionId, true, 0.0, seconds * 1000.0, true, true); }

    // Builds the request for a waveform or an export; the interval and channel have no effect on
    // an export. A failed prepare is reported with EXPECT because gtest's ASSERT macros need a
    // void function, so the test goes on with whatever request it got.
    RegionReadRequest prepare (const juce::String& regionId, const juce::File& out, bool waveform, double intervalMs = 50.0,
                               const juce::String& channel = "mono")
    {
        RegionReadRequest request;
        juce::var error;
        const bool prepared = waveform ? regions.prepareWaveform (regionId, intervalMs, channel, path (out), request, error, "job")
                                       : regions.prepareExportAudio (regionId, path (out), request, error, "job");
        EXPECT_TRUE (prepared) << error.toString();
        return request;
    }

    // Nothing can alter the region between the two calls here. The trimming test splits them to
    // get its change in between.
    juce::var readJob (const RegionReadRequest& request) { return regions.finishRegionRead (request, regionread::runRegionRead (request, {})); }

    // The loudness counterpart of readJob: ids that match no region are allowed and come back as
    // entries with an error.
    juce::var loudness (const juce::var& ids, double intervalMs)
    {
        const auto request = regions.prepareLoudness (ids, intervalMs, "job");
        return regions.finishRegionLoudness (request, regionloudness::measureRegions (request, {}));
    }
};
} // namespace

// Each window is summarised in buckets of lowest and highest sample, and numpy repeats the sum
// from the source file. The looped region lasts 4 s but repeats a 1 s stretch that starts 0.5 s
// into its file.
TEST_F (RegionReadJobs, WaveformPeaksAreNumpysMinimaAndMaximaOverTheWindowItsLoopRepeated)
{
    const auto stereo = noise ("stereo.wav", 3.0, 2);
    const auto mono = noise ("mono.wav", 2.0, 1);
    addRegion ("plain", stereo, 0.0, 2.5, 0.25);
    addRegion ("looped", mono, 5.0, 9.0, 0.5);
    loop ("looped", 1.0);

    struct Case
    {
        const char* regionId;
        juce::File source;
        double offset, loop, startMs, durationMs;
        int buckets;
    };
    // The windows include uneven splits: 2500 ms is 120000 frames, which 700 buckets do not
    // divide. The last case starts inside the loop and crosses its end: 1.5 s in is half way
    // through the second pass, so it reads the file from 1.0 to 1.5 s and then from 0.5 to 1.0 s.
    const Case cases[] = {
        { "plain", stereo, 0.25, 0.0, 0.0, 2500.0, 700 },
        { "plain", stereo, 0.25, 0.0, 100.0, 1000.0, 3 },
        { "looped", mono, 0.5, 1.0, 0.0, 4000.0, 1000 },
        { "looped", mono, 0.5, 1.0, 1500.0, 1000.0, 333 },
    };

    const auto out = folder.getChildFile ("peaks.json");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.regionId) + " from " + juce::String (c.startMs));
        const auto source = regions.resolveWaveformSource (c.regionId);
        // ASSERT, since the optional is dereferenced on the next line.
        ASSERT_TRUE (source.has_value());
        const auto reply = regionpeaks::generateRegionWaveformPeaks (*source, c.startMs, c.durationMs, c.buckets, out);
        ASSERT_TRUE (reply.isObject()) << reply.toString();
        EXPECT_EQ (static_cast<double> (reply["durationMs"]), c.durationMs);
        // The script takes seconds, while the generator takes milliseconds.
        EXPECT_EQ (reference ({ "peaks", path (c.source), path (out), juce::String (c.offset), juce::String (c.loop),
                                juce::String (c.startMs / 1000.0), juce::String (c.durationMs / 1000.0), juce::String (c.buckets) }),
                   "ok");
    }

    // Past the region's end nothing is read; unreadable sources and unwritable targets fail.
    const auto plain = *regions.resolveWaveformSource ("plain");
    const auto past = regionpeaks::generateRegionWaveformPeaks (plain, 9000.0, 1000.0, 10, out);
    // A start of 9000 ms is pulled back to the region's length of 2500 ms, which leaves a window
    // of zero length and still gives a normal reply instead of an error.
    EXPECT_EQ (static_cast<double> (past["startOffsetMs"]), 2500.0);
    EXPECT_EQ (static_cast<double> (past["durationMs"]), 0.0);
    EXPECT_EQ (regionpeaks::generateRegionWaveformPeaks ({ path (folder.getChildFile ("none.wav")), 0.0, 1.0, 0.0 }, 0, 1000, 1, out),
               juce::var ("error: failed to read waveform source"));
    // The target is the test folder itself, so a file cannot be written under that name.
    EXPECT_EQ (regionpeaks::generateRegionWaveformPeaks (plain, 0, 1000, 1, folder), juce::var ("error: failed to write waveform sidecar"));
}

// One signed value per interval is kept, from the left, the right or the mixed channels, and
// compared with numpy over exact frame ranges.
TEST_F (RegionReadJobs, WaveformAmplitudesKeepTheLargerMagnitudeOfTheChosenChannels)
{
    const auto stereo = noise ("stereo.wav", 2.0, 2);
    const auto mono = noise ("mono.wav", 2.0, 1);
    addRegion ("s", stereo, 0.0, 1.5, 0.2);
    addRegion ("m", mono, 3.0, 4.0);

    struct Case
    {
        const char* regionId;
        juce::File source;
        const char* channel;
        double intervalMs;
        int first, count, perBucket;
    };
    // The frame numbers follow from the region at 48 kHz: an offset of 0.2 s is frame 9600, a
    // length of 1.5 s is 72000 frames, and 7 ms is 336 frames per value. An interval of 0 means
    // one value per frame, and asking a mono file for its right channel is allowed.
    const Case cases[] = {
        { "s", stereo, "left", 10.0, 9600, 72000, 480 },
        { "s", stereo, "right", 7.0, 9600, 72000, 336 },
        { "s", stereo, "mono", 50.0, 9600, 72000, 2400 },
        { "m", mono, "right", 0.0, 0, 48000, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.regionId) + " " + c.channel);
        // The test does not create the folder "waves" itself, and later cases write over the file
        // of the earlier ones.
        const auto out = folder.getChildFile ("waves").getChildFile ("w.json");
        const auto reply = readJob (prepare (c.regionId, out, true, c.intervalMs, c.channel));
        ASSERT_TRUE (reply.isObject()) << reply.toString();
        // The reply gives back the interval as requested, including 0.
        EXPECT_EQ (static_cast<double> (reply["intervalMs"]), c.intervalMs);
        EXPECT_EQ (reference ({ "waveform", path (c.source), path (out), juce::String (c.first), juce::String (c.count), juce::String (c.perBucket),
                                c.channel }),
                   "ok");
    }

    // The value further from zero wins and keeps its sign; on a tie the positive one is returned.
    EXPECT_EQ (regionread::signedExtreme (-0.9f, 0.5f), -0.9f);
    EXPECT_EQ (regionread::signedExtreme (-0.5f, 0.5f), 0.5f);
}

// With an interval of 0, an hour at 48 kHz would need 172800000 values, far over the limit of
// 4000000.
TEST_F (RegionReadJobs, AWaveformThatWouldNeedTooManyValuesIsRefusedBeforeAnythingIsRead)
{
    const auto hour = folder.getChildFile ("hour.wav");
    ASSERT_TRUE (testing::writeSparseSilentWav (hour, 48000LL * 3600));
    addRegion ("long", hour, 0.0, 3600.0);

    int blocks = 0;
    // The hook counts the blocks that are processed, so a count of zero shows that the refusal
    // came before any reading.
    regionprocess::setBlockHookForTests ([&] { ++blocks; });
    // Preparing has to succeed here, since the helper checks it; the refusal comes from the later
    // steps.
    const auto reply = readJob (prepare ("long", folder.getChildFile ("w.json"), true, 0.0));
    // Removed before the checks, because the hook refers to the local counter and would outlive
    // it.
    regionprocess::setBlockHookForTests ({});
    EXPECT_EQ (reply, juce::var ("error: the waveform would need more than 4000000 values; ask for a longer interval"));
    EXPECT_EQ (blocks, 0);
}

// The region starts 0.5 s into a 44.1 kHz file and lasts 1.5 s, so the export must equal 66150
// frames from frame 22050 on.
TEST_F (RegionReadJobs, AnExportIsTheWindowIn24BitsAndNeverLosesTheFileItReplaces)
{
    const auto stereo = noise ("stereo.wav", 3.0, 2, 44100);
    addRegion ("r", stereo, 1.0, 2.5, 0.5);
    const auto out = folder.getChildFile ("Exports").getChildFile ("Track - r.wav");

    const auto reply = readJob (prepare ("r", out, false));
    ASSERT_TRUE (reply.isObject()) << reply.toString();
    EXPECT_EQ (static_cast<double> (reply["durationSec"]), 1.5);
    EXPECT_EQ (reference ({ "export", path (stereo), path (out), "22050", "66150" }), "ok");
    // Rate, channel count and bit depth as soxi reports them: the export keeps the rate and
    // channels of its source.
    const auto soxi = testing::runToEnd ({ "soxi", "-r", path (out) }).output.trim() + " " + testing::runToEnd ({ "soxi", "-c", path (out) }).output.trim()
                      + " " + testing::runToEnd ({ "soxi", "-b", path (out) }).output.trim();
    EXPECT_EQ (soxi, "44100 2 24");

    // A second export onto it whose writes fail leaves it byte for byte.
    juce::MemoryBlock before;
    ASSERT_TRUE (out.loadFileAsData (before));
    {
        // The failure lasts for this inner scope, so the file can be read back normally
        // afterwards.
        testing::FailingWrites failing (out.getParentDirectory());
        const auto failed = readJob (prepare ("r", out, false));
        // Only the beginning is compared, so the test does not depend on which write step fails
        // first.
        EXPECT_TRUE (failed.toString().startsWith ("error: failed to ")) << failed.toString();
    }
    juce::MemoryBlock after;
    ASSERT_TRUE (out.loadFileAsData (after));
    EXPECT_EQ (after, before);
    // The finished export is the one visible entry; the next check looks for hidden leftovers.
    EXPECT_EQ (out.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    EXPECT_EQ (out.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, ".*"), 0) << "no staging file left";
}

// A request is a snapshot of the region. Finishing compares it with the region as it is now and
// refuses if the audio it covers is no longer the same.
TEST_F (RegionReadJobs, ReadsThatNoLongerApplyGiveTheirReasonAndNoFile)
{
    const auto stereo = noise ("stereo.wav", 2.0, 2);
    addRegion ("r", stereo, 0.0, 2.0);
    const auto out = folder.getChildFile ("e.wav");

    // Moving the region along the timeline does not matter; trimming it does.
    auto moved = prepare ("r", out, false);
    // Both ends shift by the same amount, so the region keeps its length and its audio.
    regions.moveRegion ("r", 4.0 * 1920, 6.0 * 1920, -1);
    EXPECT_TRUE (readJob (moved).isObject());

    auto trimmed = prepare ("r", out, false);
    const auto result = regionread::runRegionRead (trimmed, {});
    // Comes after the read and before the finish: the result is complete, but the region is now
    // half as long and starts elsewhere in its file.
    regions.moveRegion ("r", 4.0 * 1920, 5.0 * 1920, 0.5 * 1920);
    EXPECT_EQ (regions.finishRegionRead (trimmed, result), juce::var ("error: the region changed while its audio was being read. Try again."));
    EXPECT_FALSE (out.exists());

    auto deleted = prepare ("r", out, false);
    // The region goes after the request was made, so the job still runs to its end and gives a
    // reason.
    regions.deleteRegion ("r");
    EXPECT_EQ (readJob (deleted), juce::var ("error: the region was deleted while its audio was being read"));
    EXPECT_FALSE (out.exists());
    // Refused jobs have to release their id too, not just successful ones.
    EXPECT_FALSE (regions.getJobRegistry().isRegistered ("job"));
}

// Four ids cover plain audio, silence, a loop and an unknown region. Entries come back in the
// order of the ids, which the indexes below rely on.
TEST_F (RegionReadJobs, LoudnessBinsAreNumpysRmsAndPeakLevels)
{
    const auto stereo = noise ("stereo.wav", 30.0, 2);
    const auto quiet = silence ("silence.wav", 5.0, 1);
    const auto short1 = noise ("loop.wav", 1.0, 1);
    addRegion ("a", stereo, 0.0, 30.0);
    addRegion ("quiet", quiet, 40.0, 45.0);
    addRegion ("l", short1, 50.0, 53.0, 0.25);
    loop ("l", 0.5);

    const auto reply = loudness (juce::Array<juce::var> { "a", "quiet", "l", "missing" }, 250.0);
    ASSERT_TRUE (reply.isObject()) << reply.toString();
    const auto* entries = reply["regions"].getArray();
    ASSERT_EQ (entries->size(), 4);

    // Passes one entry to numpy as JSON and gets two numbers back: the bin count, which must match
    // the entry, and a value that must stay below 0.01. A failing ASSERT leaves this lambda, not
    // the whole test.
    const auto checkAgainstNumpy = [&] (const juce::var& entry, const juce::File& source, int first, int loopFrames, int total, int perBin)
    {
        const auto json = folder.getChildFile ("loudness.json");
        ASSERT_TRUE (json.replaceWithText (compact (entry)));
        const auto measured = juce::StringArray::fromTokens (reference ({ "loudness", path (source), path (json), juce::String (first),
                                                                           juce::String (loopFrames), juce::String (total), juce::String (perBin) }),
                                                             " ", "");
        ASSERT_EQ (measured.size(), 2) << measured.joinIntoString (" ");
        EXPECT_EQ (measured[0].getIntValue(), static_cast<int> (entry["rmsDb"].size()));
        EXPECT_LT (measured[1].getDoubleValue(), 0.01);
    };

    EXPECT_EQ (entries->getReference (0)["rmsDb"].size(), 120) << "30 s keeps 250 ms bins";
    // A bin of 250 ms at 48 kHz is 12000 frames, and 30 s gives 1440000 frames or 120 bins.
    checkAgainstNumpy (entries->getReference (0), stereo, 0, 0, 30 * 48000, 12000);

    // Silence is reported as -100 dB, a finite floor, where the logarithm of zero would be minus
    // infinity.
    for (const auto* key : { "integratedRmsDb", "maxPeakDb" })
        EXPECT_EQ (static_cast<double> (entries->getReference (1)[key]), -100.0);
    for (const auto& level : *entries->getReference (1)["rmsDb"].getArray())
        EXPECT_EQ (static_cast<double> (level), -100.0);

    // The loop range, read over and over for the region's three seconds.
    checkAgainstNumpy (entries->getReference (2), short1, 12000, 24000, 3 * 48000, 12000);
    // An unknown id fails in its own entry and leaves the other three measured.
    EXPECT_EQ (entries->getReference (3)["error"].toString(), "Region not found");
}

// Ten minutes in 250 ms bins would be 2400 values. The interval is widened to 1000 ms instead,
// which gives 600, and the reply states the interval really used.
TEST_F (RegionReadJobs, ALongRegionIsMeasuredInAtMost600Bins)
{
    const auto minute = folder.getChildFile ("ten.wav");
    ASSERT_TRUE (testing::writeSparseSilentWav (minute, 48000LL * 600));
    addRegion ("long", minute, 0.0, 600.0);
    const auto reply = loudness (juce::Array<juce::var> { "long" }, 250.0);
    EXPECT_EQ (reply["regions"][0]["rmsDb"].size(), 600);
    EXPECT_EQ (static_cast<double> (reply["regions"][0]["intervalMs"]), 1000.0);
}

// A change to one source file during the measurement must not spoil the results of the other
// regions in the same request.
TEST_F (RegionReadJobs, AFileRewrittenWhileItIsMeasuredFailsOnlyItsRegion)
{
    const auto first = noise ("a.wav", 2.0, 1);
    const auto second = noise ("b.wav", 2.0, 1);
    addRegion ("a", first, 0.0, 2.0);
    addRegion ("b", second, 3.0, 5.0);

    const auto request = regions.prepareLoudness (juce::Array<juce::var> { "a", "b" }, 250.0, "job");
    bool rewritten = false;
    // The hook can run for many blocks, but the exchange lets it append just once, at the first
    // block, while region "a" is being measured.
    regionprocess::setBlockHookForTests ([&] { if (! std::exchange (rewritten, true)) juce::File (first).appendText ("x"); });
    const auto measures = regionloudness::measureRegions (request, {});
    // The hook refers to locals of this test, so it goes before they do.
    regionprocess::setBlockHookForTests ({});
    const auto reply = regions.finishRegionLoudness (request, measures);

    EXPECT_EQ (reply["regions"][0]["error"].toString(), "The region's audio file changed while it was measured. Measure it again.");
    EXPECT_TRUE (reply["regions"][1].hasProperty ("rmsDb")) << compact (reply);
}
} // namespace quillmoor
