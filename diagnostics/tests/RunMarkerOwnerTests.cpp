/*
 * Checks the decision whether a run marker file belongs to another process that is still alive.
 * The first test begins with a marker that counts as owned, changes one thing per case, writes it
 * to a fresh folder and compares the answer, so each false result points to a single condition.
 * The second test puts things that cannot be read as a small JSON file in the marker's place and
 * expects them to count as no owner.
 */
#include "diagnostics/RunMarkerOwner.h"

#include "diagnostics/DiagnosticFiles.h"
#include "FakeProcessFacts.h"
#include "foundation/Json.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace quillmoor::diagnostics;

namespace
{
// Times are in milliseconds. The other process started 1,000,000 ms before its marker was last
// updated.
constexpr juce::int64 lastSeen = 1'700'000'000'000;
constexpr juce::int64 otherStart = 1'699'999'000'000;
constexpr int otherPid = 777;

// Meets each condition for being owned: no clean shutdown, a process id, a start time and recent
// times. The heartbeat is 10 ms older than the update, so the two can be told apart.
juce::var liveMarker()
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("cleanShutdown", false);
    o->setProperty ("processId", otherPid);
    o->setProperty ("processStartedAtUnixMs", otherStart);
    o->setProperty ("lastHeartbeatAt", timeText (lastSeen - 10));
    o->setProperty ("lastUpdatedAt", timeText (lastSeen));
    return juce::var (o);
}

// The defaults describe an unchanged marker read at the moment of its last update, so a row states
// only what differs.
struct Case
{
    const char* name;
    bool anotherOwner;
    std::int64_t now = lastSeen;
    std::function<void (juce::var& marker, quillmoor::testing::FakeProcessFacts& facts, const juce::File& folder)> change = {};
    const char* markerText = nullptr; // replaces the marker file's text when set
};
} // namespace

TEST (RunMarkerOwner, DecidesWhetherAnotherLiveProcessOwnsTheMarker)
{
    using Facts = quillmoor::testing::FakeProcessFacts;
    // Returns a function that runs later, inside the loop, so the key and value are captured by
    // copy; references to these parameters would be dangling by then.
    auto set = [] (const char* key, juce::var value)
    { return [=] (juce::var& m, Facts&, const juce::File&) { m.getDynamicObject()->setProperty (key, value); }; };
    auto remove = [] (const char* key)
    { return [=] (juce::var& m, Facts&, const juce::File&) { m.getDynamicObject()->removeProperty (key); }; };
    auto fileInFolder = [] (const char* name)
    { return [=] (juce::var&, Facts&, const juce::File& folder) { folder.getChildFile (name).replaceWithText ("x"); }; };
    // Changes what the system reports for the process and leaves the marker alone, as when an id
    // has passed to another process.
    auto otherStartsAt = [] (std::int64_t start)
    { return [=] (juce::var&, Facts& facts, const juce::File&) { facts.startTimes[otherPid] = start; }; };

    // The limits include their end values: 45,000 ms in either direction still counts as fresh,
    // and start times may differ by 2000 ms. In the row with an old heartbeat, that time is
    // 105,000 ms back, but the update is exactly 45,000 ms back and decides. Of the odd process
    // ids, 777 plus 2^32 would become 777 again if narrowed to 32 bits, and 777.9 would be
    // truncated to it, so both would wrongly match the live process.
    const Case cases[] = {
        { "live and fresh", true },
        { "refreshed exactly 45000 ms ago", true, lastSeen + 45000 },
        { "refreshed 45001 ms ago", false, lastSeen + 45001 },
        { "clock 45000 ms behind the marker", true, lastSeen - 45000 },
        { "clock 45001 ms behind the marker", false, lastSeen - 45001 },
        { "the later of heartbeat and update counts", true, lastSeen + 45000, set ("lastHeartbeatAt", timeText (lastSeen - 60000)) },
        { "only a heartbeat time", true, lastSeen, remove ("lastUpdatedAt") },
        { "no time at all", false, lastSeen, [] (juce::var& m, Facts&, const juce::File&)
          { m.getDynamicObject()->removeProperty ("lastUpdatedAt"); m.getDynamicObject()->removeProperty ("lastHeartbeatAt"); } },
        { "unparsable times", false, lastSeen, [] (juce::var& m, Facts&, const juce::File&)
          { m.getDynamicObject()->setProperty ("lastUpdatedAt", "yesterday"); m.getDynamicObject()->setProperty ("lastHeartbeatAt", 5); } },
        { "crash file left behind", false, lastSeen, fileInFolder ("native-crash.txt") },
        { "termination file left behind", false, lastSeen, fileInFolder ("termination-signal.txt") },
        { "a concurrent crash file does not count", true, lastSeen, fileInFolder ("native-crash-concurrent.txt") },
        { "clean shutdown", false, lastSeen, set ("cleanShutdown", true) },
        { "no process id", false, lastSeen, remove ("processId") },
        { "our own process id", false, lastSeen, set ("processId", 4242) },
        { "no start time", false, lastSeen, remove ("processStartedAtUnixMs") },
        // A process id is a whole number in the range of ids, never cast into one.
        { "process id past 32 bits", false, lastSeen, set ("processId", juce::int64 (otherPid) + (juce::int64 (1) << 32)) },
        { "process id with a fraction", false, lastSeen, set ("processId", otherPid + 0.9) },
        { "process id as text", false, lastSeen, set ("processId", juce::String (otherPid)) },
        { "start time with a fraction", false, lastSeen, set ("processStartedAtUnixMs", static_cast<double> (otherStart) + 0.5) },
        { "process gone", false, lastSeen, [] (juce::var&, Facts& facts, const juce::File&) { facts.startTimes.erase (otherPid); } },
        { "start time 2000 ms later", true, lastSeen, otherStartsAt (otherStart + 2000) },
        { "start time 2001 ms later: id reused", false, lastSeen, otherStartsAt (otherStart + 2001) },
        { "start time 2001 ms earlier: id reused", false, lastSeen, otherStartsAt (otherStart - 2001) },
        { "not an object", false, lastSeen, {}, "[1, 2]" },
        { "unparsable", false, lastSeen, {}, "{\"processId\": 7" },
        { "empty file", false, lastSeen, {}, "" },
    };

    for (const auto& c : cases)
    {
        // A new folder for each case, so that a crash file from one row cannot affect the next.
        const auto folder = quillmoor::testing::makeTempFolder();
        Facts facts;
        facts.startTimes[otherPid] = otherStart;
        auto marker = liveMarker();

        // Runs before the marker is written, because most changes edit the value in memory and
        // would otherwise not reach the file.
        if (c.change)
            c.change (marker, facts, folder);

        const auto file = folder.getChildFile ("current-run.json");
        // Tested against null rather than for empty text, so the "empty file" row really writes a
        // file with no bytes.
        const auto text = c.markerText != nullptr ? std::string (c.markerText) : quillmoor::json::write (marker, quillmoor::json::Layout::singleLine);
        file.replaceWithData (text.data(), text.size());

        EXPECT_EQ (anotherLiveProcessOwnsRunMarker (folder, c.now, facts), c.anotherOwner) << c.name;
    }

    // A folder with no marker file at all.
    const auto empty = quillmoor::testing::makeTempFolder();
    quillmoor::testing::FakeProcessFacts facts;
    EXPECT_FALSE (anotherLiveProcessOwnsRunMarker (empty, lastSeen, facts));
}

TEST (RunMarkerOwner, AMarkerThatCannotBeReadSafelyIsNotAnotherOwner)
{
    // Each would be a live marker of another process if it were read whole.
    const auto live = quillmoor::json::toString (liveMarker(), quillmoor::json::Layout::singleLine);

    // Two texts nest too deeply and are cut off before closing. The pipe could block a reader,
    // since nothing writes to it, and /dev/zero has no end. The last file is a valid live marker
    // followed by spaces, which JSON allows, so its size above `maxSmallFileBytes` is what rules
    // it out.
    const std::function<void (const juce::File&)> makers[] = {
        [] (const juce::File& f) { f.replaceWithText (juce::String::repeatedString ("[", 100000)); },
        [] (const juce::File& f) { f.replaceWithText (juce::String::repeatedString ("{\"a\":", 200000)); },
        [] (const juce::File& f) { ASSERT_EQ (::mkfifo (f.getFullPathName().toRawUTF8(), 0600), 0); },
        [] (const juce::File& f) { ASSERT_EQ (::symlink ("/dev/zero", f.getFullPathName().toRawUTF8()), 0); },
        [] (const juce::File& f) { f.createDirectory(); },
        [&] (const juce::File& f) { f.replaceWithText (live + juce::String::repeatedString (" ", static_cast<int> (maxSmallFileBytes))); },
    };

    for (const auto& make : makers)
    {
        const auto folder = quillmoor::testing::makeTempFolder();
        make (folder.getChildFile ("current-run.json"));

        quillmoor::testing::FakeProcessFacts facts;
        // The process is reported alive with the matching start time, so a false answer has to
        // come from the file itself.
        facts.startTimes[otherPid] = otherStart;
        EXPECT_FALSE (anotherLiveProcessOwnsRunMarker (folder, lastSeen, facts));
        // The general reader must refuse the same files, answering void rather than hanging or
        // running out of stack.
        EXPECT_TRUE (readJsonFile (folder.getChildFile ("current-run.json")).isVoid());
    }

    // The same marker within the bound is another owner.
    const auto folder = quillmoor::testing::makeTempFolder();
    // Pads the same marker with fewer spaces, which shows that trailing spaces alone do not make
    // it unreadable.
    folder.getChildFile ("current-run.json").replaceWithText (live + juce::String::repeatedString (" ", 1000));
    quillmoor::testing::FakeProcessFacts facts;
    facts.startTimes[otherPid] = otherStart;
    EXPECT_TRUE (anotherLiveProcessOwnsRunMarker (folder, lastSeen, facts));
}
