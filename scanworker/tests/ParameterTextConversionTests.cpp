// Deciding the normalised value a display text stands for, through a parameter's own two
// conversions, against the cases that tell the rules apart.

#include "scanworker/ParameterTextConversion.h"

#include <gtest/gtest.h>

#include <clocale>
#include <stdexcept>

using namespace quillmoor;
using Status = PluginParameterTextConversionStatus;

namespace
{
/** A decibel parameter: -60 dB at 0, +12 dB at 1, formatted with one decimal. */
juce::String decibelText (float v) { return juce::String (-60.0 + 72.0 * v, 1) + " dB"; }

// One call of evaluatePluginParameterTextConversion() with what it must return; parse and format
// play the plug-in's two conversions.
struct EvaluateCase
{
    const char* name;
    const char* text;
    const char* label;
    TextToValue parse;
    ValueToText format;
    Status status;
    const char* message;   // the message, or its beginning for round-trip notes
};

// The returned function keeps the pointer and not a copy of the characters, so the text must
// outlive it. The string literals passed in this file do.
ValueToText constant (const char* text)
{
    return [text] (float) { return juce::String (text); };
}
} // namespace

TEST (ParameterTextConversion, EvaluationTriesTheLiteralAndTheUnitStrippedTextAndChecksTheRoundTrip)
{
    // In the accepted case both "-6 dB" and "-6" parse to 0.75, and -60 + 72 * 0.75 shows as "-6.0
    // dB", which matches as a number. The ambiguous case needs a constant formatter, since both
    // 0.75 and 0.76 must round-trip before their difference matters. With the label Hz, the unit
    // dB is foreign: "-6 dB" and "-6.0 Hz" are then compared as words and differ, although the
    // numbers are equal.
    const EvaluateCase cases[] = {
        { "blank", "   ", "dB", [] (const juce::String&) { return 0.5f; }, constant ("x"), Status::unsupported, "Parameter text is empty" },
        { "both readings agree", "-6 dB", "dB", [] (const juce::String&) { return 0.75f; }, decibelText, Status::accepted, "" },
        { "the readings differ and both round-trip", "-6 dB", "dB",
          [] (const juce::String& t) { return t.contains ("dB") ? 0.75f : 0.76f; }, constant ("-6 dB"), Status::ambiguous,
          "Literal and unit-stripped text produced different values" },
        { "another unit is not stripped, nor matched", "-6 dB", "Hz", [] (const juce::String&) { return 0.75f; }, constant ("-6.0 Hz"),
          Status::unsupported, "Text conversion did not round-trip: \"-6 dB\" -> 0.750000000 -> \"-6.0 Hz\"" },
        { "an invalid value", "loud", "", [] (const juce::String&) { return 1.5f; }, constant ("loud"), Status::unsupported,
          "Text conversion did not round-trip: loud returned an invalid normalized value" },
        { "the parser throws", "-6 dB", "dB", [] (const juce::String&) -> float { throw std::runtime_error ("bad value"); },
          decibelText, Status::failure, "bad value" },
        { "the formatter throws something else", "-6 dB", "dB", [] (const juce::String&) { return 0.75f; },
          [] (float) -> juce::String { throw 7; }, Status::failure, "Plug-in text conversion threw an exception" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto r = evaluatePluginParameterTextConversion (c.text, c.label, c.parse, c.format);
        EXPECT_EQ (pluginParameterTextConversionStatusToString (r.status), pluginParameterTextConversionStatusToString (c.status));
        EXPECT_EQ (r.message, c.message);
        EXPECT_EQ (r.value.has_value(), c.status == Status::accepted);

        // A single case is accepted, so its value and text are written out here. A further
        // accepted case would have to give the same two, or bring its own in EvaluateCase.
        if (c.status == Status::accepted)
        {
            EXPECT_FLOAT_EQ (*r.value, 0.75f);
            EXPECT_EQ (r.formattedText, "-6.0 dB");
        }
        else
        {
            EXPECT_TRUE (r.formattedText.isEmpty());
        }
    }
}

TEST (ParameterTextConversion, InversionSearchesTheFormatterAlone)
{
    // Runs from 100 at 0 down to 0 at 1, so the requested "25" lies at 0.75 and a search that
    // assumes rising values would go the wrong way.
    const auto falling = [] (float v) { return juce::String (100.0 - 100.0 * v, 3); };
    // Covers 0 to 10 radians, so the sine rises and falls several times and shows 0.5 at more than
    // one place.
    const auto wavy = [] (float v) { return juce::String (std::sin (v * 10.0f), 4); };
    int calls = 0;
    // Shows the index of each of 10000 states: 0 gives 0 and 1 gives 9999. It counts through a
    // reference, so the copies made by std::function still add to the same variable.
    const auto counted = [&calls] (float v) { ++calls; return juce::String (juce::roundToInt (v * 9999.0f)); };

    struct Case
    {
        const char* name;
        const char* text;
        const char* label;
        bool discrete;
        int steps;
        ValueToText format;
        Status status;
        const char* message;
    };

    // "-24 dB" lies at (-24 + 60) / 72 = 0.5, while "24 dB" is above the formatter's top of 12 dB.
    // The counts 10000 and 10001 sit on either side of the largest number of states that is
    // searched. In the case of four states, evenly spread values would be 0, 1/3, 2/3 and 1, and
    // the last two both show "1", so neither can be chosen.
    const Case cases[] = {
        { "not a number", "loud", "", false, 0, decibelText, Status::unsupported,
          "Display-text inversion requires an ordinary numeric value with the declared unit" },
        { "a rising decibel formatter", "-24 dB", "dB", false, 0, decibelText, Status::accepted, "" },
        { "a falling formatter", "25", "", false, 0, falling, Status::accepted, "" },
        { "outside the range", "24 dB", "dB", false, 0, decibelText, Status::unsupported,
          "Requested display value is outside the formatter's numeric range" },
        { "one value everywhere", "3", "", false, 0, constant ("3"), Status::ambiguous,
          "Plug-in formatter maps the entire parameter range to one display value" },
        { "up and down", "0.5", "", false, 0, wavy, Status::ambiguous,
          "Plug-in formatter is non-monotonic and cannot be inverted unambiguously" },
        { "not always numeric", "3", "", false, 0, [] (float v) { return v > 0.5f ? juce::String ("max") : juce::String (v, 2); },
          Status::unsupported, "Plug-in formatter is not consistently numeric" },
        { "one state", "1", "", true, 1, constant ("1"), Status::unsupported,
          "Discrete parameter state count is unavailable or too large to invert safely" },
        { "too many states", "1", "", true, 10001, constant ("1"), Status::unsupported,
          "Discrete parameter state count is unavailable or too large to invert safely" },
        { "every state of 10000 is tried", "9999", "", true, 10000, counted, Status::accepted, "" },
        { "two states look alike", "1", "", true, 4, [] (float v) { return juce::String (v < 0.5f ? 0 : 1); }, Status::ambiguous,
          "Multiple discrete states format as the requested display value" },
        { "the formatter throws", "3", "", false, 0, [] (float) -> juce::String { throw std::runtime_error ("bad value"); },
          Status::failure, "bad value" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto r = invertPluginParameterDisplayText (c.text, c.label, c.discrete, c.steps, c.format);
        EXPECT_EQ (pluginParameterTextConversionStatusToString (r.status), pluginParameterTextConversionStatusToString (c.status));
        EXPECT_EQ (r.message, c.message);

        if (c.status == Status::accepted)
        {
            // The check goes through the shown text and not a fixed value, because a formatter
            // that rounds shows the same text for a whole stretch of values.
            EXPECT_TRUE (r.value.has_value() && parametertext::semanticallyMatches (c.text, r.formattedText, c.label)) << r.formattedText;
        }
    }

    // One call for each state and none besides: the search formats no state twice, nor the chosen
    // one again for its text.
    EXPECT_EQ (calls, 10000);
}

TEST (ParameterTextConversion, TextsMatchAsNumbersWithinTheirToleranceOrAsWords)
{
    struct Case
    {
        const char* requested;
        const char* formatted;
        const char* label;
        bool matches;
    };

    // At 100 the tolerance is 100 * 1e-5 = 0.001, so a difference of 0.0009 passes. At 0.5 the
    // scale is held at 1, which leaves 0.00001, and 0.00002 is too much. "-6 dB" without a label
    // has a unit nobody declared, so the texts are compared as words and "-6" is not "-6.0". The
    // last literal is split because a hex escape would otherwise take the digit 3 as part of
    // itself.
    const Case cases[] = {
        { "100", "100.0009", "", true },
        { "0.5", "0.50002", "", false },
        { "-6", "-6.0 dB", "dB", true },
        { "-6 dB", "-6.0 dB", "", false },
        { "Off", "off", "", true },
        { "\xe2\x88\x92" "3", "-3", "", true },
    };

    // The requested text holds UTF-8 bytes beyond ASCII, which the plain juce::String constructor
    // does not accept.
    for (const auto& c : cases)
        EXPECT_EQ (parametertext::semanticallyMatches (juce::String::fromUTF8 (c.requested), c.formatted, c.label), c.matches)
            << c.requested << " / " << c.formatted;
}

TEST (ParameterTextConversion, NumbersAreReadWithADecimalPointWhateverTheLocale)
{
    const auto* previous = std::setlocale (LC_NUMERIC, nullptr);
    // Copied because a later setlocale() call may overwrite the string that the pointer refers to.
    const std::string saved = previous != nullptr ? previous : "C";

    // The second locale is tried only if the first is missing. A failed setlocale() changes
    // nothing, so the skip has nothing to restore.
    if (std::setlocale (LC_NUMERIC, "de_DE.UTF-8") == nullptr && std::setlocale (LC_NUMERIC, "fr_FR.UTF-8") == nullptr)
        GTEST_SKIP() << "no locale with a decimal comma is installed";

    const auto n = parametertext::parseNumericText (" 2.5 kHz ");
    // Put back before the first assertion, since a failing ASSERT leaves the test at once and
    // later tests would run with a decimal comma.
    std::setlocale (LC_NUMERIC, saved.c_str());

    ASSERT_TRUE (n.has_value());
    EXPECT_DOUBLE_EQ (n->value, 2.5);
    EXPECT_EQ (n->suffix, "khz");
    EXPECT_FALSE (parametertext::parseNumericText ("inf").has_value());
    EXPECT_FALSE (parametertext::parseNumericText ("dB").has_value());
}
