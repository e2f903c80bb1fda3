// The dropout monitor's rules, driven by scripts of poller ticks on made-up times: what
// counts, when the user is warned, when a report is queued and offered, and what it says.
#include "devices/AudioDropoutMonitor.h"
#include "devices/PowerState.h"
#include "foundation/Json.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <sys/stat.h>

namespace quillmoor
{
namespace
{
using Transport = AudioDropoutMonitor::Transport;

/** One poller tick: the trouble the device counted since the previous one, and what was
    noted just before it ("start", "wake" or "boundary", at `noteAtMs` or the tick's time). */
struct Tick
{
    // Script times are plain milliseconds handed to the monitor as its clock, so a test covers
    // minutes without waiting.
    double atMs = 0;
    // Trouble of this tick alone. Rig::play adds it to the sample's running totals, so 1 on five
    // ticks in a row makes a total of 5.
    int underruns = 0, overruns = 0, xruns = 0;
    Transport transport = Transport::Playing;
    const char* before = "";
    std::optional<double> noteAtMs {};
    // Rig::play writes this one value to the input, output and callback sizes, so changing it
    // between ticks makes a new device configuration.
    int bufferSize = 512;
    bool countersRestart = false;   ///< the device's counters began again from 0
};

using Script = std::vector<Tick>;

// Appends to its own copy of `a`, so scripts chain from left to right and the operands stay as
// they were. Nothing sorts the ticks: they play in the order written, so the times must be given
// rising.
Script operator+ (Script a, const Script& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

/** Ticks every second from `from` to `to` (inclusive), each with the same trouble. */
Script each (double from, double to, int underruns = 0, int overruns = 0, int xruns = 0)
{
    Script ticks;
    // Both ends belong to the run: each (6000, 10000, 1) makes five ticks, each (6000, 6000, 1)
    // makes one, and a `from` above `to` makes none. Whole thousands are exact in a double, so the
    // last tick is not lost to rounding.
    for (auto t = from; t <= to; t += 1000)
        ticks.push_back ({ .atMs = t, .underruns = underruns, .overruns = overruns, .xruns = xruns });
    return ticks;
}

/** A device started at 0 and played through its grace (the last grace tick is 5000), quietly
    unless told otherwise. */
Script started (int underrunsEachTick = 0)
{
    // Six ticks, 0 to 5000. The start is noted on the first without a time of its own, so it falls
    // at 0, and a tick at 6000 is then the first whose trouble counts.
    Script ticks = each (0, 5000, underrunsEachTick);
    ticks.front().before = "start";
    return ticks;
}

// A healthy 48 kHz device with its counters at their defaults. The type, names, rate and sizes
// make up the key that the refused-report test expects, and the word "Secret" in both names is
// what the report test searches for to prove that names stay out.
AudioDropoutMonitor::Sample baseSample()
{
    AudioDropoutMonitor::Sample s;
    s.deviceType = "Scripted";
    s.inputDeviceName = "Secret Input";
    s.outputDeviceName = "Secret Output";
    s.sampleRate = 48000;
    s.inputBufferSize = s.outputBufferSize = s.callbackBufferSize = 512;
    // Needed for underruns and overflow to be reported at all: without a FIFO the report gives
    // both as 0, whatever the sample holds.
    s.usesFifo = true;
    s.fifoFill = 0.5;
    s.deviceCountsXruns = true;
    return s;
}

/** A monitor that keeps what it offers and counts its warnings. */
struct Rig
{
    AudioDropoutMonitor monitor;
    AudioDropoutMonitor::Sample sample = baseSample();
    int warnings = 0;
    std::vector<juce::var> offered;
    std::deque<bool> answers;   ///< answers of the sink, in order; accepts once they run out

    Rig()
    {
        // Both callbacks capture `this`, so a Rig has to stay where it was made: a copy's monitor
        // would still call into the first one.
        monitor.setRepeatedDropoutsCallback ([this] (Transport) { ++warnings; });
        monitor.setReportSink ([this] (const juce::var& report, std::function<void (bool)> done)
        {
            offered.push_back (report);
            bool accepted = true;
            if (! answers.empty())
            {
                accepted = answers.front();
                answers.pop_front();
            }
            // The answer is given inside the sink call, so by the time play() returns an offered
            // report is already accepted or waiting for its next attempt. Tests that need a report
            // in flight set a sink of their own and keep `done`.
            done (accepted);
        });
    }

    void play (const Script& ticks)
    {
        for (const auto& t : ticks)
        {
            // Zeroing comes before the additions, so on such a tick the given trouble is the
            // counter's whole new value: 3 xruns, then a restart with 2, leaves 2 and not 5.
            if (t.countersRestart)
                sample.fifoUnderruns = sample.callbackOverruns = sample.deviceXruns = 0;

            // The monitor is given totals, as a device would count them, and works out the change
            // since the previous sample itself. That is why the sample lives on in the rig between
            // ticks and between calls of play().
            sample.fifoUnderruns += t.underruns;
            sample.callbackOverruns += t.overruns;
            sample.deviceXruns += t.xruns;
            sample.transport = t.transport;
            sample.inputBufferSize = sample.outputBufferSize = sample.callbackBufferSize = t.bufferSize;

            // Notes go in before observe() so that the entry made for this tick carries their
            // flags and grace. A note may lie earlier than its tick, as a start at 7000 before the
            // tick at 8000; a session boundary takes no time, so noteAtMs has no effect on it.
            const auto noteAt = t.noteAtMs.value_or (t.atMs);
            if (juce::String (t.before) == "start")
                monitor.noteDeviceStart (noteAt);
            else if (juce::String (t.before) == "wake")
                monitor.noteWake ("notification", noteAt);
            else if (juce::String (t.before) == "boundary")
                monitor.noteSessionBoundary();

            monitor.observe (sample, t.atMs);
        }
    }

    // The newest entry: index 0 is the oldest and the count less one the latest. At least one tick
    // must have been played, else the index would be -1.
    const AudioDropoutMonitor::JournalEntry& last() const { return monitor.getJournalEntry (monitor.getJournalCount() - 1); }
};

juce::String flagsOf (const AudioDropoutMonitor::JournalEntry& e)
{
    // The flags are added in a fixed order and joined by a space, so the tables must spell them in
    // that order: "grace device_start" matches, the reverse would not.
    juce::StringArray flags;
    if (e.counted) flags.add ("counted");
    if (e.inGrace) flags.add ("grace");
    if (e.deviceStart) flags.add ("device_start");
    if (e.wake) flags.add ("wake");
    return flags.joinIntoString (" ");
}

// One script with the state expected after its last tick. The window covers the counted trouble of
// the past minute, while lastDeltas is what the newest entry recorded, counted or not: trouble in
// the grace can give a delta of 2 beside an empty window.
struct MonitorCase
{
    const char* name;
    Script ticks;
    AudioDropoutMonitor::Counted window;   ///< underruns, overruns, xruns
    const char* lastFlags;
    std::int64_t lastDeltas;                ///< the three counts of the newest entry, summed
    int warnings;
    const char* reportKind;                 ///< of the one report queued; "" for none
};
} // namespace

// Runs each script on a fresh monitor and compares the window, the newest entry, the warnings and
// the report. Trouble counts outside the grace, while the transport runs and past the first tick
// after a stop. A fifth counted dropout within the minute warns and queues a report; later ticks
// above the limit warn again but queue no second one.
TEST (DropoutMonitor, TickScriptsCountWarnAndReportByTheRules)
{
    // An entry leaves the window at an age of exactly 60000 ms: four underruns at 6000 and one at
    // 66000 give 1, but with the last at 65999 they give 5 and a warning. Ties for the trigger go
    // to underruns, then device xruns, then overruns. A new buffer size empties the window, while
    // a device start alone keeps it, as the 3 xruns of the counter-restart case show. After the
    // wake at 6500 the underrun at 7000 is in the grace and the one at 12000 counts.
    const MonitorCase cases[] = {
        { "trouble in the grace after a start does not count", started (1) + each (6000, 6000, 1), { 1, 0, 0 }, "counted", 1, 0, "" },
        { "the first tick of a start is in its grace", Script { { .atMs = 0, .underruns = 2, .before = "start" } }, { 0, 0, 0 }, "grace device_start", 2, 0, "" },
        { "four counted underruns queue nothing", started() + each (6000, 9000, 1), { 4, 0, 0 }, "counted", 1, 0, "" },
        { "the fifth queues a report and warns", started() + each (6000, 10000, 1), { 5, 0, 0 }, "counted", 1, 1, "fifo_underrun" },
        { "the warning repeats on every tick above four", started() + each (6000, 12000, 1), { 7, 0, 0 }, "counted", 1, 3, "fifo_underrun" },
        { "stopped ticks and the first after a stop do not count",
          started() + Script { { .atMs = 6000, .underruns = 3, .transport = Transport::Stopped }, { .atMs = 7000, .underruns = 3 }, { .atMs = 8000, .underruns = 1 } },
          { 1, 0, 0 }, "counted", 1, 0, "" },
        { "trouble a minute old no longer counts", started() + Script { { .atMs = 6000, .underruns = 4 }, { .atMs = 66000, .underruns = 1 } }, { 1, 0, 0 }, "counted", 1, 0, "" },
        { "trouble 59999 ms old still counts", started() + Script { { .atMs = 6000, .underruns = 4 }, { .atMs = 65999, .underruns = 1 } }, { 5, 0, 0 }, "counted", 1, 1, "fifo_underrun" },
        { "equal sums go to the underruns", started() + each (6000, 6000, 5, 5, 5), { 5, 5, 5 }, "counted", 15, 1, "fifo_underrun" },
        { "device xruns beat overruns on a tie", started() + each (6000, 6000, 2, 6, 6), { 2, 6, 6 }, "counted", 14, 1, "device_xrun" },
        { "overruns when they are the most", started() + each (6000, 6000, 1, 6, 5), { 1, 6, 5 }, "counted", 12, 1, "callback_overrun" },
        { "a new buffer size starts a fresh configuration",
          started() + Script { { .atMs = 6000, .underruns = 4 }, { .atMs = 7000, .underruns = 1, .bufferSize = 256 } },
          { 0, 0, 0 }, "grace device_start", 1, 0, "" },
        { "a session boundary quiets the warning but not the report",
          started() + each (6000, 9000, 1) + Script { { .atMs = 10000, .underruns = 1, .before = "boundary" } }, { 5, 0, 0 }, "counted", 1, 0, "fifo_underrun" },
        { "a start between ticks marks the next entry after a missed tick",
          started() + Script { { .atMs = 6000 }, { .atMs = 8000, .underruns = 1, .before = "start", .noteAtMs = 7000.0 } }, { 0, 0, 0 }, "grace device_start", 1, 0, "" },
        { "a wake starts a grace of its own",
          started() + Script { { .atMs = 6000 }, { .atMs = 7000, .underruns = 1, .before = "wake", .noteAtMs = 6500.0 } } + each (8000, 11000) + each (12000, 12000, 1),
          { 1, 0, 0 }, "counted", 1, 0, "" },
        { "a counter restarted by a device start counts its new value",
          started() + Script { { .atMs = 6000, .xruns = 3 }, { .atMs = 7000, .xruns = 2, .before = "start", .countersRestart = true } },
          { 0, 0, 3 }, "grace device_start", 2, 0, "" },
        { "a counter that went back without a start adds nothing",
          started() + Script { { .atMs = 6000, .xruns = 3 }, { .atMs = 7000, .xruns = 2, .countersRestart = true } }, { 0, 0, 3 }, "counted", 0, 0, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new rig for each case: the window, the journal and the reported keys outlive a single
        // play(), and a key accepted in one case would silence the report of the next, since the
        // cases share their device.
        Rig rig;
        rig.play (c.ticks);

        const auto window = rig.monitor.getWindowCounts();
        EXPECT_EQ (window.fifoUnderruns, c.window.fifoUnderruns);
        EXPECT_EQ (window.callbackOverruns, c.window.callbackOverruns);
        EXPECT_EQ (window.deviceXruns, c.window.deviceXruns);

        const auto& last = rig.last();
        EXPECT_EQ (flagsOf (last), c.lastFlags);
        // Summed because the scripts may mix the three kinds. For a counter that fell from 3 to 2
        // with no start noted the sum is 0, neither -1 nor 2.
        EXPECT_EQ (last.fifoUnderruns + last.callbackOverruns + last.deviceXruns, c.lastDeltas);
        EXPECT_EQ (rig.warnings, c.warnings);

        if (juce::String (c.reportKind).isEmpty())
        {
            EXPECT_TRUE (rig.offered.empty());
        }
        else
        {
            // An assertion, since the next line reads element 0. The exact 1 matters too: seven
            // underruns warn three times, yet the report is offered once.
            ASSERT_EQ (rig.offered.size(), 1u);
            EXPECT_EQ (rig.offered[0]["audioDevice"]["triggerKind"].toString(), c.reportKind);
        }
    }
}

// Follows one report through refusal, waiting, a second offer and acceptance, then checks that its
// key stays silent while a different buffer size is reported anew.
TEST (DropoutMonitor, ARefusedReportComesBackAfterAMinuteAndAnAcceptedKeyIsNeverReportedAgain)
{
    Rig rig;
    rig.answers = { false };
    rig.play (started() + each (6000, 10000, 1));
    ASSERT_EQ (rig.offered.size(), 1u);
    ASSERT_EQ (rig.monitor.getPendingReports().size(), 1u);
    EXPECT_FALSE (rig.monitor.getPendingReports()[0].inFlight);
    // The refusal came at the tick of 10000, so the next attempt is due 60000 ms later.
    EXPECT_EQ (rig.monitor.getPendingReports()[0].nextAttemptMs, 70000.0);

    // While it waits, its key is not queued again.
    rig.play (each (11000, 12000, 1));
    // One millisecond before the report is due nothing is offered; at 70000 exactly it is. The
    // rig's list of answers has run out by then, so the second offer is accepted.
    rig.monitor.offerPendingReports (69999);
    EXPECT_EQ (rig.offered.size(), 1u);

    rig.monitor.offerPendingReports (70000);
    ASSERT_EQ (rig.offered.size(), 2u);
    // Compared as text because two juce::var objects are equal only when they are the same object,
    // and the second offer carries a parsed copy.
    EXPECT_EQ (json::toString (rig.offered[1]["audioDevice"], json::Layout::singleLine),
               json::toString (rig.offered[0]["audioDevice"], json::Layout::singleLine))
        << "the same report, parsed back from its text";
    EXPECT_TRUE (rig.monitor.getPendingReports().empty());
    // The key joins the device type, both names, the rate and two buffer sizes, so a change in one
    // of these makes a configuration that can be reported again. The names are kept in this key
    // but not in the report itself.
    EXPECT_EQ (rig.monitor.getReportedKeys(), juce::StringArray { "Scripted|Secret Input|Secret Output|48000|512|512" });

    rig.monitor.offerPendingReports (200000);
    // Ten more underruns in ten seconds would be plenty for a report, so the unchanged count of 2
    // comes from the accepted key and not from too little trouble.
    rig.play (each (71000, 80000, 1));
    EXPECT_EQ (rig.offered.size(), 2u) << "an accepted configuration is reported once a run";

    // Another buffer size is another configuration.
    rig.play (Script { { .atMs = 81000, .bufferSize = 256 } });
    // The tick at 81000 switched to 256 frames and so began a new grace. Of these ten underruns
    // those from 82000 to 86000 fall within it, and those from 87000 to 91000 are the five that
    // queue the report.
    Script smaller = each (82000, 91000, 1);
    for (auto& t : smaller)
        t.bufferSize = 256;
    rig.play (smaller);
    ASSERT_EQ (rig.offered.size(), 3u);
    EXPECT_EQ (rig.offered[2]["audioDevice"]["outputBufferSize"], juce::var (256));
}

// Uses a bare monitor with a sink that stores the completions, so the test decides when, and how
// often, a report is answered.
TEST (DropoutMonitor, TheGateHoldsAReportBackUntilItOpensAndLateAnswersFindTheirReport)
{
    AudioDropoutMonitor monitor;
    bool open = false;
    std::vector<std::function<void (bool)>> completions;
    monitor.setReportGate ([&] { return open; });
    monitor.setReportSink ([&] (const juce::var&, std::function<void (bool)> done) { completions.push_back (std::move (done)); });

    auto sample = baseSample();
    monitor.noteDeviceStart (0);
    // One underrun a tick from 6000 on: the fifth, at 10000, queues a report that the closed gate
    // keeps from the sink.
    for (int t = 0; t <= 10000; t += 1000)
    {
        sample.fifoUnderruns += t >= 6000 ? 1 : 0;
        sample.transport = Transport::Playing;
        monitor.observe (sample, t);
    }
    EXPECT_TRUE (completions.empty()) << "the gate was closed";

    open = true;
    // The counters have not moved since 10000, so this tick brings no new trouble: observing is
    // enough to offer what is pending once the gate is open.
    monitor.observe (sample, 11000);
    ASSERT_EQ (completions.size(), 1u);
    EXPECT_TRUE (monitor.getPendingReports()[0].inFlight);

    // In flight: neither offered again nor queued twice.
    monitor.offerPendingReports (500000);
    monitor.observe (sample, 12000);
    EXPECT_EQ (completions.size(), 1u);

    completions[0] (true);
    EXPECT_TRUE (monitor.getPendingReports().empty());
    EXPECT_EQ (monitor.getReportedKeys().size(), 1);
    completions[0] (false);   // an answer for a report that is gone
    EXPECT_EQ (monitor.getReportedKeys().size(), 1);

    // An answer after the monitor is gone finds nothing.
    std::function<void (bool)> orphan;
    {
        // The monitor dies at the end of this block while `orphan` still holds its completion.
        // With no gate set, queueReport itself hands the report to the sink, with no tick needed.
        AudioDropoutMonitor shortLived;
        shortLived.setReportSink ([&] (const juce::var&, std::function<void (bool)> done) { orphan = std::move (done); });
        shortLived.queueReport ("k", juce::var (new juce::DynamicObject()), 0);
    }
    ASSERT_TRUE (orphan != nullptr);
    // Must do nothing: the completion has to notice that its monitor is gone instead of reaching
    // into destroyed memory.
    orphan (true);
}

TEST (DropoutMonitor, AFullJournalDropsItsOldestEntry)
{
    Rig rig;
    for (int i = 0; i < 300; ++i)
        rig.play (Script { { .atMs = i * 100.0 } });

    ASSERT_EQ (rig.monitor.getJournalCount(), AudioDropoutMonitor::journalCapacity);
    // The 300 entries lie 100 ms apart, from 0 to 29900. The oldest one kept is number 44, at
    // 4400, so 44 were dropped and 256 remain.
    EXPECT_EQ (rig.monitor.getJournalEntry (0).timeMs, 4400.0);
    EXPECT_EQ (rig.last().timeMs, 29900.0);
}

TEST (DropoutMonitor, TheSystemsWakeNoticeWinsOverThePollersGapForFifteenSeconds)
{
    struct WakeCase
    {
        const char* first;
        const char* second;
        double secondAtMs;
        const char* source;
        double lastWakeMs;
    };
    // The notice at 1000 shields itself for 15000 ms: a gap at 15999 is 14999 ms later and changes
    // neither source nor time, one at 16000 replaces both. A second notification, or a gap after a
    // gap, is taken at once.
    const WakeCase cases[] = {
        { "notification", "poll_gap", 15999, "notification", 1000 },
        { "notification", "poll_gap", 16000, "poll_gap", 16000 },
        { "notification", "notification", 1001, "notification", 1001 },
        { "poll_gap", "poll_gap", 1001, "poll_gap", 1001 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.first) + " then " + c.second + " at " + juce::String (c.secondAtMs));
        AudioDropoutMonitor monitor;
        monitor.noteWake (c.first, 1000);
        monitor.noteWake (c.second, c.secondAtMs);
        EXPECT_EQ (monitor.getWakeSource(), c.source);
        EXPECT_EQ (monitor.getLastWakeMs(), c.lastWakeMs);
    }
}

TEST (DropoutMonitor, JournalLinesGiveSecondsToNowCountsAndFlags)
{
    AudioDropoutMonitor::JournalEntry graced;
    graced.timeMs = 88000;
    graced.fifoUnderruns = 2;
    graced.fifoFill = 0.41;
    graced.load = 0.37;
    graced.callbackMaxMs = 9.8;
    graced.callbackMeanMs = 2.15;
    graced.transport = Transport::Playing;
    graced.inGrace = true;
    // The entry is 12 s older than the given now, hence t=-12. Counts carry a plus sign even when
    // 0, and fill, load and times have two decimals.
    EXPECT_EQ (AudioDropoutMonitor::journalLine (graced, 100000),
               "t=-12 underruns=+2 overflow=+0 fill=0.41 load=0.37 cb_max_ms=9.80 cb_mean_ms=2.15 overruns=+0 xruns=+0 transport=playing grace");

    // fifoFill stays at its default here and prints as a dash. An age of 400 ms rounds to "t=0",
    // without a minus sign.
    AudioDropoutMonitor::JournalEntry woken;
    woken.timeMs = 99600;
    woken.overflowFrames = 64;
    woken.callbackOverruns = 3;
    woken.deviceXruns = 1;
    woken.transport = Transport::Recording;
    woken.inGrace = woken.deviceStart = woken.wake = true;
    EXPECT_EQ (AudioDropoutMonitor::journalLine (woken, 100000),
               "t=0 underruns=+0 overflow=+64 fill=- load=0.00 cb_max_ms=0.00 cb_mean_ms=0.00 overruns=+3 xruns=+1 transport=recording grace device_start wake");

    // Seconds round to the nearest, halves to the even neighbour.
    const std::pair<double, const char*> rounding[] = { { 12600, "t=-13 " }, { 2500, "t=-2 " }, { 3500, "t=-4 " }, { 400, "t=0 " } };
    // The space at the end of each expected start is part of the check: without it "t=-2" would
    // also match "t=-25".
    for (const auto& [ageMs, start] : rounding)
    {
        AudioDropoutMonitor::JournalEntry e;
        e.timeMs = 100000 - ageMs;
        EXPECT_TRUE (AudioDropoutMonitor::journalLine (e, 100000).startsWith (start)) << ageMs;
    }
}

// A burst lasts from its first to its last dropout entry plus 1000 ms, so a lone entry counts as
// one second. Entries 10 to 12 make 2000 + 1000 = 3000 ms; entry 14 comes 2000 ms after 12, beyond
// the 1500 allowed, and starts a second burst.
TEST (DropoutMonitor, BurstsAreRunsOfDropoutEntriesNoMoreThan1500MsApart)
{
    struct BurstCase
    {
        const char* name;
        std::vector<double> times;
        std::vector<int> withDropouts;   ///< indices into times
        int bursts;
        // The span from the first dropout to the last gets no extra second: two entries 1500 ms
        // apart give 1500 here but a burst of 2500.
        double longestMs, firstToLastMs;
    };
    std::vector<double> minute;
    for (int i = 0; i < 60; ++i)
        minute.push_back (i * 1000.0);

    const BurstCase cases[] = {
        { "entries 10 to 12 and 14 of a minute", minute, { 10, 11, 12, 14 }, 2, 3000, 4000 },
        { "1600 ms apart: two bursts", { 0, 1600 }, { 0, 1 }, 2, 1000, 1600 },
        { "1500 ms apart: one burst", { 0, 1500 }, { 0, 1 }, 1, 2500, 1500 },
        { "no dropout", minute, {}, 0, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AudioDropoutMonitor monitor;
        auto sample = baseSample();
        for (size_t i = 0; i < c.times.size(); ++i)
        {
            // The counter is a running total, so raising it by one before the sample is observed
            // makes a dropout of this entry alone. An entry left out repeats the old total and
            // records 0.
            if (std::find (c.withDropouts.begin(), c.withDropouts.end(), static_cast<int> (i)) != c.withDropouts.end())
                ++sample.callbackOverruns;
            monitor.observe (sample, c.times[i]);
        }

        const auto details = monitor.buildDetails (sample, c.times.back(), {})["audioDevice"];
        EXPECT_EQ (static_cast<int> (details["burstCount"]), c.bursts);
        EXPECT_EQ (static_cast<double> (details["longestBurstMs"]), c.longestMs);
        EXPECT_EQ (static_cast<double> (details["firstToLastMs"]), c.firstToLastMs);
    }

    // Overflow frames are recorded but are no dropout.
    AudioDropoutMonitor monitor;
    // A new monitor, so that the count of 0 bursts cannot be mixed up with the cases above. The
    // first sample sets the baseline from which the 128 frames are measured.
    auto sample = baseSample();
    monitor.observe (sample, 0);
    sample.overflowFrames = 128;
    monitor.observe (sample, 1000);
    const auto details = monitor.buildDetails (sample, 1000, {})["audioDevice"];
    EXPECT_EQ (static_cast<int> (details["burstCount"]), 0);
    EXPECT_EQ (static_cast<juce::int64> (details["overflowFramesInWindow"]), 128);
}

TEST (DropoutMonitor, TheReportDocumentDescribesTheWindowTheDeviceAndTheSessionWithoutNamingDevices)
{
    Rig rig;
    AudioDropoutMonitor::ReportContext context;
    // The three track kinds set here add up to the trackCount of 6 expected below. Fourteen
    // plug-ins are named to go beyond the ten the report lists, while the plug-in count stays 14.
    context.shape.sessionKnown = true;
    context.shape.audioTrackCount = 3;
    context.shape.instrumentTrackCount = 2;
    context.shape.busTrackCount = 1;
    context.shape.insertCount = 20;
    context.shape.thirdPartyPluginCount = 14;
    for (int i = 0; i < 14; ++i)
        context.shape.thirdPartyPlugins.add ("VST3 Plug " + juce::String (i));
    context.inputNominalRate = context.outputNominalRate = 48000;
    context.thermalState = "fair";
    context.lowPowerMode = 0;
    context.lastRssMb = 812.5;
    context.threadCount = 41;
    rig.monitor.setContextProvider ([&] { return context; });

    // Three underruns in the grace, then five counted callback overruns.
    rig.play (Script { { .atMs = 0, .underruns = 3, .before = "start" } } + each (1000, 5000) + each (6000, 10000, 0, 1));
    ASSERT_EQ (rig.offered.size(), 1u);
    const auto report = rig.offered[0];

    // The comparison below is of ordered lists, so a key that is added, dropped, renamed or moved
    // fails the test and has to be changed here as well.
    const juce::StringArray keys { "schema", "triggerKind", "triggerCount", "underrunEvents", "underrunsInWindow", "underrunsSeenInWindow",
        "windowMs", "graceMs", "reportsThisRun", "overflowFrames", "overflowFramesInWindow", "fifoFillEma", "callbackOverruns",
        "callbackOverrunsInWindow", "callbackOverrunsCountedInWindow", "deviceXruns", "deviceXrunsInWindow", "deviceXrunsCountedInWindow",
        "deviceCountsXruns", "sampleRate", "inputBufferSize", "outputBufferSize", "bufferPeriodMs", "lowLatencyMonitoring", "backend",
        "path", "inputTransport", "inputManufacturer", "inputModel", "outputTransport", "outputManufacturer", "outputModel",
        "inputNominalRate", "outputNominalRate", "loadMax", "loadMean", "callbackMaxMs", "callbackMeanMs", "fillMin", "fillMax",
        "fillStart", "fillEnd", "burstCount", "longestBurstMs", "firstToLastMs", "journalSeconds", "deviceUptimeS",
        "deviceStartsThisRun", "secondsSinceWake", "wakeSource", "transportState", "sessionKnown", "audioTrackCount",
        "instrumentTrackCount", "auxTrackCount", "busTrackCount", "trackCount", "insertCount", "thirdPartyPluginCount",
        "thirdPartyPlugins", "lastRssMb", "threadCount", "thermalState", "lowPowerMode" };
    ASSERT_EQ (keys.size(), 64);

    const auto names = [] (const juce::var& object)
    {
        juce::StringArray list;
        for (const auto& property : object.getDynamicObject()->getProperties())
            list.add (property.name.toString());
        return list;
    };
    EXPECT_EQ (names (report), (juce::StringArray { "summary", "audioDevice", "profileJournal" }));
    EXPECT_EQ (names (report["summary"]), (juce::StringArray { "profileType", "outcome", "outcomeDetail", "startedAt", "totalMs", "context" }));
    EXPECT_EQ (names (report["audioDevice"]), keys);
    EXPECT_EQ (report["summary"]["context"].getDynamicObject(), report["audioDevice"].getDynamicObject()) << "one object, referenced twice";

    const auto& summary = report["summary"];
    EXPECT_EQ (summary["profileType"].toString(), "audio_device");
    EXPECT_EQ (summary["outcome"].toString(), "dropouts");
    EXPECT_EQ (summary["outcomeDetail"].toString(), "5 callback overruns within 60 s");
    // startedAt comes from the real clock, so its value cannot be predicted. It is enough that it
    // parses, since a text that does not would give time 0.
    EXPECT_GT (juce::Time::fromISO8601 (summary["startedAt"].toString()).toMilliseconds(), 0);
    EXPECT_EQ (static_cast<double> (summary["totalMs"]), 60000.0);

    const auto& d = report["audioDevice"];
    // The grace explains the underrun numbers: 3 events were seen in the window but 0 counted.
    // Bursts ignore the grace, so there are two: the lone tick at 0, and 6000 to 10000, which
    // gives 4000 + 1000 = 5000 ms. From 0 to 10000 makes firstToLastMs 10000. No wake was noted,
    // hence -1 and an empty source.
    const std::vector<std::pair<const char*, juce::var>> expected {
        { "triggerKind", "callback_overrun" }, { "triggerCount", 5 }, { "underrunEvents", 3 }, { "underrunsInWindow", 0 },
        { "underrunsSeenInWindow", 3 }, { "reportsThisRun", 1 }, { "callbackOverruns", 5 }, { "callbackOverrunsInWindow", 5 },
        { "callbackOverrunsCountedInWindow", 5 }, { "deviceXruns", 0 }, { "deviceCountsXruns", true }, { "backend", "Scripted" },
        { "path", "stock" }, { "fillMin", 0.5 }, { "fillEnd", 0.5 }, { "burstCount", 2 }, { "longestBurstMs", 5000.0 },
        { "firstToLastMs", 10000.0 }, { "journalSeconds", 11 }, { "deviceUptimeS", 10.0 }, { "deviceStartsThisRun", 1 },
        { "secondsSinceWake", -1.0 }, { "wakeSource", "" }, { "transportState", "playing" }, { "trackCount", 6 },
        { "insertCount", 20 }, { "thirdPartyPluginCount", 14 }, { "lastRssMb", 812.5 }, { "threadCount", 41 },
        { "thermalState", "fair" }, { "lowPowerMode", "off" }, { "inputNominalRate", 48000.0 },
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ (json::toString (d[key], json::Layout::singleLine), json::toString (value, json::Layout::singleLine)) << key;

    ASSERT_EQ (d["thirdPartyPlugins"].size(), 10);
    EXPECT_EQ (d["thirdPartyPlugins"][9].toString(), "VST3 Plug 9");

    const auto journal = juce::StringArray::fromLines (report["profileJournal"].toString());
    ASSERT_EQ (journal.size(), 11);
    // Oldest entry first: the tick at 0 is 10 s before the report. Its 3 underruns appear here
    // although the grace kept them from counting.
    EXPECT_EQ (journal[0], "t=-10 underruns=+3 overflow=+0 fill=0.50 load=0.00 cb_max_ms=0.00 cb_mean_ms=0.00 overruns=+0 xruns=+0 transport=playing grace device_start");
    EXPECT_TRUE (journal[10].startsWith ("t=0 ") && journal[10].contains (" overruns=+1 "));

    // Searches the whole document, journal and summary included, for the word that both device
    // names contain.
    const auto text = json::toString (report, json::Layout::singleLine);
    EXPECT_FALSE (text.contains ("Secret")) << "devices appear by type, never by name";
}

// Each case changes one thing in a healthy sample or an empty context and reads one field. No tick
// is observed, so the journal is empty and no start is known; both show as -1 and not as 0, which
// would be a possible real value.
TEST (DropoutMonitor, ReportFieldsFollowTheSampleAndTheContext)
{
    struct FieldCase
    {
        const char* name;
        std::function<void (AudioDropoutMonitor::Sample&, AudioDropoutMonitor::ReportContext&)> change;
        const char* key;
        juce::var value;
    };
    // With no callback size the period uses the 512 frames of the device: 512 * 1000 / 48000,
    // about 10.67 ms. A rate of 0 gives a period of 0 instead of a division by zero.
    const FieldCase cases[] = {
        { "no FIFO: no underrun events", [] (auto& s, auto&) { s.usesFifo = false; s.fifoUnderruns = 9; }, "underrunEvents", 0 },
        { "no FIFO: no overflow", [] (auto& s, auto&) { s.usesFifo = false; s.overflowFrames = 9; }, "overflowFrames", 0 },
        { "a device that cannot count xruns", [] (auto& s, auto&) { s.deviceCountsXruns = false; s.deviceXruns = 9; }, "deviceXruns", 0 },
        { "period from the input size", [] (auto& s, auto&) { s.callbackBufferSize = 0; s.inputBufferSize = 512; }, "bufferPeriodMs", 512 * 1000.0 / 48000.0 },
        { "no rate, no period", [] (auto& s, auto&) { s.sampleRate = 0; }, "bufferPeriodMs", 0.0 },
        { "low-power mode unknown", [] (auto&, auto& c) { c.lowPowerMode = -1; }, "lowPowerMode", "unknown" },
        { "low-power mode on", [] (auto&, auto& c) { c.lowPowerMode = 1; }, "lowPowerMode", "on" },
        { "no journal: no fill", [] (auto&, auto&) {}, "fillMin", -1.0 },
        { "no device start yet", [] (auto&, auto&) {}, "deviceUptimeS", -1.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AudioDropoutMonitor monitor;
        auto sample = baseSample();
        AudioDropoutMonitor::ReportContext context;
        c.change (sample, context);
        // The provider keeps a copy, so `change` has to run first: a later edit of `context` would
        // not reach the monitor.
        monitor.setContextProvider ([context] { return context; });
        const auto details = monitor.buildDetails (sample, 1000, {})["audioDevice"];
        EXPECT_EQ (json::toString (details[c.key], json::Layout::singleLine), json::toString (c.value, json::Layout::singleLine));
    }

    // Without a provider the context is unknown.
    AudioDropoutMonitor monitor;
    const auto details = monitor.buildDetails (baseSample(), 0, {})["audioDevice"];
    EXPECT_EQ (details["lowPowerMode"].toString(), "unknown");
    EXPECT_EQ (static_cast<int> (details["threadCount"]), -1);
    EXPECT_EQ (monitor.buildDetails (baseSample(), 0, {})["profileJournal"].toString(), "");
}

TEST (DropoutMonitor, PowerStateReadsTheHottestZoneAndThePlatformProfile)
{
    struct PowerCase
    {
        const char* name;
        // Paths are relative to the made-up root that readPowerState is given in place of the real
        // file system.
        std::vector<std::pair<const char*, std::string>> files;
        const char* fifo;
        const char* thermal;
        // 1 for the low-power profile, 0 for another one and -1 when the profile cannot be read.
        int lowPower;
    };
    // Ten MiB of digits: the content looks like a number from its first byte, so it is the size
    // that must make it unreadable.
    const std::string huge (10 * 1024 * 1024, '1');
    // Temperatures are in thousandths of a degree, as sysfs gives them. 85000 lies past the
    // passive point of 80000 but below the hot one of 90000, so it is "fair"; past hot is
    // "serious" and past critical "critical". Some files end in a newline and some do not, and
    // both must parse.
    const PowerCase cases[] = {
        { "nothing readable", {}, nullptr, "", -1 },
        { "below every trip point", { { "sys/class/thermal/thermal_zone0/temp", "40000\n" }, { "sys/class/thermal/thermal_zone0/trip_point_0_type", "passive\n" },
                                      { "sys/class/thermal/thermal_zone0/trip_point_0_temp", "80000\n" } }, nullptr, "nominal", -1 },
        { "past passive", { { "sys/class/thermal/thermal_zone0/temp", "85000" }, { "sys/class/thermal/thermal_zone0/trip_point_0_type", "passive" },
                            { "sys/class/thermal/thermal_zone0/trip_point_0_temp", "80000" }, { "sys/class/thermal/thermal_zone0/trip_point_1_type", "hot" },
                            { "sys/class/thermal/thermal_zone0/trip_point_1_temp", "90000" } }, nullptr, "fair", -1 },
        { "the hottest zone wins", { { "sys/class/thermal/thermal_zone0/temp", "30000" },
                                     { "sys/class/thermal/thermal_zone1/temp", "95000" }, { "sys/class/thermal/thermal_zone1/trip_point_0_type", "hot" },
                                     { "sys/class/thermal/thermal_zone1/trip_point_0_temp", "90000" } }, nullptr, "serious", -1 },
        { "critical", { { "sys/class/thermal/thermal_zone3/temp", "105000" }, { "sys/class/thermal/thermal_zone3/trip_point_0_type", "critical" },
                        { "sys/class/thermal/thermal_zone3/trip_point_0_temp", "100000" } }, nullptr, "critical", -1 },
        { "an oversized temperature is unreadable", { { "sys/class/thermal/thermal_zone0/temp", huge } }, nullptr, "", -1 },
        { "low-power profile", { { "sys/firmware/acpi/platform_profile", "low-power\n" } }, nullptr, "", 1 },
        { "another profile", { { "sys/firmware/acpi/platform_profile", "balanced\n" } }, nullptr, "", 0 },
        { "a FIFO for a profile reads as unknown at once", {}, "sys/firmware/acpi/platform_profile", "", -1 },
        { "a FIFO for a temperature", {}, "sys/class/thermal/thermal_zone0/temp", "", -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto root = testing::makeTempFolder ("power");
        for (const auto& [path, content] : c.files)
        {
            const auto file = root.getChildFile (path);
            file.getParentDirectory().createDirectory();
            file.replaceWithData (content.data(), content.size());
        }
        if (c.fifo != nullptr)
        {
            const auto file = root.getChildFile (c.fifo);
            file.getParentDirectory().createDirectory();
            // Opening a FIFO for reading blocks until a writer comes, and here none will. A reader
            // that opened the path without checking for a regular file would hang the test.
            ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0);
        }

        const auto state = readPowerState (root);
        EXPECT_EQ (state.thermalState, c.thermal);
        EXPECT_EQ (state.lowPowerMode, c.lowPower);
        root.deleteRecursively();
    }
}
} // namespace quillmoor
