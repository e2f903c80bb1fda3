/*
 * Drives a registry of open requests with a hand-set clock and checks what it records, forgets and
 * reports about slow requests. A test tracks a request, may attach a lane job to it, then moves
 * the clock and reads the next report. Calling the returned reply takes the entry out again and,
 * on success, grants the folders its paths lie in. Tests often write a job's start time straight
 * into its entry, because a job that really runs here finishes at once.
 */
#include "bridge/InFlightRegistry.h"

#include "BridgeHarness.h"
#include "foundation/Json.h"

#include <gtest/gtest.h>

using namespace quillmoor;
using namespace quillmoor::bridge;
using bridge::testing::object;

namespace
{
juce::String compact (const juce::var& v)
{
    return json::toString (v, json::Layout::compact);
}

/** A registry on a hand-moved clock whose completion updates run at once. */
struct RegistryFixture
{
    // Declared before the registry, whose clock reads it through the captured this; the fixture
    // must therefore stay where it was built.
    double time = 100000.0;
    InFlightRegistry registry { "/Users/user", Platform::macOS, [this] { return time; } };

    // The update runs inside the reply, so the registry has already changed when the reply returns
    // and tests can check it on the next line.
    InFlightRegistry::Reply track (const juce::String& id, const juce::var& params = {}, const juce::String& method = "fs.readFile")
    {
        return registry.track (id, method, params, time, [] (const juce::var&) {},
                               [this] (InFlightRegistry::Update update) { update (registry); });
    }

    /** Attaches a lane job and returns it, so the test decides when it starts. */
    std::function<void()> laneJob (const juce::String& id, const juce::String& lane, std::function<void()> body = [] {})
    {
        return registry.laneJob (id, lane, std::move (body));
    }

    InFlightRegistry::Report tick (double advanceMs, bool microphone = false)
    {
        time += advanceMs;
        return registry.nextReport (time, microphone);
    }
};
} // namespace

TEST (InFlightRegistry, ProtectedFoldersOfPaths)
{
    struct Case
    {
        const char* path;
        const char* home;
        const char* expected; // compact JSON, "" for none
    };

    // The rows cover extra slashes after the home path, a longer name that merely begins like a
    // folder (Documentsarchive), letter case (/users is not /Users), a volume path without a name,
    // and an empty home.
    const Case cases[] = {
        { "/Users/user/Documents/song.qms", "/Users/user", R"({"place":"documents"})" },
        { "/Users/user/Documents", "/Users/user//", R"({"place":"documents"})" },
        { "/Users/user/Documentsarchive/x", "/Users/user", "" },
        { "/Users/user/Desktop/a", "/Users/user", R"({"place":"desktop"})" },
        { "/Users/user/Downloads/a", "/Users/user", R"({"place":"downloads"})" },
        { "/Users/user/Library/Mobile Documents/x", "/Users/user", R"({"place":"icloud"})" },
        { "/users/user/Documents/a", "/Users/user", "" },
        { "/Volumes/Backup/a.wav", "/Users/user", R"({"place":"volume","volume":"Backup"})" },
        { "/Volumes/", "/Users/user", "" },
        { "/Users/user/Documents/a", "", "" },
    };

    for (const auto& c : cases)
    {
        const auto folder = protectedFolderOf (c.path, c.home);
        EXPECT_EQ (folder.isVoid() ? juce::String() : compact (folder), c.expected) << c.path;
    }
}

TEST (InFlightRegistry, PathsComeInMemberOrderThenThePathsArray)
{
    // The array stands first in the JSON but last in the result, so the order comes from the
    // registry and not from the text. Empty strings and the number 7 are skipped.
    const auto params = juce::JSON::parse (R"({"paths":["/p1","",7,"/p2"],"destPath":"/d","path":"/a","sourcePath":"","legacySourcePath":"/l"})");
    EXPECT_EQ (pathsOf (params), juce::StringArray ({ "/a", "/d", "/l", "/p1", "/p2" }));
    EXPECT_TRUE (pathsOf ("text").isEmpty());
}

TEST (InFlightRegistry, SuccessfulRepliesGrantTheirFolders)
{
    struct Case
    {
        juce::var reply;
        bool grants;
    };

    // Replies that report a failure grant nothing: success false, an error member, or a text
    // beginning with "error" or "Error". Text that is no JSON at all still counts as success.
    const Case cases[] = {
        { R"({"id": "1", "result": {"success": true}})", true },
        { R"({"id": "1", "result": {"ok": 1}})", true },
        { R"({"id": "1", "result": {"success": false}})", false },
        { R"({"id": "1", "result": {"error": {"code": "IO"}}})", false },
        { R"({"id": "1", "result": "error: unknown method: x"})", false },
        { "Error while reading", false },
        { "not json at all", true },
    };

    for (const auto& c : cases)
    {
        RegistryFixture f;
        // Three paths give two folders because both Downloads paths share one key. A key is the
        // place, a slash and the volume name, which is empty for Downloads.
        const auto params = juce::JSON::parse (R"({"paths":["/Users/user/Downloads/a","/Volumes/B/x","/Users/user/Downloads/b"]})");
        auto reply = f.track ("1", params);

        const auto* entry = f.registry.find ("1");
        ASSERT_NE (entry, nullptr);
        ASSERT_EQ (entry->folders.size(), 2u);
        EXPECT_EQ (entry->folders[0].key, "downloads/");
        EXPECT_EQ (entry->folders[1].key, "volume/B");

        // The entry goes whatever the reply says; only the grant depends on its content. The
        // checks on entry come first because this call removes it.
        reply (c.reply);
        EXPECT_TRUE (f.registry.isEmpty()) << c.reply.toString();
        EXPECT_EQ (f.registry.grantedFolders().count ("downloads/") == 1, c.grants) << c.reply.toString();
    }
}

TEST (InFlightRegistry, LateRepliesOfAnOldPageAndRepeatedIds)
{
    RegistryFixture f;
    // Both pages use id "1", so the id alone cannot tell whose reply arrives; a late reply must
    // leave the newer entry in place.
    auto oldReply = f.track ("1");
    f.registry.resetForNewPage();
    auto newReply = f.track ("1");

    oldReply ("{}");
    EXPECT_NE (f.registry.find ("1"), nullptr) << "the old page's reply removed the new page's entry";
    newReply ("{}");
    EXPECT_TRUE (f.registry.isEmpty());

    auto first = f.track ("2");
    auto second = f.track ("2");
    EXPECT_EQ (f.registry.size(), 1u);
    first ("{}");
    EXPECT_TRUE (f.registry.isEmpty());
    second ("{}");
    EXPECT_TRUE (f.registry.isEmpty());
}

TEST (InFlightRegistry, RequestsWithoutIdAndJobsOfUnknownRequestsAreNotRecorded)
{
    RegistryFixture f;
    bool replied = false;
    auto reply = f.registry.track ("", "fs.readFile", {}, f.time, [&] (const juce::var&) { replied = true; }, nullptr);
    reply ("x");
    EXPECT_TRUE (replied);
    EXPECT_TRUE (f.registry.isEmpty());

    int runs = 0;
    // The returned function is called at once. It must run its body even with no request to attach
    // to, or the work would be lost.
    f.laneJob ("", "localIo", [&] { ++runs; })();
    f.laneJob ("unknown", "localIo", [&] { ++runs; })();
    EXPECT_EQ (runs, 2);
    EXPECT_TRUE (f.registry.isEmpty());
}

TEST (SlowRequestReports, FirstReportComesFiveSecondsAfterTrackingBegan)
{
    RegistryFixture f;
    f.track ("r1");
    auto job = f.laneJob ("r1", "localIo");
    f.time += 250.0;
    job(); // stamps its start, then finishes at once: make it "running" by hand below
    EXPECT_TRUE (f.registry.find ("r1")->job->finished.load());

    RegistryFixture g;
    g.track ("r1");
    g.laneJob ("r1", "localIo");
    // Stamped 100 ms after tracking to keep two times apart: the report is due 5000 ms after
    // tracking, but the running time counts from the start, 5000 - 100 = 4900.
    g.registry.find ("r1")->job->startedAt.store (g.time + 100.0);

    EXPECT_TRUE (g.tick (4999.0).pushes.isEmpty());
    const auto report = g.tick (1.0);
    EXPECT_TRUE (report.busy);
    ASSERT_EQ (report.pushes.size(), 1);
    EXPECT_EQ (compact (report.pushes[0]), R"({"running":[{"id":"r1","ms":4900}],"queued":[],"held":[]})");

    // The next report is due 5000 ms after the last one, so 1000 ms is too early and another 4000
    // ms reaches it.
    EXPECT_TRUE (g.tick (1000.0).pushes.isEmpty());
    EXPECT_EQ (g.tick (4000.0).pushes.size(), 1);
}

TEST (SlowRequestReports, EveryBusyPeriodThatWasReportedEndsWithOneAllClear)
{
    // A slow request without any wait: reported once it is five seconds old, and the
    // all-clear follows when it ends, exactly once.
    RegistryFixture f;
    auto reply = f.track ("r1");
    f.laneJob ("r1", "localIo");
    f.registry.find ("r1")->job->startedAt.store (f.time);
    EXPECT_EQ (f.tick (5000.0).pushes.size(), 1);

    reply (R"({"id": "r1", "result": {"success": true}})");
    const auto allClear = f.tick (16.0);
    EXPECT_FALSE (allClear.busy);
    ASSERT_EQ (allClear.pushes.size(), 1);
    EXPECT_EQ (compact (allClear.pushes[0]), R"({"running":[],"queued":[],"held":[]})");
    EXPECT_TRUE (f.tick (16.0).pushes.isEmpty()) << "said once";

    // A quick request that was never reported ends without a word.
    auto quick = f.track ("r2");
    f.tick (100.0);
    quick (R"({"id": "r2", "result": true})");
    EXPECT_TRUE (f.tick (16.0).pushes.isEmpty());
}

TEST (SlowRequestReports, QueuedBehindTheRunningRequestOfTheirLaneAndHeldRequests)
{
    RegistryFixture f;
    f.track ("a");
    f.laneJob ("a", "localIo");
    f.registry.find ("a")->job->startedAt.store (f.time);
    f.track ("b");
    f.laneJob ("b", "localIo");
    f.track ("c");
    f.laneJob ("c", "network");
    f.track ("d"); // answered later on the message thread: no lane job
    f.track ("e");
    f.laneJob ("e", "localIo")(); // finished

    // b waits behind a, the running job of its lane. Nothing runs in c's lane, so its group names
    // no one. d has no lane job and e finished its job without a reply, so both are held.
    const auto report = f.tick (5000.0);
    ASSERT_EQ (report.pushes.size(), 1);
    EXPECT_EQ (compact (report.pushes[0]),
               R"({"running":[{"id":"a","ms":5000}],"queued":[{"behind":"a","ids":["b"]},{"behind":"","ids":["c"]}],"held":["d","e"]})");
}

TEST (SlowRequestReports, WaitsForTheMicrophoneAndForProtectedFolders)
{
    RegistryFixture f;
    f.track ("m");
    f.laneJob ("m", "localIo");
    f.registry.find ("m")->job->startedAt.store (f.time);

    EXPECT_TRUE (f.tick (2000.0, true).pushes.isEmpty()) << "a request of exactly 2000 ms is not old yet";

    const auto microphone = f.tick (1.0, true);
    ASSERT_EQ (microphone.pushes.size(), 1);
    // The job started 2001 ms ago, yet ms is 0, since time spent waiting for the microphone does
    // not count as running time.
    EXPECT_EQ (compact (microphone.pushes[0]), R"({"running":[{"id":"m","ms":0}],"queued":[],"held":[],"waiting":{"kind":"microphone"}})");

    // The wait ends: reported at once, running time counted from the last tick that saw it.
    const auto ended = f.tick (300.0, false);
    ASSERT_EQ (ended.pushes.size(), 1);
    EXPECT_EQ (compact (ended.pushes[0]), R"({"running":[{"id":"m","ms":300}],"queued":[],"held":[]})");
}

TEST (SlowRequestReports, FolderWaitsEndOnceGrantedOrStale)
{
    RegistryFixture f;
    const auto documents = object ({ { "path", "/Users/user/Documents/song.qms" } });
    auto reply = f.track ("1", documents);

    const auto report = f.tick (2001.0);
    ASSERT_EQ (report.pushes.size(), 1);
    EXPECT_EQ (compact (report.pushes[0]["waiting"]), R"({"kind":"folder","place":"documents"})");

    reply (R"({"id": "1", "result": {"success": true}})");
    const auto allClear = f.tick (1000.0);
    EXPECT_FALSE (allClear.busy);
    ASSERT_EQ (allClear.pushes.size(), 1);
    EXPECT_EQ (compact (allClear.pushes[0]), R"({"running":[],"queued":[],"held":[]})");

    f.track ("2", documents);
    EXPECT_TRUE (f.registry.waitingOn (f.time + 3000.0, false).isVoid()) << "granted folder reported again";

    RegistryFixture stale;
    // Both paths lie on the same volume. At the check the old request has been open for 602002 ms
    // and the new one for 2001 ms; the old one keeps the folder from being reported for either.
    stale.track ("old", object ({ { "path", "/Volumes/Backup/a.wav" } }));
    stale.time += 600001.0;
    stale.track ("new", object ({ { "path", "/Volumes/Backup/b.wav" } }));
    EXPECT_TRUE (stale.registry.waitingOn (stale.time + 2001.0, false).isVoid());
}

TEST (SlowRequestReports, OtherPlatformsNeverWait)
{
    double time = 0.0;
    InFlightRegistry registry ("/home/user", Platform::other, [&] { return time; });
    registry.track ("1", "fs.readFile", object ({ { "path", "/home/user/Documents/a" } }), 0.0, nullptr, nullptr);
    // The request is old, its path lies in a Documents folder and the microphone flag is set, so
    // the platform alone rules out the wait.
    EXPECT_TRUE (registry.waitingOn (10000.0, true).isVoid());
}

TEST (SlowRequestReports, LargeReportsAreSplitByTheirEstimatedSize)
{
    RegistryFixture f;
    for (int i = 0; i < 1000; ++i)
    {
        // Ids of equal length make the entries cost the same, so full payloads hold the same
        // number, 272, and the fourth takes the remaining 1000 - 816 = 184.
        const auto id = juce::String (i).paddedLeft ('0', 20);
        f.track (id);
        f.laneJob (id, "localIo");
        f.registry.find (id)->job->startedAt.store (f.time);
    }

    const auto report = f.tick (5000.0);
    ASSERT_EQ (report.pushes.size(), 4);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (report.pushes[i]["running"].size(), 272);
    EXPECT_EQ (report.pushes[3]["running"].size(), 1000 - 3 * 272);

    // The split works from an estimate, so the real text is measured too. PushChannel drops
    // envelopes over 16384 bytes, and an estimate that ran low could lose a report.
    for (const auto& payload : report.pushes)
        EXPECT_LT (json::write (payload, json::Layout::singleLine).size(), 16384u);
}

TEST (SlowRequestReports, AQueuedGroupContinuesInTheNextPayload)
{
    RegistryFixture f;
    f.track ("run");
    f.laneJob ("run", "localIo");
    f.registry.find ("run")->job->startedAt.store (f.time);

    for (int i = 0; i < 700; ++i)
    {
        const auto id = juce::String (i).paddedLeft ('0', 20);
        f.track (id);
        f.laneJob (id, "localIo");
    }

    // The group of 700 ids does not fit one payload. Its second part must repeat the "behind" id,
    // or a reader could not tell what those requests wait for.
    const auto report = f.tick (5000.0);
    ASSERT_EQ (report.pushes.size(), 2);
    int queuedIds = 0;
    for (const auto& payload : report.pushes)
    {
        ASSERT_EQ (payload["queued"].size(), 1);
        EXPECT_EQ (payload["queued"][0]["behind"].toString(), "run");
        queuedIds += payload["queued"][0]["ids"].size();
    }
    EXPECT_EQ (queuedIds, 700);
}

TEST (SlowRequestReports, AnIdLargerThanAPayloadStillEnds)
{
    RegistryFixture f;
    // For an id larger than a payload, starting a new payload never makes room. It must be placed
    // anyway, and without an empty payload in front.
    const auto huge = juce::String::repeatedString ("q", 13000);
    f.track (huge);
    f.laneJob (huge, "localIo");

    const auto report = f.tick (5000.0);
    ASSERT_EQ (report.pushes.size(), 1);
    EXPECT_EQ (report.pushes[0]["queued"][0]["ids"][0].toString(), huge);
}
