// Telling a user's changes in a plug-in's own editor from the host's.
#include "pluginwindows/PluginEditorChangeWatch.h"

#include <gtest/gtest.h>

namespace
{
using quillmoor::PluginEditorChangeWatch;
using Outcome = PluginEditorChangeWatch::Outcome;
using Reading = PluginEditorChangeWatch::Reading;
} // namespace

// Calls classify directly with fixed times, so the limits can be checked to the millisecond
// without waiting.
TEST (PluginEditorChangeWatch, EachReadingIsClassifiedByItsDifferenceAndWhoActedLast)
{
    // The three values are the state being compared, whether the reading is valid, and the time of
    // the last activity in the editor, with -1 for none.
    const Reading last { 1, true, -1 };
    struct Case
    {
        const char* what;
        Reading now;
        double nowMs;
        // A host window ending at -1e300 lies before any time used here, so it stands for no host
        // change.
        double hostUntilMs;
        Outcome expected;
    };
    // Activity counts up to and including 2000 ms: at 10000, a time of 8000 still counts and 7999
    // does not. The host window excludes its end, so 10001 covers time 10000 and an end of 10000
    // does not. Inside that window the host wins even over activity 1 ms old.
    const Case cases[] = {
        { "same, no activity", { 1, true, -1 }, 10000, -1e300, Outcome::NoChange },
        { "same, activity 2000 ms ago", { 1, true, 8000 }, 10000, -1e300, Outcome::EditorActiveNoChange },
        { "same, activity 2001 ms ago", { 1, true, 7999 }, 10000, -1e300, Outcome::NoChange },
        { "different, activity 2000 ms ago", { 2, true, 8000 }, 10000, -1e300, Outcome::EditorChange },
        { "different, activity 2001 ms ago", { 2, true, 7999 }, 10000, -1e300, Outcome::UnattributedChange },
        { "an invalid reading counts as different", { 1, false, 9000 }, 10000, -1e300, Outcome::EditorChange },
        { "different inside the host window", { 2, true, 9999 }, 10000, 10001, Outcome::HostChange },
        { "same inside the host window", { 1, true, 9999 }, 10000, 10001, Outcome::NoChange },
        { "the host window has ended", { 2, true, 9999 }, 10000, 10000, Outcome::EditorChange },
    };
    for (const auto& c : cases)
        EXPECT_EQ (PluginEditorChangeWatch::classify (last, c.now, c.nowMs, c.hostUntilMs), c.expected) << c.what;
}

TEST (PluginEditorChangeWatch, ThePollReadsAfterTheSessionChangedAtMostEveryQuarterSecond)
{
    PluginEditorChangeWatch watch;
    std::vector<std::pair<juce::String, Outcome>> verdicts;
    // The source is a C string, so its characters are compared and not its address. Outcomes found
    // by polling carry "check".
    watch.onOutcome = [&] (const juce::String& id, Outcome o, const char* source)
    {
        EXPECT_STREQ (source, "check");
        verdicts.emplace_back (id, o);
    };

    Reading current { 1, true, -1 };
    int reads = 0;
    const auto read = [&] (const juce::String&) { ++reads; return current; };

    // The first argument is the session's change marker and the second the time in ms.
    EXPECT_FALSE (watch.poll (5, 0, read)) << "nothing watched";
    watch.editorAttached ("ins-1", current);
    EXPECT_FALSE (watch.poll (5, 100, read));
    EXPECT_EQ (reads, 0) << "the marker did not move";

    // The knob turned in the editor: the session changed, the next poll says so.
    current = { 2, true, 900 };
    // The marker went from 5 to 6, so a read takes place. State 2 differs from the attached 1, and
    // activity at 900 is 100 ms old, which makes it the editor's change.
    EXPECT_TRUE (watch.poll (6, 1000, read));
    EXPECT_EQ (verdicts.back().second, Outcome::EditorChange);

    // Another change within 250 ms waits for the interval.
    current = { 3, true, 1100 };
    // Only 100 ms have passed since the read at 1000, so nothing is read. The marker 7 must not
    // count as seen here, or the poll at 1250 with the same marker would skip the change.
    EXPECT_FALSE (watch.poll (7, 1100, read));
    EXPECT_EQ (reads, 1);
    EXPECT_TRUE (watch.poll (7, 1250, read));
    EXPECT_EQ (reads, 2);
}

TEST (PluginEditorChangeWatch, HostSetsAndClosingAreJudgedAndClosingForgetsTheEditor)
{
    PluginEditorChangeWatch watch;
    std::vector<std::pair<Outcome, juce::String>> verdicts;
    watch.onOutcome = [&] (const juce::String&, Outcome o, const char* source) { verdicts.emplace_back (o, source); };

    // An insert that was never attached produces no verdict, though its reading is valid.
    watch.hostChanging ("unknown", { 2, true, -1 }, 0);
    EXPECT_TRUE (verdicts.empty());

    watch.editorAttached ("ins-1", { 1, true, -1 });
    // Judged before the host writes, so that an earlier change by the user is not put down to the
    // host. State 1 equals the attached one, hence NoChange.
    watch.hostChanging ("ins-1", { 1, true, -1 }, 100);
    watch.setHostChangeUntil ("ins-1", 100 + PluginEditorChangeWatch::hostWindowMs);
    // State 2 is new and the activity is 1000 ms old, which alone would mean EditorChange. The
    // host window set above still covers 1500, so the verdict is HostChange.
    watch.editorClosing ("ins-1", { 2, true, 500 }, 1500);
    ASSERT_EQ (verdicts.size(), 2u);
    EXPECT_EQ (verdicts[0], std::make_pair (Outcome::NoChange, juce::String ("host-set")));
    EXPECT_EQ (verdicts[1], std::make_pair (Outcome::HostChange, juce::String ("close")));
    EXPECT_FALSE (watch.isWatched ("ins-1"));

    // An invalid reading at the close is not judged, but the entry goes all the same.
    watch.editorAttached ("ins-2", { 1, true, -1 });
    // classify would treat an invalid reading as different; closing skips the verdict, so the
    // count stays at two.
    watch.editorClosing ("ins-2", { 0, false, -1 }, 0);
    EXPECT_EQ (verdicts.size(), 2u);
    EXPECT_FALSE (watch.isWatched ("ins-2"));
}
