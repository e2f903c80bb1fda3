/*
 * Checks the beat and key analyses on sounds whose answers are known beforehand. The sox program
 * makes clicks at 120 BPM and chords in two keys, a router on the fake host takes requests for
 * these files, and the replies or stored snapshots are compared with what the sounds must give.
 * The beats are also held against those found by the aubio program, so both programs have to be
 * installed. Stopping is tested by calling the analyses directly with a stop function, and by
 * shutting down the lane's pool during a run.
 */
#include "jobs/TempoAnalysis.h"

#include "engine/AudioFormats.h"
#include "jobs/tests/FakeRouterHost.h"
#include "testing/ChildProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>

using namespace quillmoor;
using namespace quillmoor::jobs;
using namespace quillmoor::jobs::fakes;

namespace
{
// With -n there is no input file, so the effects have to begin with one that makes sound, such as
// synth. They come after the output path, where sox expects them. A failed run is reported, but
// the file is returned all the same and the test goes on.
juce::File sox (const juce::File& output, const juce::StringArray& effects)
{
    juce::StringArray arguments { "sox", "-n", "-r", "44100", "-c", "1", output.getFullPathName() };
    arguments.addArray (effects);
    const auto run = quillmoor::testing::runToEnd (arguments);
    EXPECT_TRUE (run.succeeded()) << run.errors;
    return output;
}

/** 30 s of 20 ms clicks every 0.5 s (120 BPM). */
juce::File clickTrack (const juce::File& folder)
{
    // 20 ms of tone and 480 ms of silence make 0.5 s. Repeating that 59 times after the first
    // gives 60 * 0.5 = 30 s.
    return sox (folder.getChildFile ("click.wav"), { "synth", "0.02", "sine", "1000", "pad", "0", "0.48", "repeat", "59" });
}

/** I-IV-V-I in C twice, then i-iv-V-i in A minor twice, 2 s a chord. */
juce::File triads (const juce::File& folder)
{
    // Each inner list is one chord, given as three frequencies in Hz from the lowest up.
    const std::vector<std::vector<const char*>> cMajor { { "261.63", "329.63", "392.00" }, { "349.23", "440.00", "523.25" },
                                                         { "392.00", "493.88", "587.33" }, { "261.63", "329.63", "392.00" } };
    const std::vector<std::vector<const char*>> aMinor { { "220.00", "261.63", "329.63" }, { "293.66", "349.23", "440.00" },
                                                         { "329.63", "415.30", "493.88" }, { "220.00", "261.63", "329.63" } };

    juce::StringArray concat { "sox" };
    int index = 0;
    // Two rounds of four chords at 2 s make 16 s for each key, so the key changes exactly in the
    // middle of the 32 s.
    for (const auto* progression : { &cMajor, &cMajor, &aMinor, &aMinor })
        for (const auto& chord : *progression)
        {
            const auto file = folder.getChildFile ("chord" + juce::String (index++) + ".wav");
            // The second and third synth mix their sine into the first. The gain then brings every
            // chord to the same peak of -3 dB.
            sox (file, { "synth", "2", "sine", chord[0], "synth", "2", "sine", "mix", chord[1], "synth", "2", "sine", "mix", chord[2],
                         "gain", "-n", "-3" });
            concat.add (file.getFullPathName());
        }

    const auto output = folder.getChildFile ("triads.wav");
    // Given several inputs, sox joins them end to end and takes the last name as the output, so
    // this path has to be added after all the chords.
    concat.add (output.getFullPathName());
    EXPECT_TRUE (quillmoor::testing::runToEnd (concat).succeeded());
    return output;
}

juce::var fileRequest (const juce::File& file)
{
    return json::object ({ { "filePath", file.getFullPathName() } });
}

// Gives tests that call an analysis without a router a format manager that is ready for use.
struct Formats
{
    Formats() { registerQuillmoorAudioFormats (manager); }
    juce::AudioFormatManager manager;
};

/** Sends one request through the router and waits for its one reply. */
juce::var analyse (AsyncRouter& router, const juce::String& method, const juce::var& params)
{
    std::vector<juce::var> replies;
    EXPECT_TRUE (router.tryDispatch (method, params, [&replies] (const juce::var& v) { replies.push_back (v); }, {}));
    EXPECT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return ! replies.empty(); }, quillmoor::testing::hangLimitMs));
    // Keeps the loop running for a while after the first reply, so that a second one would be seen
    // by the count below.
    quillmoor::testing::drainMessageLoop (50);
    EXPECT_EQ (replies.size(), 1u);
    return replies.empty() ? juce::var() : replies.front();
}
} // namespace

TEST (TempoJobs, BeatsOfAClickTrackComeAsASnapshotAndMatchAubio)
{
    const auto folder = quillmoor::testing::makeTempFolder ("tempo");
    const auto click = clickTrack (folder);

    FakeRouterHost host;
    AsyncRouter router (host);
    const auto reply = analyse (router, "tempo.analyzeBeats", fileRequest (click));

    // The first snapshot of a new host has this name, so the result went through the snapshot
    // store and was not sent inline.
    ASSERT_EQ (reply["resourcePath"].toString(), "snapshot-1");
    ASSERT_EQ (host.snapshots.size(), 1);
    const auto text = host.snapshots[0];
    const auto result = quillmoor::testing::parseJson (text);
    EXPECT_EQ (static_cast<double> (result["durationSec"]), 30.0);

    // At most six decimals in every time.
    EXPECT_FALSE (std::regex_search (text.toStdString(), std::regex ("\\.[0-9]{7}"))) << text;

    std::vector<double> ours;
    for (const auto& beat : *result["beatTimesSec"].getArray())
        ours.push_back (static_cast<double> (beat));
    // 30 s at 120 BPM hold 60 clicks, so 40 leaves room for beats that the detector does not
    // report.
    ASSERT_GE (ours.size(), 40u);

    // The detector places beats on its 23.2 ms frame grid (512 of 22050 Hz), so single
    // intervals alternate around 0.5 s; pairs of them sit on it.
    std::vector<double> intervals;
    // Each value spans two intervals: beats at 1.00, 1.49 and 2.00 give (2.00 - 1.00) / 2 = 0.5,
    // although the single steps are 0.49 and 0.51.
    for (size_t i = 2; i < ours.size(); ++i)
        intervals.push_back ((ours[i] - ours[i - 2]) / 2.0);
    // Only the median is needed, so the middle value is put in its place without sorting the rest.
    // A few odd intervals do not move it.
    std::nth_element (intervals.begin(), intervals.begin() + intervals.size() / 2, intervals.end());
    EXPECT_NEAR (intervals[intervals.size() / 2], 0.5, 0.01);

    const auto aubio = quillmoor::testing::runToEnd ({ "aubio", "beat", click.getFullPathName() });
    ASSERT_TRUE (aubio.succeeded()) << aubio.errors;
    int theirs = 0;
    for (const auto& line : juce::StringArray::fromLines (aubio.output.trim()))
    {
        const auto time = line.getDoubleValue();
        ++theirs;
        // Every beat from aubio must have one of ours within 50 ms. The reverse is not asked, so
        // extra beats of ours do not fail here. The list cannot be empty after the ASSERT on its
        // size.
        const auto nearest = std::min_element (ours.begin(), ours.end(), [time] (double a, double b) { return std::abs (a - time) < std::abs (b - time); });
        EXPECT_LE (std::abs (*nearest - time), 0.05) << "aubio beat at " << time;
    }
    // Without this, output with no beats in it would pass, as the loop would have nothing to
    // check.
    EXPECT_GE (theirs, 10);
}

TEST (TempoJobs, KeysOfEachHalfOfATriadProgression)
{
    const auto folder = quillmoor::testing::makeTempFolder ("tempo");
    const auto file = triads (folder);

    FakeRouterHost host;
    AsyncRouter router (host);
    const auto reply = analyse (router, "tempo.analyzeKey", fileRequest (file));

    // The segments carry no times; their order alone says which half each belongs to. 16 chords of
    // 2 s give the 32 s.
    EXPECT_EQ (compact (reply), R"({"segments":[{"root":"C","quality":"major"},{"root":"A","quality":"minor"}],"durationSec":32})");
    // Unlike the beats, the keys go back in the reply itself.
    EXPECT_TRUE (host.snapshots.isEmpty());
}

TEST (TempoJobs, FailuresAreAnsweredInline)
{
    const auto folder = quillmoor::testing::makeTempFolder ("tempo");
    const auto oneSample = folder.getChildFile ("one.wav");
    // To sox, "1s" means one sample, not one second. The file can be read but is too short to find
    // a key in.
    ASSERT_TRUE (quillmoor::testing::runToEnd ({ "sox", "-n", "-r", "44100", "-c", "1", oneSample.getFullPathName(), "synth", "1s", "sine", "440" })
                     .succeeded());

    // The relative name is refused for its form, with VALIDATION. The file of one sample gets as
    // far as the detector and fails there, with UNKNOWN.
    const struct
    {
        const char* method;
        juce::String path;
        const char* expected;
    } cases[] = {
        { "tempo.analyzeBeats", "c.wav", R"({"error":{"code":"VALIDATION","message":"filePath must be an absolute path to a local audio file"}})" },
        { "tempo.analyzeKey", "c.wav", R"({"error":{"code":"VALIDATION","message":"filePath must be an absolute path to a local audio file"}})" },
        { "tempo.analyzeKey", oneSample.getFullPathName(), R"({"error":{"code":"UNKNOWN","message":"Key detection failed: Invalid parameter"}})" },
    };

    // One router serves all the cases, so a failure must not keep it from answering the next
    // request.
    FakeRouterHost host;
    AsyncRouter router (host);
    for (const auto& c : cases)
        EXPECT_EQ (compact (analyse (router, c.method, json::object ({ { "filePath", c.path } }))), c.expected) << c.method << " " << c.path;

    EXPECT_TRUE (host.snapshots.isEmpty());
}

TEST (TempoJobs, AStopEndsTheAnalysisWithCancelled)
{
    const auto folder = quillmoor::testing::makeTempFolder ("tempo");
    const auto click = clickTrack (folder);

    Formats formats;
    // The stop function says yes from the first time it is asked, so neither analysis may return a
    // result.
    for (const auto& analysis : { &tempo::analyzeKey, &tempo::analyzeBeats })
        EXPECT_EQ (compact ((*analysis) (fileRequest (click), formats.manager, [] { return true; })),
                   R"({"error":{"code":"INVALID_STATE","message":"Cancelled"}})");

    // A stop after the file was read ends the key analysis before its next half.
    int asked = 0;
    // 30 * 44100 = 1323000 samples are read in 81 blocks with one question for each. Those get no,
    // and the 82nd, the first after the reading, gets yes.
    const auto stopAfterReading = [&asked] { return ++asked > 81; }; // 30 s at 44.1 kHz is 81 blocks
    EXPECT_EQ (compact (tempo::analyzeKey (fileRequest (click), formats.manager, stopAfterReading)),
               R"({"error":{"code":"INVALID_STATE","message":"Cancelled"}})");
    // Exactly 82 shows that the analysis ended at the first yes and did not ask again.
    EXPECT_EQ (asked, 82);
}

TEST (TempoJobs, AQuitDuringAKeyAnalysisEndsItWithoutAReply)
{
    const auto folder = quillmoor::testing::makeTempFolder ("tempo");
    // Ten minutes of sound, so that the analysis is still busy when the quit comes.
    const auto long_ = sox (folder.getChildFile ("long.wav"), { "synth", "600", "sine", "220", "sine", "330" });

    FakeRouterHost host;
    AsyncRouter router (host);
    int replies = 0;
    // Tracks the request as "7" and hands the router the reply that the registry returns. Updates
    // to the registry are applied at once, on the thread that makes them.
    auto reply = host.registry.track ("7", "tempo.analyzeKey", {}, 0.0, [&replies] (const juce::var&) { ++replies; },
                                      [&host] (bridge::InFlightRegistry::Update update) { update (host.registry); });
    // Set only around the dispatch, so that the router can tie the job to the entry "7". The
    // checks of its lane and its start below depend on that.
    host.currentId = "7";
    ASSERT_TRUE (router.tryDispatch ("tempo.analyzeKey", fileRequest (long_), reply, {}));
    host.currentId = {};

    // Registered under its lane while it runs.
    ASSERT_NE (host.registry.find ("7"), nullptr);
    EXPECT_EQ (host.registry.find ("7")->lane, "tempo");
    // The start time stays below zero until a worker takes up the job. Quitting earlier would test
    // a job that never ran.
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return host.registry.find ("7")->job->startedAt.load() >= 0.0; }));

    juce::Thread::sleep (200); // somewhere in the reading or the first half
    // The flag is raised before the shutdown, so the analysis can learn of the quit while the pool
    // is waiting for it.
    host.teardown = true;
    const auto start = juce::Time::getMillisecondCounter();
    EXPECT_TRUE (host.poolForLane ("tempo").shutdown (60000));
    std::cout << "tempo pool idle " << (juce::Time::getMillisecondCounter() - start) << " ms after the quit\n";

    // Runs the loop once more after the pool is idle, so that a reply the job had posted would be
    // delivered and counted.
    quillmoor::testing::drainMessageLoop (100);
    EXPECT_EQ (replies, 0);
}
