/*
 * Drives the request router through a fake host and checks which methods it takes, on which lane
 * they run, and how replies and progress pushes come back. A test that needs a router declares the
 * fake host before it, so the host is destroyed after the router that refers to it. Job bodies run
 * on a lane's worker, while their continuations and the pushes they post arrive through the
 * message loop, so a test has to run that loop before it looks at the replies or at the host's
 * pushes. Time comes from the host's clock, which tests move by hand, and atomics step or release
 * the jobs, so results do not hang on real timing.
 */
#include "jobs/AsyncRouter.h"

#include "audioengine/engine/Engine.h"
#include "foundation/Json.h"
#include "jobs/tests/FakeRouterHost.h"
#include "pluginscan/PluginScanner.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <map>

using namespace quillmoor;
using namespace quillmoor::jobs;
using namespace quillmoor::jobs::fakes;


// Pins the order, lanes and taken flags of the static table; no router is needed. Adding, moving
// or removing a row means updating the size, the indices and the joined list together.
TEST (AsyncRouter, TheTableHoldsThe40MethodsWithTheirLanes)
{
    const auto table = AsyncRouter::table();
    ASSERT_EQ (table.size(), 40u);
    // Index 12 is also the thirteenth name in the taken list below, so the first thirteen rows are
    // all taken.
    EXPECT_STREQ (table[12].method, "bridge.dispatchResource");
    EXPECT_STREQ (table[12].lane, "localIo");
    EXPECT_STREQ (table[29].lane, "tempo");
    EXPECT_STREQ (table[33].lane, "analysis");

    juce::StringArray taken;
    for (const auto& row : table)
        if (row.taken)
            taken.add (row.method);
    // One string compares both membership and order. It holds 39 names against 40 rows, so exactly
    // one row is not taken, and it lies after index 12.
    EXPECT_EQ (taken.joinIntoString (","), "plugins.getBlocked,plugins.addSearchFolder,fs.chooseAudioFiles,fs.chooseMidiFiles,devices.prepareSessionAudio,devices.setSessionSampleRate,"
                                           "devices.setPreferredInput,devices.setPreferredOutput,devices.setDriverType,devices.setBufferSize,"
                                           "devices.setAutoLowLatencyMonitoring,latency.calibrate,bridge.dispatchResource,session.hydrate,inserts.getAll,inserts.getById,session.setProjectPath,"
                                           "audio.analyzeFile,transport.auditionRange,audio.captureListening,"
                                           "metering.measureTrackLoudness,metering.measureTrackSpectrum,metering.cancelMeasurement,bounce.cancel,session.prepareReplacement,"
                                           "bounce.mix,bounce.tracks,bounce.trackRegion,tempo.analyzeBeats,tempo.renderTimeWarp,tempo.analyzeKey,"
                                           "regions.getWaveformPeaks,regions.invertPhase,regions.timeStretch,regions.exportAudio,"
                                           "regions.getWaveform,regions.getLoudness,regions.analyzeAudio,regions.generateAllWaveformPeaks");
}

// A false return means the router declined and the caller must answer. Several methods here are
// marked as taken in the table, so that flag alone does not make tryDispatch accept a request.
TEST (AsyncRouter, UnbuiltRowsAndUnknownMethodsAreNotTaken)
{
    FakeRouterHost host;
    AsyncRouter router (host);
    int replies = 0;
    const auto reply = [&replies] (const juce::var&) { ++replies; };

    // The last five (and the region jobs) need what this host lacks: a hydration, a device
    // engine, a region model, an audition, a bounce manager.
    for (const auto* method : { "plugins.getBlocked", "regions.getWaveform", "foo.bar", "session.hydrate",
                                "devices.setSessionSampleRate", "regions.generateAllWaveformPeaks", "transport.auditionRange", "bounce.mix" })
        EXPECT_FALSE (router.tryDispatch (method, {}, reply, {})) << method;

    // Declined as well, although inserts.getAll has a taken row.
    EXPECT_FALSE (router.tryDispatch ("inserts.getAll", json::object ({ { "includeExternalState", false } }), reply, {}));
    // A declined request must leave the reply unused: dispatchStoredRequest, for one, goes on to
    // host.dispatchCommand after a false return and replies itself, so a reply here would make
    // two.
    EXPECT_EQ (replies, 0);

    // The lane lookup is static and works from the method name, whether or not a host could run
    // the method.
    EXPECT_EQ (AsyncRouter::laneNameOf ("regions.timeStretch"), "longJobs");
    EXPECT_EQ (AsyncRouter::laneNameOf ("fs.downloadFile"), "network");
    EXPECT_EQ (AsyncRouter::laneNameOf ("bridge.dispatchResource"), "localIo");
}

// What tryDispatch does to an open bulk edit depends on the method name, and it happens even when
// the method is then declined.
TEST (AsyncRouter, ThePrologueKeepsOrClosesTheBulkEdit)
{
    FakeRouterHost host;
    AsyncRouter router (host);
    host.bulk.open = true;
    // Sets the wall clock, the one the bulk edit's last activity is stamped from; job progress is
    // timed by the steady clock instead.
    host.clock.setWallMillis (1234);

    router.tryDispatch ("fs.readFile", {}, [] (const juce::var&) {}, {});
    EXPECT_TRUE (host.bulk.open);
    EXPECT_EQ (host.bulk.lastActivity, 1234);

    router.tryDispatch ("tracks.getAll", {}, [] (const juce::var&) {}, {});
    EXPECT_TRUE (host.bulk.open) << "reads keep it";

    // An unknown method is not taken, yet it still closes the bulk edit, so the closing does not
    // wait for a method to be accepted.
    EXPECT_FALSE (router.tryDispatch ("foo.bar", {}, [] (const juce::var&) {}, {}));
    EXPECT_FALSE (host.bulk.open);
    EXPECT_EQ (host.bulk.closes, 1);

    router.tryDispatch ("foo.bar", {}, [] (const juce::var&) {}, {});
    EXPECT_EQ (host.bulk.closes, 1) << "a closed bulk edit is left alone";
}

// Covers the shape of a progress push: the fraction is capped at 1, a negative one leaves the
// property out, and an empty job id sends nothing.
TEST (AsyncRouter, RegionJobProgressData)
{
    FakeRouterHost host;
    AsyncRouter router (host);

    // Four calls give three pushes: 1.7 becomes 1, -1 drops the fraction, the empty id is skipped,
    // and 0 is kept as a real fraction rather than treated as absent.
    router.pushRegionJobProgress ("j", "progress", 1.7);
    router.pushRegionJobProgress ("j", "started", -1);
    router.pushRegionJobProgress ("", "progress", 0.5);
    router.pushRegionJobProgress ("j", "progress", 0);

    ASSERT_EQ (host.pushes.size(), 3u);
    EXPECT_EQ (host.pushes[0].first, "regionJobProgress");
    EXPECT_EQ (compact (host.pushes[0].second), R"({"jobId":"j","state":"progress","fraction":1})");
    EXPECT_EQ (compact (host.pushes[1].second), R"({"jobId":"j","state":"started"})");
    EXPECT_EQ (compact (host.pushes[2].second), R"({"jobId":"j","state":"progress","fraction":0})");

    // The worker variant posts to the message thread. A null state comes out as an empty string,
    // and the call with an empty id is dropped here too.
    AsyncRouter::pushRegionJobProgressFromWorker (&router, "w", nullptr, 0.25);
    AsyncRouter::pushRegionJobProgressFromWorker (&router, "", "started", -1);
    quillmoor::testing::runMessageLoopUntil ([&] { return host.pushes.size() == 4; });
    // The wait above ends at the fourth push; draining gives a wrongly sent fifth one time to
    // arrive before the count is checked again.
    quillmoor::testing::drainMessageLoop();
    ASSERT_EQ (host.pushes.size(), 4u);
    EXPECT_EQ (compact (host.pushes[3].second), R"({"jobId":"w","state":"","fraction":0.25})");
}

namespace
{
/** A job of the shared pattern that reports its course like a region job: started, at
    most one progress push per 100 ms of the clock (a fraction of 1 always passes),
    finished, then one reply. */
void queueProgressJob (AsyncRouter& router, FakeRouterHost& host, std::shared_ptr<std::atomic<bool>> cancel, std::atomic<int>& step,
                       std::function<void (const juce::var&)> reply, std::atomic<int>* stepsDone = nullptr)
{
    // The worker holds a weak reference, so the job does not keep a bare pointer to the router
    // while it runs.
    auto weak = juce::WeakReference<AsyncRouter> (&router);
    router.queueJob ("analysis", [weak, &host, &step, stepsDone, reply] (const AsyncRouter::StopTest& shouldStop) -> AsyncRouter::Continuation
    {
        AsyncRouter::pushRegionJobProgressFromWorker (weak, "job", "started", -1);
        // Lies far enough back for the first step to pass the 100 ms test: at a clock reading of
        // 40 the gap is 1040.
        std::int64_t lastProgress = -1000;

        for (int i = 1; i <= 10; ++i)
        {
            // The test moves the clock and steps the job forward.
            while (step.load() < i && ! shouldStop())
                juce::Thread::sleep (1);

            // The wait above ends on a step or on a stop, so the stop is tested again. This way
            // out replies without pushing "finished".
            if (shouldStop())
                return [reply] { reply ("error: cancelled"); };

            const double fraction = i / 10.0;
            const auto now = host.clock.steadyMillis();
            if (fraction >= 1.0 || now - lastProgress >= 100)
            {
                // Moves only when a push is sent, so the 100 ms count from the last push and not
                // from the last step.
                lastProgress = now;
                AsyncRouter::pushRegionJobProgressFromWorker (weak, "job", "progress", fraction);
            }

            // Stored after the clock has been read and the push posted, so a test that waits for
            // this value can move the clock without changing the step just done.
            if (stepsDone != nullptr)
                *stepsDone = i;
        }

        // Uses the weak reference without a null test, relying on the rule that a continuation
        // runs only while the router exists. "finished" is pushed before the reply, so the reply
        // comes last.
        return [weak, reply]
        {
            weak->pushRegionJobProgress ("job", "finished", -1);
            reply (json::object ({ { "done", true } }));
        };
    }, cancel);
}

// Turns each push into its state, followed by a space and the fraction when there is one, such as
// "progress 0.4", so a whole course compares as one string.
juce::StringArray statesOf (const FakeRouterHost& host)
{
    juce::StringArray states;
    for (const auto& [event, data] : host.pushes)
        states.add (data["state"].toString() + (data.hasProperty ("fraction") ? " " + data["fraction"].toString() : juce::String()));
    return states;
}
} // namespace

// Walks the job through ten steps with known clock gaps to show which progress pushes the 100 ms
// limit lets through.
TEST (AsyncRouter, AJobReportsItsCourseAndRepliesOnce)
{
    FakeRouterHost host;
    AsyncRouter router (host);
    std::atomic<int> step { 0 };
    std::vector<juce::var> replies;

    std::atomic<int> stepsDone { 0 };

    queueProgressJob (router, host, nullptr, step, [&] (const juce::var& v) { replies.push_back (v); }, &stepsDone);
    for (int i = 1; i <= 10; ++i)
    {
        // The clock moves before the step is released, since the job reads it right after. Counted
        // from the start, step 1 is at 40 and is pushed; steps 2 and 3 are 40 and 80 later and are
        // held back; step 4, at 240, passes; step 7, at 360, is 120 after that and passes; step 10
        // is the end.
        host.clock.advance (i == 4 ? 120 : 40);
        step = i;
        ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return stepsDone.load() == i; }));
    }

    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return ! replies.empty(); }));
    // Leaves time for a second reply to show up, so the count of one means something.
    quillmoor::testing::drainMessageLoop (50);
    ASSERT_EQ (replies.size(), 1u);
    EXPECT_EQ (compact (replies[0]), R"({"done":true})");
    EXPECT_EQ (statesOf (host).joinIntoString (","), "started,progress 0.1,progress 0.4,progress 0.7,progress 1.0,finished");
}

TEST (AsyncRouter, ACancelledJobRepliesOnceWithCancelled)
{
    FakeRouterHost host;
    AsyncRouter router (host);
    // Two steps are released in advance, so the job passes them and then waits at the third until
    // it is cancelled.
    std::atomic<int> step { 2 };
    auto cancel = std::make_shared<std::atomic<bool>> (false);
    std::vector<juce::var> replies;

    queueProgressJob (router, host, cancel, step, [&] (const juce::var& v) { replies.push_back (v); });
    // Waits for "started" and the progress of step 1. Step 2 adds none, because the clock has not
    // moved since. The job is then known to be under way when the flag is set.
    quillmoor::testing::runMessageLoopUntil ([&] { return host.pushes.size() >= 2; });
    *cancel = true;

    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return ! replies.empty(); }));
    quillmoor::testing::drainMessageLoop (50);
    ASSERT_EQ (replies.size(), 1u);
    EXPECT_EQ (replies[0].toString(), "error: cancelled");
}

// No cancel flag is given and no step is released, so teardown alone has to end the first job and
// keep the second from starting.
TEST (AsyncRouter, TeardownDropsQueuedJobsAndRunningContinuations)
{
    FakeRouterHost host;
    AsyncRouter router (host);
    std::atomic<int> step { 0 };
    std::atomic<bool> secondRan { false };
    std::vector<juce::var> replies;

    queueProgressJob (router, host, nullptr, step, [&] (const juce::var& v) { replies.push_back (v); });
    router.queueJob ("analysis", [&secondRan] (const AsyncRouter::StopTest&) -> AsyncRouter::Continuation
    {
        secondRan = true;
        return {};
    });

    // The first push shows that the first job is running and holds the lane, with the second
    // queued behind it.
    quillmoor::testing::runMessageLoopUntil ([&] { return ! host.pushes.empty(); });
    host.teardown = true;
    const auto pushesAtTeardown = host.pushes.size();

    // The pool can become idle only if the first job's stop test turns true on teardown. Its
    // "error: cancelled" continuation must then be dropped, which the empty replies below show.
    ASSERT_TRUE (host.poolForLane ("analysis").waitForIdle (quillmoor::testing::hangLimitMs));
    quillmoor::testing::drainMessageLoop (50);
    EXPECT_TRUE (replies.empty());
    EXPECT_FALSE (secondRan.load()) << "a job still queued at teardown never does its work";
    EXPECT_EQ (host.pushes.size(), pushesAtTeardown);
}

// Follows one request through the in-flight registry: tracked, tied to its lane when the job is
// queued, reported as slow, and removed once answered.
TEST (AsyncRouter, JobsAreRegisteredUnderTheirLaneWhileQueuedOrRunning)
{
    FakeRouterHost host;
    AsyncRouter router (host);
    std::vector<juce::var> replies;
    // The reply handed back by track wraps the given one; answering through it is what takes the
    // entry out of the registry.
    auto reply = host.registry.track ("7", "tempo.analyzeBeats", {}, 0.0, [&] (const juce::var& v) { replies.push_back (v); },
                                      [&host] (bridge::InFlightRegistry::Update update) { update (host.registry); });

    std::atomic<bool> release { false };
    // queueJob ties the job to the request that is current during the call, so the id is set just
    // before it and cleared right after.
    host.currentId = "7";
    router.queueJob ("tempo", [&release, reply] (const AsyncRouter::StopTest& shouldStop) -> AsyncRouter::Continuation
    {
        while (! release.load() && ! shouldStop())
            juce::Thread::sleep (1);
        return [reply] { reply ("done"); };
    });
    host.currentId = {};

    ASSERT_NE (host.registry.find ("7"), nullptr);
    EXPECT_EQ (host.registry.find ("7")->lane, "tempo");
    // startedAt stays negative until a worker picks the job up. Moving the clock before that would
    // leave no running time to report.
    quillmoor::testing::runMessageLoopUntil ([&] { return host.registry.find ("7")->job->startedAt.load() >= 0.0; });
    host.clock.advance (5000);
    const auto report = host.registry.pendingPushes (static_cast<double> (host.clock.steadyMillis()), false);
    EXPECT_FALSE (report.isEmpty()) << "a running registered job shows in the slow-request report";

    release = true;
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return ! replies.empty(); }));

    EXPECT_TRUE (host.registry.isEmpty()) << "answered, so no longer in flight";
}

// Covers the start folder, the filtering of picked files, the replacing of an open chooser, and
// cancelling. The first start folder is home only if home has no Music folder beforehand.
TEST (AsyncRouter, FileChoosersAnswerWithThePickedFiles)
{
    FakeRouterHost host;
    AsyncRouter router (host);
    const auto folder = quillmoor::testing::makeTempFolder();
    const auto a = folder.getChildFile ("a.mid"), b = folder.getChildFile ("b.midi");
    a.replaceWithText ("x");
    b.replaceWithText ("y");
    std::vector<juce::var> replies;
    const auto reply = [&replies] (const juce::var& v) { replies.push_back (v); };

    ASSERT_TRUE (router.tryDispatch ("fs.chooseMidiFiles", {}, reply, {}));
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    EXPECT_EQ (host.dialogs.lastRequest->title, "Import MIDI File");
    EXPECT_EQ (host.dialogs.lastRequest->start, home) << "no Music folder and no import before";
    // The pick mixes two files with a folder and a path that does not exist; the reply and the
    // host's MIDI list keep just the two files.
    host.dialogs.answer ({ a, b, folder, folder.getChildFile ("gone.mid") });
    ASSERT_EQ (replies.size(), 1u);
    EXPECT_EQ (compact (replies[0]), "{\"files\":[{\"path\":\"" + a.getFullPathName() + "\",\"name\":\"a.mid\",\"sizeBytes\":1},{\"path\":\""
                                         + b.getFullPathName() + "\",\"name\":\"b.midi\",\"sizeBytes\":1}]}");
    EXPECT_EQ (host.selectedMidi, juce::StringArray (a.getFullPathName(), b.getFullPathName()));

    // A chooser opened while another is open replaces it: the first never replies.
    router.tryDispatch ("fs.chooseAudioFiles", {}, reply, {});
    EXPECT_EQ (host.dialogs.lastRequest->title, "Import Audio Files");
    EXPECT_EQ (host.dialogs.lastRequest->start, folder) << "the last import's folder";
    ASSERT_TRUE (home.getChildFile ("Music").createDirectory());
    router.tryDispatch ("fs.chooseMidiFiles", {}, reply, {});
    EXPECT_EQ (host.dialogs.lastRequest->start, home.getChildFile ("Music")) << "the Music folder comes first";
    host.dialogs.cancel();
    // Three choosers were opened but there are two replies: the first pick and this cancel. The
    // replaced audio chooser gave none.
    ASSERT_EQ (replies.size(), 2u);
    EXPECT_EQ (compact (replies[1]), R"({"files":[],"cancelled":true})");
    EXPECT_TRUE (host.selectedMidi.isEmpty()) << "a cancelled MIDI pick empties the list";
}

// The cases share one scanner and one router, so each builds on the folders listed and the start
// folder left by those before it.
TEST (AsyncRouter, ThePlugInFolderDialogAddsEachFolderOnceAndAtMostThirtyTwo)
{
    audioengine::Engine engine (std::make_unique<audioengine::PropertyStorage> ("Quillmoor Router Tests"), nullptr, nullptr);
    PluginScanner scanner (engine);
    FakeRouterHost host;
    host.pluginScanner = &scanner;
    AsyncRouter router (host);
    const auto folder = quillmoor::testing::makeTempFolder ("plugins");
    std::vector<juce::var> replies;

    // Runs one dialog from request to reply and returns the result with the folder the dialog
    // started in; an empty choice cancels it. Earlier replies are cleared, so replies[0] belongs
    // to the latest call.
    const auto choose = [&] (const juce::Array<juce::File>& chosen)
    {
        replies.clear();
        EXPECT_TRUE (router.tryDispatch ("plugins.addSearchFolder", {}, [&replies] (const juce::var& v) { replies.push_back (v); }, {}));
        EXPECT_EQ (host.dialogs.lastRequest->title, "Choose a plug-in folder");
        // Copied before the dialog is answered, because an answer can change where the next one
        // starts.
        const auto start = host.dialogs.lastRequest->start;
        if (chosen.isEmpty())
            host.dialogs.cancel();
        else
            host.dialogs.answer (chosen);
        EXPECT_EQ (replies.size(), 1u);
        // EXPECT does not end the lambda, so the empty test keeps replies[0] from being read when
        // no reply came.
        return std::make_pair (replies.empty() ? juce::String() : replies[0]["result"].toString(), start);
    };

    const auto first = folder.getChildFile ("Plug"), second = folder.getChildFile ("plug");
    first.createDirectory();
    second.createDirectory();
    const auto file = folder.getChildFile ("notes.txt");
    file.replaceWithText ("x");

    struct Case
    {
        const char* what;
        juce::Array<juce::File> chosen;
        const char* result;
        juce::File startsAt;
    };

    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // Order matters. An added folder becomes the next start, while a file or a missing folder is
    // refused and leaves the start at the last good one, so the final three cases all begin at
    // "plug".
    for (const auto& c : { Case { "a folder, the dialog at home", { first }, "added", home },
                           Case { "the same folder, the dialog at the last one", { first }, "already_listed", first },
                           Case { "the same name in other case", { second }, "added", first },
                           Case { "a file", { file }, "not_a_folder", second },
                           Case { "a folder that is gone", { folder.getChildFile ("gone") }, "not_a_folder", second },
                           Case { "nothing", {}, "cancelled", second } })
    {
        SCOPED_TRACE (c.what);
        const auto [result, start] = choose (c.chosen);
        EXPECT_EQ (result, c.result);
        EXPECT_EQ (start, c.startsAt);
    }
    EXPECT_EQ (scanner.getCustomSearchFolders(), juce::StringArray (first.getFullPathName(), second.getFullPathName()));

    // Two folders are listed already, so numbers 3 to 32 add thirty more and fill the list to 32.
    for (int i = 3; i <= 32; ++i)
    {
        const auto more = folder.getChildFile ("more " + juce::String (i));
        more.createDirectory();
        ASSERT_EQ (choose ({ more }).first, "added") << i;
    }
    const auto last = folder.getChildFile ("one too many");
    last.createDirectory();
    // The thirty-third folder is refused and the list stays at 32.
    EXPECT_EQ (choose ({ last }).first, "too_many");
    EXPECT_EQ (scanner.getCustomSearchFolders().size(), 32);
    // This is the reply to the refused folder, so a refusal carries the current list too.
    EXPECT_EQ (replies[0]["folders"].size(), 32) << "the answer carries the lists";
}
