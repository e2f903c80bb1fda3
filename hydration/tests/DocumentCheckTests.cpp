/*
 * Tests the two steps a session document goes through: parseSessionDocument turns text into a
 * value or an error, and checkSessionDocument turns a value into a verdict. A verdict is either a
 * refusal with one message, or a checked document together with sentences about what was left out
 * or put right. Cases are written as JSON in single quotes; small helpers turn them into values
 * for the check and into compact text for the comparison, while larger documents are built in
 * loops. The tests establish that a verdict is not a refusal before they read its checked part.
 * Some also compare the sent document before and after, or run a checked document through the
 * check again.
 */
#include "hydration/DocumentCheck.h"

#include "foundation/Json.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Helpers live in a namespace of their own: the test sources of a folder are compiled
// together, and other files' helpers may share these names.
namespace quillmoor::hydration::documentchecktests
{
namespace
{
// Documents are compared through this text instead of value by value, so the order of keys counts,
// and so does the difference between the number 1 and the text "1".
std::string compact (const juce::var& value)
{
    return json::write (value, json::Layout::compact);
}

/** The document a case's JSON text describes; single quotes stand for double quotes, so
    the tables stay readable. */
juce::var documentOf (std::string text)
{
    // Replaces each single quote in the text, so a case's JSON cannot contain an apostrophe of its
    // own. The expected sentences do not pass through here, which is why they can say "the
    // master's id".
    std::replace (text.begin(), text.end(), '\'', '"');
    auto parsed = json::parse (text);
    // A table entry that does not parse marks the test as failed but does not stop it; the text is
    // printed with its double quotes already in place.
    EXPECT_TRUE (parsed.ok()) << parsed.error << " in " << text;
    return parsed.value;
}

// Swaps the quotes without parsing, so the expected text has to be in the compact form already: a
// space after a colon or comma, harmless in documentOf, would make the comparison fail here.
std::string textOf (std::string text)
{
    std::replace (text.begin(), text.end(), '\'', '"');
    return text;
}

/** Rows as a document with `count` audio tracks and `buses` bus rows, after a master row. */
juce::var documentWithRows (int tracks, int buses)
{
    // The master row has no id and comes on top of the requested counts. Track ids start at 1000
    // and bus ids at 5000, so they stay clear of the master's 999 and do not meet each other below
    // 4001 tracks. For example, (300, 101) gives ids 1000 to 1299 and 5000 to 5100.
    juce::Array<juce::var> trackRows { json::object ({ { "type", "master" } }) };
    for (int i = 0; i < tracks; ++i)
        trackRows.add (json::object ({ { "id", juce::String (1000 + i) } }));
    juce::Array<juce::var> busRows;
    for (int i = 0; i < buses; ++i)
        busRows.add (json::object ({ { "id", juce::String (5000 + i) } }));
    return json::object ({ { "tracks", trackRows }, { "buses", busRows } });
}

// Wraps a number in arrays from the inside out: 0 levels give 0, 2 levels give [[0]]. It builds
// the value directly, so the nesting limit of the check can be tested without going through a
// parser first.
juce::var nestedArrays (int levels)
{
    juce::var value = 0;
    for (int i = 0; i < levels; ++i)
        value = juce::Array<juce::var> { value };
    return value;
}

// The text counterpart of nestedArrays, with an empty innermost array: 2 levels give [[]]. The
// level count must not be negative, since the cast would turn it into an enormous length.
std::string nestedArraysText (int levels)
{
    return std::string (static_cast<size_t> (levels), '[') + std::string (static_cast<size_t> (levels), ']');
}

//==============================================================================
// Documents refused as a whole, each with its one message.
struct RefusalCase
{
    // Becomes part of the test's name through the lambda at the end of the table, so it must be
    // unique within the table and made of characters GoogleTest accepts in a name: letters and
    // digits, no spaces.
    const char* name;
    const char* document;
    // Compared in full, punctuation included, so a change to the wording of a message has to be
    // made here too.
    const char* refusal;
};

// An empty fixture that ties the table to the test body. The leading :: picks GoogleTest's own
// namespace; testing::sourceFolder and testing::parseJson further down are written without it and
// do not belong to that library.
class WholeDocumentRefusals : public ::testing::TestWithParam<RefusalCase>
{
};

// Runs once per table entry, under the default limits.
TEST_P (WholeDocumentRefusals, AreRefusedWithTheirMessage)
{
    const auto verdict = checkSessionDocument (documentOf (GetParam().document));

    ASSERT_TRUE (verdict.isRefused());
    EXPECT_EQ (verdict.refusal, GetParam().refusal);
}

// A value of the wrong kind in these keys refuses the whole document, while a value of the right
// kind but out of range costs that value alone, as the TopLevel table shows: a denominator that is
// missing is refused, a denominator of 0 is left out. Kinds are not converted, so the text '10' is
// no number and 1 is not true. In LoopWithoutEnd the null endMillis counts as absent, which leaves
// the range without an end.
INSTANTIATE_TEST_SUITE_P (DocumentCheck, WholeDocumentRefusals, ::testing::Values (
    // The root and the three row arrays.
    RefusalCase { "RootArray", "[]", "Session document: the top level must be an object." },
    RefusalCase { "RootText", "'session'", "Session document: the top level must be an object." },
    RefusalCase { "TracksText", "{'tracks': 'x'}", "Session document: tracks must be an array." },
    RefusalCase { "BusesObject", "{'tracks': [], 'buses': {}}", "Session document: buses must be an array." },
    RefusalCase { "InsertsNumber", "{'inserts': 5}", "Session document: inserts must be an array." },
    // Transport values of the wrong kind.
    RefusalCase { "TempoText", "{'tempo': 'fast'}", "Session document: tempo must be a number." },
    RefusalCase { "PlayheadText", "{'playheadMillis': '10'}", "Session document: playheadMillis must be a number." },
    RefusalCase { "MetronomeNumber", "{'metronomeEnabled': 1}", "Session document: metronomeEnabled must be true or false." },
    RefusalCase { "LoopEnabledText", "{'loopEnabled': 'yes'}", "Session document: loopEnabled must be true or false." },
    RefusalCase { "SignatureArray", "{'timeSignature': [3, 4]}", "Session document: timeSignature must be an object." },
    RefusalCase { "SignatureFraction", "{'timeSignature': {'numerator': 3.5, 'denominator': 4}}",
                  "Session document: timeSignature.numerator must be an integer." },
    RefusalCase { "SignatureWithoutDenominator", "{'timeSignature': {'numerator': 3}}",
                  "Session document: timeSignature.denominator must be an integer." },
    RefusalCase { "LoopText", "{'loopRange': '1-2'}", "Session document: loopRange must be an object." },
    RefusalCase { "LoopWithoutEnd", "{'loopRange': {'startTicks': 0, 'endMillis': null}}",
                  "Session document: loopRange must have an end (endTicks or endMillis)." },
    RefusalCase { "LoopStartText", "{'loopRange': {'startTicks': '0', 'endTicks': 10}}",
                  "Session document: loopRange.startTicks must be a number." }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (DocumentCheck, CountsTrackAndBusRowsButNotTheMasterAgainstTheLimit)
{
    // The two arrays hold 401 rows here, 300 tracks, 100 buses and the master, so this would be
    // refused if the master were counted.
    EXPECT_FALSE (checkSessionDocument (documentWithRows (300, 100)).isRefused()) << "400 rows and the master fit";

    // One bus more gives 300 + 101 = 401 counted rows, the first number over the limit. The
    // message reports the sum of both arrays, not the count of either one.
    const auto verdict = checkSessionDocument (documentWithRows (300, 101));
    ASSERT_TRUE (verdict.isRefused());
    EXPECT_EQ (verdict.refusal, "Session document: 401 tracks and buses; a session holds at most 400.");

    // Shows that the limit and the number in the message both come from the limits passed in: 2 +
    // 2 = 4 rows against 3.
    DocumentLimits smallEdit;
    smallEdit.maxTrackRows = 3;
    EXPECT_EQ (checkSessionDocument (documentWithRows (2, 2), smallEdit).refusal,
               "Session document: 4 tracks and buses; a session holds at most 3.");
}

TEST (DocumentCheck, NullCountsAsAbsentEverywhereAtTheTopLevel)
{
    // The same keys with a text or a number in place of null would be refused for their kind, as
    // the table of refusals shows for tracks, tempo and others. A null must neither refuse the
    // document nor add a sentence.
    const auto verdict = checkSessionDocument (documentOf (
        "{'tracks': null, 'buses': null, 'inserts': null, 'tempo': null, 'timeSignature': null, 'loopRange': null,"
        " 'loopEnabled': null, 'playheadTicks': null}"));

    ASSERT_FALSE (verdict.isRefused()) << verdict.refusal;
    EXPECT_EQ (verdict.checked->failureCount, 0);
}

//==============================================================================
// Rows and values left out: the sentence for each, and the checked document that remains.
struct SkipCase
{
    // Needs to be unique within its own table only, because the tables that share this struct are
    // instantiated under different prefixes.
    const char* name;
    const char* document;
    // In the order in which the check reports them, which is not always the order of the keys in
    // the document. An empty list means that the check has nothing to report.
    std::vector<const char*> sentences;
    // The whole remaining document in compact form with single quotes. Ids appear as text here
    // even where the case sends them as numbers.
    const char* checked;
};

// Shared by the tables from Rows to TopLevel, which run through the one test body below. A new
// table needs a prefix that is not yet in use.
class RowAndValueSkips : public ::testing::TestWithParam<SkipCase>
{
};

TEST_P (RowAndValueSkips, ReportEachAndKeepTheRest)
{
    const auto& param = GetParam();
    const auto sent = documentOf (param.document);
    // Taken as text before the check runs. Copies of a juce::var share the object they refer to,
    // so a second var would change along with the first and hide a write into the sent document;
    // const on the variable does not protect nested objects either.
    const auto sentText = compact (sent);

    const auto verdict = checkSessionDocument (sent);

    ASSERT_FALSE (verdict.isRefused()) << verdict.refusal;
    // Turned into std::string so that GoogleTest compares the two lists as a whole and prints them
    // on a mismatch. Order and number of sentences count, not just their presence.
    std::vector<std::string> sentences;
    for (const auto& sentence : verdict.checked->failures)
        sentences.push_back (sentence.toStdString());
    EXPECT_EQ (sentences, std::vector<std::string> (param.sentences.begin(), param.sentences.end()));
    // The count is a field of its own, apart from the list. The two agree for these short cases;
    // ListsAThousandSentencesAndCountsTheRest covers the point where they part.
    EXPECT_EQ (verdict.checked->failureCount, static_cast<int> (param.sentences.size()));
    EXPECT_EQ (compact (verdict.checked->document), textOf (param.checked));
    EXPECT_EQ (compact (sent), sentText) << "the document that was sent is never changed";
}

// An index in a sentence is the row's place in the sent array, not in the checked one: in
// NotAnObject the row kept at place 0 was sent as tracks[1]. Tracks and buses share one set of
// ids, and 1001 and '1001' are the same id. A master row with a wrong id is corrected instead of
// skipped, and its id 5 stays free, so the next row can use it. An array whose rows are all
// skipped remains as an empty array.
INSTANTIATE_TEST_SUITE_P (Rows, RowAndValueSkips, ::testing::Values (
    SkipCase { "NotAnObject", "{'tracks': [3, {'id': '1'}]}",
               { "tracks[0] is not an object; row skipped." },
               "{'tracks':[{'id':'1'}]}" },
    SkipCase { "IdWithLeadingZero", "{'tracks': [{'id': '01'}, {'id': 2}]}",
               { "tracks[0].id \"01\" is not a track id (1 to 18 digits without a leading zero); row skipped." },
               "{'tracks':[{'id':'2'}]}" },
    // The first row keeps its id and its values; the second is left out whole.
    SkipCase { "IdUsedTwice", "{'tracks': [{'id': '1001', 'gainDb': -3}, {'id': 1001, 'gainDb': 6}], 'buses': [{'id': '1001'}]}",
               { "tracks[1].id 1001 is used twice; row skipped.", "buses[0].id 1001 is used twice; row skipped." },
               "{'tracks':[{'id':'1001','gainDb':-3}],'buses':[]}" },
    SkipCase { "MasterIdOnATrack", "{'tracks': [{'id': 999}]}",
               { "tracks[0].id 999 is the master's id; row skipped." },
               "{'tracks':[]}" },
    SkipCase { "SecondMasterRow", "{'tracks': [{'type': 'master', 'gainDb': -1}, {'type': 'MASTER', 'gainDb': 6}]}",
               { "tracks[1] is a second master row; row skipped." },
               "{'tracks':[{'type':'master','gainDb':-1}]}" },
    SkipCase { "MasterRowWithAnotherId", "{'tracks': [{'type': 'master', 'id': '5'}, {'id': '5'}]}",
               { "tracks[0].id \"5\" is not the master's id 999; the row applies to the master." },
               "{'tracks':[{'type':'master','id':'999'},{'id':'5'}]}" },
    SkipCase { "RowWithoutIdIsKept", "{'tracks': [{'name': 'Loose'}]}",
               {},
               "{'tracks':[{'name':'Loose'}]}" }),
    [] (const auto& info) { return std::string (info.param.name); });

// A bad value is taken out and its row stays. Arrays are taken as a whole: one text among
// channelPans drops the 1 beside it too. In AutomationModes the accepted mode keeps the letter
// case it was sent with. In the last case muted and outputRouting would be reported on a track,
// but on the master row they stay in the document without a sentence.
INSTANTIATE_TEST_SUITE_P (RowValues, RowAndValueSkips, ::testing::Values (
    SkipCase { "GainText", "{'tracks': [{'id': '1', 'gainDb': 'loud', 'pan': 0.5}]}",
               { "tracks[0].gainDb \"loud\" is not a number; value not applied." },
               "{'tracks':[{'id':'1','pan':0.5}]}" },
    SkipCase { "PansWithAText", "{'tracks': [{'id': '1', 'channelPans': [1, 'x'], 'muted': 1}]}",
               { "tracks[0].channelPans is not an array of numbers; value not applied.",
                 "tracks[0].muted 1 is not true or false; value not applied." },
               "{'tracks':[{'id':'1'}]}" },
    SkipCase { "ChannelCountFraction", "{'tracks': [], 'buses': [{'id': '7', 'channelCount': 1.5, 'name': 4}]}",
               { "buses[0].channelCount 1.5 is not an integer; value not applied.",
                 "buses[0].name 4 is not a text; value not applied." },
               "{'tracks':[],'buses':[{'id':'7'}]}" },
    // Any letter case of the six modes is a mode; anything else is not.
    SkipCase { "AutomationModes", "{'tracks': [{'type': 'master', 'automationMode': 'auto'}, {'id': '1', 'automationMode': 'Touch_Latch'}]}",
               { "tracks[0].automationMode \"auto\" is not an automation mode; mode left at read." },
               "{'tracks':[{'type':'master'},{'id':'1','automationMode':'Touch_Latch'}]}" },
    // The master row is read for its gain, mode and lanes only.
    SkipCase { "MasterRowIgnoresTrackKeys", "{'tracks': [{'type': 'master', 'muted': 'no', 'outputRouting': 5}]}",
               {},
               "{'tracks':[{'type':'master','muted':'no','outputRouting':5}]}" }),
    [] (const auto& info) { return std::string (info.param.name); });

// A route that cannot be made is removed and the row keeps its other values. The sentence names
// the key in which the id was found, trackId in OutputToItself and deviceId in InputFromUnknownId,
// so these cases also fix which keys are read. In KeptRoutes row 1 points to row 3, which comes
// later in the array: ids must be known before routes are judged, or this route would be reported
// as unknown.
INSTANTIATE_TEST_SUITE_P (Routing, RowAndValueSkips, ::testing::Values (
    SkipCase { "OutputToUnknownId", "{'tracks': [{'id': '1', 'outputRouting': {'type': 'track', 'targetId': 77}}]}",
               { "tracks[0].outputRouting.targetId names 77, which is not a track of this document; output left at the default." },
               "{'tracks':[{'id':'1'}]}" },
    SkipCase { "OutputToTheMaster", "{'tracks': [{'id': '1', 'outputRouting': {'type': 'bus', 'targetId': '999'}}]}",
               { "tracks[0].outputRouting.targetId names 999, which is the master; output left at the default." },
               "{'tracks':[{'id':'1'}]}" },
    SkipCase { "OutputToItself", "{'tracks': [{'id': '1', 'outputRouting': {'type': 'track', 'targetId': '', 'trackId': 1}}]}",
               { "tracks[0].outputRouting.trackId names 1, which is this row itself; output left at the default." },
               "{'tracks':[{'id':'1'}]}" },
    SkipCase { "OutputOfUnknownType", "{'tracks': [{'id': '1', 'outputRouting': {'type': 'aux'}}]}",
               { "tracks[0].outputRouting.type \"aux\" is not an output type; output left at the default." },
               "{'tracks':[{'id':'1'}]}" },
    // Kept routes name their row as decimal text; device inputs and null outputs pass as sent.
    SkipCase { "KeptRoutes", "{'tracks': [{'id': '1', 'outputRouting': {'type': 'bus', 'targetId': 3}},"
                             " {'id': '2', 'inputRouting': {'type': 'device', 'deviceId': 'hw:1'}, 'outputRouting': null},"
                             " {'id': '3', 'type': 'bus', 'outputRouting': {'type': ''}}]}",
               {},
               "{'tracks':[{'id':'1','outputRouting':{'type':'bus','targetId':'3'}},"
               "{'id':'2','inputRouting':{'type':'device','deviceId':'hw:1'},'outputRouting':null},"
               "{'id':'3','type':'bus','outputRouting':{'type':''}}]}" },
    SkipCase { "InputFromUnknownId", "{'tracks': [{'id': '1', 'inputRouting': {'type': 'bus', 'sourceId': '', 'deviceId': '77'}}]}",
               { "tracks[0].inputRouting.deviceId names 77, which is not a track of this document; input left at the default." },
               "{'tracks':[{'id':'1'}]}" },
    SkipCase { "InputWithoutSource", "{'tracks': [{'id': '1', 'inputRouting': {'type': 'track'}}]}",
               { "tracks[0].inputRouting.sourceId is missing; input left at the default." },
               "{'tracks':[{'id':'1'}]}" }),
    [] (const auto& info) { return std::string (info.param.name); });

// Routes are taken one at a time, and the one that would close a loop is left out while the
// earlier ones stay. In ThroughOutputs 1 to 2 is accepted first, so 2 to 1 is the one dropped. The
// sentence starts at the target of the dropped route and follows the signal round to it again. An
// input or key input runs from its source to the row that has it, so a key input from C on an
// insert of A is a route from C to A.
INSTANTIATE_TEST_SUITE_P (Feedback, RowAndValueSkips, ::testing::Values (
    SkipCase { "ThroughOutputs", "{'tracks': [{'id': '1', 'name': 'Drums', 'outputRouting': {'type': 'bus', 'targetId': '2'}},"
                                 " {'id': '2', 'type': 'bus', 'name': 'Bus 1', 'outputRouting': {'type': 'track', 'targetId': '1'}}]}",
               { "the routing feeds back on itself: Drums \xe2\x86\x92 Bus 1 \xe2\x86\x92 Drums; the route from Bus 1 to Drums was not made." },
               "{'tracks':[{'id':'1','name':'Drums','outputRouting':{'type':'bus','targetId':'2'}},{'id':'2','type':'bus','name':'Bus 1'}]}" },
    // The open makes a row's routed input before its output: here the output closes the loop.
    SkipCase { "ThroughARoutedInput", "{'tracks': [{'id': '1', 'name': 'A', 'inputRouting': {'type': 'track', 'sourceId': '2'},"
                                      " 'outputRouting': {'type': 'track', 'targetId': '2'}}, {'id': '2', 'name': 'B'}]}",
               { "the routing feeds back on itself: B \xe2\x86\x92 A \xe2\x86\x92 B; the route from A to B was not made." },
               "{'tracks':[{'id':'1','name':'A','inputRouting':{'type':'track','sourceId':'2'}},{'id':'2','name':'B'}]}" },
    // A loop of three, closed by an insert's key input, which the open makes last.
    SkipCase { "ThroughAKeyInput", "{'tracks': [{'id': '1', 'name': 'A', 'outputRouting': {'type': 'track', 'targetId': '2'}},"
                                   " {'id': '2', 'name': 'B', 'outputRouting': {'type': 'track', 'targetId': '3'}}, {'id': '3', 'name': 'C'}],"
                                   " 'inserts': [{'id': 'k', 'trackId': 1, 'pluginType': 'GATE', 'keyInput': {'kind': 'track', 'trackId': 3}}]}",
               { "the routing feeds back on itself: A \xe2\x86\x92 B \xe2\x86\x92 C \xe2\x86\x92 A; the route from C to A was not made." },
               "{'tracks':[{'id':'1','name':'A','outputRouting':{'type':'track','targetId':'2'}},"
               "{'id':'2','name':'B','outputRouting':{'type':'track','targetId':'3'}},{'id':'3','name':'C'}],"
               "'inserts':[{'id':'k','trackId':'1','pluginType':'GATE'}]}" },
    // Two rows feeding one bus is no loop.
    SkipCase { "SharedBusIsNoLoop", "{'tracks': [{'id': '1', 'outputRouting': {'type': 'bus', 'targetId': '3'}},"
                                    " {'id': '2', 'outputRouting': {'type': 'bus', 'targetId': '3'}}], 'buses': [{'id': '3'}]}",
               {},
               "{'tracks':[{'id':'1','outputRouting':{'type':'bus','targetId':'3'}},{'id':'2','outputRouting':{'type':'bus','targetId':'3'}}],"
               "'buses':[{'id':'3'}]}" }),
    [] (const auto& info) { return std::string (info.param.name); });

// One fault drops the whole lane, even where other points in it are in order, as in the first lane
// of Points. Target types must match in letter case, unlike automation modes: 'track' is refused
// where TRACK is expected. The upper end of the timeline belongs to it: 1099511627776 ticks are
// kept in lane f, and one more drops lane c. A row whose lanes are all skipped keeps an empty
// automationLanes array.
INSTANTIATE_TEST_SUITE_P (Lanes, RowAndValueSkips, ::testing::Values (
    SkipCase { "MasterPanTarget", "{'tracks': [{'type': 'master', 'automationLanes': ["
                                  "{'id': 'p', 'trackId': '999', 'target': {'type': 'TRACK', 'parameterId': 'pan'}},"
                                  " {'id': 'v', 'trackId': 999, 'target': {'type': 'TRACK', 'parameterId': 'volume'}}]}]}",
               { "tracks[0].automationLanes[0].target.parameterId \"pan\" is not volume, the master's only track control; lane skipped." },
               "{'tracks':[{'type':'master','automationLanes':[{'id':'v','trackId':'999','target':{'type':'TRACK','parameterId':'volume'}}]}]}" },
    SkipCase { "LaneIdsAndOwners", "{'tracks': [{'id': '1', 'automationLanes': [{'id': 'a', 'trackId': '1', 'target': {'type': 'SEND'}},"
                                   " {'id': 'a', 'trackId': '1', 'target': {'type': 'SEND'}}, {'id': 'b', 'trackId': '2', 'target': {'type': 'SEND'}},"
                                   " {'trackId': '1', 'target': {'type': 'SEND'}}, 'lane']}, {'name': 'NoId', 'automationLanes': [{'id': 'c'}]}]}",
               { "tracks[0].automationLanes[1].id \"a\" is used twice; lane skipped.",
                 "tracks[0].automationLanes[2].trackId \"2\" is not its row's id 1; lane skipped.",
                 "tracks[0].automationLanes[3].id null is not a lane id; lane skipped.",
                 "tracks[0].automationLanes[4] is not an object; lane skipped.",
                 "tracks[1].automationLanes[0] belongs to a row without an id; lane skipped." },
               "{'tracks':[{'id':'1','automationLanes':[{'id':'a','trackId':'1','target':{'type':'SEND'}}]},{'name':'NoId','automationLanes':[]}]}" },
    SkipCase { "Targets", "{'tracks': [{'id': '1', 'automationLanes': [{'id': 'a', 'trackId': '1', 'target': {'type': 'track'}},"
                          " {'id': 'b', 'trackId': '1'}, {'id': 'c', 'trackId': '1', 'target': {'type': 'INSERT', 'insertId': 'gone'}},"
                          " {'id': 'd', 'trackId': '1', 'target': {'type': 'INSERT', 'insertId': 'eq'}}]}],"
                          " 'inserts': [{'id': 'eq', 'trackId': '1', 'pluginType': 'EQ'}]}",
               { "tracks[0].automationLanes[0].target.type \"track\" is not TRACK, SEND or INSERT; lane skipped.",
                 "tracks[0].automationLanes[1].target is not an object; lane skipped.",
                 "tracks[0].automationLanes[2].target.insertId \"gone\" names no insert of this document; lane skipped." },
               "{'tracks':[{'id':'1','automationLanes':[{'id':'d','trackId':'1','target':{'type':'INSERT','insertId':'eq'}}]}],"
               "'inserts':[{'id':'eq','trackId':'1','pluginType':'EQ'}]}" },
    SkipCase { "Points", "{'tracks': [{'id': '1', 'automationLanes': ["
                         "{'id': 'a', 'trackId': '1', 'target': {'type': 'SEND'}, 'points': [{'position': {'ticks': 0}, 'value': 1}, {'position': {}, 'value': 1}]},"
                         " {'id': 'b', 'trackId': '1', 'target': {'type': 'SEND'}, 'points': [{'position': {'millis': -1}, 'value': 1}]},"
                         " {'id': 'c', 'trackId': '1', 'target': {'type': 'SEND'}, 'points': [{'position': {'ticks': 1099511627777}, 'value': 1}]},"
                         " {'id': 'd', 'trackId': '1', 'target': {'type': 'SEND'}, 'points': [{'position': {'ticks': 5}, 'value': 'x'}]},"
                         " {'id': 'e', 'trackId': '1', 'target': {'type': 'SEND'}, 'points': {}},"
                         " {'id': 'f', 'trackId': '1', 'target': {'type': 'SEND'}, 'points': [{'position': {'ticks': 1099511627776, 'millis': 0}, 'value': 0}]}]}]}",
               { "tracks[0].automationLanes[0].points[1].position has no ticks or millis; lane skipped.",
                 "tracks[0].automationLanes[1].points[0].position.millis -1 is not a time on the timeline; lane skipped.",
                 "tracks[0].automationLanes[2].points[0].position.ticks 1099511627777 is not a time on the timeline; lane skipped.",
                 "tracks[0].automationLanes[3].points[0].value \"x\" is not a number; lane skipped.",
                 "tracks[0].automationLanes[4].points is not an array; lane skipped." },
               "{'tracks':[{'id':'1','automationLanes':[{'id':'f','trackId':'1','target':{'type':'SEND'},"
               "'points':[{'position':{'ticks':1099511627776,'millis':0},'value':0}]}]}]}" }),
    [] (const auto& info) { return std::string (info.param.name); });

// Sentences follow the check's own order: in Values keepWhenUnavailable is reported before
// parameters although it was sent after it. The two bad parameters share one sentence and count as
// one failure, while the three good ones stay. Slot -1 is accepted and slot 20 is taken out, as
// the range ends at 19. Inserts on 999 need no master row, or even a tracks array. In KeyInputs a
// bus cannot be the source of a key input, but an insert on a bus can have one, as insert e shows.
INSTANTIATE_TEST_SUITE_P (Inserts, RowAndValueSkips, ::testing::Values (
    SkipCase { "StatePathOutsideTheFolder", "{'inserts': [{'id': 'i', 'trackId': 999, 'pluginType': 'VST3-x',"
                                            " 'externalStateRef': {'version': 1, 'path': '../x', 'sha256': '" "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef" "', 'size': 1}}]}",
               { "inserts[0].externalStateRef is not a valid plug-in state reference; state not restored." },
               "{'inserts':[{'id':'i','trackId':'999','pluginType':'VST3-x'}]}" },
    SkipCase { "OnAnUnknownTrack", "{'tracks': [{'id': '1'}], 'inserts': [{'id': 'i', 'trackId': 77, 'pluginType': 'EQ'}, {'id': 'j', 'pluginType': 'EQ'}]}",
               { "inserts[0].trackId names 77, which is not a track of this document; insert skipped.",
                 "inserts[1].trackId is missing; insert skipped." },
               "{'tracks':[{'id':'1'}],'inserts':[]}" },
    SkipCase { "IdsAndTypes", "{'inserts': [{'id': 'i', 'trackId': '999', 'pluginType': 'EQ'}, {'id': 'i', 'trackId': '999', 'pluginType': 'EQ'},"
                              " {'id': '', 'trackId': '999', 'pluginType': 'EQ'}, {'id': 'j', 'trackId': '999', 'pluginType': ''}, []]}",
               { "inserts[1].id \"i\" is used twice; insert skipped.",
                 "inserts[2].id \"\" is not an insert id; insert skipped.",
                 "inserts[3].pluginType \"\" is not a plug-in type; insert skipped.",
                 "inserts[4] is not an object; insert skipped." },
               "{'inserts':[{'id':'i','trackId':'999','pluginType':'EQ'}]}" },
    SkipCase { "Values", "{'inserts': [{'id': 'i', 'trackId': 999, 'pluginType': 'EQ', 'slotIndex': 20, 'bypassed': 'no', 'pluginPath': 3,"
                         " 'parameters': {'gain': 0.5, 'mode': 'bell', 'on': true, 'bad': null, 'worse': [1]}, 'automationEnabledParams': ['gain', 2],"
                         " 'keepWhenUnavailable': true}, {'id': 'j', 'trackId': 999, 'pluginType': 'EQ', 'slotIndex': -1, 'parameters': []}]}",
               { "inserts[0].slotIndex 20 is not a slot from -1 to 19; the slot is chosen when it is restored.",
                 "inserts[0].bypassed \"no\" is not true or false; value not applied.",
                 "inserts[0].pluginPath 3 is not a text; value not applied.",
                 "inserts[0].keepWhenUnavailable true is not an object; value not applied.",
                 "inserts[0].automationEnabledParams is not an array of texts; value not applied.",
                 "inserts[0].parameters holds 2 values that are not a number, text, true or false; those parameters not restored.",
                 "inserts[1].parameters is not an object; parameters not restored." },
               "{'inserts':[{'id':'i','trackId':'999','pluginType':'EQ','parameters':{'gain':0.5,'mode':'bell','on':true}},"
               "{'id':'j','trackId':'999','pluginType':'EQ','slotIndex':-1}]}" },
    SkipCase { "KeyInputs", "{'tracks': [{'id': '1'}, {'id': '2', 'type': 'Bus'}], 'inserts': ["
                            "{'id': 'a', 'trackId': 1, 'pluginType': 'GATE', 'keyInput': {'kind': 'track', 'trackId': '2'}},"
                            " {'id': 'b', 'trackId': 1, 'pluginType': 'GATE', 'keyInput': {'kind': 'track', 'trackId': '1'}},"
                            " {'id': 'c', 'trackId': 999, 'pluginType': 'GATE', 'keyInput': {'kind': 'track', 'trackId': '1'}},"
                            " {'id': 'd', 'trackId': 1, 'pluginType': 'GATE', 'keyInput': {'kind': 'send', 'trackId': '1'}},"
                            " {'id': 'e', 'trackId': 2, 'pluginType': 'GATE', 'keyInput': {'kind': 'track', 'trackId': 1}},"
                            " {'id': 'f', 'trackId': 2, 'pluginType': 'GATE', 'keyInput': null}]}",
               { "inserts[0].keyInput names 2, which is a bus; key input not restored.",
                 "inserts[1].keyInput names 1, the insert's own track; key input not restored.",
                 "inserts[2].keyInput is on the master, which cannot take a key input; key input not restored.",
                 "inserts[3].keyInput is not a key input of kind track; key input not restored." },
               "{'tracks':[{'id':'1'},{'id':'2','type':'Bus'}],'inserts':[{'id':'a','trackId':'1','pluginType':'GATE'},"
               "{'id':'b','trackId':'1','pluginType':'GATE'},{'id':'c','trackId':'999','pluginType':'GATE'},"
               "{'id':'d','trackId':'1','pluginType':'GATE'},{'id':'e','trackId':'2','pluginType':'GATE','keyInput':{'kind':'track','trackId':'1'}},"
               "{'id':'f','trackId':'2','pluginType':'GATE','keyInput':null}]}" }),
    [] (const auto& info) { return std::string (info.param.name); });

// These values are of the right kind but out of range, so the document is kept. A pair goes
// together: a bad endMillis takes the valid startTicks with it, and denominator 0 takes numerator
// 3. The ticks and millis of the playhead are judged apart, so playheadMillis 20 outlives
// playheadTicks -5.
INSTANTIATE_TEST_SUITE_P (TopLevel, RowAndValueSkips, ::testing::Values (
    SkipCase { "PlayheadBeforeTheStart", "{'playheadTicks': -5, 'playheadMillis': 20}",
               { "playheadTicks -5 is outside the timeline (0 to 1099511627776); playhead position not applied." },
               "{'playheadMillis':20}" },
    SkipCase { "LoopEndPastTheTimeline", "{'loopEnabled': true, 'loopRange': {'startTicks': 0, 'endMillis': 2199023255552}}",
               { "loopRange.endMillis 2199023255552 is outside the timeline (0 to 1099511627776); loop range not restored." },
               "{'loopEnabled':true}" },
    SkipCase { "SignatureBelowOne", "{'timeSignature': {'numerator': 3, 'denominator': 0}, 'tempo': 90}",
               { "timeSignature.denominator 0 is below 1; time signature left at the default." },
               "{'tempo':90}" }),
    [] (const auto& info) { return std::string (info.param.name); });

// Of the 21 inserts on the master, m0 to m19 fill its twenty places and m20, at index 20, is one
// too many.
TEST (DocumentCheck, AllowsTwentyInsertsOnEachHost)
{
    juce::Array<juce::var> inserts;
    for (int i = 0; i < 21; ++i)
        inserts.add (json::object ({ { "id", "m" + juce::String (i) }, { "trackId", 999 }, { "pluginType", "EQ" } }));
    // Placed after the insert that is refused, at index 21, and on another track. It would be
    // skipped too if the limit ran over the whole document or if the first host over its limit
    // ended the pass.
    inserts.add (json::object ({ { "id", "t" }, { "trackId", "1" }, { "pluginType", "EQ" } }));

    const auto verdict = checkSessionDocument (json::object ({
        { "tracks", juce::Array<juce::var> { json::object ({ { "id", "1" }, { "name", "Vox" } }) } },
        { "inserts", inserts } }));

    ASSERT_FALSE (verdict.isRefused());
    // Compares the whole list, so a second sentence about any other insert would fail the test.
    // The index counts from 0 and the insert's number from 1, hence inserts[20] and insert 21.
    EXPECT_EQ (verdict.checked->failures,
               juce::StringArray ("inserts[20] is insert 21 on the master, which holds at most 20; insert skipped."));
    // 22 inserts were sent and one was skipped.
    EXPECT_EQ (verdict.checked->document["inserts"].size(), 21) << "twenty on the master and the one on Vox";
}

// A reference is accepted when its path is the one made from its own digest, with version 1 and a
// size of 0 or more. When it is not, the insert stays and loses just the reference.
TEST (DocumentCheck, AcceptsStateReferencesOnlyForTheirOwnSidecar)
{
    const juce::String digest { "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef" };
    // Built from the digest so that the two agree; the entries below then break one point at a
    // time.
    const auto path = "plugin-state/sha256-" + digest + ".qms-plugin-state";

    struct Reference
    {
        const char* what;
        juce::var reference;
        // Whether the check should keep the reference; it drives both expectations in the loop.
        bool valid;
    };
    // The first entry is the pattern, and the others show what may differ from it. The digest may
    // be in upper case in its own field but not in the path. The short digest is repeated in its
    // path, so the two agree and its length is what gets it refused. A size of 0 passes, a missing
    // or negative one does not.
    const Reference references[] = {
        { "the reference as the save writes it", json::object ({ { "version", 1 }, { "path", path }, { "sha256", digest }, { "size", 12 } }), true },
        { "an upper-case digest with the lower-case path", json::object ({ { "version", 1 }, { "path", path }, { "sha256", digest.toUpperCase() }, { "size", 0 } }), true },
        { "an upper-case digest in the path", json::object ({ { "version", 1 }, { "path", path.toUpperCase() }, { "sha256", digest }, { "size", 1 } }), false },
        { "an absolute path", json::object ({ { "version", 1 }, { "path", "/" + path }, { "sha256", digest }, { "size", 1 } }), false },
        { "version 2", json::object ({ { "version", 2 }, { "path", path }, { "sha256", digest }, { "size", 1 } }), false },
        { "no size", json::object ({ { "version", 1 }, { "path", path }, { "sha256", digest } }), false },
        { "a negative size", json::object ({ { "version", 1 }, { "path", path }, { "sha256", digest }, { "size", -1 } }), false },
        { "a short digest", json::object ({ { "version", 1 }, { "path", "plugin-state/sha256-0123.qms-plugin-state" }, { "sha256", "0123" }, { "size", 1 } }), false },
        { "a version given as text", json::object ({ { "version", "1" }, { "path", path }, { "sha256", digest }, { "size", 1 } }), false },
        { "a text", juce::var (path), false },
    };

    for (const auto& reference : references)
    {
        // The insert sits on the master, so the document needs no track rows and the reference is
        // the one thing that can be reported.
        const auto verdict = checkSessionDocument (json::object ({ { "inserts", juce::Array<juce::var> {
            json::object ({ { "id", "i" }, { "trackId", 999 }, { "pluginType", "VST3-x" }, { "externalStateRef", reference.reference } }) } } }));

        ASSERT_FALSE (verdict.isRefused());
        // Covers both directions: an accepted reference must bring no failure, and a rejected one
        // must bring at least one.
        EXPECT_EQ (verdict.checked->failureCount == 0, reference.valid) << reference.what;
        // Reads the insert at index 0 in either case, which relies on the insert itself being kept
        // when its reference is not.
        EXPECT_EQ (verdict.checked->document["inserts"][0].hasProperty ("externalStateRef"), reference.valid) << reference.what;
    }
}

// Puts one id at a time on a single track row and looks at whether the row is kept and how its id
// is written afterwards.
TEST (DocumentCheck, ReadsTrackIdsAsDecimalTextWithoutLeadingZeros)
{
    struct IdCase
    {
        juce::var id;
        const char* kept;   // the id as the checked row carries it; null when the row is skipped
    };
    // The 18-digit id is accepted as a number and as text, and the 19-digit one is refused in both
    // forms. The casts to juce::int64 choose the 64-bit integer form of juce::var. The value 1.0
    // is a whole number but is stored as a double, which is enough to refuse it.
    const IdCase cases[] = {
        { "1", "1" }, { 1002, "1002" }, { juce::int64 (123456789012345678), "123456789012345678" },
        { "123456789012345678", "123456789012345678" },
        // Not ids: a leading zero, zero, 19 digits, signs, spaces, fractions and other kinds.
        { "01", nullptr }, { "0", nullptr }, { 0, nullptr }, { "1234567890123456789", nullptr },
        { juce::int64 (1234567890123456789), nullptr }, { -5, nullptr }, { "+5", nullptr }, { " 5", nullptr },
        { "5 ", nullptr }, { 1.0, nullptr }, { "1e3", nullptr }, { true, nullptr }, { "", nullptr },
    };

    for (const auto& idCase : cases)
    {
        const auto verdict = checkSessionDocument (json::object ({
            { "tracks", juce::Array<juce::var> { json::object ({ { "id", idCase.id } }) } } }));

        ASSERT_FALSE (verdict.isRefused());
        const auto& rows = verdict.checked->document["tracks"];
        // Written as JSON so that a failure message tells the text "1" from the number 1.
        const auto shown = compact (idCase.id);
        if (idCase.kept == nullptr)
        {
            // The row is left out as a whole, unlike a row without an id key, which the Rows table
            // shows being kept.
            EXPECT_EQ (rows.size(), 0) << shown;
        }
        else
        {
            // Stops the test before rows[0] is read from an empty array; the ids after this one
            // are then not tried.
            ASSERT_EQ (rows.size(), 1) << shown;
            // Needed beside the next line, because toString would give 1002 for a number as well
            // and would not show that the id had been left unconverted.
            EXPECT_TRUE (rows[0]["id"].isString()) << shown;
            EXPECT_EQ (rows[0]["id"].toString(), idCase.kept) << shown;
        }
    }
}

// The list of sentences stops growing at a thousand entries while the count goes on, so a document
// with a great many faults cannot make the list as long as itself.
TEST (DocumentCheck, ListsAThousandSentencesAndCountsTheRest)
{
    juce::Array<juce::var> lanes;
    // The lanes share one id, so the first is kept and the other 1499 are reported as repeats.
    // Nothing else in them is at fault, which makes the number of failures exact.
    for (int i = 0; i < 1500; ++i)
        lanes.add (json::object ({ { "id", "lane" }, { "trackId", "1" }, { "target", json::object ({ { "type", "SEND" } }) } }));

    const auto verdict = checkSessionDocument (json::object ({
        { "tracks", juce::Array<juce::var> { json::object ({ { "id", "1" }, { "automationLanes", lanes } }) } } }));

    ASSERT_FALSE (verdict.isRefused());
    const auto& checked = *verdict.checked;
    EXPECT_EQ (checked.failureCount, 1499);
    // The thousand entries are 999 sentences about lanes and a closing one that gives the number
    // of the rest.
    ASSERT_EQ (checked.failures.size(), 1000);
    EXPECT_EQ (checked.failures[0], "tracks[0].automationLanes[1].id \"lane\" is used twice; lane skipped.");
    // 1499 failures less the 999 listed leave 500.
    EXPECT_EQ (checked.failures[999], "500 more rows and values were left out as well.");
}

// Turning the numbers 1001 and 1003 into text is not a failure and gets no sentence. The keys
// tempo and regions must come through unchanged and in their place.
TEST (DocumentCheck, LeavesSoundDocumentsAsTheyWereAndSharesNothingItChanged)
{
    const auto sent = documentOf (
        "{'tempo': 90, 'regions': [{'id': 'r1'}], 'tracks': [{'type': 'master', 'gainDb': -1},"
        " {'id': 1001, 'name': 'Drums', 'outputRouting': {'type': 'bus', 'targetId': 1003}},"
        " {'id': '1003', 'type': 'bus', 'name': 'Bus 1'}]}");

    const auto verdict = checkSessionDocument (sent);

    ASSERT_FALSE (verdict.isRefused());
    EXPECT_EQ (verdict.checked->failureCount, 0);
    EXPECT_EQ (compact (verdict.checked->document), textOf (
        "{'tempo':90,'regions':[{'id':'r1'}],'tracks':[{'type':'master','gainDb':-1},"
        "{'id':'1001','name':'Drums','outputRouting':{'type':'bus','targetId':'1003'}},"
        "{'id':'1003','type':'bus','name':'Bus 1'}]}"));

    // Changing the checked rows leaves the page's document alone.
    verdict.checked->document["tracks"][1].getDynamicObject()->setProperty ("name", "Changed");
    // One level further down than the row itself: a check that copied the row but not the objects
    // inside it would still share outputRouting with the sent document, and the last line of this
    // test would then find "1".
    verdict.checked->document["tracks"][1]["outputRouting"].getDynamicObject()->setProperty ("targetId", "1");
    EXPECT_EQ (sent["tracks"][1]["name"].toString(), "Drums");
    EXPECT_EQ (sent["tracks"][1]["outputRouting"]["targetId"].toString(), "1003");
}

// Runs the check on its own result for the corpus files of the fuzz target, with the default
// limits instead of the small ones used there. A .json file added to that folder must parse and
// must not be refused, or this test fails on it.
TEST (DocumentCheck, FindsNothingMoreToLeaveOutInADocumentItChecked)
{
    // Takes the .json files directly in the folder; subfolders are not searched.
    const auto corpus = testing::sourceFolder().getChildFile ("hydration/fuzz/corpus")
                            .findChildFiles (juce::File::findFiles, false, "*.json");
    // Without this line an empty or misplaced folder would let the loop run zero times and the
    // test pass without checking a document.
    ASSERT_FALSE (corpus.isEmpty());

    for (const auto& file : corpus)
    {
        const auto parsed = parseSessionDocument (file.loadFileAsString().toStdString());
        ASSERT_TRUE (parsed.error.isEmpty()) << file.getFileName() << ": " << parsed.error;

        const auto first = checkSessionDocument (parsed.value);
        ASSERT_FALSE (first.isRefused()) << file.getFileName();
        const auto second = checkSessionDocument (first.checked->document);
        ASSERT_FALSE (second.isRefused()) << file.getFileName();

        // Compared with an empty list instead of testing the count, so that a failure prints the
        // sentences the second check came up with.
        EXPECT_EQ (second.checked->failures, juce::StringArray()) << file.getFileName();
        // Catches a second check that changes the document without reporting it, for example by
        // writing an id in another form.
        EXPECT_EQ (compact (second.checked->document), compact (first.checked->document)) << file.getFileName();
    }
}

//==============================================================================
// The parse of a request file's text, and the same limits on a document parsed elsewhere.
TEST (DocumentCheck, ParsesUpToTheNestingLimitAndNoDeeper)
{
    // The object around the arrays is a level too: 1 + 127 = 128 is accepted, and 1 + 128 = 129 is
    // one too deep.
    EXPECT_TRUE (parseSessionDocument ("{\"x\": " + nestedArraysText (127) + "}").error.isEmpty());
    EXPECT_EQ (parseSessionDocument ("{\"x\": " + nestedArraysText (128) + "}").error,
               "Session document is nested deeper than 128 levels.");

    // The same boundary for values that did not come from parseSessionDocument. These arrays have
    // a number in the middle, so the passing case also shows that a plain value does not add a
    // level.
    EXPECT_FALSE (checkSessionDocument (json::object ({ { "x", nestedArrays (127) } })).isRefused());
    EXPECT_EQ (checkSessionDocument (json::object ({ { "x", nestedArrays (128) } })).refusal,
               "Session document is nested deeper than 128 levels.");
}

TEST (DocumentCheck, CountsEveryValueAgainstTheLimit)
{
    DocumentLimits limits;
    limits.maxValues = 6;

    // The object, the array, three numbers and a text: six values (keys do not count).
    const std::string six = "{\"a\": [1, 2, 3], \"b\": \"x\"}";
    // The null is the seventh value: it counts against this limit although the check treats a null
    // top-level key as absent.
    const std::string seven = "{\"a\": [1, 2, 3], \"b\": \"x\", \"c\": null}";

    EXPECT_TRUE (parseSessionDocument (six, limits).error.isEmpty());
    EXPECT_EQ (parseSessionDocument (seven, limits).error, "Session document holds more than 6 values.");

    // Parsed by a helper that is not given these limits, so that it is the check that has to
    // notice the seventh value.
    EXPECT_FALSE (checkSessionDocument (testing::parseJson (six), limits).isRefused());
    EXPECT_EQ (checkSessionDocument (testing::parseJson (seven), limits).refusal, "Session document holds more than 6 values.");
}

TEST (DocumentCheck, NamesTheByteOffsetOfOtherParseFailures)
{
    struct ParseCase
    {
        std::string text;
        const char* error;
    };
    // Offsets count from 0. In the first text the closing brace, where a value should be, is at
    // byte 10; in the third the stray x is at byte 9, after the space that follows the object.
    // Empty text ends at byte 0.
    const ParseCase cases[] = {
        { "{\"tempo\": }", "Session document is not valid JSON: unexpected character at byte 10." },
        { "", "Session document is not valid JSON: unexpected end of text at byte 0." },
        { "{\"a\": 1} x", "Session document is not valid JSON: unexpected text after the value at byte 9." },
    };
    for (const auto& parseCase : cases)
    {
        const auto parsed = parseSessionDocument (parseCase.text);
        EXPECT_EQ (parsed.error, parseCase.error) << parseCase.text;
        // A failed parse must not hand over a partial value, even in the third case, where a
        // complete object had been read before the error.
        EXPECT_TRUE (parsed.value.isVoid());
    }
}

//==============================================================================
// Hostile documents at the program's own limits, as a page could send them.
TEST (DocumentCheck, RefusesHostileDocumentsAtTheRealLimits)
{
    // No limits are passed in this test, so it also guards the default numbers 400, 128 and
    // 16777216, as a change to one of them shows up in a message.
    EXPECT_EQ (checkSessionDocument (documentOf ("{'tracks': 'x'}")).refusal, "Session document: tracks must be an array.");
    EXPECT_EQ (checkSessionDocument (documentOf ("{'tempo': 'fast'}")).refusal, "Session document: tempo must be a number.");
    // Tracks alone can pass the limit; the earlier test got to the same 401 with tracks and buses
    // together.
    EXPECT_EQ (checkSessionDocument (documentWithRows (401, 0)).refusal,
               "Session document: 401 tracks and buses; a session holds at most 400.");

    // Far beyond the limit instead of one step over it, first as text and then as a built value.
    // The valid tracks array in front must not keep the deep key from being noticed.
    EXPECT_EQ (parseSessionDocument ("{\"tracks\": [], \"x\": " + nestedArraysText (200) + "}").error,
               "Session document is nested deeper than 128 levels.");
    EXPECT_EQ (checkSessionDocument (json::object ({ { "tracks", juce::Array<juce::var>() }, { "x", nestedArrays (150) } })).refusal,
               "Session document is nested deeper than 128 levels.");

    // 17,000,000 zeros in a key the open never reads.
    std::string zeros = "{\"tracks\": [], \"unread\": [0";
    // Room for the whole text at once, so that it is not copied again and again while it grows: 27
    // characters at the start, 2 for each of the 16,999,999 added zeros and 2 at the end make
    // 34,000,027.
    zeros.reserve (34'000'100);
    // Starts at 1 because the opening text already holds the first zero.
    for (int i = 1; i < 17'000'000; ++i)
        zeros += ",0";
    zeros += "]}";
    // The zeros, the object and its two arrays come to 17,000,003 values, 222,787 over the limit.
    EXPECT_EQ (parseSessionDocument (zeros).error, "Session document holds more than 16777216 values.");
}
} // namespace
} // namespace quillmoor::hydration::documentchecktests
