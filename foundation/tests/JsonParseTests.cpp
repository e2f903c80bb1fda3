#include "foundation/Json.h"

#include <gtest/gtest.h>

using quillmoor::json::Failure;
using quillmoor::json::Layout;
using quillmoor::json::Limits;
using quillmoor::json::parse;
using quillmoor::json::write;

namespace
{
std::string repeated (std::string_view piece, int times)
{
    std::string out;
    out.reserve (piece.size() * static_cast<size_t> (times));
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

/** The value written back compactly, so that a case states its expected value as text. */
std::string roundTrip (std::string_view text)
{
    const auto parsed = parse (text);
    EXPECT_TRUE (parsed.ok()) << text << ": " << parsed.error;
    return write (parsed.value, Layout::compact);
}
} // namespace

TEST (JsonParse, ValuesOfEveryKindReadBackAsWritten)
{
    struct Case
    {
        std::string_view text, expected;
    };

    const Case cases[] = {
        // Containers keep their members in text order.
        { R"({"b":1,"a":[true,false,null],"c":{}})", R"({"b":1,"a":[true,false,null],"c":{}})" },
        { R"( { "k" : [ 1 , [ ] ] } )", R"({"k":[1,[]]})" },
        { R"({"a":{"a":1},"b":[{"a":2}]})", R"({"a":{"a":1},"b":[{"a":2}]})" },
        // Any value may stand at the top.
        { "\"x\"", "\"x\"" }, { "17", "17" }, { "null", "null" }, { "\r\n\t 0 ", "0" },
        // Numbers: 32 and 64-bit integers exactly, others as doubles, tiny ones as zero.
        { "-2147483648", "-2147483648" },
        { "9223372036854775807", "9223372036854775807" },
        { "-9223372036854775808", "-9223372036854775808" },
        { "9223372036854775808", "9223372036854775808" },
        { "123456789012345678901234567890", "1.2345678901234568e+29" },
        { "1.5e3", "1500" }, { "-0.25", "-0.25" }, { "1E-2", "0.01" },
        { "1e-400", "0" }, { "0.001e-400", "0" },
        // Escapes, including surrogate pairs; a lone surrogate survives and is written
        // back escaped.
        { R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")" },
        { R"("\u00e9\uD83C\uDFB5")", "\"\xc3\xa9\xf0\x9f\x8e\xb5\"" },
        { R"("\ud800")", R"("\ud800")" },
        { R"("\udc00\ud800x")", R"("\udc00\ud800x")" },
        { R"("\ud800\u0041")", R"("\ud800A")" },
        // Raw UTF-8 of every length.
        { "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5\"", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5\"" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (roundTrip (c.text), c.expected) << c.text;
}

TEST (JsonParse, TextsOutsideTheGrammarAreRefusedWithTheirOffset)
{
    struct Case
    {
        std::string_view text;
        size_t offset;
    };

    const Case cases[] = {
        // Forms other parsers accept.
        { "{'a':1}", 1 },
        { "['a']", 1 },
        { "[1,]", 3 },
        { "{\"a\":1,}", 7 },
        { "[1] // note", 4 },
        { "/* c */ 1", 0 },
        { "\xef\xbb\xbf{}", 0 },
        { "NaN", 0 }, { "Infinity", 0 }, { "-Infinity", 1 },
        { "{a:1}", 1 },
        // Numbers.
        { "01", 0 }, { "1.", 2 }, { ".5", 0 }, { "+1", 0 }, { "1e", 2 }, { "-", 1 }, { "0x10", 1 },
        { "1e400", 0 },
        // Strings.
        { "\"a", 2 }, { "\"\\x\"", 1 }, { "\"\\u12\"", 3 }, { "\"a\nb\"", 2 }, { "\"\\u0000\"", 1 },
        // Not UTF-8: a stray continuation, an overlong form, an encoded surrogate, a cut
        // sequence, a code point past U+10FFFF.
        { "\"\x80\"", 1 }, { "\"\xc0\xaf\"", 1 }, { "\"\xed\xa0\x80\"", 1 }, { "\"\xe2\x82\"", 1 }, { "\"\xf4\x90\x80\x80\"", 1 },
        // Structure.
        { "", 0 }, { "   ", 3 }, { "[1 2]", 3 }, { "{\"a\" 1}", 5 }, { "[", 1 }, { "{\"a\":1", 6 }, { "[1]]", 3 }, { "1 2", 2 },
        { "tru", 0 }, { "[nul]", 1 },
        // A repeated member name, at any depth, escaped or not.
        { R"({"a":1,"a":2})", 7 }, { R"([{"b":{},"c":0,"b":1}])", 15 }, { R"({"m":0,"\u006d":1})", 7 },
    };

    for (const auto& c : cases)
    {
        const auto parsed = parse (c.text);
        EXPECT_EQ (parsed.failure, Failure::syntax) << c.text;
        EXPECT_EQ (parsed.errorOffset, c.offset) << c.text << ": " << parsed.error;
        EXPECT_TRUE (parsed.error.contains ("at byte " + juce::String (static_cast<int> (c.offset)))) << parsed.error;
        EXPECT_TRUE (parsed.value.isVoid());
    }
}

TEST (JsonParse, NestingStopsAtTheDepthLimitWithoutRecursing)
{
    // The exact limit parses; one more level is refused where it opens.
    EXPECT_TRUE (parse (repeated ("[", 512) + repeated ("]", 512)).ok());

    const auto tooDeep = parse (repeated ("[", 513) + repeated ("]", 513));
    EXPECT_EQ (tooDeep.failure, Failure::depthLimit);
    EXPECT_EQ (tooDeep.errorOffset, 512u);
    EXPECT_EQ (tooDeep.error, "nesting deeper than 512 levels at byte 512");

    // Far past any stack: arrays, objects, and the two mixed.
    for (const auto& text : { repeated ("[", 1'000'000), repeated ("{\"a\":", 200'000), repeated ("[{\"\":", 100'000) })
        EXPECT_EQ (parse (text).failure, Failure::depthLimit);

    // A limit far above the stack's reach is still met without recursion: the reader goes
    // to the end of 200,000 open objects and then finds them unclosed.
    EXPECT_EQ (parse (repeated ("{\"a\":", 200'000), Limits { 1'000'000, 1 << 22 }).failure, Failure::syntax);
    EXPECT_TRUE (parse (repeated ("[", 10'000) + repeated ("]", 10'000), Limits { 10'000, 1 << 22 }).ok());

    // A caller's own depth.
    EXPECT_TRUE (parse ("[[1]]", Limits { 2, 10 }).ok());
    EXPECT_EQ (parse ("[[[1]]]", Limits { 2, 10 }).failure, Failure::depthLimit);
    EXPECT_EQ (parse ("1", Limits { 0, 10 }).failure, Failure::none) << "a scalar has no depth";
}

TEST (JsonParse, ValuesAreCountedAgainstTheLimit)
{
    // [1,2,3] holds four values: the array and three numbers. Keys do not count.
    EXPECT_TRUE (parse ("[1,2,3]", Limits { 8, 4 }).ok());
    EXPECT_EQ (parse ("[1,2,3]", Limits { 8, 3 }).failure, Failure::valueLimit);
    EXPECT_TRUE (parse (R"({"a":1,"b":2})", Limits { 8, 3 }).ok());

    const auto many = parse ("[" + repeated ("0,", 2'000'000) + "0]");
    EXPECT_EQ (many.failure, Failure::valueLimit);
    EXPECT_EQ (many.error, "more than 1048576 values at byte 2097151");
}

TEST (JsonParse, TopLevelMembersKeepTheirTextAsSent)
{
    const std::string text = R"({"id": 123456789012345678901234567890 , "p":{"id":1},"s":"x"})";
    const auto parsed = parse (text);
    ASSERT_TRUE (parsed.ok());

    const auto span = parsed.memberSpan ("id");
    ASSERT_TRUE (span.has_value());
    EXPECT_EQ (text.substr (span->first, span->second - span->first), "123456789012345678901234567890");

    const auto nested = parsed.memberSpan ("p");
    ASSERT_TRUE (nested.has_value());
    EXPECT_EQ (text.substr (nested->first, nested->second - nested->first), R"({"id":1})");
    EXPECT_FALSE (parsed.memberSpan ("missing").has_value());
    EXPECT_FALSE (parse ("[1]").memberSpan ("id").has_value());
}

TEST (JsonParse, WhatTheWriterWritesReadsBackTheSame)
{
    auto* inner = new juce::DynamicObject();
    inner->setProperty ("list", juce::Array<juce::var> { 1, juce::int64 (1) << 40, 0.1, juce::String::fromUTF8 ("t\x01\xc3\xa9"), juce::var(), false });
    const auto value = quillmoor::json::object ({ { "inner", juce::var (inner) }, { "empty", juce::Array<juce::var>() } });

    for (auto layout : { Layout::multiLine, Layout::singleLine, Layout::compact })
    {
        const auto text = write (value, layout);
        const auto parsed = parse (text);
        ASSERT_TRUE (parsed.ok()) << parsed.error;
        EXPECT_EQ (write (parsed.value, layout), text);
    }
}
