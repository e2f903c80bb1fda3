/*
 * Checks how report content is cut to fixed bounds: texts from either end or the middle, nested
 * lists and objects, and the details object with its summary items and plugin log. Cuts are
 * counted by path and unit in a record the caller passes along, or in fields beside the cut value
 * for details. The tests use values exactly at a bound and just over it. They also check that
 * values which fit are shared rather than copied, and that the input stays unchanged when a cut is
 * made.
 */
#include "diagnostics/ReportTrimming.h"

#include "foundation/Json.h"
#include "ReportFixtures.h"

#include <gtest/gtest.h>

using namespace quillmoor::diagnostics;
using quillmoor::testing::compact;
using quillmoor::testing::patternText;

namespace
{
// Strings in JUCE share a counted buffer when copied, so equal addresses show that no new text was
// built. Equal text in two separate buffers gives false.
bool sameStorage (const juce::String& a, const juce::String& b)
{
    return a.getCharPointer().getAddress() == b.getCharPointer().getAddress();
}
} // namespace

TEST (ReportTrimming, TextCutsLeaveMarkersThatCountCharacters)
{
    using Cut = juce::String (*) (const juce::String&, int, int&);
    // Both cuts have the same signature, so one table can hold them as function pointers and run
    // them through the same checks.
    const Cut keepOldest = keepOldestText;
    const Cut keepNewest = keepNewestText;
    const auto euro = juce::String::fromUTF8 ("\xe2\x82\xac");

    struct Case
    {
        Cut cut;
        juce::String text;
        int maxChars;
        juce::String expected;
        int dropped;
    };

    // `maxChars` limits the kept text and not the result: "abcd" cut to 3 keeps three characters
    // and gains a marker line on top. The euro cases would fail if bytes were counted, since two
    // euro signs already take six bytes but only two characters.
    const Case cases[] = {
        { keepOldest, "abc", 3, "abc", 0 },
        { keepOldest, "abcd", 3, "abc\n[trimmed: newest 1 characters dropped]", 1 },
        { keepOldest, "abc", 0, "\n[trimmed: newest 3 characters dropped]", 3 },
        { keepNewest, "abc", 3, "abc", 0 },
        { keepNewest, "abcd", 3, "[trimmed: oldest 1 characters dropped]\nbcd", 1 },
        { keepNewest, "abc", 0, "[trimmed: oldest 3 characters dropped]\n", 3 },
        { keepOldest, euro + euro + "x", 2, euro + euro + "\n[trimmed: newest 1 characters dropped]", 1 },
        { keepNewest, "x" + euro + euro, 2, "[trimmed: oldest 1 characters dropped]\n" + euro + euro, 1 },
    };

    for (const auto& c : cases)
    {
        // Starts at -1 so that a cut which never sets the count fails the cases expecting 0.
        int dropped = -1;
        EXPECT_EQ (c.cut (c.text, c.maxChars, dropped), c.expected) << c.text;
        EXPECT_EQ (dropped, c.dropped) << c.text;
    }

    const auto whole = patternText (100);
    int dropped = -1;
    EXPECT_TRUE (sameStorage (keepOldestText (whole, 100, dropped), whole));
}

TEST (ReportTrimming, HeadAndTailCutKeepsBothEnds)
{
    // Two characters of head and three of tail leave room for five. Of the six in "abcdef" the "c"
    // is lost, while "abcde" fits and comes back without a marker.
    int dropped = -1;
    EXPECT_EQ (keepHeadAndTailText ("abcdef", 2, 3, dropped), "ab\n[trimmed: 1 characters dropped between head and tail]\ndef");
    EXPECT_EQ (dropped, 1);
    EXPECT_EQ (keepHeadAndTailText ("abcde", 2, 3, dropped), "abcde");
    EXPECT_EQ (dropped, 0);
}

TEST (ReportTrimming, ProtectedPathsAreExactlyTheEight)
{
    for (auto* path : { "reportId", "incidentType", "appState", "lastAction", "schemaVersion", "reportBoundsDropped",
                        "details.summary.slowestItem", "details.exitClassification" })
        EXPECT_TRUE (isProtectedPath (path)) << path;

    // Case-sensitive, whole paths only: nothing above or below them.
    for (auto* path : { "ReportId", "details", "details.summary", "details.summary.slowestItem.name", "reportId[]", "" })
        EXPECT_FALSE (isProtectedPath (path)) << path;
}

TEST (ReportTrimming, NoteDroppedAddsCountsPerPathAndUnit)
{
    juce::var record;
    // A count of zero must not create the record, because other tests take a void record to mean
    // that nothing was dropped.
    noteDropped (record, "a", "characters", 0);
    EXPECT_TRUE (record.isVoid());

    // A record that is not an object is replaced by a new one, and what it held is lost.
    juce::var notAnObject = juce::Array<juce::var> { 1, 2 };
    noteDropped (notAnObject, "a", "entries", 2);
    EXPECT_EQ (compact (notAnObject), R"({"a":{"entries":2}})");

    noteDropped (record, "a", "characters", 5);
    noteDropped (record, "b", "entries", 1);
    noteDropped (record, "a", "entries", 2);
    // Adds to the 5 noted earlier for the same path and unit, giving 12; the entries of the same
    // path are counted separately.
    noteDropped (record, "a", "characters", 7);
    EXPECT_EQ (compact (record), R"({"a":{"characters":12,"entries":2},"b":{"entries":1}})");
}

TEST (ReportTrimming, PathsBeyondFiftyCountAsOtherPaths)
{
    juce::var record;

    for (int i = 0; i < 50; ++i)
        noteDropped (record, "path" + juce::String (i), "entries", 1);

    // With 50 paths taken, a new path adds 1 to `otherPaths` whatever its own count, so two drops
    // of 4 entries give 2 and not 8. A path already recorded still adds up normally: 1 + 3 = 4 for
    // path7.
    noteDropped (record, "path50", "entries", 4);
    EXPECT_EQ (static_cast<juce::int64> (record["otherPaths"]), 1);
    noteDropped (record, "path51", "entries", 4);
    EXPECT_EQ (static_cast<juce::int64> (record["otherPaths"]), 2);
    noteDropped (record, "path7", "entries", 3);
    EXPECT_EQ (static_cast<juce::int64> (record["path7"]["entries"]), 4);
    // The 50 named paths plus `otherPaths`.
    EXPECT_EQ (record.getDynamicObject()->getProperties().size(), 51);
}

TEST (ReportTrimming, NestedBoundsCutTextsListsObjectsAndDepth)
{
    const auto longKey = patternText (250);
    auto* withLongKey = new juce::DynamicObject();
    withLongKey->setProperty (longKey, 1);

    juce::Array<juce::var> list501, nested;

    for (int i = 0; i < 501; ++i)
        list501.add (i);

    juce::var deep = "leaf";

    // Wraps the leaf in nine lists. The outermost is at depth 0, so the ninth is at depth 8 and
    // gets replaced, which is why the expected path has eight pairs of brackets.
    for (int i = 0; i < 9; ++i)
        deep = juce::Array<juce::var> { deep };

    struct Case
    {
        const char* name;
        juce::var value;
        int depth;
        std::string expectedRecord;
    };

    // Each value is one step over its bound: 32,000 characters, 500 elements, or a depth below 8.
    // The key is 50 over its 200 characters, and its path shows "<name>" so that the record does
    // not carry the long key itself.
    const Case cases[] = {
        { "multi-byte text one over", juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 32001), 0,
          R"({"p":{"characters":1}})" },
        { "501 elements", list501, 0, R"({"p":{"entries":1}})" },
        { "250-character key", juce::var (withLongKey), 0, R"({"p.<name>":{"characters":50}})" },
        { "container at depth 8", juce::Array<juce::var> { 1 }, 8, R"({"p":{"levels":1}})" },
        { "nine nested lists from depth 0", deep, 0, R"({"p[][][][][][][][]":{"levels":1}})" },
    };

    for (const auto& c : cases)
    {
        juce::var record;
        const auto bounded = boundNestedValueAt (c.value, "p", c.depth, record);
        EXPECT_EQ (compact (record), c.expectedRecord) << c.name;
        EXPECT_TRUE (boundedValueChanged (c.value, bounded)) << c.name;
    }

    juce::var record;
    // The raw pointer is still valid because `cases` holds a counted reference to the object until
    // the test ends.
    const auto cutKey = boundNestedValueAt (juce::var (withLongKey), "p", 0, record);
    EXPECT_TRUE (cutKey.getDynamicObject()->hasProperty (longKey.substring (0, 200) + "[trimmed]"));
    EXPECT_EQ (boundNestedValueAt (list501, "p", 0, record).getArray()->size(), 500);
    EXPECT_EQ (boundNestedValueAt (juce::Array<juce::var> { 1 }, "p", 8, record), juce::var ("[trimmed: nested deeper than 8 levels]"));
}

TEST (ReportTrimming, NestedBoundsShareValuesThatFit)
{
    juce::Array<juce::var> list500;

    for (int i = 0; i < 500; ++i)
        list500.add (patternText (100));

    const juce::var list (list500);
    const juce::var protectedText (patternText (40000));

    juce::var record;
    // The same array pointer means the list came back shared, although each of its 500 elements
    // had to be checked.
    EXPECT_EQ (boundNestedValueAt (list, "p", 0, record).getArray(), list.getArray());
    // At 40,000 characters this text is over the 32,000 bound, but its path is protected, so it
    // passes uncut.
    EXPECT_TRUE (sameStorage (boundNestedValueAt (protectedText, "details.exitClassification", 1, record).toString(),
                              protectedText.toString()));
    // The depth limit applies to lists and objects; a plain number at depth 9 is kept.
    EXPECT_EQ (boundNestedValueAt (42, "p", 9, record), juce::var (42));
    EXPECT_TRUE (record.isVoid());
}

TEST (ReportTrimming, ObjectsKeepTheFirst200Properties)
{
    auto* big = new juce::DynamicObject();

    for (int i = 0; i < 203; ++i)
        big->setProperty ("k" + juce::String (i), i);

    juce::var record;
    const auto bounded = boundNestedValueAt (juce::var (big), "details.x", 1, record);
    // A reference into the object held by `bounded`, so `bounded` has to stay alive while it is
    // used.
    const auto& properties = bounded.getDynamicObject()->getProperties();

    ASSERT_EQ (properties.size(), 200);
    // Properties keep the order in which they were set, so k0 to k199 remain and the last three
    // are dropped.
    EXPECT_EQ (properties.getName (199).toString(), "k199");
    EXPECT_EQ (compact (record), R"({"details.x":{"properties":3}})");
}

namespace
{
// Builds details of a chosen size. A `failedEvery` of 0 means no failures, and testing it first
// also avoids a modulo by zero. 7919 shares no factor with 1000, so durations are distinct for up
// to 1000 items, with 919 for item 1 and 838 for item 2, and the slowest ones are well defined.
juce::var detailsWithItems (int count, int failedEvery, int logChars)
{
    juce::Array<juce::var> items;

    for (int i = 0; i < count; ++i)
    {
        auto* item = new juce::DynamicObject();
        item->setProperty ("index", i);
        item->setProperty ("status", (failedEvery > 0 && i % failedEvery == 0) ? "error" : (i % 2 == 0 ? "ok" : "created"));
        item->setProperty ("durationMs", static_cast<double> ((i * 7919) % 1000));
        items.add (juce::var (item));
    }

    auto* summary = new juce::DynamicObject();
    summary->setProperty ("items", items);
    auto* details = new juce::DynamicObject();
    details->setProperty ("nativePluginDebugLogs", patternText (logChars));
    details->setProperty ("summary", juce::var (summary));
    return juce::var (details);
}
} // namespace

TEST (ReportTrimming, DetailsKeepFailedItemsThenTheSlowestInInputOrder)
{
    // Items 0, 25, 50 ... 225 fail (10) and items without a status count as failed too.
    auto details = detailsWithItems (250, 25, 10);
    // Refers to the array inside `details`, so the removals below change the input itself.
    auto& items = *details["summary"]["items"].getArray();

    // Strips items 11, 23 and so on up to 239. None of these is a multiple of 25, so the 20 items
    // add to the 10 failed ones without overlap and make 30.
    for (int i = 1; i <= 20; ++i)
        items.getReference (i * 12 - 1).getDynamicObject()->removeProperty ("status");

    // Taken after the statuses are removed, so the later comparison shows that bounding left its
    // input alone.
    const auto before = compact (details);
    const auto bounded = boundReportDetails (details);
    const auto& kept = *bounded["summary"]["items"].getArray();

    EXPECT_EQ (compact (details), before);
    EXPECT_EQ (static_cast<int> (bounded["summary"]["itemsDropped"]), 50);
    ASSERT_EQ (kept.size(), 200);

    // Expected: the 30 failed items, then the 170 slowest of the others, in input order.
    std::vector<int> failed, others;

    for (int i = 0; i < 250; ++i)
    {
        const auto& status = items.getReference (i)["status"];
        (status == juce::var ("ok") || status == juce::var ("created") ? others : failed).push_back (i);
    }

    ASSERT_EQ (failed.size(), 30u);
    std::stable_sort (others.begin(), others.end(), [&] (int a, int b)
                      { return static_cast<double> (items[a]["durationMs"]) > static_cast<double> (items[b]["durationMs"]); });
    // Of 250 items, 30 failed and 220 did not. Filling the 200 places takes 170 of the latter and
    // drops the other 50.
    others.resize (170);

    std::vector<int> expected = failed;
    expected.insert (expected.end(), others.begin(), others.end());
    // Puts the indices back in ascending order, since the choice is made by duration but the kept
    // items stay in input order.
    std::sort (expected.begin(), expected.end());

    for (int i = 0; i < 200; ++i)
        EXPECT_EQ (static_cast<int> (kept[i]["index"]), expected[static_cast<std::size_t> (i)]) << i;
}

TEST (ReportTrimming, DetailsCutLongPluginLogsAndShareWhatFits)
{
    // Both the 200 items and the 64,000 log characters are exactly at their bounds, so the very
    // same object has to come back.
    const auto fits = detailsWithItems (200, 0, 64000);
    EXPECT_EQ (boundReportDetails (fits).getDynamicObject(), fits.getDynamicObject());

    const auto longLogs = detailsWithItems (10, 0, 64001);
    const auto bounded = boundReportDetails (longLogs);
    // A cut needs a new object, because changing the shared one would also alter the caller's
    // details.
    EXPECT_NE (bounded.getDynamicObject(), longLogs.getDynamicObject());
    EXPECT_TRUE (bounded["nativePluginDebugLogs"].toString().startsWith ("[trimmed: oldest 1 characters dropped]\n"));
    EXPECT_EQ (static_cast<int> (bounded["nativePluginDebugLogsDroppedCharacters"]), 1);
    EXPECT_EQ (longLogs["nativePluginDebugLogs"].toString().length(), 64001);

    // Details that are not an object pass through as they are.
    EXPECT_EQ (boundReportDetails ("text"), juce::var ("text"));
}
