/*
 * Compares the writer's exact bytes for each layout, then has other readers confirm them:
 * std::stod for doubles and Python's json module for whole texts. Values are built as juce::var
 * trees and passed to write, except in the UTF-8 test, which hands raw bytes to appendQuoted.
 */
#include "foundation/Json.h"

#include "testing/ChildProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

using quillmoor::json::Layout;
using quillmoor::json::object;
using quillmoor::json::write;

namespace
{
// Lets array literals nest inside object literals in the tests, since a braced list alone does not
// say that it should become an array value.
juce::var array (std::initializer_list<juce::var> items)
{
    return juce::var (juce::Array<juce::var> (items));
}
} // namespace

TEST (Json, LayoutsOfOneValue)
{
    // The accented letter shows that text beyond ASCII goes out as raw UTF-8 in each layout, not
    // as an escape.
    const auto value = object ({ { "a", juce::String::fromUTF8 ("\xc3\xa9") }, { "b", array ({ 1, 2 }) } });

    EXPECT_EQ (write (value, Layout::singleLine), "{\"a\": \"\xc3\xa9\", \"b\": [1, 2]}");
    EXPECT_EQ (write (value, Layout::compact), "{\"a\":\"\xc3\xa9\",\"b\":[1,2]}");
    // The multi-line layout ends its lines with CR LF, as the framework's default layout
    // does: the bridge's byte budgets count them.
    EXPECT_EQ (write (value, Layout::multiLine), "{\r\n  \"a\": \"\xc3\xa9\",\r\n  \"b\": [\r\n    1,\r\n    2\r\n  ]\r\n}");
}

TEST (Json, ScalarsAndEscapes)
{
    struct Case
    {
        juce::var value;
        std::string expected;
    };

    // The literal with the lone surrogate is split before its b because a hex escape takes in as
    // many hex digits as follow, and b is one. Doubles without a fraction lose their point (2.0
    // gives 2), and NaN and infinity become null because JSON has no form for them.
    const Case cases[] = {
        { juce::String ("bell\a"), "\"bell\\u0007\"" },
        { juce::String ("q\"b\\n\n\t\r"), "\"q\\\"b\\\\n\\n\\t\\r\"" },
        { juce::String::fromUTF8 ("\xf0\x9f\x8e\xb5"), "\"\xf0\x9f\x8e\xb5\"" },
        // A lone surrogate (held in a juce::String as its three-byte form) goes out as its
        // escape, as JSON.stringify writes it.
        { juce::String::fromUTF8 ("a\xed\xa0\x80" "b"), "\"a\\ud800b\"" },
        { juce::String::fromUTF8 ("\xed\xb0\x80"), "\"\\udc00\"" },
        { 42, "42" },
        { juce::int64 (1) << 40, "1099511627776" },
        { 0.1, "0.1" },
        { 2.0, "2" },
        { -1.5e-7, "-1.5e-07" },
        { std::numeric_limits<double>::quiet_NaN(), "null" },
        { std::numeric_limits<double>::infinity(), "null" },
        { true, "true" },
        { juce::var(), "null" },
        { juce::var::undefined(), "null" },
        { array ({}), "[]" },
        { object ({}), "{}" },
    };

    // Scalars and empty containers have nothing to break or space out, so one expected text serves
    // the three layouts.
    for (const auto& c : cases)
        for (auto layout : { Layout::multiLine, Layout::singleLine, Layout::compact })
            EXPECT_EQ (write (c.value, layout), c.expected);
}

TEST (Json, OnlyValidUtf8GoesOut)
{
    // Bytes that are not UTF-8 become U+FFFD, one per byte; valid neighbours stay.
    const std::pair<std::string_view, std::string_view> cases[] = {
        { "\xff", "\"\xef\xbf\xbd\"" },
        { "a\x80z", "\"a\xef\xbf\xbdz\"" },
        { "\xc3", "\"\xef\xbf\xbd\"" },
        { "\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\"" },
        { "\xf0\x9f\x8e\xb5\xed\xa0\x80", "\"\xf0\x9f\x8e\xb5\\ud800\"" },
    };

    for (const auto& [input, expected] : cases)
    {
        std::string out;
        // The call appends to the string it is given and adds the quotes itself, so out has to
        // start empty for each case.
        quillmoor::json::appendQuoted (out, input);
        EXPECT_EQ (out, expected);
    }
}

TEST (Json, DoublesReadBackExactly)
{
    // The sum 0.1 + 0.2 is 0.30000000000000004, which needs 17 significant digits; a shorter text
    // would read back as 0.3, a different double. The last value is the largest finite one. The
    // comparison is exact on purpose.
    for (double d : { 0.1 + 0.2, 1.0 / 3.0, 123456.789, 4.9e-300, 1.7976931348623157e308 })
    {
        const auto text = write (d, Layout::compact);
        EXPECT_EQ (std::stod (text), d) << text;
    }
}

TEST (Json, EveryLayoutParsesWithAStrictParser)
{
    // JSON requires the control character 0x01 to be escaped, while 0x7f may stand raw. The empty
    // array and object sit inside a list to cover nesting as well.
    const auto value = object ({
        { "text", juce::String::fromUTF8 ("a\x01z \xc3\xa9 \x7f") },
        { "nested", object ({ { "list", array ({ array ({}), object ({}), 1.25, "x" }) } }) },
    });

    // Python's reader is strict about UTF-8 and escapes; one run reads all three texts.
    const auto folder = quillmoor::testing::makeTempFolder ("json");
    // With -c, sys.argv[0] is the option itself, so the file paths added below start at index 1. A
    // text that json.load rejects raises an exception, which ends Python with a non-zero exit
    // code.
    juce::StringArray arguments { "-c", "import json,sys\nfor p in sys.argv[1:]: json.load(open(p, encoding='utf-8'))" };

    for (auto layout : { Layout::multiLine, Layout::singleLine, Layout::compact })
    {
        const auto text = write (value, layout);
        // Each layout gets a file name of its own, as the files must all still exist when Python
        // runs after the loop.
        const auto input = folder.getNonexistentChildFile ("layout", ".json");
        ASSERT_TRUE (input.replaceWithData (text.data(), text.size()));
        arguments.add (input.getFullPathName());
    }

    const auto check = quillmoor::testing::runPython (arguments);
    EXPECT_TRUE (check.succeeded()) << check.errors;
}
