/*
 * Checks how a report is cut down until its estimated upload size fits the budget. The tests
 * follow the stages of boundQueuedReport: fixed limits chosen by field name, then shrinking of the
 * costliest texts and lists, then replacement of whole fields by a marker when shrinking is not
 * enough. What was lost is written to reportBoundsDropped, which ends up as the last property. The
 * input must never change, and values that need no cut are shared with it, so several tests
 * compare the input before and after or compare addresses. Hand-made reports pin exact numbers,
 * while seeded random ones check the budget over many shapes.
 */
#include "diagnostics/ReportBounding.h"

#include "diagnostics/ReportTrimming.h"

#include "diagnostics/DiagnosticManager.h"
#include "diagnostics/UploadEstimate.h"
#include "foundation/Json.h"
#include "ReportFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quillmoor::diagnostics;
using quillmoor::testing::patternText;

namespace
{
std::string compact (const juce::var& v)
{
    return quillmoor::json::write (v, quillmoor::json::Layout::compact);
}

// Properties keep the order given here. Tests that compare whole JSON texts or look up a property
// by index depend on that.
juce::var report (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    return quillmoor::json::object (properties);
}

// The shape is taken from the same report that is measured, so the estimate of a bounded report
// reflects its own content and not that of its input.
std::int64_t estimateOf (const juce::var& r)
{
    return reportUploadEstimate (r, UploadShape::of (r));
}

juce::String droppedOf (const juce::var& bounded)
{
    return juce::String (compact (bounded["reportBoundsDropped"]));
}
} // namespace

TEST (ReportBounding, FixedBoundsCutFieldsByTheirKey)
{
    juce::Array<juce::var> events;

    for (int i = 0; i < 350; ++i)
        events.add (patternText (300));

    // Each size is set against its limit. The session log is 3 characters over 24576 with the
    // surplus in front, the native stack 3 over 32780 with the surplus at the end, so the markers
    // show which side was cut.
    const auto input = report ({ { "incidentType", "x" },
                                 { "lastAction", patternText (2000) },
                                 { "someField", patternText (2000) },
                                 { "recentEvents", events },
                                 { "sessionLogTail", "old" + patternText (24576) },
                                 { "nativeStack", patternText (32780) + "new" } });
    const auto bounded = boundQueuedReport (input);

    EXPECT_EQ (bounded["lastAction"].toString().length(), 2000);
    // The limit counts the kept text only; the marker comes on top. "Newest" means the end of the
    // text, so the first 1000 characters remain.
    EXPECT_EQ (bounded["someField"].toString(), patternText (1000) + "\n[trimmed: newest 1000 characters dropped]");
    EXPECT_TRUE (bounded["sessionLogTail"].toString().startsWith ("[trimmed: oldest 3 characters dropped]\n"));
    EXPECT_TRUE (bounded["nativeStack"].toString().endsWith ("\n[trimmed: newest 3 characters dropped]"));

    const auto& keptEvents = *bounded["recentEvents"].getArray();
    ASSERT_EQ (keptEvents.size(), 300);
    EXPECT_EQ (keptEvents[0].toString(), patternText (280) + "\n[trimmed: newest 20 characters dropped]");

    // Entries and characters are counted apart: 350 - 300 = 50 entries went whole, and the 300
    // kept ones lost 20 characters each, 6000 in all. The characters of the 50 removed entries are
    // not included. The [] after the name marks cuts inside the entries.
    EXPECT_EQ (droppedOf (bounded), R"({"someField":{"characters":1000},"recentEvents":{"entries":50},)"
                                    R"("recentEvents[]":{"characters":6000},"sessionLogTail":{"characters":3},)"
                                    R"("nativeStack":{"characters":3}})");
    // The six input fields take indexes 0 to 5, so index 6 is the place after the last of them.
    EXPECT_EQ (bounded.getDynamicObject()->getProperties().getName (6).toString(), "reportBoundsDropped");
}

TEST (ReportBounding, DetailsGetHeadAndTailCutsAndNestedBounds)
{
    auto* details = new juce::DynamicObject();
    details->setProperty ("scanDebugLog", patternText (900'000));
    details->setProperty ("exitClassification", patternText (40'000));
    details->setProperty ("other", patternText (40'000));
    // After the fixed cuts about 500000 + 40000 + 32000 characters remain, well under the budget
    // of 800000 bytes. No shrinking follows, and the record shows the fixed limits alone.
    const auto bounded = boundQueuedReport (report ({ { "incidentType", "x" }, { "details", juce::var (details) } }));

    EXPECT_EQ (bounded["details"]["exitClassification"].toString().length(), 40'000);
    EXPECT_TRUE (bounded["details"]["scanDebugLog"].toString().contains ("\n[trimmed: 400000 characters dropped between head and tail]\n"));
    EXPECT_EQ (droppedOf (bounded), R"({"details.scanDebugLog":{"characters":400000},"details.other":{"characters":8000}})");
}

TEST (ReportBounding, CarriedRecordIsAddedToAndMovedLast)
{
    const auto carried = juce::JSON::parse (R"({"someField":{"characters":5}})");
    // The text is one character over its limit of 1000, so the carried count of 5 must become 6.
    // The record comes first in the input to show that it is moved.
    const auto input = report ({ { "reportBoundsDropped", carried }, { "someField", patternText (1001) }, { "appState", "idle" } });
    const auto bounded = boundQueuedReport (input);

    EXPECT_EQ (droppedOf (bounded), R"({"someField":{"characters":6}})");
    // The input holds the same object as this variable, so adding to the count in place would show
    // up here.
    EXPECT_EQ (compact (carried), R"({"someField":{"characters":5}})");
    EXPECT_EQ (bounded.getDynamicObject()->getProperties().getName (2).toString(), "reportBoundsDropped");

    // Nothing is cut this time, yet the carried record must survive and still move to the end.
    const auto unchanged = boundQueuedReport (report ({ { "reportBoundsDropped", carried }, { "appState", "idle" } }));
    EXPECT_EQ (compact (unchanged), R"({"appState":"idle","reportBoundsDropped":{"someField":{"characters":5}}})");
}

namespace
{
/** Details members of plain text that together cost about `members` x 25000 bytes. */
juce::var fillerDetails (int members)
{
    auto* details = new juce::DynamicObject();

    // 25000 characters stay below the 32000 that a details member without a rule of its own may
    // keep, so the fixed limits leave the fillers whole and their full cost reaches the shrinking
    // stage.
    for (int i = 0; i < members; ++i)
        details->setProperty ("filler" + juce::String (i), patternText (25'000));

    return juce::var (details);
}
} // namespace

TEST (ReportBounding, ShrinkingAStackOrCrashReportKeepsItsHead)
{
    struct Case
    {
        const char* field;
        int limit;
    };

    // Quotes make the field the costliest text: they are escaped at every level.
    for (const auto& c : { Case { "nativeStack", 32780 }, Case { "osCrashReport", 33280 } })
    {
        // The four letters of HEAD and the quotes add up to exactly the limit, so the fixed cut
        // leaves the field alone and any loss comes from shrinking to the budget. The fillers use
        // about 750000 bytes of it.
        const auto input = report ({ { "incidentType", "x" },
                                     { c.field, "HEAD" + patternText (c.limit - 4, "\"") },
                                     { "details", fillerDetails (30) } });
        const auto bounded = boundQueuedReport (input);
        const auto text = bounded[c.field].toString();

        EXPECT_LE (estimateOf (bounded), uploadBudgetBytes) << c.field;
        EXPECT_TRUE (text.startsWith ("HEAD")) << c.field;
        // A marker at the end, together with HEAD at the start, shows that the text was cut from
        // its end.
        EXPECT_TRUE (text.endsWith (" characters dropped]")) << c.field;
        EXPECT_GT (static_cast<int> (bounded["reportBoundsDropped"][c.field]["characters"]), 0) << c.field;
    }
}

TEST (ReportBounding, ShrinkingARecentEventsArrayKeepsTheNewestEntries)
{
    juce::Array<juce::var> events;

    // Each entry has 4 digits and 276 control characters, 280 in all, and there are 300 entries,
    // so both fixed limits are met exactly. JSON writes each control character as an escape of at
    // least six bytes, which makes this list the costliest part of the report.
    for (int i = 0; i < 300; ++i)
        events.add (juce::String (i).paddedLeft ('0', 4) + patternText (276, juce::String::charToString (1)));

    const auto bounded = boundQueuedReport (report ({ { "incidentType", "x" }, { "recentEvents", events }, { "details", fillerDetails (10) } }));

    const auto& kept = *bounded["recentEvents"].getArray();
    ASSERT_LT (kept.size(), 300);
    EXPECT_TRUE (kept[kept.size() - 1].toString().startsWith ("0299"));
    // The entries are numbered from 0, so the first kept number equals the count of dropped ones.
    // With 290 kept it would be 0010. Together with the check on the last entry this shows that
    // only the oldest went.
    EXPECT_TRUE (kept[0].toString().startsWith (juce::String (300 - kept.size()).paddedLeft ('0', 4)));
    EXPECT_LE (estimateOf (bounded), uploadBudgetBytes);
    EXPECT_EQ (static_cast<int> (bounded["reportBoundsDropped"]["recentEvents"]["entries"]), 300 - kept.size());
}

TEST (ReportBounding, RemovalReplacesWholeFieldsWhenShrinkingCannotHelp)
{
    // A protected field over budget by itself: every removable field scanned is
    // replaced by the marker, and the call still ends.
    const auto input = report ({ { "incidentType", patternText (900'000) },
                                 { "small", 1 },
                                 { "note", "x" },
                                 { "details", report ({ { "exitClassification", "kept" }, { "reason", "r" } }) },
                                 { "lastActionDetails", report ({ { "a", 1 }, { "summary", report ({ { "b", 2 } }) } }) } });
    const auto bounded = boundQueuedReport (input);

    // A number and a one-letter text are replaced like any other value; neither type nor small
    // size exempts a field.
    for (auto* field : { "small", "note" })
        EXPECT_EQ (bounded[field], juce::var (removalMarker)) << field;

    // Inside details the members are replaced one by one, so the object stays and its protected
    // member keeps its value.
    EXPECT_EQ (bounded["details"]["reason"], juce::var (removalMarker));
    EXPECT_EQ (bounded["details"]["exitClassification"], juce::var ("kept"));
    EXPECT_EQ (bounded["lastActionDetails"]["a"], juce::var (removalMarker));
    // A nested object inside lastActionDetails is replaced as a whole instead of being searched
    // for members.
    EXPECT_EQ (bounded["lastActionDetails"]["summary"], juce::var (removalMarker));
    EXPECT_EQ (static_cast<int> (bounded["reportBoundsDropped"]["small"]["removed"]), 1);
    // The protected text stays complete although it alone exceeds the budget, so this is a case in
    // which the result does not fit.
    EXPECT_EQ (bounded["incidentType"].toString().length(), 900'000);
}

TEST (ReportBounding, OverBudgetFixtureFitsAndLeavesItsInputAlone)
{
    const auto input = quillmoor::testing::makeOverBudgetReport();
    // Kept as text, because a second var would share its objects with the input and change along
    // with it.
    const auto before = compact (input);
    // Guards the test itself: a fixture that shrank below the budget would let the checks that
    // follow pass without any cutting.
    ASSERT_GT (before.size(), 4'000'000u);

    const auto bounded = boundQueuedReport (input);

    EXPECT_LE (estimateOf (bounded), uploadBudgetBytes);
    EXPECT_EQ (compact (input), before);

    // Protected places are untouched, and the record is the last property.
    for (auto* key : { "reportId", "incidentType", "appState", "lastAction", "schemaVersion" })
        EXPECT_EQ (bounded[key], input[key]) << key;

    EXPECT_EQ (bounded["details"]["exitClassification"], input["details"]["exitClassification"]);
    const auto& properties = bounded.getDynamicObject()->getProperties();
    EXPECT_EQ (properties.getName (properties.size() - 1).toString(), "reportBoundsDropped");
}

TEST (ReportBounding, AReportWithinBoundsSharesEveryValue)
{
    const auto input = quillmoor::testing::makeWithinBoundsReport();
    const auto bounded = boundQueuedReport (input);

    EXPECT_EQ (compact (bounded), compact (input));
    EXPECT_FALSE (bounded.getDynamicObject()->hasProperty ("reportBoundsDropped"));

    for (const auto& property : input.getDynamicObject()->getProperties())
    {
        const auto& out = bounded[property.name];

        if (property.value.isString())
        {
            // JUCE strings are reference counted, so equal addresses mean that both values use one
            // buffer. Equal content alone was already checked above and would not reveal a copy.
            EXPECT_EQ (out.toString().getCharPointer().getAddress(), property.value.toString().getCharPointer().getAddress())
                << property.name.toString();
        }
        else if (property.value.isArray())
        {
            EXPECT_EQ (out.getArray(), property.value.getArray()) << property.name.toString();
        }
        else if (property.value.isObject())
        {
            EXPECT_EQ (out.getDynamicObject(), property.value.getDynamicObject()) << property.name.toString();
        }
    }
}

TEST (ReportBounding, ValuesThatAreNotObjectsComeBackUnchanged)
{
    // An empty value, a text and an array have no properties to bound. This goes through
    // DiagnosticManager, unlike the other tests, which call the free function.
    for (const auto& value : { juce::var(), juce::var ("text"), juce::var (juce::Array<juce::var> { 1, 2 }) })
        EXPECT_EQ (compact (DiagnosticManager::boundQueuedReport (value)), compact (value));
}

TEST (ReportBounding, OneShrinkingStepCutsTheCostliestTextByTheComputedFraction)
{
    // Worked out by hand. The report {"incidentType": "x", "details": {"profileJournal":
    // 300000 letters, "filler0".."filler19": 30000 letters each}} is estimated at
    //   "incidentType":"x"        16 + 5 + 1                      =     22
    //   "details": {...}          11 + 1 + 2                      =     14
    //     "profileJournal":J      22 + 300008 + 2                 = 300032
    //     20 fillers              (7 or 8) + 8 + 30008 + 2 each    = 600510
    // in all 900578 bytes, 100578 over the 800000-byte budget. The journal costs 300008 and
    // is the costliest text (not a slow-start report, so it counts whole); it keeps
    // f = 1 - 100578 x 1.05 / 300008 = 0.647986..., that is 194395 of its characters.
    const auto journal = patternText (300'000);
    auto* details = new juce::DynamicObject();
    details->setProperty ("profileJournal", journal);
    // 30000 characters are again under the 32000 limit, so the fixed cuts do not touch the fillers
    // and the worked estimate is what the shrinking step starts from.
    for (int i = 0; i < 20; ++i)
        details->setProperty ("filler" + juce::String (i), patternText (30'000));
    const auto input = report ({ { "incidentType", "x" }, { "details", juce::var (details) } });
    // If the estimate's formula changes, the test stops here, since the fraction worked out above
    // would no longer apply.
    ASSERT_EQ (estimateOf (input), 900'578);

    const auto bounded = boundQueuedReport (input);
    int dropped = 0;
    // 0.647986... x 300000 is 194395.9, rounded down. That leaves 300000 - 194395 = 105605 dropped
    // characters, the count recorded below.
    EXPECT_EQ (bounded["details"]["profileJournal"].toString(), keepNewestText (journal, 194'395, dropped));
    // The record names the journal alone, so one step was enough and no filler was cut. The 5
    // percent added to the excess drops some 5000 characters more than the 100578 needed, which
    // leaves room for the marker and this record.
    EXPECT_EQ (droppedOf (bounded), R"({"details.profileJournal":{"characters":105605}})");
    EXPECT_LE (estimateOf (bounded), 800'000);
}

namespace
{
/** Random report values: texts with characters that escape, lists, objects with long
    keys, deep nesting. */
struct RandomReports
{
    // The seed decides the whole report, so a failing seed can be run again with the same result.
    explicit RandomReports (juce::int64 seed) : random (seed) {}

    juce::String text()
    {
        // Mixes characters with different costs: plain letters, quotes and backslashes, line
        // breaks and tabs, characters of two to four bytes, and a control character. The nextInt
        // (5) below must match the number of alphabets.
        static const juce::String alphabets[] = { "abc", "\"\\", "x\n\t", juce::String::fromUTF8 ("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"), "\x01 " };
        const auto sizes = { 0, 10, 70, 300, 5000, 40'000, 120'000 };
        const auto length = *(sizes.begin() + random.nextInt (static_cast<int> (sizes.size())));
        return patternText (length, alphabets[random.nextInt (5)]);
    }

    juce::var value (int depth)
    {
        // Beyond depth 9 only texts, numbers and booleans are drawn, which ends the recursion.
        // Above that, two of the six draws give an object and one a list.
        switch (depth > 9 ? random.nextInt (3) : random.nextInt (6))
        {
            case 0: return text();
            case 1: return random.nextInt (1000) - 500;
            case 2: return random.nextBool();
            case 3:
            {
                juce::Array<juce::var> list;
                // One list in three gets 520 to 619 entries, the others 0 to 5. The long ones hold
                // plain numbers, since nested values in each entry could make the report grow
                // without reasonable bound.
                const auto n = random.nextInt (3) == 0 ? 520 + random.nextInt (100) : random.nextInt (6);

                for (int i = 0; i < n; ++i)
                    list.add (n > 100 ? juce::var (random.nextInt (100)) : value (depth + 1));

                return list;
            }
            default:
            {
                auto* object = new juce::DynamicObject();
                const auto n = random.nextInt (6);

                // About one name in four is 210 characters or longer. Adding i to the length keeps
                // these names distinct, so no member overwrites another.
                for (int i = 0; i < n; ++i)
                    object->setProperty (random.nextInt (4) == 0 ? patternText (210 + i) : "k" + juce::String (i), value (depth + 1));

                return juce::var (object);
            }
        }
    }

    juce::var report()
    {
        static const char* const keys[] = { "reportId", "incidentType", "recentEvents", "diagnosticLogTail", "nativeStack",
                                             "osCrashReport", "lastActionDetails", "memoryTrend", "other", "more" };
        static const char* const detailKeys[] = { "scanDebugLog", "profileJournal", "nativePluginDebugLogs", "summary",
                                                  "audioDevice", "pluginName", "exitClassification", "extra" };
        auto* r = new juce::DynamicObject();

        for (auto* key : keys)
            r->setProperty (key, juce::String (key) == "incidentType" ? juce::var ("plugin_scan_abnormality")
                                 : juce::String (key) == "reportId" ? juce::var ("0123456789abcdef0123456789abcdef")
                                                                   : value (0));

        auto* details = new juce::DynamicObject();

        // Protected places hold what the program puts there: short texts. What they hold
        // is never cut, so a huge one would keep any report over budget.
        for (auto* key : detailKeys)
            details->setProperty (key, juce::String (key) == "exitClassification" ? juce::var ("died_while_running") : value (1));

        r->setProperty ("details", juce::var (details));
        return juce::var (r);
    }

    // Every draw moves this generator on, so adding a key or changing the order of draws gives
    // each seed a different report from there on.
    juce::Random random;
};
} // namespace

TEST (ReportBounding, RandomReportsFitAndStayUnchanged)
{
    for (juce::int64 seed = 1; seed <= 20; ++seed)
    {
        const auto input = RandomReports (seed).report();
        // Has to be taken before the call; afterwards a change made to the input could no longer
        // be noticed.
        const auto before = compact (input);
        const auto bounded = boundQueuedReport (input);

        EXPECT_EQ (compact (input), before) << "seed " << seed;
        EXPECT_LE (estimateOf (bounded), uploadBudgetBytes) << "seed " << seed;

    }
}
