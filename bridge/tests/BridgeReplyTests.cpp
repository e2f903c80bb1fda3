/*
 * Pins down the text format of the bridge: how replies are written, when a request or reply is too
 * large, and which request texts are accepted. Sizes are UTF-8 bytes of the whole text, and the
 * tests sit on both sides of each limit. The budget check and the parser are tested apart, because
 * the first looks only at length and opening characters and may let through a text that the second
 * refuses.
 */
#include "bridge/BridgeReply.h"

#include <gtest/gtest.h>

using namespace quillmoor::bridge;

namespace
{
juce::String repeated (const char* utf8, int times)
{
    return juce::String::repeatedString (juce::String::fromUTF8 (utf8), times);
}

/** A reply whose result is a string sized so that the whole text has `bytes` bytes. */
juce::String replyOfSize (size_t bytes)
{
    // Measures the envelope with an empty result; each "x" then adds one byte. The envelope for id
    // "1" has 34 bytes, so a reply of 16384 bytes takes 16350 letters.
    const auto overhead = serializeBridgeResponseWithinBudget ("1", juce::String()).getNumBytesAsUTF8();
    return serializeBridgeResponseWithinBudget ("1", repeated ("x", static_cast<int> (bytes - overhead)));
}
} // namespace

TEST (BridgeReply, ReplyTextIsMultiLineWithTheIdAsText)
{
    EXPECT_EQ (serializeBridgeResponseWithinBudget ("7", true), "{\r\n  \"id\": \"7\",\r\n  \"result\": true\r\n}");
}

TEST (BridgeReply, OversizedReplyBecomesPayloadErrorWithTheSameId)
{
    const auto fits = replyOfSize (16384);
    EXPECT_EQ (fits.getNumBytesAsUTF8(), 16384u);
    EXPECT_TRUE (fits.contains ("xxxx"));

    // One byte over the limit replaces the whole result by an error. The id must survive, or the
    // page could not match the error to its request.
    const auto replaced = juce::JSON::parse (replyOfSize (16385));
    EXPECT_EQ (replaced["id"].toString(), "1");
    EXPECT_EQ (replaced["result"]["error"]["code"].toString(), "PAYLOAD_TOO_LARGE");
    EXPECT_EQ (replaced["result"]["error"]["message"].toString(),
               "Inline bridge response exceeded 16 KiB. Use a resource-provider read or native sidecar reference.");
}

TEST (BridgeReply, OversizedRequestReplyIsExact)
{
    EXPECT_EQ (oversizedRequestReply(),
               "{\r\n  \"id\": \"\",\r\n  \"result\": {\r\n    \"error\": {\r\n      \"code\": \"PAYLOAD_TOO_LARGE\",\r\n"
               "      \"message\": \"Inline bridge request exceeded 16 KiB. Use a resource-provider read or native sidecar write.\"\r\n"
               "    }\r\n  }\r\n}");
}

TEST (BridgeReply, RequestBudgetCountsUtf8BytesAndOnlyExactBulkPrefixes)
{
    // The padded texts are not complete JSON. That is enough here, since the budget is decided
    // without parsing.
    const auto padTo = [] (juce::String start, int bytes)
    { return start + repeated ("a", bytes - static_cast<int> (start.getNumBytesAsUTF8())); };

    const int tenMiB = 10 * 1024 * 1024;

    struct Case
    {
        const char* what;
        juce::String text;
        bool fits;
    };

    // The accented case has 15600 + 400 = 16000 characters but 15600 + 2 * 400 = 16400 bytes, so
    // counting characters would let it pass. The large budget needs the method to come first, with
    // no blank and in exact case.
    const Case cases[] = {
        { "16384 bytes", padTo ("{\"method\":\"x\"", 16384), true },
        { "16385 bytes", padTo ("{\"method\":\"x\"", 16385), false },
        { "16000 characters, 16400 bytes", repeated ("a", 15600) + repeated ("\xc3\xa9", 400), false },
        { "bulk write atomic", padTo ("{\"method\":\"fs.writeFileAtomic\"", tenMiB), true },
        { "bulk request resource", padTo ("{\"method\":\"bridge.writeRequestResource\"", tenMiB), true },
        { "blank after the brace", padTo ("{ \"method\":\"fs.writeFileAtomic\"", tenMiB), false },
        { "id first", padTo ("{\"id\":1,\"method\":\"fs.writeFileAtomic\"", tenMiB), false },
        { "other method", padTo ("{\"method\":\"fs.writeFile\"", tenMiB), false },
        { "prefix in other case", padTo ("{\"method\":\"fs.writefileatomic\"", tenMiB), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (fitsRequestBudget (c.text), c.fits) << c.what;
}

TEST (BridgeReply, ParsesMethodIdAndParams)
{
    struct Case
    {
        const char* text;
        const char* method;
        const char* id;
        bool hasParams;
    };

    // An empty method or id marks what could not be read. A method that is no text loses only
    // itself and the id stays, while a text that is refused as a whole loses both. The id -1e400
    // is beyond the range of a double and takes the whole request with it, whereas
    // 9007199254740993, which is 2^53 + 1, keeps its last digit.
    const Case cases[] = {
        { R"({"method":"transport.play","id":42,"params":{"a":1}})", "transport.play", "42", true },
        { R"({"method":"a.b","id":"r-7"})", "a.b", "r-7", false },
        { R"({"method":"a.b","id":-3})", "a.b", "-3", false },
        { R"({"method":"a.b","id":1.5})", "a.b", "1.5", false },
        // Ids a double cannot hold exactly come back as the page wrote them.
        { R"({"method":"a.b","id":123456789012345678901234567890})", "a.b", "123456789012345678901234567890", false },
        { R"({"method":"a.b","id":9007199254740993})", "a.b", "9007199254740993", false },
        { R"({"method":"a.b","id":-1e400})", "", "", false },
        { R"({"method":"a.b","id":1.0})", "a.b", "1", false },
        // Forms the framework's parser took but JSON does not have.
        { R"({'method':'a.b','id':1})", "", "", false },
        { R"({"method":"a.b","id":1,})", "", "", false },
        { R"({"method":"a.b"})", "a.b", "", false },
        { R"({"method":5,"id":1})", "", "1", false },
        { R"([1,2])", "", "", false },
        { R"(not json)", "", "", false },
        { "", "", "", false },
    };

    for (const auto& c : cases)
    {
        const auto request = parseBridgeRequest (c.text);
        EXPECT_EQ (request.method, c.method) << c.text;
        EXPECT_EQ (request.id, c.id) << c.text;
        EXPECT_EQ (! request.params.isVoid(), c.hasParams) << c.text;
    }
}

TEST (BridgeReply, DeeplyNestedRequestIsNotParsed)
{
    // Puts `depth` arrays inside the params. The request's own object counts as one more level, so
    // 511 arrays make 512 levels and are accepted, and 512 make 513 and are refused.
    const auto nested = [] (int depth)
    { return "{\"method\":\"a.b\",\"params\":" + repeated ("[", depth) + repeated ("]", depth) + "}"; };

    EXPECT_EQ (parseBridgeRequest (nested (511)).method, "a.b") << "511 levels inside the request's own object";
    EXPECT_EQ (parseBridgeRequest (nested (512)).method, "");
    // Far past the limit the answer must be the same refusal: the parser has to stop at the limit
    // instead of following the nesting down.
    EXPECT_EQ (parseBridgeRequest (nested (100000)).method, "");

    // A single-quoted string the old depth guard skipped over as text, followed by
    // 100,000 levels: refused at the quote, without reading any deeper.
    const auto quoted = "{\"method\":\"fs.writeFileAtomic\",\"id\":\"1\",\"params\":['\"'," + repeated ("[", 100000)
                        + repeated ("]", 100000) + "]}";
    // The text holds over 200,000 bytes, far beyond 16 KiB, so it reaches the parser only because
    // of how it begins. Depth and syntax are therefore left to the parser alone.
    EXPECT_TRUE (fitsRequestBudget (quoted)) << "the bulk-write prefix lifts the size budget";
    EXPECT_EQ (parseBridgeRequest (quoted).method, "");
}
