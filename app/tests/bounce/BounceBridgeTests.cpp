// The bounces through the headless main window: "bounce.mix", "bounce.tracks" and
// "bounce.trackRegion" against the engine's own render, numpy's mix of the sources and
// soxi; ranges, tails and normalisation; stem names and track sets.
#include "app/tests/bounce/BounceBridgeSupport.h"

#include "foundation/Folders.h"
#include "render/TemporaryRenders.h"

namespace quillmoor
{
namespace
{
using testing::compact;
using testing::params;

/** Session S: track "101" 10 s of stereo noise at -12 dBFS, track "102" a stereo 1 kHz sine
    at -12 dBFS from 2 to 6 s, both 24-bit at 44.1 kHz. */
struct SessionS : testing::BounceBridge
{
    // Kept as members so that tests can place the files again and hand them to numpy as the
    // sources of a mix. Both lie in the fixture's temporary folder.
    juce::File noise, sine;

    // The base has made the edit by the time this runs. A file has to exist before place() imports
    // it, and a track before a region goes on it. The order of creation is also the order of the
    // stems in "bounce.tracks": Noise is index 0, Sine index 1.
    SessionS()
    {
        noise = sox ("noise.wav", { "10", "whitenoise", "gain", "-12" });
        sine = sox ("sine.wav", { "4", "sine", "1000", "gain", "-12" });
        createTrack ("101", "Noise");
        createTrack ("102", "Sine");
        // With 1920 ticks a second this region covers ticks 0 to 19200, so the session is 10 s
        // long and a bounce without a range writes 441000 frames at 44.1 kHz.
        place ("101", noise, 0, 10);
        place ("102", sine, 2, 6);
    }

    // The session as numpy is to mix it. The last two numbers of a piece repeat the seconds given
    // to place() in the constructor, so the two must change together.
    std::vector<testing::MixPiece> sources() const
    {
        return { { noise, 0, 0, 10 }, { sine, 0, 2, 6 } };
    }
};
} // namespace

// Checks three things in one bounce: playback is refused while it runs, the file equals a direct
// render of the same edit, and the transport is free again once the reply is in.
TEST_F (SessionS, MixEqualsTheEnginesRenderAndNumpysMixWhileTheTransportIsHeld)
{
    // Playback needs a device at the end of the test, and device() dereferences the current one,
    // so it has to be opened first.
    openPumpedDevice();
    addPlugin ("102", graphtests::DecayPlugin::xmlTypeName);
    addPlugin ("102", rendertests::SlowPlugin::xmlTypeName);

    // Sent without waiting. bounce() would return only after the reply and leave no moment at
    // which to try the transport during the render.
    const auto index = send ("bounce.mix", params ({ { "tailSeconds", 0 }, { "bitDepth", 32 }, { "sampleRate", 48000 } }));
    // The first progress push shows that the render has begun, so the play request below really
    // falls inside it. The tick is called by hand on every pass because the pushes depend on it.
    ASSERT_TRUE (testing::runMessageLoopUntil ([&]
    {
        w.window.timerCallback(); // the publishing loop's tick
        return ! pushesOf ("bounceMixProgress").empty();
    }, 60000));
    EXPECT_EQ (w.call ("transport.play")["error"]["code"].toString(), "ENGINE_BUSY");

    // Ticking goes on until the reply arrives, so progress from the rest of the render is
    // collected too and can be checked further down.
    while (! answered (index))
        w.window.timerCallback();
    const auto mix = reply (index);
    const juce::File file (mix["filePath"].toString());
    EXPECT_EQ (file.getParentDirectory(), temprender::directory());
    EXPECT_TRUE (temprender::isOwnRenderName (file.getFileName())) << file.getFileName();
    EXPECT_TRUE (file.getFileName().startsWith ("quillmoor_bounce_mix_"));
    // Comparing the whole reply as text also catches a property too many or too few, which checks
    // of single values would miss.
    EXPECT_EQ (compact (mix), compact (params ({ { "success", true }, { "filePath", file.getFullPathName() }, { "sampleRate", 48000.0 },
                                                 { "bitDepth", 32 }, { "durationSec", 10.0 }, { "fileSizeBytes", file.getSize() } })));
    // 10 s at 48000 frames a second, with no tail added.
    EXPECT_EQ (soxi ("s", file), "480000");

    // The engine's own render of the same 10 s, byte for byte.
    const auto reference = folder.getChildFile ("reference.wav");
    // An empty string means the render succeeded. Only the sample data is compared afterwards, so
    // differences in the WAV headers do not count.
    ASSERT_EQ (testing::renderEditToWav (*engine.getEdit(), reference, 10.0), "");
    EXPECT_TRUE (testing::wavSampleData (file) == testing::wavSampleData (reference));

    // Starts below zero so that a first report of 0 s passes. Progress may repeat a value but not
    // go back, and it has to stay short of the full 10 s.
    double last = -1.0;
    for (const auto& progress : pushesOf ("bounceMixProgress"))
    {
        EXPECT_EQ (static_cast<double> (progress["totalSeconds"]), 10.0);
        EXPECT_GE (static_cast<double> (progress["currentSeconds"]), last);
        EXPECT_LE (static_cast<double> (progress["currentSeconds"]), 9.9);
        last = progress["currentSeconds"];
    }

    // The same request that was refused during the bounce now has to succeed, which shows that the
    // reply comes after the hold on the transport has ended.
    EXPECT_FALSE (w.call ("transport.play").hasProperty ("error")) << "after the reply it plays";
    device().pump (4);
    EXPECT_TRUE (engine.getEdit()->getTransport().isPlaying());
}

// 44100 Hz is the rate of the source files, so no resampling comes between them and the mix, and
// 32 bits avoid integer rounding. That is what allows a tolerance as small as 1e-6.
TEST_F (SessionS, MixWithoutPluginsEqualsNumpysMixOfTheSources)
{
    const auto mix = bounce ("bounce.mix", params ({ { "tailSeconds", 0 }, { "bitDepth", 32 }, { "sampleRate", 44100 } }));
    ASSERT_EQ (mix["success"], juce::var (true)) << compact (mix);
    EXPECT_LT (testing::largestDifferenceFromMix (juce::File (mix["filePath"].toString()), sources()), 1e-6);
}

TEST_F (SessionS, RangesDefaultsAndTails)
{
    // Neither a range nor a rate is given, so this also fixes the defaults: the whole 10 s at
    // 44100 Hz, 441000 frames.
    const auto whole = juce::File (bounce ("bounce.mix", params ({ { "tailSeconds", 0 }, { "bitDepth", 32 } }))["filePath"].toString());
    const auto wholeAudio = graphtests::readWav (whole);
    ASSERT_EQ (wholeAudio.getNumSamples(), 441000);

    // Ticks 1920 to 5760 (1 s to 3 s) are frames 44100 to 132299 of the whole render.
    const auto part = bounce ("bounce.mix", params ({ { "startTicks", 1920 }, { "endTicks", 5760 }, { "tailSeconds", 0 }, { "bitDepth", 32 } }));
    const auto partAudio = graphtests::readWav (juce::File (part["filePath"].toString()));
    // Has to stop the test on failure, because the loop below reads 88200 frames from each
    // channel: 3840 ticks are 2 s.
    ASSERT_EQ (partAudio.getNumSamples(), 88200);
    float largest = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 88200; ++i)
            largest = std::max (largest, std::abs (partAudio.getSample (c, i) - wholeAudio.getSample (c, 44100 + i)));
    // Exactly zero, not merely small: a render that starts inside the session must give the same
    // samples as one from the beginning. The range holds 1 s of noise alone and 1 s with the sine,
    // so it crosses a region's start.
    EXPECT_EQ (largest, 0.0f);

    // A start before 0 renders from 0; a rate and depth of 0 are 44100 and 24.
    const auto defaults = bounce ("bounce.mix", params ({ { "startTicks", -960 }, { "endTicks", 1920 }, { "tailSeconds", 0 }, { "sampleRate", 0 }, { "bitDepth", 0 } }));
    const juce::File defaultsFile (defaults["filePath"].toString());
    EXPECT_EQ (static_cast<double> (defaults["sampleRate"]), 44100.0);
    EXPECT_EQ (static_cast<int> (defaults["bitDepth"]), 24);
    EXPECT_EQ (soxi ("r", defaultsFile) + "/" + soxi ("b", defaultsFile) + "/" + soxi ("s", defaultsFile), "44100/24/44100");

    // An empty or reversed range is the renderer's refusal, as text.
    const auto reversed = bounce ("bounce.mix", params ({ { "startTicks", 5760 }, { "endTicks", 1920 }, { "tailSeconds", 0 } }));
    EXPECT_EQ (reversed["success"], juce::var (false));
    EXPECT_EQ (reversed["error"].toString(), "The render range does not run forwards");
}

TEST_F (SessionS, ATailEndsWhereTheDecayFallsBelowMinus70dBFS)
{
    // Only T: a 1 s burst of the sine at -12 dBFS at 2 s through the one-pole decay; the
    // range ends with the burst.
    w.call ("tracks.delete", params ({ { "trackId", "101" } }));
    // With both original tracks gone the burst is the only sound, so numpy's model of one filtered
    // burst describes the whole mix.
    w.call ("tracks.delete", params ({ { "trackId", "102" } }));
    createTrack ("105", "Burst");
    place ("105", sox ("burst.wav", { "1", "sine", "1000", "gain", "-12" }), 2, 3);
    addPlugin ("105", graphtests::DecayPlugin::xmlTypeName);

    // Bounces 2 s to 3 s with the given tail and counts the frames actually in the file, rather
    // than relying on the reply's duration.
    auto frames = [&] (double tail)
    {
        const auto r = bounce ("bounce.mix", params ({ { "startTicks", 3840 }, { "endTicks", 5760 }, { "tailSeconds", tail }, { "bitDepth", 32 } }));
        return graphtests::readWav (juce::File (r["filePath"].toString())).getNumSamples();
    };

    EXPECT_EQ (frames (0), 44100) << "no tail: exactly the range";

    // numpy: the first frame after which the decayed burst stays below -70 dBFS.
    const auto finished = testing::runPython ({ "-c", R"(
import numpy as np
rate, a = 44100, np.float32(0.999)
x = np.zeros(9 * rate, dtype=np.float32)
x[:rate] = 10 ** (-12 / 20) * np.sin(2 * np.pi * 1000 * np.arange(rate) / rate)
y = np.zeros_like(x); s = np.float32(0)
for i, v in enumerate(x):
    s = (np.float32(1) - a) * v + a * s
    y[i] = s
loud = np.nonzero(np.abs(y) >= 10 ** (-70 / 20))[0]
print(loud[-1] + 1)
)" });
    ASSERT_TRUE (finished.succeeded()) << finished.errors;
    const auto quietFrom = finished.output.trim().getIntValue();
    const auto withTail = frames (5);
    // The lower bound catches a file cut while the decay is still audible, the upper one a file
    // that runs on towards the full 5 s.
    EXPECT_GE (withTail, quietFrom);
    EXPECT_LE (withTail, quietFrom + 512) << "within one block of the -70 dBFS point";
}

TEST_F (SessionS, TailAllowanceFollowsThePluginsAndARepeatGapHoldsThroughSilence)
{
    // The plug-in sits on "101" while the region bounced next is on "102", so the expected 8 s
    // show that the tail allowance is not taken from the bounced track alone.
    auto tail = addPlugin ("101", rendertests::TailPlugin::xmlTypeName);
    tail->state.setProperty ("tailSeconds", 8.0, nullptr);

    // No tail is sent, so the region bounce uses its own 5 s unless a plug-in asks for more. The
    // range itself is 1 s.
    const auto region = bounce ("bounce.trackRegion", params ({ { "trackId", "102" }, { "startTicks", 3840 }, { "endTicks", 5760 } }));
    EXPECT_EQ (static_cast<double> (region["durationSec"]), 1.0 + 8.0) << "the region's 5 s tail is raised to the plug-in's 8 s";

    const auto noTail = bounce ("bounce.mix", params ({ { "startTicks", 3840 }, { "endTicks", 5760 }, { "tailSeconds", 0 }, { "bitDepth", 32 } }));
    EXPECT_EQ (static_cast<double> (noTail["durationSec"]), 1.0) << "tail 0 gives no allowance, whatever the plug-ins";

    // A burst ending at 3 s through a 1.5 s echo: the 1 s of silence before the repeat does
    // not end the file.
    w.call ("tracks.delete", params ({ { "trackId", "101" } }));
    w.call ("tracks.delete", params ({ { "trackId", "102" } }));
    createTrack ("106", "Echo");
    place ("106", sox ("short.wav", { "0.5", "sine", "1000", "gain", "-12" }), 2.5, 3);
    // The burst from 2.5 to 3 s comes back from 4 to 4.5 s. The range ends at 3 s, so the repeat
    // lies wholly in the tail.
    auto echo = addPlugin ("106", rendertests::EchoPlugin::xmlTypeName);
    echo->state.setProperty ("gapSeconds", 1.5, nullptr);
    const auto echoed = bounce ("bounce.mix", params ({ { "startTicks", 3840 }, { "endTicks", 5760 }, { "tailSeconds", 5 }, { "bitDepth", 32 } }));
    // The file starts at 2 s, so more than 2.5 s of it reaches past 4.5 s, the end of the repeat.
    // Stopping at the first silence would give little more than 1 s.
    EXPECT_GT (static_cast<double> (echoed["durationSec"]), 1.0 + 1.5) << compact (echoed);
}

// For each depth a plain and a normalised bounce of the same 4 s are compared, to show that
// normalising applies one gain to all samples and leaves the format alone.
TEST_F (SessionS, NormalisationKeepsTheFormatAndReachesMinus0Point1dBFS)
{
    struct Case
    {
        int bitDepth;
        // The largest error allowed, as a fraction of full scale. For 16 and 24 bits it is one
        // integer step, 1/2^15 and 1/2^23; 32-bit float has no fixed step, so a value near float
        // rounding at 1.0 is used.
        double step;
    };

    for (const auto c : { Case { 16, 1.0 / 32768 }, Case { 24, 1.0 / 8388608 }, Case { 32, 1e-7 } })
    {
        const auto plain = bounce ("bounce.mix", params ({ { "tailSeconds", 0 }, { "bitDepth", c.bitDepth }, { "endTicks", 7680 } }));
        const auto normal = bounce ("bounce.mix", params ({ { "tailSeconds", 0 }, { "bitDepth", c.bitDepth }, { "endTicks", 7680 }, { "normalize", true } }));
        const juce::File plainFile (plain["filePath"].toString()), normalFile (normal["filePath"].toString());
        EXPECT_EQ (soxi ("b", normalFile), juce::String (c.bitDepth));
        EXPECT_EQ (soxi ("r", normalFile), "44100");

        // scipy returns 24-bit samples in the upper bytes of an int32, hence the scale of 2^31;
        // float data needs none. 0.98855311 is 10^(-0.1/20). The script prints the error of the
        // peak, then the largest distance of a sample from the plain one times a single gain.
        const auto checked = testing::runPython ({ "-c", R"(
import sys, numpy as np, scipy.io.wavfile as w
def read(path):
    rate, d = w.read(path)
    scale = {np.dtype('int16'): 2 ** 15, np.dtype('int32'): 2 ** 31}.get(d.dtype, 1)
    return d.astype(np.float64) / scale
plain, normal = read(sys.argv[1]), read(sys.argv[2])
peak = np.abs(plain).max()
print(abs(np.abs(normal).max() - 0.98855311), np.abs(normal - plain * 0.98855311 / peak).max())
)", plainFile.getFullPathName(), normalFile.getFullPathName() });
        ASSERT_TRUE (checked.succeeded()) << checked.errors;
        const auto figures = juce::StringArray::fromTokens (checked.output.trim(), " ", "");
        // The extra one per cent absorbs rounding in the comparison itself, so that an error of
        // exactly one step still passes.
        EXPECT_LE (figures[0].getDoubleValue(), c.step * 1.01) << c.bitDepth << "-bit peak";
        EXPECT_LE (figures[1].getDoubleValue(), c.step * 1.01) << c.bitDepth << "-bit samples";
    }

    // Silence stays silence.
    const auto silent = bounce ("bounce.mix", params ({ { "startTicks", 19200 }, { "endTicks", 21120 }, { "tailSeconds", 0 }, { "normalize", true } }));
    ASSERT_EQ (silent["success"], juce::var (true)) << compact (silent);
    EXPECT_EQ (graphtests::readWav (juce::File (silent["filePath"].toString())).getMagnitude (0, 44100), 0.0f);
}

TEST_F (SessionS, StemsSumToTheMixAndFollowSendsKeysAndReturns)
{
    // R: no clips, an aux return on bus 1 fed by sends from A and B; A keyed by B.
    createTrack ("103", "Reverb");
    // The return and both sends have to name the same bus, or nothing reaches this track, which
    // has no clips of its own.
    addPlugin ("103", "auxreturn")->state.setProperty ("busNum", 1, nullptr);
    for (const auto* id : { "101", "102" })
    {
        auto send = addPlugin (id, "auxsend");
        send->state.setProperty ("busNum", 1, nullptr);
    }
    auto probe = addPlugin ("101", graphtests::KeyProbe::xmlTypeName);
    // The key source is given by the engine's item id, not by the id the bridge uses for the
    // track, so the track is looked up first.
    probe->setSidechainSourceID (engine.findTrackById ("102")->itemID);

    // Rendered while the probe is still in place, so that mix and stems come from the same set of
    // plug-ins.
    const auto mix = bounce ("bounce.mix", params ({ { "tailSeconds", 0 }, { "bitDepth", 32 } }));
    const auto stemsFolder = folder.getChildFile ("stems");
    // Registered before anything is written there. A folder that is not an allowed root is passed
    // over for the temporary folder, as StemNamesTargetsAndFolders shows.
    w.window.getFileSystemManager().registerAllowedWriteRoot (stemsFolder.getFullPathName()); // the folder the user picked
    w.call ("fs.ensureDir", params ({ { "path", stemsFolder.getFullPathName() } }));

    // Without target ids every track is bounced. The reverb track counts although it has no clips,
    // because the sends give it sound.
    const auto stems = bounce ("bounce.tracks", params ({ { "tailSeconds", 0 }, { "bitDepth", 32 }, { "outputDirectory", stemsFolder.getFullPathName() } }));
    ASSERT_EQ (stems["tracks"].size(), 3) << compact (stems);
    EXPECT_EQ (stems["outputDirectory"].toString(), stemsFolder.getFullPathName());

    juce::StringArray names;
    std::vector<testing::MixPiece> pieces;
    for (const auto& entry : *stems["tracks"].getArray())
    {
        names.add (entry["trackId"].toString() + ":" + entry["fileName"].toString());
        // Each stem covers the full 10 s from 0, so the stems can be laid over each other without
        // offsets and summed.
        pieces.push_back ({ juce::File (entry["filePath"].toString()), 0, 0, 10 });
        EXPECT_EQ (static_cast<double> (entry["durationSec"]), 10.0) << "the length written, as soxi reads it: " << soxi ("D", juce::File (entry["filePath"].toString()));
    }
    EXPECT_EQ (names.joinIntoString (","), "101:Noise.wav,102:Sine.wav,103:Reverb.wav");

    juce::StringArray progress;
    // Events of this name come in two kinds. Those with an overall progress are left out; what
    // remains is one per stem, with an index that counts from 0.
    for (const auto& p : pushesOf ("bounceProgress"))
        if (! p.hasProperty ("overallProgress"))
            progress.add (p["currentTrackIndex"].toString() + "/" + p["totalTracks"].toString() + " " + p["currentTrackName"].toString());
    EXPECT_EQ (progress.joinIntoString (","), "0/3 Noise,1/3 Sine,2/3 Reverb");

    EXPECT_LT (testing::largestDifferenceFromMix (juce::File (mix["filePath"].toString()), pieces), 1e-6) << "the stems sum to the mix";

    // Without the probe and with the sends baked in, R has no stem and A + B still sum to the mix.
    probe->removeFromParent();
    // Lets the message loop run after the removal, before the next bounce is sent.
    testing::drainMessageLoop (20);
    // A new mix is needed, since the first one was made with the probe on "101".
    const auto plainMix = bounce ("bounce.mix", params ({ { "tailSeconds", 0 }, { "bitDepth", 32 } }));
    // With the sends baked in, the stems of A and B already hold their share of the return. A stem
    // for R as well would count that sound twice in the sum.
    const auto baked = bounce ("bounce.tracks", params ({ { "tailSeconds", 0 }, { "bitDepth", 32 }, { "bakeInAuxSends", true },
                                                          { "outputDirectory", stemsFolder.getFullPathName() } }));
    ASSERT_EQ (baked["tracks"].size(), 2) << compact (baked);
    std::vector<testing::MixPiece> bakedPieces;
    // The folder still holds the first set of stems, so the files are found by the paths in the
    // reply and not by track name.
    for (const auto& entry : *baked["tracks"].getArray())
        bakedPieces.push_back ({ juce::File (entry["filePath"].toString()), 0, 0, 10 });
    EXPECT_LT (testing::largestDifferenceFromMix (juce::File (plainMix["filePath"].toString()), bakedPieces), 1e-6);
}

TEST_F (SessionS, StemNamesTargetsAndFolders)
{
    const auto stemsFolder = folder.getChildFile ("named");
    stemsFolder.createDirectory();
    w.window.getFileSystemManager().registerAllowedWriteRoot (stemsFolder.getFullPathName());
    // Stands in the way of the name both tracks are about to get. Its text shows later whether a
    // bounce has overwritten it.
    stemsFolder.getChildFile ("Drums.wav").replaceWithText ("an earlier bounce");

    w.call ("tracks.setName", params ({ { "trackId", "101" }, { "name", "Drums" } }));
    w.call ("tracks.setName", params ({ { "trackId", "102" }, { "name", "Drums" } }));
    // Made only of characters that are unsuitable in a file name, so nothing usable is left and
    // the stem is named after the track's position, the third.
    createTrack ("104", "/:?");
    place ("104", sine, 0, 1);

    const auto idA = "101", idB = "102";
    const auto stems = bounce ("bounce.tracks", params ({ { "tailSeconds", 0 }, { "outputDirectory", stemsFolder.getFullPathName() } }));
    juce::StringArray names;
    for (const auto& entry : *stems["tracks"].getArray())
        names.add (entry["fileName"].toString());
    // "Drums.wav" is taken on disk and two tracks want it, so neither stem gets the bare name and
    // each has a number of its own.
    EXPECT_EQ (names.joinIntoString (","), "Drums (1).wav,Drums (2).wav,Track 3.wav");
    EXPECT_EQ (stemsFolder.getChildFile ("Drums.wav").loadFileAsString(), "an earlier bounce");

    // The ids are one comma-separated string, and the blanks around them must be ignored. The
    // leading juce::String is needed because two plain character pointers cannot be joined with +.
    const auto targeted = bounce ("bounce.tracks", params ({ { "tailSeconds", 0 }, { "targetTrackIds", juce::String (" ") + idA + " , " + idB + " " },
                                                             { "outputDirectory", stemsFolder.getFullPathName() } }));
    juce::StringArray ids;
    for (const auto& entry : *targeted["tracks"].getArray())
        ids.add (entry["trackId"].toString());
    EXPECT_EQ (ids.joinIntoString (","), "101,102");

    // A folder the page may not write, or a relative one, is not used: the stems go to the
    // private temporary folder.
    for (const auto* refused : { "/usr/share", "relative/stems" })
    {
        // One path is absolute but not an allowed root, the other is relative. Neither makes the
        // bounce fail: the reply names the folder used instead, and the stem is written there.
        const auto elsewhere = bounce ("bounce.tracks", params ({ { "tailSeconds", 0 }, { "targetTrackIds", "104" }, { "outputDirectory", refused } }));
        EXPECT_EQ (elsewhere["outputDirectory"].toString(), folders::temporaryFolder().getFullPathName()) << refused;
        EXPECT_EQ (elsewhere["tracks"][0]["success"], juce::var (true)) << refused;
    }
}

TEST_F (SessionS, TrackRangeBounce)
{
    addPlugin ("102", graphtests::DecayPlugin::xmlTypeName);

    const auto range = bounce ("bounce.trackRegion", params ({ { "trackId", "102" }, { "startTicks", 1920 }, { "endTicks", 5760 }, { "bitDepth", 32 } }));
    const juce::File file (range["filePath"].toString());
    EXPECT_EQ (file.getParentDirectory(), temprender::directory());
    EXPECT_TRUE (file.getFileName().startsWith ("quillmoor_bounce_region_1_")) << file.getFileName();
    // 2 s of range and the default 5 s of tail. Unlike the mix, a region bounce keeps its full
    // tail even though the decay falls silent long before.
    EXPECT_EQ (static_cast<double> (range["durationSec"]), 7.0);
    EXPECT_EQ (range["contentType"].toString(), "audio/wav");
    EXPECT_EQ (static_cast<juce::int64> (range["fileSizeBytes"]), file.getSize());

    // B's plug-ins process it unless told not to: the decay smooths the sine's onset at 2 s.
    const auto withEffects = graphtests::readWav (file);
    const auto dry = bounce ("bounce.trackRegion", params ({ { "trackId", "102" }, { "startTicks", 1920 }, { "endTicks", 5760 }, { "bitDepth", 32 },
                                                              { "includeTrackEffects", false } }));
    const auto dryAudio = graphtests::readWav (juce::File (dry["filePath"].toString()));
    // The file starts at 1 s, so the sine begins at frame 44100. Eleven frames later is a quarter
    // of a 1 kHz period (44.1 frames): the dry sine is near its peak of 0.25, while the decay has
    // barely let it rise.
    EXPECT_GT (std::abs (dryAudio.getSample (0, 44100 + 11) - withEffects.getSample (0, 44100 + 11)), 0.01f);
    // From 1 s to 2 s only the noise track has sound, so any leak from it would show in these
    // first 44100 frames.
    EXPECT_EQ (dryAudio.getMagnitude (0, 0, 44100), 0.0f) << "A is not in B's range bounce";

    struct Refusal
    {
        const char* trackId;
        double start, end;
        const char* error;
    };
    // Covers an empty and a reversed range, then an unknown id in words and one in digits. The
    // whole reply is compared, so a refusal carries nothing but the flag and the text.
    for (const auto& r : { Refusal { "102", 0, 0, "Invalid bounce range" }, Refusal { "102", 3840, 1920, "Invalid bounce range" },
                           Refusal { "nope", 0, 1920, "Track not found: nope" }, Refusal { "999", 0, 1920, "Track not found: 999" } })
        EXPECT_EQ (compact (bounce ("bounce.trackRegion", params ({ { "trackId", r.trackId }, { "startTicks", r.start }, { "endTicks", r.end } }))),
                   compact (params ({ { "success", false }, { "error", r.error } })));

    // A track is also found by the engine's own item id written as a number, not only by the id it
    // was created with.
    const auto itemId = juce::String (engine.findTrackById ("102")->itemID.getRawID());
    EXPECT_EQ (bounce ("bounce.trackRegion", params ({ { "trackId", itemId }, { "startTicks", 0 }, { "endTicks", 1920 } }))["success"], juce::var (true));
}

TEST_F (SessionS, FormatsAndTheEmptySession)
{
    // Blanks and capitals in the format name do not matter.
    EXPECT_EQ (bounce ("bounce.mix", params ({ { "format", " WAV " }, { "endTicks", 1920 }, { "tailSeconds", 0 } }))["success"], juce::var (true));
    EXPECT_EQ (bounce ("bounce.mix", params ({ { "format", "mp3" } }))["error"].toString(),
               juce::String::fromUTF8 ("Unsupported export format 'mp3' \u2014 this engine can only encode WAV (see supportedExportFormats)"));
    EXPECT_EQ (bounce ("bounce.tracks", params ({ { "format", "flac" } }))["success"], juce::var (false));

    // Takes the edit away, so it has to follow every bounce in this test that needs one.
    engine.prepareToShutdown();
    // The parameters are empty, so the missing edit must be reported ahead of a missing track id
    // or range.
    for (const auto* method : { "bounce.mix", "bounce.tracks", "bounce.trackRegion" })
        EXPECT_EQ (bounce (method, params ({}))["error"].toString(), "No edit loaded") << method;
}
} // namespace quillmoor

namespace quillmoor
{
TEST_F (SessionS, TheMixsLoudnessThroughTheBridge)
{
    const auto mix = bounce ("bounce.mix", params ({ { "tailSeconds", 0 }, { "bitDepth", 32 } }));
    const juce::File file (mix["filePath"].toString());

    // bounce() merely sends a request and waits for its reply, so it serves for the analysis as
    // well.
    const auto analysed = bounce ("audio.analyzeFile", params ({ { "filePath", file.getFullPathName() } }));
    ASSERT_TRUE (analysed.hasProperty ("integratedLufs")) << compact (analysed);
    // sha256sum prints the hash, blanks and the path; only the part before the first blank is
    // compared.
    EXPECT_EQ (analysed["sha256"].toString(),
               testing::runToEnd ({ "sha256sum", file.getFullPathName() }).output.upToFirstOccurrenceOf (" ", false, false));
    EXPECT_EQ (static_cast<juce::int64> (analysed["frames"]), 441000);

    // A relative path, one with a tilde and an empty one all get the same answer: paths are
    // neither resolved nor expanded.
    for (const auto* path : { "relative/mix.wav", "~/mix.wav", "" })
        EXPECT_EQ (compact (bounce ("audio.analyzeFile", params ({ { "filePath", path } }))), R"({"error":"Audio file is missing"})") << path;

    // A SHA-256 in hex has 64 digits, so "00" cannot match any file, and the unchanged mix is
    // reported as changed.
    EXPECT_EQ (compact (bounce ("audio.analyzeFile", params ({ { "filePath", file.getFullPathName() }, { "expectedSha256", "00" } }))),
               R"({"error":"Saved audio file changed since export"})");
}
} // namespace quillmoor
