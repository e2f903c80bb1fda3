// The region jobs through the router: what is refused at once, the pushes a job makes,
// the completion's checks against the live region, cancellation and the partial-file
// sweep, on a real region model with real lanes.
#include "jobs/AsyncRouter.h"

#include "jobs/tests/FakeRouterHost.h"
#include "regions/RegionProcess.h"
#include "regions/tests/jobs/RegionJobSupport.h"

#include <condition_variable>
#include <mutex>

namespace quillmoor
{
namespace
{
using jobs::AsyncRouter;
using jobs::fakes::FakeRouterHost;

/** Holds a job's worker at its first block until released, so that the test can change
    the region while the job runs. */
class BlockGate
{
public:
    // The hook is set through a free function, so it holds whichever job comes to a block. It
    // reports the first block and then sleeps until released is true. That flag is never set back,
    // so the later blocks pass straight through.
    BlockGate()
    {
        regionprocess::setBlockHookForTests ([this]
        {
            std::unique_lock lock (mutex);
            reached = true;
            changed.notify_all();
            changed.wait (lock, [this] { return released; });
        });
    }

    // Releases first, so that a test that leaves early through a failed ASSERT does not keep the
    // worker asleep.
    ~BlockGate()
    {
        release();
        regionprocess::setBlockHookForTests ({});
    }

    // Gives false when no block was reached within two minutes, so a job that never starts fails
    // the test instead of hanging it. The predicate also covers a block that was reached before
    // this call.
    bool waitUntilReached()
    {
        std::unique_lock lock (mutex);
        return changed.wait_for (lock, std::chrono::minutes (2), [this] { return reached; });
    }

    void release()
    {
        // The flag changes under the mutex, so the worker cannot miss the wake-up between testing
        // released and falling asleep.
        std::lock_guard lock (mutex);
        released = true;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false, released = false;
};

// Runs a router on the fake host and the fixture's own region model. Requests go out through send
// and their answers gather in replies in the order they come. The message loop has to run for
// those that are not answered at once; call joins sending and waiting for tests with one request
// at a time.
struct RegionJobRouter : RegionJobFixture
{
    FakeRouterHost host;
    std::unique_ptr<AsyncRouter> router;
    std::vector<juce::var> replies;

    void SetUp() override
    {
        RegionJobFixture::SetUp();
        // The host gets its region manager and its writable folder before the router is made, so
        // the router finds both from its first look at the host.
        host.regions = &regions;
        host.writableFolder = folder;
        router = std::make_unique<AsyncRouter> (host);
    }

    void TearDown() override
    {
        // The router goes before the base fixture is torn down, because it reaches the region
        // model through the host's pointer.
        router.reset();
        RegionJobFixture::TearDown();
    }

    /** Dispatches; true when the router took it. */
    bool send (const juce::String& method, const juce::var& params)
    {
        // The callback appends to replies without a lock, so it counts on being called on the
        // thread that runs the message loop.
        return router->tryDispatch (method, params, [this] (const juce::var& value) { replies.push_back (value); }, {});
    }

    /** The reply after the `before`-th, once it came. */
    juce::var replyAfter (size_t before)
    {
        // Stops as soon as there are more than `before` replies, or at the hang limit. In the
        // second case the text "no reply" is returned, which fails the caller's comparison without
        // reading past the end of the list.
        EXPECT_TRUE (testing::runMessageLoopUntil ([&] { return replies.size() > before; }, quillmoor::testing::hangLimitMs));
        return replies.size() > before ? replies[before] : juce::var ("no reply");
    }

    /** The reply of the one request under way. */
    juce::var nextReply() { return replyAfter (replies.size()); }

    juce::var call (const juce::String& method, const juce::var& params)
    {
        // Counted before sending, because a refused request may be answered inside send. A count
        // taken afterwards would wait for a reply that had already come.
        const auto before = replies.size();
        EXPECT_TRUE (send (method, params)) << method;
        return replyAfter (before);
    }

    /** The "regionJobProgress" pushes of a job, as "state" or "progress@fraction". */
    juce::StringArray progressOf (const juce::String& jobId)
    {
        juce::StringArray states;
        for (const auto& [event, data] : host.pushes)
            if (event == "regionJobProgress" && data["jobId"].toString() == jobId)
                states.add (data["state"].toString() + (data.hasProperty ("fraction") ? "@" + data["fraction"].toString() : juce::String()));
        return states;
    }

    juce::File tone (double seconds)
    {
        // The length is part of the file name, so tones of different lengths can be used side by
        // side in one test. The pitch of 440 Hz is the note A, on which the key check in the last
        // test rests.
        return sox ("tone" + juce::String (seconds) + ".wav", { "-r", "44100", "-c", "2", "-b", "16", "$OUT", "synth", juce::String (seconds), "sine", "440" });
    }

    // Counts only the files directly in the folder, unlike countRecursively.
    static int filesIn (const juce::File& folder) { return folder.getNumberOfChildFiles (juce::File::findFiles, "*"); }

    /** Every file in the folders the jobs write, processed audio and peaks (the data folder
        outlives a test). */
    static int jobFiles() { return countRecursively (processedAudioFolder()) + filesIn (peakfiles::peaksCacheFolder()); }

    static int countRecursively (const juce::File& folder)
    {
        // Processed audio lies in subfolders, such as quillmoor_time_stretch, which a flat count
        // would miss.
        int count = 0;
        for ([[maybe_unused]] const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
            ++count;
        return count;
    }
};
} // namespace

// Sends a table of requests that cannot be served, compares each whole reply, and then checks that
// the regions, the files, the pushes and the job registry are as they were. The one valid request
// comes last because it writes a file, which would upset the file count.
TEST_F (RegionJobRouter, BadRequestsAreAnsweredAtOnceAndChangeNothing)
{
    const auto file = tone (1.0);
    addRegion ("r", file, 0.0, 1.0);
    // The clip is given its region id by hand, so that the cases can ask for audio work on a
    // region that has no audio.
    auto midi = audioengine::insertMIDIClip (*track, "m", { audioengine::TimePosition::fromSeconds (2.0), audioengine::TimePosition::fromSeconds (3.0) });
    midi->state.setProperty (regionprops::qmAppRegionId, "midi", nullptr);
    // Serves as a render target that is already there. It is also one of the two files that the
    // folder must still hold at the end; the other is the tone.
    const auto existing = folder.getChildFile ("exists.wav");
    ASSERT_TRUE (existing.replaceWithText ("x"));
    const auto regionsBefore = regions.getAllRegionsJson();
    const auto filesBefore = jobFiles();

    const auto stretch = [] (const juce::var& factor, const juce::var& pitch, const juce::String& quality, const juce::String& regionId = "r")
    {
        // Every stretch carries the job id "j", so one look at the pushes and the registry after
        // the loop covers all of these cases.
        return json::object ({ { "regionId", regionId }, { "stretchFactor", factor }, { "pitchSemitones", pitch }, { "quality", quality }, { "jobId", "j" } });
    };
    juce::Array<juce::var> tooMany;
    // The loop includes 100000 itself, which makes 100001 points, one more than the limit.
    for (int i = 0; i <= 100000; ++i)
        tooMany.add (json::object ({ { "sourceSec", i }, { "targetSec", i } }));

    struct Case
    {
        const char* method;
        juce::var params;
        juce::String expected;
    };
    // Expected texts are JSON, so a message keeps its quotes and cannot be mistaken for the bare
    // null that answers an unknown region. The values sit close to the limits: a factor of 0 is
    // itself refused, 10.0001 is just too large, and 24.5 semitones is half a semitone too high.
    // Not-a-number is tried both as text and as a number, since it fails every ordinary
    // comparison. "HIGH" shows that the quality is matched with its case.
    const Case cases[] = {
        { "regions.timeStretch", stretch (1.5, 0, "HIGH"), R"("error: quality must be \"fast\" or \"high\"")" },
        { "regions.timeStretch", stretch (0, 0, ""), R"("error: stretchFactor must be between 0 and 10")" },
        { "regions.timeStretch", stretch (10.0001, 0, ""), R"("error: stretchFactor must be between 0 and 10")" },
        { "regions.timeStretch", stretch ("nan", 0, ""), R"("error: stretchFactor must be between 0 and 10")" },
        { "regions.timeStretch", stretch (std::numeric_limits<double>::quiet_NaN(), 0, ""), R"("error: stretchFactor must be between 0 and 10")" },
        { "regions.timeStretch", stretch (1, 24.5, "fast"), R"("error: pitchSemitones must be between -24 and +24")" },
        { "regions.timeStretch", stretch (1, 0, "", "midi"), R"("error: cannot time-stretch a MIDI region")" },
        { "regions.invertPhase", json::object ({ { "regionId", "midi" } }), R"("error: cannot invert phase for a MIDI region")" },
        { "regions.timeStretch", stretch (1, 0, "", "nobody"), "null" },
        { "regions.invertPhase", json::object ({ { "regionId", "nobody" } }), "null" },
        { "regions.analyzeAudio", json::object ({ { "regionId", "midi" }, { "type", "both" } }), "null" },
        { "regions.getWaveformPeaks", json::object ({ { "regionId", "midi" } }), R"("error: region has no audio source")" },
        { "regions.getWaveformPeaks", json::object ({ { "regionId", "r" }, { "outputPath", "peaks.json" } }), R"("error: failed to write waveform sidecar")" },
        { "regions.getWaveform", json::object ({ { "regionId", "r" } }), R"("error: missing outputPath")" },
        { "regions.getWaveform", json::object ({ { "regionId", "r" }, { "outputPath", "w.json" } }), R"("error: failed to write waveform file: w.json")" },
        { "regions.getWaveform", json::object ({ { "regionId", "midi" }, { "outputPath", path (folder.getChildFile ("w.json")) } }),
          R"("error: region has no audio clip")" },
        { "regions.exportAudio", json::object ({ { "regionId", "r" }, { "outputPath", "e.wav" } }), R"("error: failed to create output file")" },
        { "regions.exportAudio", json::object ({ { "regionId", "r" }, { "outputPath", "/etc/e.wav" } }), R"("error: failed to create output file")" },
        { "tempo.renderTimeWarp", json::object ({ { "filePath", path (file) }, { "outputFilePath", path (existing) }, { "outputDurationSec", 1 },
                                                  { "keyframes", juce::Array<juce::var> { json::object ({ { "sourceSec", 0 }, { "targetSec", 0 } }),
                                                                                          json::object ({ { "sourceSec", 1 }, { "targetSec", 1 } }) } } }),
          R"({"error":{"code":"VALIDATION","message":"outputFilePath already exists; a render never overwrites a file"}})" },
        { "tempo.renderTimeWarp", json::object ({ { "filePath", path (file) }, { "outputFilePath", path (folder.getChildFile ("w.wav")) },
                                                  { "outputDurationSec", 1 }, { "keyframes", tooMany } }),
          R"({"error":{"code":"VALIDATION","message":"keyframes must list at most 100000 points"}})" },
    };

    // Since call expects tryDispatch to return true, the router has to take even a bad request and
    // answer it, not leave it to the synchronous dispatch.
    for (const auto& c : cases)
        EXPECT_EQ (compact (call (c.method, c.params)), c.expected) << c.method << " " << compact (c.params).substring (0, 200);

    EXPECT_EQ (regions.getAllRegionsJson(), regionsBefore);
    EXPECT_EQ (filesIn (folder), 2) << "nothing made";
    EXPECT_EQ (jobFiles(), filesBefore);
    // A refused job must push neither "started" nor "finished", and its id must not stay behind in
    // the registry.
    EXPECT_TRUE (progressOf ("j").isEmpty());
    EXPECT_FALSE (regions.getJobRegistry().isRegistered ("j"));

    // A peak count below 1 is one bucket.
    const auto peaks = call ("regions.getWaveformPeaks", json::object ({ { "regionId", "r" }, { "targetPeakCount", -5 }, { "durationMs", 1000 },
                                                                         { "outputPath", path (folder.getChildFile ("p.json")) } }));
    // One bucket over the 1000 ms asked for gives an interval of 1000 / 1 = 1000 ms.
    EXPECT_EQ (static_cast<double> (peaks["intervalMs"]), 1000.0) << compact (peaks);
}

// Sets a gain, a colour and fades first, to see that the new clip takes them over. The 3 s region
// is stretched by 1.5 to 4.5 s and keeps its start, so it runs from 1000 ms to 1000 + 4500 = 5500
// ms.
TEST_F (RegionJobRouter, AStretchPushesItsCourseAndPutsTheNewClipInTheRegionsPlace)
{
    addRegion ("r", tone (3.0), 1.0, 4.0);
    regions.setRegionGain ("r", -3.0);
    regions.setRegionColor ("r", "#336699");
    regions.setRegionFade ("r", 100.0, 200.0);

    const auto reply = call ("regions.timeStretch", json::object ({ { "regionId", "r" }, { "stretchFactor", 1.5 }, { "jobId", "j1" } }));
    ASSERT_TRUE (reply.isObject()) << compact (reply);
    EXPECT_EQ (static_cast<double> (reply["durationSec"]), 4.5);

    const auto region = reply["region"];
    EXPECT_EQ (region["id"].toString(), "r");
    EXPECT_EQ (static_cast<double> (region["start"]["millis"]), 1000.0);
    EXPECT_EQ (static_cast<double> (region["end"]["millis"]), 5500.0);
    // The colour was set with a leading hash and is reported without it.
    EXPECT_EQ (region["color"].toString(), "336699");
    EXPECT_EQ (static_cast<double> (region["clipGain"]), -3.0);
    EXPECT_EQ (static_cast<double> (region["fadeOut"]["millis"]), 200.0);
    // The region keeps its id across the stretch, so the clip id is what ties it to the new audio.
    // Both parts of the reply must name the same clip.
    EXPECT_EQ (region["clipId"].toString(), reply["clipId"].toString());
    EXPECT_TRUE (region["peaksFile"].toString().isNotEmpty()) << compact (region);
    // previousRegion describes the region before the stretch, when it still ended at 4 s.
    EXPECT_EQ (static_cast<double> (reply["previousRegion"]["end"]["millis"]), 4000.0);
    EXPECT_TRUE (juce::File (reply["filePath"].toString()).isAChildOf (processedAudioFolder()));

    // The manual clock never moves: the first fraction and the last pass the 100 ms rule.
    EXPECT_EQ (progressOf ("j1").joinIntoString (" "), "started progress@0.1 progress@1.0 finished");
    ASSERT_FALSE (host.pushes.empty());
    // The region list is the last push but one, so the page has the new region by the time it
    // hears that the job finished.
    EXPECT_EQ (host.pushes[host.pushes.size() - 2].first, "regionList");
    EXPECT_FALSE (regions.isBeingProcessed ("r"));

    // Without a job id nothing is pushed.
    const auto pushes = host.pushes.size();
    EXPECT_TRUE (call ("regions.invertPhase", json::object ({ { "regionId", "r" } })).isObject());
    // The pushes of "j1" are still in the list, so the check starts at the count taken before the
    // call. Other events, such as the region list, may still come.
    for (auto i = pushes; i < host.pushes.size(); ++i)
        EXPECT_NE (host.pushes[i].first, "regionJobProgress");
}

TEST_F (RegionJobRouter, ProgressGoesOutAtMostOnceEvery100MsOfTheRoutersClockWithRisingFractions)
{
    // Every block the job reads moves the router's clock by 40 ms: at most one progress push
    // per three blocks, the last one always.
    addRegion ("r", tone (10.0), 0.0, 10.0);
    // Atomic, because the hook counts on the job's worker while the test reads the total on its
    // own thread.
    std::atomic<int> blocks { 0 };
    // The clock moves only when a block is read, so the number of pushes depends on the blocks and
    // not on the speed of the machine.
    regionprocess::setBlockHookForTests ([&]
    {
        ++blocks;
        host.clock.advance (40);
    });
    const auto reply = call ("regions.timeStretch", json::object ({ { "regionId", "r" }, { "stretchFactor", 1.25 }, { "jobId", "t" } }));
    // Taken away before the first ASSERT, because the hook refers to the local blocks and would
    // outlast it if the test returned early.
    regionprocess::setBlockHookForTests ({});
    ASSERT_TRUE (reply.isObject()) << compact (reply);

    const auto states = progressOf ("t");
    ASSERT_GE (states.size(), 2);
    EXPECT_EQ (states[0], "started");
    EXPECT_EQ (states[states.size() - 1], "finished");
    std::vector<double> fractions;
    for (const auto& state : states)
        if (state.startsWith ("progress@"))
            fractions.push_back (state.fromFirstOccurrenceOf ("@", false, false).getDoubleValue());
    // With only a few fractions, the checks for the pace and the rising order would pass without
    // showing much.
    ASSERT_GT (fractions.size(), 3u) << states.joinIntoString (" ");
    // The bound is the time the clock moved divided by 100 ms, plus 2 for the first and the last
    // push, which do not wait for the interval. For example, 50 blocks move the clock by 2000 ms
    // and allow 20 + 2 = 22 pushes.
    EXPECT_LE (fractions.size(), static_cast<size_t> (blocks.load() * 40 / 100 + 2)) << blocks.load() << " blocks: " << states.joinIntoString (" ");
    EXPECT_EQ (fractions.back(), 1.0);
    // The comparison is strict, so a fraction that is pushed twice fails as well.
    for (size_t i = 1; i < fractions.size(); ++i)
        EXPECT_GT (fractions[i], fractions[i - 1]) << states.joinIntoString (" ");
}

// Starts a stretch, holds it at its first block, makes one change to the region and lets the job
// go on. The completion has to notice the change, answer with an error and leave the region as the
// change left it, with no new files and no mark that it is still being processed.
TEST_F (RegionJobRouter, ARegionThatChangesWhileItIsProcessedIsLeftAsItIs)
{
    // The job is held at its first block, so a short region serves.
    const auto file = tone (4.0);
    const auto other = tone (2.0);
    // Gives the "re-pointed" case a second clip to switch to; the track added next is the target
    // of the transfer.
    ASSERT_TRUE (regions.importClip (path (other), "other")["success"]);
    addTrack ("2");

    struct Case
    {
        const char* name;
        std::function<void()> change;
        const char* expected;
    };
    // The first four changes leave a region "r" that differs from the one the job began with, so
    // they get the "changed" message. The last two leave no such region and get the "deleted" one.
    // Replacing the session also replaces its tracks, so that case points track at a new one.
    const Case cases[] = {
        { "moved", [&] { regions.moveRegion ("r", 8 * 1920.0, 12 * 1920.0, -1); }, "error: the region changed while it was being processed; nothing was changed. Try again." },
        { "to another track", [&] { regions.transferRegion ("r", "2", 0, 4 * 1920.0); }, "error: the region changed while it was being processed; nothing was changed. Try again." },
        { "trimmed", [&] { regions.moveRegion ("r", 1920.0, 4 * 1920.0, 1920.0); }, "error: the region changed while it was being processed; nothing was changed. Try again." },
        { "re-pointed", [&] { regions.setRegionClipId ("r", "other"); }, "error: the region changed while it was being processed; nothing was changed. Try again." },
        { "deleted", [&] { regions.deleteRegion ("r"); }, "error: the region was deleted while it was being processed; nothing was changed" },
        { "session replaced", [&] { regions.prepareForEditReplacement(); manager->createNewEdit(); track = &addTrack ("1"); }, "error: the region was deleted while it was being processed; nothing was changed" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Every round starts without clips. All tracks are cleared because the transfer leaves "r"
        // on the second one, and the first clip is asked for anew each time because the list
        // shrinks as clips are removed.
        for (auto* t : audioengine::getAudioTracks (*manager->getEdit()))
            while (! t->getClips().isEmpty())
                t->getClips().getFirst()->removeFromParent();
        addRegion ("r", file, 0.0, 4.0);
        const auto filesBefore = jobFiles();

        // Declared outside the gate's scope, so that it can still be compared once the hook is
        // gone.
        juce::String after;
        {
            BlockGate gate;
            ASSERT_TRUE (send ("regions.timeStretch", json::object ({ { "regionId", "r" }, { "stretchFactor", 1.25 }, { "jobId", "j" } })));
            ASSERT_TRUE (gate.waitUntilReached());
            c.change();
            // Read while the worker is still held, so it shows the effect of the change alone and
            // nothing that the job did.
            after = regions.getAllRegionsJson();
            gate.release();
            // The worker is already free here, but nextReply counts the replies only now. That
            // relies on the job's answer coming through the message loop, which has not run since
            // the release.
            EXPECT_EQ (nextReply(), juce::var (c.expected));
        }
        EXPECT_EQ (regions.getAllRegionsJson(), after) << "the region as the change left it";
        // A job that gives up must also take its processed audio and its peak files with it.
        EXPECT_EQ (jobFiles(), filesBefore);
        EXPECT_FALSE (regions.isBeingProcessed ("r"));
    }
}

// Holds a long stretch at its first block, tries a second process on the same region, and then
// cancels the first. The region must be free again once the cancelled job has answered.
TEST_F (RegionJobRouter, OneProcessAtATimePerRegionAndACancelledOneLeavesNothing)
{
    addRegion ("r", tone (60.0), 0.0, 60.0);
    const auto filesBefore = jobFiles();
    const auto stretch = json::object ({ { "regionId", "r" }, { "stretchFactor", 2.0 }, { "jobId", "first" } });

    {
        BlockGate gate;
        ASSERT_TRUE (send ("regions.timeStretch", stretch));
        ASSERT_TRUE (gate.waitUntilReached());
        // The first job cannot answer while it is held, so the reply that call waits for here can
        // only be the one to the second request.
        EXPECT_EQ (call ("regions.invertPhase", json::object ({ { "regionId", "r" }, { "jobId", "second" } })),
                   juce::var ("error: this region is already being processed; wait for that to finish and try again"));

        EXPECT_FALSE (router->tryDispatch ("regions.cancelJob", {}, {}, {})) << "the synchronous dispatch answers it";
        // The registry is asked directly, because the router does not take this method. The
        // cancellation is in place before the gate opens, so the job cannot run to its end before
        // it is told to stop.
        EXPECT_EQ (compact (regions.getJobRegistry().cancelJobReply (json::object ({ { "jobId", "first" } }))), R"({"success":true,"cancelled":true})");
        gate.release();
        EXPECT_EQ (nextReply(), juce::var ("error: cancelled"));
    }

    // Takes the last word of the joined states. A cancelled job ends with "finished" like any
    // other, so only the reply tells the two apart.
    EXPECT_EQ (progressOf ("first").joinIntoString (" ").fromLastOccurrenceOf (" ", false, false), "finished");
    EXPECT_EQ (jobFiles(), filesBefore);

    // Accepted again once the first has answered.
    EXPECT_TRUE (call ("regions.invertPhase", json::object ({ { "regionId", "r" } })).isObject());
}

// Plants one partial file dated 3 s back and one just written, then runs a process. Only the older
// one may be removed. The process is a phase inversion while the files lie in the time-stretch
// folder, so the sweep has to cover more than the folder of the process that sets it off.
TEST_F (RegionJobRouter, TheFirstProcessOfARunSweepsStalePartialFiles)
{
    addRegion ("r", tone (1.0), 0.0, 1.0);
    const auto folderOf = processedAudioFolder().getChildFile ("quillmoor_time_stretch");
    ASSERT_TRUE (folderOf.createDirectory());
    const auto stale = folderOf.getChildFile ("old.wav.partial"), fresh = folderOf.getChildFile ("new.wav.partial");
    ASSERT_TRUE (stale.replaceWithText ("x") && fresh.replaceWithText ("y"));
    ASSERT_TRUE (stale.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::seconds (3)));

    EXPECT_TRUE (call ("regions.invertPhase", json::object ({ { "regionId", "r" } })).isObject());
    // The sweep is waited for separately, since the reply alone does not show that it is through.
    EXPECT_TRUE (testing::runMessageLoopUntil ([&] { return ! stale.exists(); }, quillmoor::testing::hangLimitMs));
    EXPECT_TRUE (fresh.exists());
}

// Runs an export, a loudness measurement and a key analysis on one tone. Unlike a stretch, the
// first two push no fractions between their start and their end.
TEST_F (RegionJobRouter, ReadsAndMeasuresPushStartedAndFinished)
{
    addRegion ("r", tone (2.0), 0.0, 2.0);
    const auto exported = call ("regions.exportAudio", json::object ({ { "regionId", "r" }, { "jobId", "e" }, { "outputPath", path (folder.getChildFile ("x.wav")) } }));
    EXPECT_EQ (static_cast<double> (exported["durationSec"]), 2.0) << compact (exported);
    EXPECT_EQ (progressOf ("e").joinIntoString (" "), "started finished");

    const auto measured = call ("regions.getLoudness", json::object ({ { "regionIds", juce::Array<juce::var> { "r", "x" } }, { "jobId", "l" } }));
    // "x" names no region, yet it has an entry of its own in the answer, so the result has as many
    // entries as ids were asked for.
    EXPECT_EQ (measured["regions"].size(), 2) << compact (measured);
    EXPECT_EQ (progressOf ("l").joinIntoString (" "), "started finished");

    const auto analysed = call ("regions.analyzeAudio", json::object ({ { "regionId", "r" }, { "type", "key" } }));
    // The tone is a plain 440 Hz sine, the note A, so A is the root to expect. The quality is not
    // checked, as a single note does not settle it.
    EXPECT_EQ (analysed["keySignature"]["root"].toString(), "A") << compact (analysed);
}
} // namespace quillmoor
