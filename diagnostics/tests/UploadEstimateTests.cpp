/*
 * Checks the upload size estimate of a diagnostics report against hand-worked sizes, the compact
 * JSON writer and a Python reference. The tests build upwards: jsonBytes prices one value at an
 * escape depth, fieldUploadBytes and reportUploadEstimate add multipliers and head-and-tail cuts,
 * and findCostliest walks a report for its most expensive text and container. Most later
 * expectations are themselves written with jsonBytes, so its own results have to be pinned by the
 * first three tests. Each test builds its own reports and cost caches, so no order between them is
 * needed.
 */
#include "diagnostics/UploadEstimate.h"

#include "foundation/Json.h"
#include "ReportFixtures.h"
#include "testing/ChildProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <random>

using namespace quillmoor::diagnostics;
using quillmoor::testing::patternText;

namespace
{
// The plain juce::String constructor for a char pointer is meant for ASCII, so literals with bytes
// above 0x7f have to be decoded as UTF-8.
juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

// Malformed JSON gives a void var, not an error, so a typo in a literal shows up only later, as a
// wrong estimate or a null object.
juce::var parse (const char* json)
{
    return juce::JSON::parse (juce::String::fromUTF8 (json));
}
} // namespace

TEST (UploadEstimate, TextCostsFollowTheEscapeDepth)
{
    struct Case
    {
        juce::String text;
        int depth;
        std::int64_t bytes;
    };

    // Each depth doubles the backslashes of an escape. The surrounding quotes together cost 2 x
    // 2^depth bytes, a quote inside the text 2 x 2^depth, a line feed or tab 2^depth + 1, and a
    // control character without a short escape 2^depth + 5. A tab at depth 2 is therefore 5 + 8 =
    // 13. The multi-byte characters stay raw and cost their UTF-8 length whatever the depth.
    const Case cases[] = {
        { "abc", 0, 5 },
        { "abc", 1, 7 },
        { "", 0, 2 },
        { "", 2, 8 },
        { "\n", 0, 4 },              // 2 for the line feed, 2 quotes
        { "\n", 1, 3 + 4 },
        { "\"", 1, 4 + 4 },
        { "\"", 2, 8 + 8 },
        { "\t", 1, 3 + 4 },
        { "\t", 2, 5 + 8 },
        { utf8 ("\x01"), 1, 7 + 4 },
        { utf8 ("\x0b"), 0, 6 + 2 },
        { utf8 ("\x7f"), 2, 1 + 8 },
        { utf8 ("\xc3\xa9"), 0, 2 + 2 },
        { utf8 ("\xc3\xa9"), 3, 2 + 16 },
        { utf8 ("\xe2\x82\xac"), 1, 3 + 4 },
        { utf8 ("\xf0\x9f\x98\x80"), 1, 4 + 4 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (jsonBytes (c.text, c.depth), c.bytes) << c.text << " at depth " << c.depth;
}

TEST (UploadEstimate, AtDepthZeroTheEstimateIsTheCompactJsonLength)
{
    for (auto* json : { R"({"a":[1,true,false,null,"x\"y"],"b":{},"c":[],"d":{"e":-12345678901}})",
                        R"([[],[[]],{"k":{"l":"\n\t\\"}}])",
                        R"({"only":"one"})",
                        "[\"\xc3\xa9\xe2\x82\xac\"]" })
    {
        const auto value = parse (json);
        EXPECT_EQ (jsonBytes (value, 0), static_cast<std::int64_t> (quillmoor::json::write (value, quillmoor::json::Layout::compact).size()))
            << json;
    }

    // Null and an empty array hold nothing to escape, so even depth 3 leaves them at 4 and 2
    // bytes.
    EXPECT_EQ (jsonBytes (juce::var(), 3), 4);
    EXPECT_EQ (jsonBytes (juce::Array<juce::var>(), 3), 2);
    // A fractional number is the exception to the exact length: 4 bytes are added to its text, so
    // 2.5 counts as 3 + 4 = 7.
    EXPECT_EQ (jsonBytes (2.5, 0), juce::String (2.5).length() + 4);
}

TEST (UploadEstimate, MatchesNestedJsonDumpsOfAReferenceImplementation)
{
    const auto script = juce::File (QUILLMOOR_SOURCE_DIR).getChildFile ("diagnostics/tests/upload_estimate_reference.py");
    const auto folder = quillmoor::testing::makeTempFolder ("estimate");

    // The list mixes plain, escaped and multi-byte characters. It has twelve entries and letterOf
    // includes both its bounds, so the 11 below must follow any change in length.
    const juce::juce_wchar alphabet[] = { 'a', '"', '\\', '\t', '\n', 0x01, 0x0b, 0x7f, 0xe9, 0x20ac, 0x1f600, 0x2028 };
    // The fixed seed makes a failure repeatable with the same standard library; another library's
    // distributions may draw different texts.
    std::mt19937 random (20240611);
    std::uniform_int_distribution<int> lengthOf (0, 40), letterOf (0, 11), depthOf (0, 3);

    // Both lists grow in step, so one index names the same text in pairs, in estimates and in the
    // sizes read back from the script.
    juce::Array<juce::var> pairs;
    std::vector<std::int64_t> estimates;

    for (int i = 0; i < 10000; ++i)
    {
        juce::String text;
        const auto length = lengthOf (random);

        for (int j = 0; j < length; ++j)
            text += juce::String::charToString (alphabet[letterOf (random)]);

        const auto depth = depthOf (random);
        pairs.add (juce::Array<juce::var> { text, depth });
        estimates.push_back (jsonBytes (text, depth));
    }

    const auto input = folder.getChildFile ("texts.json");
    const auto output = folder.getChildFile ("sizes.json");
    const auto inputText = quillmoor::json::write (pairs, quillmoor::json::Layout::compact);
    ASSERT_TRUE (input.replaceWithData (inputText.data(), inputText.size()));

    const auto dumps = quillmoor::testing::runPython ({ script.getFullPathName(), input.getFullPathName(), output.getFullPathName() });
    ASSERT_TRUE (dumps.succeeded()) << dumps.errors;

    const auto sizes = quillmoor::testing::parseJson (output.loadFileAsString());
    // The loop below indexes sizes up to 9999, so a short or unparsable result has to end the test
    // here.
    ASSERT_EQ (sizes.size(), 10000);

    // The estimate counts the quotes of the innermost text once per escape level; the
    // nested dumps add the quotes of every outer level too.
    auto reference = [&] (int i)
    {
        // At depth 2 the outer levels add 2 x (4 - 1) = 6 bytes: "abc" dumps to 17, and 17 - 6 =
        // 11, the estimate's 3 + 8.
        const auto depth = static_cast<int> (pairs[i][1]);
        return static_cast<juce::int64> (sizes[i]) - 2 * ((std::int64_t { 1 } << depth) - 1);
    };

    int mismatches = 0;

    // The counter rises on every mismatch, but only the first five are printed, so a systematic
    // error stays readable.
    for (int i = 0; i < 10000; ++i)
        if (reference (i) != estimates[static_cast<std::size_t> (i)] && ++mismatches <= 5)
            ADD_FAILURE() << "text " << quillmoor::json::write (pairs[i][0], quillmoor::json::Layout::compact) << " at depth "
                          << static_cast<int> (pairs[i][1]) << ": estimate " << estimates[static_cast<std::size_t> (i)]
                          << ", reference " << reference (i);

    EXPECT_EQ (mismatches, 0);
}

TEST (UploadEstimate, FieldsHaveTheirDepthMultiplierAndHeadTailRules)
{
    const UploadShape scan { true, false }, slow { false, true }, other {};
    const auto log500k = patternText (500'000);
    const auto short100 = patternText (100);

    struct Case
    {
        const char* name;
        juce::String field;
        juce::String value;
        UploadShape shape;
        std::int64_t expected;
    };

    // A cut field is priced as two separate strings, each with its own quotes. If the value is
    // shorter than both pieces, they overlap fully and it counts twice: 100 plain characters cost
    // 108 at depth 2, hence 216. The profile journal is at depth 1 although it belongs to details,
    // while lastActionDetails and reportBoundsDropped are top-level names priced at depth 2.
    const Case cases[] = {
        { "scan log head and tail", "details.scanDebugLog", log500k, scan,
          jsonBytes (log500k.substring (0, 20000), 2) + jsonBytes (log500k.substring (500'000 - 80000), 2) },
        { "scan log in another report", "details.scanDebugLog", log500k, other, jsonBytes (log500k, 2) },
        { "short scan log counted twice", "details.scanDebugLog", short100, scan, 2 * jsonBytes (short100, 2) },
        { "profile journal at depth 1", "details.profileJournal", log500k, slow,
          jsonBytes (log500k.substring (0, 20000), 1) + jsonBytes (log500k.substring (500'000 - 40000), 1) },
        { "native stack three times", "nativeStack", short100, other, 3 * jsonBytes (short100, 1) },
        { "plug-in name twice", "details.pluginName", short100, other, 2 * jsonBytes (short100, 2) },
        { "last action details", "lastActionDetails", short100, other, jsonBytes (short100, 2) },
        { "dropped-parts record", "reportBoundsDropped", short100, other, jsonBytes (short100, 2) },
        { "top-level field", "sessionLogTail", short100, other, jsonBytes (short100, 1) },
    };

    for (const auto& c : cases)
        EXPECT_EQ (fieldUploadBytes (c.field, c.value, c.shape), c.expected) << c.name;
}

TEST (UploadEstimate, ReportEstimateSumsFieldsAndDetailsMembers)
{
    const auto report = parse (R"({"incidentType":"x","nativeStack":"abc","details":{"k":"v","n":1}})");
    const auto shape = UploadShape::of (report);

    // By field this is 16 + 5 + 1 = 22, then 15 + 3 x 7 + 1 = 37, then 11 + 2 + 20 + 12 + 1 = 46
    // for details, 105 in all. Keys are escaped at the depth of their level, and the stack's
    // multiplier applies to its value, not to its key.
    const auto expected = (jsonBytes ("incidentType", 1) + jsonBytes ("x", 1) + 1)
                        + (jsonBytes ("nativeStack", 1) + 3 * jsonBytes ("abc", 1) + 1)
                        + (jsonBytes ("details", 1) + 2 + (jsonBytes ("k", 2) + jsonBytes ("v", 2) + 2)
                           + (jsonBytes ("n", 2) + 1 + 2) + 1);

    EXPECT_EQ (reportUploadEstimate (report, shape), expected);
    EXPECT_EQ (droppedRecordFieldCost (report, shape), 0);
}

namespace
{
// Collects what findCostliest returns and what it writes through its two candidate references. The
// tests read a cost of 0 as nothing having been offered.
struct Walk
{
    BudgetCandidate text, container;
    std::int64_t total = 0;
};

// Starts at the report's root with a fresh cost cache, so a walk after the report was changed
// reuses nothing from an earlier one.
Walk walk (const juce::var& report)
{
    Walk w;
    TextCosts costs;
    w.total = findCostliest (report, {}, nullptr, {}, nullptr, -1, 1, {}, false, UploadShape::of (report), costs, w.text, w.container);
    return w;
}
} // namespace

TEST (UploadEstimate, TextCandidatesNeedMoreThan64Characters)
{
    for (const auto& [length, offered] : { std::pair { 64, false }, std::pair { 65, true } })
    {
        auto* report = new juce::DynamicObject();
        report->setProperty ("field", patternText (length));
        const auto w = walk (juce::var (report));
        EXPECT_EQ (w.text.cost > 0, offered) << length;
    }
}

TEST (UploadEstimate, FixedContainersAndSingleMembersAreNeverContainerCandidates)
{
    const auto big = patternText (50);
    // The fixed containers all have at least two members, so it is their place in the report that
    // rules them out, not their size. The last two fields test the other rule, with a single
    // member at each level.
    auto report = parse (R"({"details":{"summary":{"environment":{"a":1,"b":2},"x":1},"audioDevice":{"a":1,"b":2},
                            "lastPluginAction":{"a":1,"b":2}},"lastActionDetails":{"a":1,"b":2},
                            "single":[1],"singleObject":{"only":[1]}})");
    EXPECT_EQ (walk (report).container.cost, 0);

    report.getDynamicObject()->setProperty ("pair", juce::Array<juce::var> { big, big });
    const auto w = walk (report);
    EXPECT_EQ (w.container.path, "pair");
    EXPECT_EQ (w.container.fieldPath, "pair");
    EXPECT_TRUE (w.container.wholeField);
}

TEST (UploadEstimate, WalkAppliesMultipliersAndNamesTheUploadField)
{
    const auto stack = patternText (1000);
    const auto name = patternText (1600);
    const auto note = patternText (1500);

    auto report = juce::var (new juce::DynamicObject());
    report.getDynamicObject()->setProperty ("incidentType", patternText (100'000)); // protected: never offered
    report.getDynamicObject()->setProperty ("nativeStack", stack);
    auto details = parse (R"({"list":[1,2]})");
    details.getDynamicObject()->setProperty ("pluginName", name);
    details.getDynamicObject()->setProperty ("nested", parse (R"({"a":1})"));
    details["nested"].getDynamicObject()->setProperty ("note", note);
    report.getDynamicObject()->setProperty ("details", details);

    // nativeStack: 3 x 1004 at depth 1; pluginName: 2 x 1608 at depth 2; note: 1 x 1508.
    const auto w = walk (report);
    // The multipliers decide this: 2 x 1608 = 3216 beats 3 x 1004 = 3012 for the stack and 1508
    // for the note.
    EXPECT_EQ (w.text.path, "details.pluginName");
    EXPECT_EQ (w.text.cost, 2 * jsonBytes (name, 2));
    EXPECT_EQ (w.text.fieldPath, "details.pluginName");
    EXPECT_TRUE (w.text.wholeField);

    TextCosts costs;
    report.getDynamicObject()->setProperty ("nativeStack", patternText (3000));
    // The var returned by the lookup shares its object with the report, so the removal changes the
    // report itself.
    report["details"].getDynamicObject()->removeProperty ("pluginName");
    const auto again = walk (report);
    EXPECT_EQ (again.text.path, "nativeStack");
    EXPECT_EQ (again.text.cost, 3 * jsonBytes (patternText (3000), 1));

    report.getDynamicObject()->removeProperty ("nativeStack");
    const auto nested = walk (report);
    // The note lies one level below a member of details, so that member is the upload field and
    // the note is only a part of it.
    EXPECT_EQ (nested.text.path, "details.nested.note");
    EXPECT_EQ (nested.text.fieldPath, "details.nested");
    EXPECT_FALSE (nested.text.wholeField);
    EXPECT_EQ (costInEstimate (nested.text, note, UploadShape::of (report), costs), jsonBytes (note, 2));
}

TEST (UploadEstimate, TextCostsMemoiseByStorage)
{
    // The same storage is priced at two depths, so a cached cost must be told apart by depth as
    // well: 1004 bytes at depth 1, 1008 at depth 2.
    TextCosts costs;
    const auto text = patternText (1000);
    const auto first = costs.of (text, 1);
    const auto copy = text; // shares storage
    EXPECT_EQ (costs.of (copy, 1).bytes, first.bytes);
    EXPECT_EQ (costs.of (text, 2).bytes, jsonBytes (text, 2));
    EXPECT_EQ (first.characters, 1000);
}
