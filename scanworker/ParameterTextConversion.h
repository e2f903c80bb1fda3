#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

/** Which normalised value (0..1) a plug-in parameter's display text stands for, decided
    only through the plug-in's own two conversions, handed in as functions, which are
    checked against each other; or precisely why no value can be trusted.

    Evaluate first; invert (which needs only the formatter) when evaluation ends
    `unsupported`, and let the inversion's result replace the evaluation's whole. Pure: no
    state, no files, no threads; both conversions are called on the caller's thread, and an
    exception they throw becomes a `failure`. */
namespace quillmoor
{
enum class PluginParameterTextConversionStatus : std::int32_t
{
    accepted = 0,
    unsupported = 1,
    ambiguous = 2,
    failure = 3
};

struct PluginParameterTextConversionResult
{
    PluginParameterTextConversionStatus status = PluginParameterTextConversionStatus::failure;
    std::optional<float> value;   ///< only when accepted
    juce::String formattedText;   ///< the plug-in's own trimmed text for `value`; empty unless accepted
    juce::String message;         ///< why not accepted; empty when accepted
};

using TextToValue = std::function<float (const juce::String&)>;
using ValueToText = std::function<juce::String (float)>;

/** Parses `text` (also without its unit `label`) and checks the round trip. */
PluginParameterTextConversionResult evaluatePluginParameterTextConversion (const juce::String& text, const juce::String& label,
                                                                           const TextToValue& textToValue, const ValueToText& valueToText);

/** Searches the normalised range with the formatter alone for a value that shows `text`. */
PluginParameterTextConversionResult invertPluginParameterDisplayText (const juce::String& text, const juce::String& label, bool isDiscrete,
                                                                      int numSteps, const ValueToText& valueToText);

/** "accepted", "unsupported", "ambiguous", "failure" (also for any value above 2). */
juce::String pluginParameterTextConversionStatusToString (PluginParameterTextConversionStatus);

namespace parametertext
{
    /** A display text read as a number: the number, and the rest trimmed and lower-cased. */
    struct NumericText
    {
        double value = 0.0;
        juce::String suffix;
    };

    /** The number at the start of the trimmed text, read in the "C" locale whatever the
        process's locale; none for an empty text, no digits or a non-finite number. */
    std::optional<NumericText> parseNumericText (const juce::String& text);

    /** Trimmed, lower-cased, without spaces, tabs, carriage returns or line feeds. */
    juce::String canonicalSuffix (const juce::String& text);

    /** True when the number has no unit, or the label's. */
    bool hasCompatibleNumericUnit (const NumericText& number, const juce::String& label);

    /** Two numbers within a relative 1e-5 (scale at least 1) with no unit or the label's on
        either side; otherwise the texts equal, ignoring case, with U+2212 read as "-". */
    bool semanticallyMatches (const juce::String& requested, const juce::String& formatted, const juce::String& label);
} // namespace parametertext
} // namespace quillmoor
