// The keyframed time warp: a click track re-timed beat by beat, measured by numpy, and
// every refusal of a request with its exact text.
#include "regions/tests/jobs/RegionJobSupport.h"

#include "engine/AudioFormats.h"
#include "regions/TimeWarp.h"

namespace quillmoor
{
namespace
{
// Renders time warps from JSON requests and checks the audio that comes out and the errors that
// come back. The fixture registers the audio formats the renderer reads with, makes a click track
// and builds requests; a test changes single fields of such a request and passes it to the
// renderer with a callback that runs during the render. Output timing is measured by the reference
// script, and refusals are compared by code and text. Output files have to be new for each render,
// since an existing one is refused.
struct TimeWarpRender : RegionJobFixture
{
    juce::AudioFormatManager formats;

    void SetUp() override
    {
        // This override replaces the base version, so the base has to be called for its own setup
        // to happen.
        RegionJobFixture::SetUp();
        registerQuillmoorAudioFormats (formats);
    }

    /** 8 s at 44.1 kHz, mono, a 3 ms click every half second. */
    juce::File clicks()
    {
        const auto file = folder.getChildFile ("clicks.wav");
        // A burst is 132 samples, or 2.99 ms at 44.1 kHz. The 16 clicks start at 0, 0.5 and so on
        // up to 7.5 s, so the last one ends well inside the 8 s and the end of the file itself
        // carries no click.
        const auto made = testing::runPython ({ "-c", R"(
import sys, numpy as np, scipy.io.wavfile as w
rate = 44100
x = np.zeros(8 * rate, dtype=np.float32)
burst = (0.8 * np.sin(2 * np.pi * 2000 * np.arange(132) / rate)).astype(np.float32)
for k in range(16):
    s = int(k * 0.5 * rate)
    x[s:s + 132] = burst
w.write(sys.argv[1], rate, x)
)", path (file) });
        // EXPECT, because a function that returns a value cannot use ASSERT; after a failure the
        // caller gets a file that may not exist.
        EXPECT_TRUE (made.succeeded()) << made.errors;
        return file;
    }

    // Each pair is a time in the source and the time in the output where it should land, both in
    // seconds.
    static juce::var keyframes (const std::vector<std::pair<double, double>>& points)
    {
        juce::Array<juce::var> list;
        for (const auto& [source, target] : points)
            list.add (json::object ({ { "sourceSec", source }, { "targetSec", target } }));
        return list;
    }

    // Builds a request without a pitch field, which is therefore optional: the first test renders
    // successfully without it.
    static juce::var request (const juce::File& source, const juce::File& output, double seconds, const juce::var& points)
    {
        return json::object ({ { "filePath", source.getFullPathName() }, { "outputFilePath", output.getFullPathName() },
                               { "outputDurationSec", seconds }, { "keyframes", points } });
    }
};
} // namespace

// The first half is slowed and the second half sped up by different amounts, so a uniform stretch
// could not put the clicks in the right places.
TEST_F (TimeWarpRender, EveryClickLandsWhereItsKeyframeSays)
{
    const auto source = clicks();
    std::vector<std::pair<double, double>> points;
    std::vector<double> targets;
    for (int k = 0; k <= 16; ++k)
    {
        // Beats of 0.5 s become 0.6 s up to the eighth, which lands at 4.8 s, and 0.4 s after
        // that. Click 12 lands at 4.8 + 4 * 0.4 = 6.4 s, and the last keyframe at 8.0 s, so the
        // total length stays the same.
        const auto target = k <= 8 ? k * 0.6 : 4.8 + (k - 8) * 0.4;
        points.emplace_back (k * 0.5, target);
        // Keyframe 16 marks the end of the audio and has no click, so no onset is expected there.
        if (k < 16)
            targets.push_back (target);
    }

    const auto output = folder.getChildFile ("warped.wav");
    const auto reply = timewarp::renderTimeWarp (request (source, output, 8.0, keyframes (points)), formats, {});
    ASSERT_FALSE (timewarp::isError (reply)) << compact (reply);
    EXPECT_EQ (static_cast<double> (reply["durationSec"]), 8.0);
    EXPECT_EQ (reference ({ "frames", path (output) }).getIntValue(), 8 * 44100);

    const auto onsets = juce::StringArray::fromTokens (reference ({ "onsets", path (output) }), " ", "");
    // The counts must agree before the loop pairs onsets with targets by index. A missing or
    // doubled click stops the test here.
    ASSERT_EQ (onsets.size(), static_cast<int> (targets.size())) << onsets.joinIntoString (" ");
    for (size_t i = 0; i < targets.size(); ++i)
        EXPECT_NEAR (onsets[static_cast<int> (i)].getDoubleValue(), targets[i], 0.010) << "click " << i;
}

// Table of bad requests with the exact code and message for each, followed by one request that
// lies just inside the tolerances.
TEST_F (TimeWarpRender, RequestsAreRefusedWithTheirReasons)
{
    const auto source = sox ("tone.wav", { "-r", "44100", "-c", "1", "-b", "16", "$OUT", "synth", "12.345", "sine", "440" });
    // Readable audio at a rate the renderer does not accept, used by the last case.
    const auto slow = sox ("slow.wav", { "-r", "7350", "-c", "1", "-b", "16", "$OUT", "synth", "1", "sine", "440" });
    const auto out = folder.getChildFile ("out.wav");
    const auto existing = folder.getChildFile ("exists.wav");
    // The file has to be there before the cases run, because one of them names it as its output.
    ASSERT_TRUE (existing.replaceWithText ("x"));
    const auto ends = keyframes ({ { 0, 0 }, { 12.345, 12.345 } });
    // A lambda, not a value: copies of a juce::var share one underlying object, so a change made
    // through one copy would show in the others. Every call builds a new object for a case to
    // modify.
    const auto base = [&] { return request (source, out, 12.345, ends); };
    // Sets one field on the object it is given and returns it. Although r is passed by value, the
    // caller's object is the one that changes.
    const auto with = [] (juce::var r, const char* key, const juce::var& value)
    {
        r.getDynamicObject()->setProperty (key, value);
        return r;
    };

    // The condition is <=, so the list has one point more than the limit. Its points rise strictly
    // and the last lies at 10 s, not at the end of the audio, so the count must be checked before
    // the end is.
    juce::Array<juce::var> tooMany;
    for (int i = 0; i <= timewarp::maxKeyframes; ++i)
        tooMany.add (json::object ({ { "sourceSec", i * 0.0001 }, { "targetSec", i * 0.0001 } }));

    struct Case
    {
        juce::var request;
        const char* code;
        juce::String message;
    };
    // Most cases spoil one field. The 12.32 case changes both keyframes and duration so that they
    // agree with each other, which leaves the distance to the end of the audio: 25 ms is too much,
    // while the 5 ms further down passes. Mapping 1 s to 0.2 s is a factor of 5, over the limit of
    // 4. Pitch must be a real number: true and "3" are refused although a juce::var could convert
    // them.
    const Case cases[] = {
        { with (base(), "filePath", "tone.wav"), "VALIDATION", "filePath must be an absolute path to a local audio file" },
        { with (base(), "filePath", path (folder.getChildFile ("no.wav"))), "NOT_FOUND", "Audio file not found: " + path (folder.getChildFile ("no.wav")) },
        { with (base(), "outputFilePath", "out.wav"), "VALIDATION", "outputFilePath must be an absolute path" },
        { with (base(), "outputFilePath", path (folder.getChildFile ("out.flac"))), "VALIDATION", "outputFilePath must name a .wav file" },
        { with (base(), "outputFilePath", path (folder.getChildFile ("no/out.wav"))), "VALIDATION", "The folder for outputFilePath does not exist" },
        { with (base(), "outputFilePath", path (source)), "VALIDATION", "outputFilePath must not be the source file" },
        { with (base(), "outputFilePath", path (existing)), "VALIDATION", "outputFilePath already exists; a render never overwrites a file" },
        { with (base(), "outputDurationSec", 0), "VALIDATION", "outputDurationSec must be a positive number" },
        { with (base(), "keyframes", keyframes ({ { 0, 0 } })), "VALIDATION", "keyframes must list at least the start and the end" },
        { with (base(), "keyframes", tooMany), "VALIDATION", "keyframes must list at most 100000 points" },
        { with (base(), "keyframes", juce::Array<juce::var> { json::object ({ { "sourceSec", 0 }, { "targetSec", "0" } }), 1 }), "VALIDATION",
          "Every keyframe needs numeric sourceSec and targetSec" },
        { with (base(), "keyframes", keyframes ({ { 0, 0 }, { std::numeric_limits<double>::infinity(), 12.345 } })), "VALIDATION", "Keyframes must be finite" },
        { with (base(), "keyframes", keyframes ({ { 1.0e-5, 0 }, { 12.345, 12.345 } })), "VALIDATION", "The first keyframe must map 0 to 0" },
        { with (base(), "keyframes", keyframes ({ { 0, 0 }, { 5, 5 }, { 5, 6 }, { 12.345, 12.345 } })), "VALIDATION",
          "Keyframes must be strictly increasing in source and target time" },
        { with (base(), "keyframes", keyframes ({ { 0, 0 }, { 1, 0.2 }, { 12.345, 12.345 } })), "VALIDATION", "A keyframe segment stretches by more than 4x" },
        { with (base(), "outputDurationSec", 12.0), "VALIDATION", "The last keyframe must land at outputDurationSec" },
        { with (base(), "pitchSemitones", 12.5), "VALIDATION", "pitchSemitones must be a number within an octave" },
        { with (base(), "pitchSemitones", true), "VALIDATION", "pitchSemitones must be a number within an octave" },
        { with (base(), "pitchSemitones", "3"), "VALIDATION", "pitchSemitones must be a number within an octave" },
        { with (with (base(), "keyframes", keyframes ({ { 0, 0 }, { 12.32, 12.32 } })), "outputDurationSec", 12.32), "VALIDATION",
          "The last keyframe must be the end of the audio (12.345 s)" },
        { request (slow, out, 1.0, keyframes ({ { 0, 0 }, { 1, 1 } })), "VALIDATION", "Unsupported sample rate: 7350" },
    };

    for (const auto& c : cases)
    {
        const auto reply = timewarp::renderTimeWarp (c.request, formats, {});
        // Code and message are joined so that one comparison covers both and a mismatch prints the
        // whole answer.
        EXPECT_EQ (reply["error"]["code"].toString() + " " + reply["error"]["message"].toString(), juce::String (c.code) + " " + c.message);
    }
    // The cases share this output path, so a case that rendered by mistake would show up here. It
    // has to be checked before the passing render below, which writes the same file.
    EXPECT_FALSE (out.exists());
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, ".*"), 0) << "no staging file left";

    // Tolerances: a first keyframe 1e-9 from 0 and a last 5 ms short of the end pass.
    const auto passes = timewarp::renderTimeWarp (request (source, out, 12.34, keyframes ({ { 1.0e-9, 0 }, { 12.34, 12.34 } })), formats, {});
    EXPECT_FALSE (timewarp::isError (passes)) << compact (passes);
}

// The output name is free when the request is checked and taken by the time the render is done, so
// the check at the start is not enough.
TEST_F (TimeWarpRender, AFileThatAppearsWhileItRendersIsNeverReplaced)
{
    const auto source = clicks();
    const auto output = folder.getChildFile ("late.wav");
    const auto reply = timewarp::renderTimeWarp (request (source, output, 8.0, keyframes ({ { 0, 0 }, { 8, 8 } })), formats, [&]
    {
        // The callback can run many times; the file is written on the first run alone. Returning
        // false lets the render carry on.
        if (! output.exists())
            output.replaceWithText ("the user's");
        return false;
    });
    // The refusal has to come at the end, when the finished audio would take its name.
    EXPECT_EQ (reply["error"]["message"].toString(), "outputFilePath appeared during the render; it was not overwritten");
    EXPECT_EQ (output.loadFileAsString(), "the user's");
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, ".*"), 0) << "no staging file left";
}
} // namespace quillmoor
