/*
 * Checks the path of a request through the intake: size budget, parsing, source gate, registry,
 * then an inline dispatch, an asynchronous router or a worker lane, and the reply. Inline replies
 * are there when send() returns, while lane replies are posted and need the message loop to run.
 * Tests hold a lane by blocking the host's dispatch on a Gate, look at what the others do
 * meanwhile, then open it. Time for the pending report comes from the manual clock, so no test
 * waits out the five seconds.
 */
#include "BridgeHarness.h"

#include "bridge/BridgeReply.h"
#include "foundation/Json.h"
#include "foundation/LogPrefixing.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using namespace quillmoor;
using namespace quillmoor::bridge;
using namespace quillmoor::bridge::testing;
using quillmoor::testing::drainMessageLoop;
using quillmoor::testing::runMessageLoopUntil;

namespace
{
/** Holds lane jobs of chosen methods until released. */
struct Gate
{
    // Manual reset: one signal lets through the jobs waiting now and those that come later, until
    // reset() closes it. The destructor signals as well, so a test that stops at a failed ASSERT
    // does not leave a lane job blocked for its whole timeout.
    juce::WaitableEvent open { true };
    ~Gate() { open.signal(); }
};

/** Makes every dispatch mark `started` and block until the gate opens (at most timeoutMs). */
void holdDispatchesAtGate (BridgeHarness& h, Gate& gate, std::atomic<bool>& started, int timeoutMs)
{
    gate.open.reset();
    h.host.dispatch = [&gate, &started, timeoutMs] (auto&&...)
    {
        // Set before the wait, so a test that sees it knows a job is inside the host and not just
        // queued.
        started = true;
        gate.open.wait (timeoutMs);
        return juce::var ("ok");
    };
}

// Fills a request to an exact byte count. `start` must end inside an open string value; the 2
// stands for the closing quote and brace. The app.log start has 46 bytes, so a 16384-byte request
// gets 16384 - 46 - 2 = 16336 letters.
juce::String padRequest (const juce::String& start, int bytes)
{
    return start + juce::String::repeatedString ("a", bytes - static_cast<int> (start.getNumBytesAsUTF8()) - 2) + "\"}";
}
} // namespace

TEST (BridgeIntake, RequestBudgets)
{
    struct Case
    {
        const char* what;
        juce::String text;
        bool dispatched;
    };

    const int tenMiB = 10 * 1024 * 1024;
    // The small budget is inclusive: 16384 bytes pass and one more is refused. The large budget
    // depends on how the text begins, so a single blank after the brace brings the same bulk write
    // back under the small one.
    const Case cases[] = {
        { "16384 bytes", padRequest (R"({"method":"app.log","id":1,"params":{},"pad":")", 16384), true },
        { "16385 bytes", padRequest (R"({"method":"app.log","id":1,"params":{},"pad":")", 16385), false },
        { "10 MiB bulk write", padRequest (R"({"method":"fs.writeFileAtomic","id":1,"pad":")", tenMiB), true },
        { "10 MiB with a blank", padRequest (R"({ "method":"fs.writeFileAtomic","id":1,"pad":")", tenMiB), false },
    };

    for (const auto& c : cases)
    {
        BridgeHarness h;
        h.host.dispatch = [] (auto&&...) { return juce::var ("done"); };
        h.send (c.text);
        // The accepted bulk write is answered from a lane, so its reply needs the message loop;
        // the other cases return at once.
        ASSERT_TRUE (h.waitForReplies (1)) << c.what;

        if (c.dispatched)
        {
            EXPECT_EQ (h.reply (0)["result"].toString(), "done") << c.what;
            continue;
        }

        EXPECT_EQ (h.replies[0].toString(), oversizedRequestReply()) << c.what;
        // The refusal comes before the request is dispatched or recorded, so neither the registry
        // nor the report timer may show a trace of it.
        EXPECT_TRUE (h.host.dispatchedMethods().isEmpty()) << c.what;
        EXPECT_TRUE (h.registry.isEmpty()) << c.what;
        EXPECT_FALSE (h.intake.isPendingReportTimerRunning()) << c.what;
    }
}

TEST (BridgeIntake, ARequestThatRepeatsAKeyIsNoRequest)
{
    // The budget is granted by the first "method", while a reader keeping the last would
    // run the second with it: the text is refused as a whole.
    BridgeHarness h;
    h.host.dispatch = [] (auto&&...) { return juce::var ("done"); };
    h.send (padRequest (R"({"method":"fs.writeFileAtomic","method":"tracks.setName","id":1,"pad":")", 10 * 1024 * 1024));
    ASSERT_TRUE (h.waitForReplies (1));

    // A dispatch with an empty method is accepted, because a text that cannot be parsed still
    // reaches the host with no method name. What must not arrive is either of the two names.
    for (const auto& method : h.host.dispatchedMethods())
        EXPECT_TRUE (method.isEmpty()) << method;
    EXPECT_NE (h.replies[0].toString(), R"({"id":"1","result":"done"})");
}

TEST (BridgeIntake, BulkWritesAreReadOnTheirLaneWhileTheMessageThreadAnswersOthers)
{
    BridgeHarness h;
    Gate gate;
    gate.open.reset();
    std::atomic<bool> laneHeld { false };
    std::mutex lock;
    std::map<juce::String, juce::String> threadOf;

    h.host.dispatch = [&] (const juce::String& method, const juce::var& params, const juce::String&)
    {
        if (method == "fs.readFile")
        {
            // Only the read blocks. It occupies the single file lane, so the two bulk texts have
            // to queue behind it.
            laneHeld = true;
            gate.open.wait (quillmoor::testing::hangLimitMs);
        }

        // The message thread and the lane thread both write this map. The log prefix names the
        // calling thread, which records where each command ran.
        const std::lock_guard guard (lock);
        threadOf[method] = makeLinePrefix();
        return juce::var (params["path"].toString());
    };

    // The file lane is busy with a read; two bulk texts queue behind it, one whole and one
    // that is no JSON at all, while a small request is answered at once.
    const int tenMiB = 10 * 1024 * 1024;
    h.send (request ("fs.readFile", 1));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return laneHeld.load(); }, quillmoor::testing::hangLimitMs));
    h.send (padRequest (R"({"method":"fs.writeFileAtomic","id":2,"params":{"path":"/x"},"contents":")", tenMiB));
    h.send (R"({"method":"bridge.writeRequestResource","id":3,)" + juce::String::repeatedString ("x", tenMiB));
    h.send (request ("tracks.list", 4));

    // The message loop has not run since the sends, so this one reply was made inside send() on
    // the message thread.
    ASSERT_EQ (h.replies.size(), 1u) << "only the small request is answered while the lane is busy";
    EXPECT_EQ (h.reply (0)["id"].toString(), "4");
    EXPECT_TRUE (threadOf["tracks.list"].startsWith ("[thread message]")) << threadOf["tracks.list"];

    gate.open.signal();
    ASSERT_TRUE (h.waitForReplies (4, quillmoor::testing::hangLimitMs));

    // Looked up by id, since the order of replies is not the point here. The refused text has the
    // empty id in its reply, because the fixed refusal carries none.
    std::map<juce::String, juce::var> byId;
    for (size_t i = 0; i < h.replies.size(); ++i)
        byId[h.reply (i)["id"].toString()] = h.reply (i);

    EXPECT_EQ (byId["2"]["result"].toString(), "/x") << "the parsed request reaches the command";
    EXPECT_TRUE (threadOf["fs.writeFileAtomic"].startsWith ("[thread Quillmoor IO]")) << threadOf["fs.writeFileAtomic"];
    EXPECT_EQ (h.replies.size(), 4u);
    EXPECT_TRUE (std::any_of (h.replies.begin(), h.replies.end(), [] (const juce::var& r) { return r.toString() == oversizedRequestReply(); }))
        << "the text that is no JSON is answered as over its budget";
    // The small request overtakes the queued write, and the text that is no JSON does not appear:
    // it is refused on the lane without a dispatch.
    EXPECT_EQ (h.host.dispatchedMethods().joinIntoString (","), "fs.readFile,tracks.list,fs.writeFileAtomic");
    EXPECT_TRUE (h.registry.isEmpty());
}

TEST (BridgeIntake, MissingOrNonTextArgumentGetsThePlainText)
{
    // No argument at all, a number, and a void value. The answer is bare text and not a JSON
    // envelope, so it is compared without parsing.
    for (const auto& args : { juce::Array<juce::var>(), juce::Array<juce::var> { 7 }, juce::Array<juce::var> { juce::var() } })
    {
        BridgeHarness h;
        h.sendArgs (args);
        ASSERT_EQ (h.replies.size(), 1u);
        EXPECT_EQ (h.replies[0].toString(), "error: no message");
    }
}

TEST (BridgeIntake, RepliesCarryTheIdAsText)
{
    struct Case
    {
        juce::String text;
        const char* id;
        bool recorded;
    };

    // A number and a text id both come back as text, 42 as "42". Without an id there is nothing to
    // record the request under, but it is still dispatched and answered; the broken text goes the
    // same way with an empty method.
    const Case cases[] = {
        { R"({"method":"nope","id":42})", "42", true },
        { R"({"method":"nope","id":"abc"})", "abc", true },
        { R"({"method":"nope"})", "", false },
        { "{broken", "", false },
    };

    for (const auto& c : cases)
    {
        BridgeHarness h;
        bool seenInRegistry = false;
        h.host.dispatch = [&] (const juce::String& method, auto&&...)
        {
            // Sampled during the dispatch, because the entry is gone again by the time send()
            // returns.
            seenInRegistry = ! h.registry.isEmpty();
            return juce::var ("error: unknown method: " + method);
        };

        h.send (c.text);
        ASSERT_EQ (h.replies.size(), 1u) << c.text;
        const auto reply = h.reply (0);
        EXPECT_TRUE (reply["id"].isString()) << c.text;
        EXPECT_EQ (reply["id"].toString(), c.id) << c.text;
        EXPECT_TRUE (reply["result"].toString().startsWith ("error: unknown method: ")) << c.text;
        EXPECT_EQ (seenInRegistry, c.recorded) << c.text;
        EXPECT_TRUE (h.registry.isEmpty()) << "answered requests leave the registry: " << c.text;
        // Answering does not stop the timer. It stays on until a later tick finds nothing in
        // flight, so it still runs here for the recorded requests.
        EXPECT_EQ (h.intake.isPendingReportTimerRunning(), c.recorded) << c.text;
    }
}

TEST (BridgeIntake, OffloadedMethodsRunOnTheirLaneThread)
{
    BridgeHarness h;
    // The result is the log prefix of the thread that ran the command, so each reply tells its own
    // lane.
    h.host.dispatch = [] (auto&&...) { return juce::var (juce::String (makeLinePrefix())); };

    h.send (request ("fs.readFile", 1));
    h.send (request ("audio.writePeaksFile", 2));
    h.send (request ("fs.uploadFile", 3));
    EXPECT_TRUE (h.replies.empty()) << "lane replies are posted back, never immediate";
    ASSERT_TRUE (h.waitForReplies (3));

    // The three lanes run independently and may answer in any order, hence the lookup by id.
    std::map<juce::String, juce::String> threadOf;
    for (size_t i = 0; i < 3; ++i)
        threadOf[h.reply (i)["id"].toString()] = h.reply (i)["result"].toString();

    EXPECT_TRUE (threadOf["1"].startsWith ("[thread Quillmoor IO]")) << threadOf["1"];
    EXPECT_TRUE (threadOf["2"].startsWith ("[thread QM Long Jobs]")) << threadOf["2"];
    EXPECT_TRUE (threadOf["3"].startsWith ("[thread QM Network]")) << threadOf["3"];
}

TEST (BridgeIntake, NetworkJobsRunOneAfterTheOtherWhileFileReadsGoOn)
{
    BridgeHarness h;
    Gate gate;
    gate.open.reset();
    std::atomic<int> downloadsRunning { 0 }, mostAtOnce { 0 };

    h.host.dispatch = [&] (const juce::String& method, auto&&...)
    {
        if (method == "fs.downloadFile")
        {
            // Counted before the wait: a second download let in while the first is held would
            // raise the peak to 2.
            mostAtOnce = std::max (mostAtOnce.load(), ++downloadsRunning);
            gate.open.wait (5000);
            --downloadsRunning;
        }
        return juce::var ("ok");
    };

    h.send (request ("fs.downloadFile", "d1"));
    h.send (request ("fs.downloadFile", "d2"));
    h.send (request ("fs.readFile", "r"));

    // The first download is held at the gate and the second waits in the same lane, so the only
    // reply that can arrive is that of the read on the file lane.
    ASSERT_TRUE (h.waitForReplies (1));
    EXPECT_EQ (h.reply (0)["id"].toString(), "r");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return downloadsRunning.load() == 1; }));
    drainMessageLoop();
    auto dispatched = h.host.dispatchedMethods();
    // The read and the download start on different threads, so their order in the list is not
    // fixed; sorting makes the comparison stable.
    dispatched.sort (false);
    EXPECT_EQ (dispatched.joinIntoString (","), "fs.downloadFile,fs.readFile") << "the second download waits for the first";

    gate.open.signal();
    ASSERT_TRUE (h.waitForReplies (3));
    // One job at a time also keeps the order of sending, so d1 is answered before d2.
    EXPECT_EQ (h.reply (1)["id"].toString(), "d1");
    EXPECT_EQ (h.reply (2)["id"].toString(), "d2");
    EXPECT_EQ (mostAtOnce.load(), 1);
}

TEST (BridgeIntake, SlowLaneJobIsReportedAfterFiveSeconds)
{
    BridgeHarness h;
    Gate gate;
    std::atomic<bool> started { false };
    holdDispatchesAtGate (h, gate, started, 10000);

    h.send (request ("fs.readFile", 9, object ({ { "path", "/tmp/a" } })));
    // Waits until the job has started, because the report lists running and queued requests
    // separately and this one has to count as running.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return started.load(); }));
    EXPECT_TRUE (h.intake.isPendingReportTimerRunning());

    // The limit is inclusive. At 4999 ms the tick pushes nothing but returns true, as a request is
    // still in flight; one more millisecond makes 5000 and the report goes out.
    h.clock.advance (4999);
    EXPECT_TRUE (h.intake.runPendingReportTick());
    EXPECT_TRUE (h.host.pushes.empty());

    h.clock.advance (1);
    EXPECT_TRUE (h.intake.runPendingReportTick());
    ASSERT_EQ (h.host.pushes.size(), 1u);
    EXPECT_EQ (h.host.pushes[0].first, "bridgePending");
    EXPECT_EQ (json::toString (h.host.pushes[0].second, json::Layout::compact), R"({"running":[{"id":"9","ms":5000}],"queued":[],"held":[]})");

    gate.open.signal();
    ASSERT_TRUE (h.waitForReplies (1));
    EXPECT_TRUE (h.registry.isEmpty());
    EXPECT_FALSE (h.intake.runPendingReportTick()) << "the timer stops once nothing is in flight";
}

TEST (BridgeIntake, SideWindowRequestsAreGatedAndNeverRecorded)
{
    BridgeHarness h;
    auto window = std::make_unique<juce::Component>();
    h.host.editorTrackIds = { "t-1" };

    // The gate answers this one itself: the editor window may not start playback, so the host sees
    // no dispatch.
    h.send (request ("transport.play", 1), "#midi-editor-window", window.get());
    ASSERT_EQ (h.replies.size(), 1u);
    EXPECT_EQ (h.reply (0)["result"]["error"]["code"].toString(), "UNSUPPORTED");
    EXPECT_TRUE (h.host.dispatchedMethods().isEmpty());

    // This method passes the gate, yet a side-window request is not recorded even then: the timer
    // stays off and no current request id remains.
    h.send (request ("transport.getState", 2), "#midi-editor-window", window.get());
    ASSERT_EQ (h.replies.size(), 2u);
    EXPECT_EQ (h.reply (1)["id"].toString(), "2");
    EXPECT_FALSE (h.intake.isPendingReportTimerRunning());
    EXPECT_EQ (h.intake.currentBridgeRequestId(), "");

    window.reset();
    // A null pointer and an empty SafePointer both mean a window that has gone, unlike the default
    // Origin of the main view, which does get replies. Request 4 would be refused by the gate, and
    // even that refusal is not sent.
    h.send (request ("transport.getState", 3), "#midi-editor-window", window.get());
    h.send (request ("transport.play", 4), "#midi-editor-window", juce::Component::SafePointer<juce::Component>());
    EXPECT_EQ (h.replies.size(), 2u) << "a request from a closed window gets no reply";
}

TEST (BridgeIntake, AWindowThatClosesItselfGetsNoReply)
{
    BridgeHarness h;
    auto window = std::make_unique<juce::Component>();
    h.host.dispatch = [&] (auto&&...)
    {
        // The window goes while its own command is running, so the origin must be checked again
        // after the dispatch returns and not only on arrival.
        window.reset();
        return juce::var (true);
    };

    h.send (request ("pluginWindow.close", 1), "ins-1", window.get());
    EXPECT_EQ (h.host.dispatchedMethods().size(), 1);
    EXPECT_TRUE (h.replies.empty());
}

TEST (BridgeIntake, StructuralRequestsWaitForTheExternalEditorCall)
{
    BridgeHarness h;
    // Two nested calls, to show that requests are held by depth: the first end takes it from 2 to
    // 1 and releases nothing, the second reaches 0.
    h.host.editorCalls.beginExternalEditorCall();
    h.host.editorCalls.beginExternalEditorCall();

    h.send (request ("inserts.create", "c"));
    h.send (request ("inserts.getAll", "g"));
    h.send (request ("inserts.move", "m"));

    // Only requests that change the inserts are held; the read goes through while the editor call
    // is active.
    ASSERT_EQ (h.replies.size(), 1u);
    EXPECT_EQ (h.reply (0)["id"].toString(), "g");
    ASSERT_NE (h.registry.find ("c"), nullptr) << "a held request counts as in flight";

    h.host.editorCalls.endExternalEditorCall();
    drainMessageLoop();
    EXPECT_EQ (h.replies.size(), 1u) << "only the outermost call releases the requests";

    h.host.editorCalls.endExternalEditorCall();
    ASSERT_TRUE (h.waitForReplies (3));
    // Held requests run in the order they were sent, create before move, after the read that was
    // not held.
    EXPECT_EQ (h.host.dispatchedMethods().joinIntoString (","), "inserts.getAll,inserts.create,inserts.move");
    EXPECT_TRUE (h.registry.isEmpty());
}

TEST (BridgeIntake, HeldRequestsAreDroppedWhenTheTeardownStarts)
{
    BridgeHarness h;
    h.host.editorCalls.beginExternalEditorCall();
    h.send (request ("session.reset", 1));
    // The order matters: the teardown starts while the request is held, so the release that
    // follows must find it and neither dispatch nor answer.
    h.host.teardownStarted = true;
    h.host.editorCalls.endExternalEditorCall();
    drainMessageLoop();
    EXPECT_TRUE (h.replies.empty());
    EXPECT_TRUE (h.host.dispatchedMethods().isEmpty());
}

TEST (BridgeIntake, ShuttingDownRefusesNewWorkAndDropsLateReplies)
{
    BridgeHarness h;
    Completion routerReply;
    // Returning true means the router keeps the completion and answers later; false sends the
    // request on to the ordinary dispatch.
    h.host.router = [&] (const juce::String& method, const juce::var&, Completion reply, const juce::String&)
    {
        if (method != "regions.analyze")
            return false;
        routerReply = std::move (reply);
        return true;
    };

    h.send (request ("regions.analyze", 1));
    EXPECT_TRUE (h.replies.empty());
    ASSERT_NE (routerReply, nullptr);

    h.host.teardownStarted = true;
    // The completion outlives the start of the teardown, so calling it then must do nothing
    // instead of reaching the page.
    routerReply (juce::var ("late"));
    EXPECT_TRUE (h.replies.empty());

    // A new request is treated differently from a late reply: it gets an answer, with an error
    // code the page can recognise.
    h.send (request ("transport.play", 2));
    ASSERT_EQ (h.replies.size(), 1u);
    EXPECT_EQ (h.reply (0)["result"]["error"]["code"].toString(), "SHUTTING_DOWN");
    EXPECT_EQ (h.reply (0)["result"]["error"]["message"].toString(), "The application is shutting down.");
    // The teardown ends the reporting, although request 1 has had no reply.
    EXPECT_FALSE (h.intake.runPendingReportTick());
}

TEST (BridgeIntake, AsynchronousRouterRepliesThroughTheBudget)
{
    BridgeHarness h;
    h.host.router = [&] (const juce::String&, const juce::var&, Completion reply, const juce::String&)
    {
        // Answers after the router has returned, so the completion is copied into the callback.
        // The 20000 characters exceed the 16384-byte budget, so the page gets the error under the
        // same id and the registry entry is still cleared.
        juce::MessageManager::callAsync ([reply] { reply (juce::String::repeatedString ("x", 20000)); });
        return true;
    };

    h.send (request ("regions.analyze", 5));
    ASSERT_TRUE (h.waitForReplies (1));
    EXPECT_EQ (h.reply (0)["id"].toString(), "5");
    EXPECT_EQ (h.reply (0)["result"]["error"]["code"].toString(), "PAYLOAD_TOO_LARGE");
    EXPECT_TRUE (h.registry.isEmpty());
}

TEST (BridgeIntake, QueuedLaneJobNeverAnswersAfterTheTeardownStarted)
{
    BridgeHarness h;
    Gate gate;
    std::atomic<bool> started { false };
    holdDispatchesAtGate (h, gate, started, 5000);

    h.send (request ("fs.readFile", 1));
    h.send (request ("fs.writeFile", 2));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return started.load(); }));
    // Set while the first job holds the lane. If the gate opened first, the second job could enter
    // the host before the flag is up.
    h.host.teardownStarted = true;
    gate.open.signal();
    // The queued job has to be taken off the lane before the list means anything; waiting for idle
    // ensures that its chance to dispatch has passed.
    EXPECT_TRUE (h.lanes.pool (BridgeWorkerPools::localIo).waitForIdle (5000));
    drainMessageLoop();
    EXPECT_EQ (h.host.dispatchedMethods().joinIntoString (","), "fs.readFile");
}

TEST (BridgeIntake, ClosingTheLanesWaitsForTheRunningJobAndStopsTheRest)
{
    BridgeHarness h;
    Gate gate;
    std::atomic<bool> started { false };
    holdDispatchesAtGate (h, gate, started, 5000);

    // The job notes its end on the lane thread and the test notes the close on its own, so the
    // list needs a lock.
    std::mutex orderLock;
    juce::StringArray order;
    const auto note = [&] (const char* what) { std::lock_guard lock (orderLock); order.add (what); };
    // Keeps the gated function and wraps it, so "job done" is noted only after the wait at the
    // gate, still inside the host call.
    const auto held = h.host.dispatch;
    h.host.dispatch = [&, held] (const juce::String& method, const juce::var& params, const juce::String& source)
    {
        auto result = held (method, params, source);
        note ("job done");
        return result;
    };

    h.send (request ("fs.readFile", 1));
    h.send (request ("fs.writeFile", 2));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return started.load(); }));

    // The window starts to go while the first job is inside the host: closing waits for
    // it; the queued job then finds no host.
    std::atomic<bool> closing { false };
    // closeLanesToHost blocks this thread until the running job leaves the host, so another thread
    // has to open the gate. It spins until `closing` is set, which happens right before the close.
    std::thread opener ([&] { while (! closing.load()) std::this_thread::yield(); gate.open.signal(); });
    closing = true;
    h.intake.closeLanesToHost();
    note ("closed");
    opener.join();

    EXPECT_TRUE (h.lanes.pool (BridgeWorkerPools::localIo).waitForIdle (5000));
    // If closing did not wait for the job, "closed" could come first. The queued write must not
    // show up among the dispatched methods.
    EXPECT_EQ (order.joinIntoString (","), "job done,closed");
    EXPECT_EQ (h.host.dispatchedMethods().joinIntoString (","), "fs.readFile");
}

TEST (BridgeWorkerPools, LanesOfMethods)
{
    struct Case
    {
        const char* method;
        BridgeWorkerPools::Lane lane;
        bool offloaded;
    };

    // The lane and the offloading are separate answers: regions.timeStretch belongs to the long
    // jobs but is not offloaded by the intake. Names without a lane of their own, such as
    // transport.play, give localIo, so the lane alone does not say that a method leaves the
    // message thread. Names are case-sensitive, as FS.readFile shows.
    const Case cases[] = {
        { "fs.uploadFile", BridgeWorkerPools::network, true },
        { "fs.downloadFile", BridgeWorkerPools::network, true },
        { "audio.writePeaksFile", BridgeWorkerPools::longJobs, true },
        { "diagnostics.prepareCaseUpload", BridgeWorkerPools::longJobs, true },
        { "regions.timeStretch", BridgeWorkerPools::longJobs, false },
        { "fs.writeFileAtomic", BridgeWorkerPools::localIo, true },
        { "auth.getStoredState", BridgeWorkerPools::localIo, true },
        { "fs.saveFileDialog", BridgeWorkerPools::localIo, false },
        { "transport.play", BridgeWorkerPools::localIo, false },
        { "FS.readFile", BridgeWorkerPools::localIo, false },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (BridgeWorkerPools::laneFor (c.method), c.lane) << c.method;
        EXPECT_EQ (isOffloadableBridgeMethod (c.method), c.offloaded) << c.method;
    }
}
