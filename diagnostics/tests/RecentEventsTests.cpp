/*
 * Checks the bounded list of recent events through its text entries, using times passed in by the
 * tests instead of a clock. Plain events go in through note(), bridge calls through
 * noteBridgeCall(), and both share one list. Repeated bridge calls either fold into the newest
 * entry, leave no trace or start a new entry, depending on what came between and on the time since
 * the method's last entry.
 */
#include "diagnostics/RecentEvents.h"

#include "diagnostics/DiagnosticFiles.h"

#include <gtest/gtest.h>

using quillmoor::diagnostics::RecentEvents;
using quillmoor::diagnostics::timeText;

namespace
{
constexpr std::int64_t t0 = 1'700'000'000'000;

juce::StringArray entriesOf (const RecentEvents& events)
{
    juce::StringArray list;

    // The local variable keeps the snapshot alive during the loop. getArray() only points into it,
    // so looping over a temporary would leave the pointer dangling.
    const auto snapshot = events.snapshot();

    for (const auto& entry : *snapshot.getArray())
        list.add (entry.toString());

    return list;
}

// Removes the time text by cutting at the first blank, which works only while the time text itself
// holds no blank.
juce::String eventText (const juce::String& entry)
{
    return entry.fromFirstOccurrenceOf (" ", false, false);
}
} // namespace

TEST (RecentEvents, CutsEventsLongerThan240Characters)
{
    const auto x240 = juce::String::repeatedString ("x", 240);

    // The marker comes on top of the limit: 241 characters are stored as 240 plus the 12 of the
    // marker, 252 in all.
    for (const auto& [event, stored] : { std::pair { x240, x240 }, std::pair { x240 + "y", x240 + "\n[truncated]" } })
    {
        RecentEvents events;
        events.note (event, t0);
        EXPECT_EQ (eventText (entriesOf (events)[0]), stored) << event.length();
    }
}

TEST (RecentEvents, CountsCharactersNotBytes)
{
    RecentEvents events;
    // Each of these characters takes two bytes, so the text is 480 bytes long and a limit counted
    // in bytes would cut it.
    events.note (juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 240), t0);
    EXPECT_FALSE (entriesOf (events)[0].contains ("[truncated]"));
}

TEST (RecentEvents, EntriesCarryTheTimeTextAndIgnoreEmptyTexts)
{
    RecentEvents events;
    events.note ({}, t0);
    events.note ("state idle", t0 + 5);

    const auto entries = entriesOf (events);
    ASSERT_EQ (entries.size(), 1);
    EXPECT_EQ (entries[0], timeText (t0 + 5) + " state idle");
}

TEST (RecentEvents, KeepsTheNewest300OldestFirst)
{
    RecentEvents events;

    // One event more than the list holds, so exactly the first is pushed out.
    for (int i = 1; i <= 301; ++i)
        events.note ("event " + juce::String (i), t0 + i);

    const auto entries = entriesOf (events);
    ASSERT_EQ (entries.size(), 300);
    EXPECT_EQ (eventText (entries[0]), "event 2");
    EXPECT_EQ (eventText (entries[299]), "event 301");
}

TEST (RecentEvents, ConsecutiveBridgeCallsFoldIntoOneEntry)
{
    RecentEvents events;
    events.noteBridgeCall ("transport.getState", t0);
    events.noteBridgeCall ("transport.getState", t0 + 10);
    events.noteBridgeCall ("transport.getState", t0 + 20);

    const auto entries = entriesOf (events);
    ASSERT_EQ (entries.size(), 1);
    // A folded entry takes the time of its latest call, not of its first.
    EXPECT_EQ (entries[0], timeText (t0 + 20) + " bridge transport.getState x3");
}

TEST (RecentEvents, AMethodGetsAFreshEntryAtMostEvery3000Ms)
{
    struct Case
    {
        std::int64_t secondCallAfterMs;
        int expectedEntries;
    };

    // An event between the calls ends the fold; the second call then needs 3000 ms.
    for (const auto& c : { Case { 2999, 2 }, Case { 3000, 3 } })
    {
        RecentEvents events;
        events.noteBridgeCall ("tracks.list", t0);
        events.note ("state idle", t0 + 1);
        // The 3000 ms count from the method's own entry at t0, not from the event at t0 + 1. At
        // 2999 the call adds nothing and "state idle" stays last; at 3000 it gets a third entry,
        // with no count after the name.
        events.noteBridgeCall ("tracks.list", t0 + c.secondCallAfterMs);

        const auto entries = entriesOf (events);
        EXPECT_EQ (entries.size(), c.expectedEntries) << c.secondCallAfterMs;
        EXPECT_EQ (eventText (entries[entries.size() - 1]), c.expectedEntries == 3 ? "bridge tracks.list" : "state idle");
    }
}

TEST (RecentEvents, AnotherMethodBetweenCallsStartsNewEntries)
{
    RecentEvents events;
    events.noteBridgeCall ("a.get", t0);
    events.noteBridgeCall ("b.get", t0 + 1);
    events.noteBridgeCall ("a.get", t0 + 2);    // within 3000 ms of its entry: no trace
    // The a.get call before this one left no entry, so it must not end the fold of b.get either.
    events.noteBridgeCall ("b.get", t0 + 3);    // still the newest method: folds

    const auto entries = entriesOf (events);
    ASSERT_EQ (entries.size(), 2);
    EXPECT_EQ (eventText (entries[1]), "bridge b.get x2");
}

TEST (RecentEvents, ClearForgetsEntriesAndTheTally)
{
    RecentEvents events;
    events.noteBridgeCall ("a.get", t0);
    events.clear();
    // Only 1 ms after the first call: if clear() kept the tally, this call would be folded or left
    // out instead of getting a plain entry.
    events.noteBridgeCall ("a.get", t0 + 1);

    const auto entries = entriesOf (events);
    ASSERT_EQ (entries.size(), 1);
    EXPECT_EQ (eventText (entries[0]), "bridge a.get");
}
