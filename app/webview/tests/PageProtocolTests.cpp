/*
 * Checks the text formats that pass between a page and the native side. A page message is the
 * token directly followed by a JSON object, and an invoke call is read from already parsed JSON.
 * In the other direction, scripts carry events and initialisation data into the page. The parsing
 * tests look at whether a value comes out, while the script tests search the generated JavaScript
 * for exact fragments, so a change of spacing or quoting there fails them.
 */
#include "app/webview/PageProtocol.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace quillmoor::webview::pageprotocol
{
namespace
{
// It has the shape makeToken() produces, 32 lower-case hex digits, so the cases below can put it
// straight in front of their JSON.
const juce::String token = "00112233445566778899aabbccddeeff";

TEST (PageProtocol, TokensAreHexAndDistinct)
{
    const auto a = makeToken();
    const auto b = makeToken();

    EXPECT_EQ (a.length(), 32);
    EXPECT_TRUE (a.containsOnly ("0123456789abcdef"));
    EXPECT_NE (a, b);
}

struct MessageCase
{
    const char* name;
    juce::String text;
    bool accepted;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
// instead of its raw bytes.
void PrintTo (const MessageCase& c, std::ostream* os) { *os << c.name; }

class PageMessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P (PageMessageTest, AcceptsOnlyWellFormedMessagesWithTheToken)
{
    EXPECT_EQ (parsePageMessage (GetParam().text, token).has_value(), GetParam().accepted);
}

// The names become part of the test names, so they must be unique and hold just letters, digits or
// underscores. The wrong token is as long as the right one, so a check of length alone would not
// refuse it.
INSTANTIATE_TEST_SUITE_P (Texts, PageMessageTest, ::testing::Values (
    MessageCase { "Valid", token + R"({"documentId":"d","eventId":"e","payload":{"a":1}})", true },
    MessageCase { "NullPayload", token + R"({"documentId":"d","eventId":"e","payload":null})", true },
    MessageCase { "NoToken", R"({"documentId":"d","eventId":"e","payload":1})", false },
    MessageCase { "WrongToken", "ffffffffffffffffffffffffffffffff" + juce::String (R"({"documentId":"d","eventId":"e"})"), false },
    MessageCase { "TokenOnly", token, false },
    MessageCase { "NotAnObject", token + "[1,2]", false },
    MessageCase { "BrokenJson", token + R"({"documentId":"d","eventId":)", false },
    MessageCase { "MissingEventId", token + R"({"documentId":"d","payload":1})", false },
    MessageCase { "EmptyEventId", token + R"({"documentId":"d","eventId":""})", false },
    MessageCase { "NumericEventId", token + R"({"documentId":"d","eventId":5})", false },
    MessageCase { "MissingDocumentId", token + R"({"eventId":"e"})", false }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (PageProtocol, AnEmptyTokenAcceptsNothing)
{
    // Every text starts with the empty string, so a bare prefix comparison would pass here; an
    // empty token has to be refused on its own.
    EXPECT_FALSE (parsePageMessage (R"({"documentId":"d","eventId":"e"})", {}).has_value());
}

TEST (PageProtocol, ReadsInvokeCalls)
{
    // The first parameter is a string that happens to contain JSON. It must stay text and not be
    // parsed a second time.
    const auto call = parseInvoke (testing::parseJson (R"({"name":"quillmoorBridge","params":["{\"id\":1}",2],"resultId":7})"));
    ASSERT_TRUE (call.has_value());
    EXPECT_EQ (call->name, "quillmoorBridge");
    ASSERT_EQ (call->params.size(), 2);
    EXPECT_EQ (call->params[0].toString(), "{\"id\":1}");
    EXPECT_EQ ((int) call->resultId, 7);

    // Missing params give an empty list, and a resultId of 0 is valid, so the parser has to test
    // for presence and not for a non-zero value.
    const auto noParams = parseInvoke (testing::parseJson (R"({"name":"f","resultId":0})"));
    ASSERT_TRUE (noParams.has_value());
    EXPECT_TRUE (noParams->params.isEmpty());

    EXPECT_FALSE (parseInvoke (testing::parseJson (R"({"params":[],"resultId":1})")).has_value());
    EXPECT_FALSE (parseInvoke (testing::parseJson (R"({"name":"f","params":[]})")).has_value());
    EXPECT_FALSE (parseInvoke (juce::var ("text")).has_value());
}

TEST (PageProtocol, EmitScriptCarriesThePayloadAsALiteralAndChecksTheDocument)
{
    // The text holds what tends to break a script literal: quotes, a line break, a closing script
    // tag and a backslash escape.
    const auto payload = makeCompletePayload (3, juce::var ("{\"id\": \"1\",\n \"x\": \"</script>\\u2028\"}"));
    const auto script = buildEmitScript ("doc1", completeEventId, payload);

    EXPECT_TRUE (script.contains ("b.__documentId === \"doc1\""));
    EXPECT_TRUE (script.contains ("emitByBackend(\"__juce__complete\",{\"promiseId\":3,\"result\":"));

    // The payload must read back unchanged from the script text.
    const auto literal = script.fromFirstOccurrenceOf ("\"__juce__complete\",", false, false)
                             .upToLastOccurrenceOf (");})();", false, false);
    // The literal was cut out between the event id's comma and the last closing brackets, so this
    // relies on the script ending in that exact form.
    const auto readBack = testing::parseJson (literal);
    EXPECT_EQ (readBack["result"].toString(), payload["result"].toString());

    // Without a document id the script leaves out the document check altogether.
    EXPECT_FALSE (buildEmitScript ({}, "e", 1).contains ("__documentId"));
}

TEST (PageProtocol, BackendScriptListsFunctionsAndInitialisationData)
{
    // The same key given twice must not overwrite: both values are collected in one array, in the
    // order given.
    const auto script = buildBackendScript (token, { "quillmoorBridge", "other" },
                                            { { "theme", juce::var ("dark") }, { "theme", juce::var ("light") } });

    EXPECT_TRUE (script.contains ("\"" + token + "\""));
    EXPECT_TRUE (script.contains ("\"__juce__functions\":[\"quillmoorBridge\",\"other\"]"));
    EXPECT_TRUE (script.contains ("\"theme\":[\"dark\",\"light\"]"));
    EXPECT_FALSE (script.contains ("$"));
}
} // namespace
} // namespace quillmoor::webview::pageprotocol
