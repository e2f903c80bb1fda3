// The profiler's rules on their own: judging, uncovered time, the summary's cuts, counters.
#include "profiling/PerformanceProfiler.h"

#include <gtest/gtest.h>

using Snapshot = PerformanceProfiler::Snapshot;
namespace lp = quillmoor::launchprobe;

namespace
{
// An empty parent makes the phase a top-level one; with any other parent it counts as nested. The
// judging and summary cases below depend on that difference.
PerformanceProfiler::Phase phase (const char* name, double startMs, double endMs, const char* parent = "")
{
    PerformanceProfiler::Phase p;
    p.name = name;
    p.parent = parent;
    p.startMs = startMs;
    p.endMs = endMs;
    return p;
}

// Leaves the start counters unset, so a snapshot from here alone takes the path of a profile whose
// process age and machine figures were not recorded. startedAfter adds them where a case needs
// them.
Snapshot snapshotOf (const char* type, double totalMs, std::vector<PerformanceProfiler::Phase> phases = {},
                     std::vector<PerformanceProfiler::Item> items = {}, const char* outcome = "completed", const juce::String& detail = {})
{
    Snapshot s;
    s.type = type;
    s.totalMs = totalMs;
    s.phases = std::move (phases);
    s.items = std::move (items);
    s.outcome = outcome;
    s.detail = detail;
    s.context = juce::var (new juce::DynamicObject());
    return s;
}
// Attaches start counters that carry just the process age, the time the process had already run
// when the profile began. A negative age stands for unknown.
Snapshot startedAfter (double processAgeMs, Snapshot s)
{
    auto counters = std::make_shared<PerformanceProfiler::Counters>();
    counters->processAgeMs = processAgeMs;
    s.startCounters = std::move (counters);
    return s;
}
} // namespace

// Each case checks two results of one judge call: the duration that was judged, and the reasons it
// tripped, joined with "|" so that their order and wording count as well.
TEST (ProfileVerdict, JudgesAgainstTheThresholdsOfTheType)
{
    // The values are the limits for the total, for a single phase and for a single item, in that
    // order. The start has the tighter phase limit, which is why a 3500 ms phase trips there while
    // a session hydration would let it pass.
    const PerformanceProfiler::Thresholds boot { 8000, 3000, 5000 }, hydration { 10000, 5000, 5000 };

    struct Case
    {
        const char* what;
        Snapshot snapshot;
        PerformanceProfiler::Thresholds thresholds;
        double judged;
        const char* tripped;
    };

    // The splash scan is subtracted before the total is judged: 9000 - 2500 = 6500 stays under
    // 8000, while 40000 - 31000 = 9000 trips, and the scan itself trips its own 30000 limit. For a
    // start the process age is added: 7000 + 1200 = 8200. That age counts in whole milliseconds,
    // so 1000 + 4127.2 gives 5127, whereas a profile's own total keeps its fraction, as 10000.5
    // shows. The limits are exclusive: a total of exactly 10000 passes.
    const Case cases[] = {
        { "the splash scan is left out of the total", snapshotOf ("app_boot", 9000, { phase ("plug-in scan (splash)", 0, 2500) }), boot, 6500, "" },
        { "the splash scan has its own threshold", snapshotOf ("app_boot", 40000, { phase ("plug-in scan (splash)", 0, 31000) }), boot, 9000,
          "total 9000ms > 8000ms|phase \"plug-in scan (splash)\" 31000ms > 30000ms" },
        { "a long splash scan under its threshold", snapshotOf ("app_boot", 21000, { phase ("plug-in scan (splash)", 0, 20000) }), boot, 1000, "" },
        { "exactly the total does not trip", snapshotOf ("session_hydration", 10000), hydration, 10000, "" },
        { "the total comes first", snapshotOf ("session_hydration", 10000.5, { phase ("a", 0, 6000) }), hydration, 10000.5,
          "total 10000.5ms > 10000ms|phase \"a\" 6000ms > 5000ms" },
        { "nested phases are never judged", snapshotOf ("session_hydration", 100, { phase ("inner", 0, 60000, "outer") }), hydration, 100, "" },
        { "splash scan items of a start do not trip",
          snapshotOf ("app_boot", 100, {}, { { "plug-in scan", "Big", 20000, "ok" } }), boot, 100, "" },
        { "other items do", snapshotOf ("session_hydration", 100, {}, { { "plug-in instantiate", "Slow", 5001, "ok" } }), hydration, 100,
          "plug-in instantiate \"Slow\" 5001ms > 5000ms" },
        { "an outcome other than completed", snapshotOf ("app_boot", 100, {}, {}, "timeout", "frontend did not report ready within 15s"), boot, 100,
          "outcome timeout (frontend did not report ready within 15s)" },
        { "an outcome without detail", snapshotOf ("app_boot", 100, {}, {}, "failed"), boot, 100, "outcome failed" },
        { "the time before a start's profile counts", startedAfter (1200, snapshotOf ("app_boot", 7000)), boot, 8200, "total 8200ms > 8000ms" },
        { "and trips like a first phase", startedAfter (4127.2, snapshotOf ("app_boot", 1000, { phase ("a", 0, 3500) })), boot, 5127,
          "phase \"before profiling\" 4127ms > 3000ms|phase \"a\" 3500ms > 3000ms" },
        { "other profiles begin with the work", startedAfter (9000, snapshotOf ("session_hydration", 100)), hydration, 100, "" },
        { "an unknown process age adds nothing", startedAfter (-1, snapshotOf ("app_boot", 100)), boot, 100, "" },
    };

    for (const auto& c : cases)
    {
        double judged = 0;
        // The splash limit is passed separately because it is not part of a type's thresholds;
        // judged is filled in by the call.
        const auto tripped = PerformanceProfiler::judge (c.snapshot, c.thresholds, 30000, judged);
        EXPECT_EQ (judged, c.judged) << c.what;
        EXPECT_EQ (tripped.joinIntoString ("|"), c.tripped) << c.what;
    }
}

// One variable replaces both the type's total limit and the splash limit, and it is read again on
// each call, so changing it between two iterations takes effect at once.
TEST (ProfileVerdict, TheEnvironmentOverridesEveryThreshold)
{
    struct Case
    {
        const char* value;
        double total, splash;
    };

    // Surrounding blanks are ignored. A negative or empty value leaves the built-in limits of 8000
    // and 30000 in force. Otherwise the leading number counts: "250ms" gives 250, and "fast",
    // which has none, gives 0.
    const Case cases[] = { { " 0 ", 0, 0 }, { "-1", 8000, 30000 }, { "", 8000, 30000 }, { "fast", 0, 0 }, { "250ms", 250, 250 } };

    // The checks in the loop don't abort the test, so the variable is removed afterwards even when
    // one fails. It belongs to the whole process and would otherwise change the limits for tests
    // that run later.
    for (const auto& c : cases)
    {
        ::setenv ("QUILLMOOR_PROFILE_UPLOAD_THRESHOLD_MS", c.value, 1);
        EXPECT_EQ (PerformanceProfiler::thresholdsFor ("app_boot").totalMs, c.total) << c.value;
        EXPECT_EQ (PerformanceProfiler::splashScanThresholdMs(), c.splash) << c.value;
    }

    ::unsetenv ("QUILLMOOR_PROFILE_UPLOAD_THRESHOLD_MS");
}

// The accepted names show that letters, digits, underscore and hyphen are allowed, and that a type
// need not be one of the built-in ones.
TEST (ProfileVerdict, ATypeMustBeAPlainNameThatIsNoApplicationState)
{
    for (const auto* accepted : { "app_boot", "session_hydration", "custom-1" })
        EXPECT_TRUE (PerformanceProfiler::isAcceptableType (accepted)) << accepted;

    // The first four fail on their form: nothing at all, path characters, a wildcard, a blank. The
    // last three are well formed and are refused because they name states of the application.
    for (const auto* refused : { "", "../x", "*", "a b", "idle", "quitting", "hydrating_session" })
        EXPECT_FALSE (PerformanceProfiler::isAcceptableType (refused)) << refused;

    // Made of plain letters, so nothing but its length of 65 can be the reason for the refusal.
    EXPECT_FALSE (PerformanceProfiler::isAcceptableType (juce::String::repeatedString ("a", 65)));
}

// Time is unattributed when no interval covers it. The expected results follow from a cursor that
// stands at the furthest end reached so far: a gap opens when the next interval starts beyond it,
// and a last one runs from it to the total.
TEST (UnattributedTime, GapsBetweenAndAfterTopLevelPhases)
{
    struct Case
    {
        const char* what;
        std::vector<lp::Interval> intervals;
        double total, unattributed, gapStart, gap;
        // Empty when the largest gap starts with the profile, before any phase has ended, and also
        // when there is no gap.
        const char* after;
    };

    // In the second case "b" ends at 400 but the cursor stays at 500, so 100 ms remain, after "a".
    // Equal gaps lie at 0 to 100 and 200 to 300: they add up to 200 and the first is reported. In
    // the clipped case the profile covers 0 to 200, so only 100 to 150 is open.
    const Case cases[] = {
        { "no phases", {}, 1000, 1000, 0, 1000, "" },
        { "an inner interval does not move the cursor", { { "a", 0, 500 }, { "b", 200, 400 } }, 600, 100, 500, 100, "a" },
        { "equal gaps: the earlier one", { { "a", 100, 200 }, { "b", 300, 400 } }, 400, 200, 0, 100, "" },
        { "clipped to the profile", { { "a", -50, 100 }, { "b", 150, 900 } }, 200, 50, 100, 50, "a" },
        { "no time", { { "a", 0, 10 } }, 0, 0, 0, 0, "" },
    };

    for (const auto& c : cases)
    {
        const auto result = lp::findUnattributedTime (c.intervals, c.total);
        EXPECT_EQ (result.unattributedMs, c.unattributed) << c.what;
        EXPECT_EQ (result.largestGapStartMs, c.gapStart) << c.what;
        EXPECT_EQ (result.largestGapMs, c.gap) << c.what;
        EXPECT_EQ (result.largestGapAfterPhase, c.after) << c.what;
    }
}

TEST (ProfileSummary, CutsLongTextsAndCountsWhatItCut)
{
    // Each long value goes past its limit: the detail has 2001 characters for 2000, the name 1500
    // for 1000, and 41 reasons follow for 40 places. The nested phase and the skipped item are the
    // longest of their kind, so counting either would change the slowest entry.
    auto snapshot = snapshotOf ("session_hydration", 2500, { phase ("a", 0, 500), phase ("b", 600, 1100), phase ("n", 0, 2000, "a") },
                                { { "plug-in instantiate", juce::String::repeatedString ("n", 1500), 300, "ok" },
                                  { "plug-in instantiate", "skipped one", 900, "skipped: cached" } },
                                "failed", juce::String::repeatedString ("d", 2001));
    juce::StringArray tripped;

    for (int i = 0; i < 41; ++i)
        tripped.add ("entry " + juce::String (i));

    const auto summary = PerformanceProfiler::buildSummary (snapshot, { 10000, 5000, 5000 }, 2500, tripped);

    // The start of the detail is kept, and the note at its end says how much was cut.
    EXPECT_TRUE (summary["outcomeDetail"].toString().endsWith ("\n[trimmed: newest 1 characters dropped]"));
    EXPECT_EQ (summary["trippedBy"].size(), 40);
    EXPECT_EQ (summary["slowestPhase"], juce::var ("a")) << "the first of equal durations, nested ones not counted";
    // Top-level phases cover 0 to 500 and 600 to 1100, which leaves 2500 - 1000 = 1500. The gaps
    // are 100 ms after "a" and 1400 ms after "b", so the larger one follows "b".
    EXPECT_EQ (static_cast<double> (summary["unattributedMs"]), 1500.0);
    EXPECT_EQ (summary["largestUnattributedGap"]["afterPhase"], juce::var ("b"));
    EXPECT_EQ (summary["items"][0]["name"].toString(), "[trimmed]" + juce::String::repeatedString ("n", 1000));
    EXPECT_EQ (summary["slowestItem"].toString(), "plug-in instantiate: " + juce::String::repeatedString ("n", 1500))
        << "skipped items never count, and the slowest keeps its whole name";
    // The phase carries no counters, and -1 keeps "not measured" apart from a true 0.
    EXPECT_EQ (static_cast<double> (summary["phases"][0]["cpuMs"]), -1.0);
    EXPECT_FALSE (summary.hasProperty ("machine")) << "no counters in this snapshot";

    // Cuts are recorded under the path of the field; the names of the items share one entry. Here
    // the long name accounts for all of it: 1500 - 1000 = 500.
    const auto dropped = summary["boundsDropped"];
    EXPECT_EQ (static_cast<int> (dropped["outcomeDetail"]["characters"]), 1);
    EXPECT_EQ (static_cast<int> (dropped["trippedBy"]["entries"]), 1);
    EXPECT_EQ (static_cast<int> (dropped["items[].name"]["characters"]), 500);

    // Without start counters the time before the profile is unknown and reported as -1; a known
    // age of 812.4 is reported in whole milliseconds.
    EXPECT_EQ (static_cast<double> (summary["beforeProfileMs"]), -1.0);
    EXPECT_EQ (static_cast<double> (PerformanceProfiler::buildSummary (startedAfter (812.4, snapshotOf ("app_boot", 2500)), { 8000, 3000, 5000 },
                                                                        3312, {})["beforeProfileMs"]),
               812.0);

    // When nothing was cut the key is absent rather than empty. With no phases the slowest one is
    // an empty text and the whole 2500 ms form a single gap.
    const auto clean = PerformanceProfiler::buildSummary (snapshotOf ("app_boot", 2500), { 8000, 3000, 5000 }, 2500, {});
    EXPECT_FALSE (clean.hasProperty ("boundsDropped"));
    EXPECT_EQ (clean["slowestPhase"], juce::var (""));
    EXPECT_EQ (static_cast<double> (clean["largestUnattributedGap"]["durationMs"]), 2500.0);
}

// The first half reads the live system, so it can only check ranges; the parsers below it get
// fixed text and exact results.
TEST (ProcessCounters, ReadTheProcessAndTheMachine)
{
    const auto withAge = lp::readCheapCounters (true);
    EXPECT_GE (withAge.userCpuMs, 0.0);
    EXPECT_GE (withAge.diskWriteBytes, 0);
    EXPECT_GT (withAge.processAgeMs, 0.0);
    EXPECT_TRUE (withAge.cpuTicksValid);
    // Strictly greater, so two fields left at the same default would fail as well.
    EXPECT_GT (withAge.memoryTotalBytes, withAge.memoryAvailableBytes);
    // An age that was not asked for has the same -1 that judging treats as unknown.
    EXPECT_EQ (lp::readCheapCounters (false).processAgeMs, -1.0);

    std::uint64_t busy = 0, total = 0;
    // Busy is 10 + 2 + 3 = 15, and the total adds the idle 100. The 7 ticks of I/O wait go into
    // neither, and the line for the single core is not added. ASSERT, because the two values mean
    // nothing if parsing failed.
    ASSERT_TRUE (lp::ticksFromStatText ("cpu  10 2 3 100 7 0 0 0 0 0\ncpu0 1 1 1 1\n", busy, total));
    EXPECT_EQ (busy, 15u);
    EXPECT_EQ (total, 115u);
    // Text without a "cpu" line is reported as a failure, not as zero ticks.
    EXPECT_FALSE (lp::ticksFromStatText ("intr 5\n", busy, total));
    // The key picks the line, so the similar "read_bytes" line before it must not be taken.
    EXPECT_EQ (lp::ioBytesFromText ("rchar: 9\nread_bytes: 4096\nwrite_bytes: 8192\n", "write_bytes"), 8192);
}
