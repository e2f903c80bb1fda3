/*
 * Finds the normalized value, from 0 to 1, that a plug-in parameter shows as a requested text. One
 * way asks the plug-in to read the text and accepts the value only if it formats back to the same
 * meaning; the other uses the formatter alone and searches for a value that displays as requested.
 * Both rest on the same comparison of number and unit, and both refuse when more than one answer
 * fits. The plug-in's functions are called inside a guard that turns exceptions into a failure
 * result.
 */
#include "scanworker/ParameterTextConversion.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <vector>

namespace quillmoor
{
namespace
{
using Status = PluginParameterTextConversionStatus;
using Result = PluginParameterTextConversionResult;

Result refused (Status status, const juce::String& message)
{
    Result r;
    r.status = status;
    r.message = message;
    return r;
}

Result accepted (float value, const juce::String& text)
{
    Result r;
    r.status = Status::accepted;
    r.value = value;
    r.formattedText = text;
    return r;
}

/** The "C" locale, made once: the decimal point is "." whatever the process says. */
locale_t cLocale()
{
    static const locale_t c = ::newlocale (LC_ALL_MASK, "C", static_cast<locale_t> (nullptr));
    return c;
}

/** Exceptions of the plug-in's functions become a failure with its words or ours. */
template <typename Fn>
Result guarded (const char* otherwise, Fn&& fn)
{
    try
    {
        return fn();
    }
    catch (const std::exception& e)
    {
        return refused (Status::failure, juce::String (e.what()));
    }
    catch (...)
    {
        return refused (Status::failure, otherwise);
    }
}
} // namespace

namespace parametertext
{
// Splits text into a leading number and whatever follows it: "-6 dB" gives -6 and "db". Text that
// does not start with a number gives nothing.
std::optional<NumericText> parseNumericText (const juce::String& text)
{
    const auto trimmed = text.trim();

    if (trimmed.isEmpty())
        return std::nullopt;

    const std::string utf8 = trimmed.toStdString();
    char* end = nullptr;
    // Under a locale with a decimal comma, plain strtod would read "0.5" as 0 and leave ".5" as
    // the suffix.
    const auto value = ::strtod_l (utf8.c_str(), &end, cLocale());

    // strtod also reads "inf" and "nan" and turns an overflow such as "1e999" into infinity, so a
    // finite result is required as well.
    if (end == utf8.c_str() || ! std::isfinite (value))
        return std::nullopt;

    return NumericText { value, juce::String::fromUTF8 (end).trim().toLowerCase() };
}

juce::String canonicalSuffix (const juce::String& text)
{
    return text.trim().toLowerCase().removeCharacters (" \t\r\n");
}

// A bare number passes with any label, but a suffix must equal the label. Units are not scaled:
// "1.5 kHz" is refused for the label "Hz".
bool hasCompatibleNumericUnit (const NumericText& number, const juce::String& label)
{
    const auto suffix = canonicalSuffix (number.suffix);
    const auto unit = canonicalSuffix (label);

    if (suffix.isEmpty())
        return true;

    return unit.isNotEmpty() && suffix == unit;
}

bool semanticallyMatches (const juce::String& requested, const juce::String& formatted, const juce::String& label)
{
    const auto a = parseNumericText (requested);
    const auto b = parseNumericText (formatted);

    if (a && b)
    {
        // The tolerance is relative to the requested number but never below 0.00001. For 440 it is
        // 0.0044, so "440.004" matches and "440.01" does not.
        if (std::abs (a->value - b->value) > std::max (std::abs (a->value), 1.0) * 0.00001)
            return false;

        const auto unit = canonicalSuffix (label);
        // Either side may leave the unit out, so "6" matches "6 dB" under the label "dB". With an
        // empty label no suffix passes.
        const auto unitAllowed = [&unit] (const juce::String& suffix)
        {
            const auto s = canonicalSuffix (suffix);
            return s.isEmpty() || (unit.isNotEmpty() && s == unit);
        };

        return unitAllowed (a->suffix) && unitAllowed (b->suffix);
    }

    // Reached when at least one side is not numeric, as with "Off" and "off". Code point 0x2212 is
    // the typographic minus sign, which strtod does not read, so a formatter that uses it can
    // still match a typed "-".
    const auto normalised = [] (const juce::String& s) { return s.trim().toLowerCase().replaceCharacter (0x2212, '-'); };
    return normalised (requested) == normalised (formatted);
}
} // namespace parametertext

using namespace parametertext;

juce::String pluginParameterTextConversionStatusToString (PluginParameterTextConversionStatus status)
{
    switch (status)
    {
        case Status::accepted:    return "accepted";
        case Status::unsupported: return "unsupported";
        case Status::ambiguous:   return "ambiguous";
        // Shares the default, so a value outside the enumeration also reads as "failure".
        case Status::failure:
        default:                  return "failure";
    }
}

// Tries the text as typed and, if it ends in the declared unit, without that unit too, since a
// plug-in may read only one of the two forms.
Result evaluatePluginParameterTextConversion (const juce::String& text, const juce::String& label, const TextToValue& textToValue,
                                              const ValueToText& valueToText)
{
    const auto trimmed = text.trim();

    if (trimmed.isEmpty())
        return refused (Status::unsupported, "Parameter text is empty");

    juce::StringArray candidates { trimmed };

    if (const auto number = parseNumericText (trimmed);
        number && canonicalSuffix (label).isNotEmpty() && canonicalSuffix (number->suffix) == canonicalSuffix (label))
    {
        // For "-6 dB" the suffix has two characters, which leaves "-6" once the space is trimmed.
        const auto n = number->suffix.length();
        const auto stripped = n >= trimmed.length() ? juce::String() : trimmed.dropLastCharacters (n).trim();

        if (stripped.isNotEmpty() && ! candidates.contains (stripped))
            candidates.add (stripped);
    }

    return guarded ("Plug-in text conversion threw an exception", [&]
    {
        struct Candidate
        {
            float value;
            juce::String formattedText;
        };

        std::vector<Candidate> acceptedCandidates;
        juce::StringArray notes;

        for (const auto& candidate : candidates)
        {
            const auto value = textToValue (candidate);

            // The finite check is needed for NaN, which would pass both range comparisons.
            if (! std::isfinite (value) || value < 0.0f || value > 1.0f)
            {
                notes.add (candidate + " returned an invalid normalized value");
                continue;
            }

            const auto formatted = valueToText (value).trim();

            // The comparison is with the text as typed and not with the candidate, so the stripped
            // form must also answer the original request. This catches a plug-in that returns a
            // valid value for text it did not understand.
            if (formatted.isEmpty() || ! semanticallyMatches (trimmed, formatted, label))
            {
                notes.add ("\"" + candidate + "\" -> " + juce::String (static_cast<double> (value), 9) + " -> \"" + formatted + "\"");
                continue;
            }

            // When the plug-in reads both forms alike, the values differ by at most 0.000001 and
            // count as one, so the result is not ambiguous.
            const auto alreadyThere = std::any_of (acceptedCandidates.begin(), acceptedCandidates.end(),
                                                   [value] (const Candidate& c) { return std::abs (c.value - value) <= 0.000001f; });

            if (! alreadyThere)
                acceptedCandidates.push_back ({ value, formatted });
        }

        if (acceptedCandidates.size() == 1)
            return accepted (acceptedCandidates.front().value, acceptedCandidates.front().formattedText);

        if (acceptedCandidates.empty())
            return refused (Status::unsupported, "Text conversion did not round-trip: " + notes.joinIntoString ("; "));

        return refused (Status::ambiguous, "Literal and unit-stripped text produced different values");
    });
}

// Works without the plug-in's text parser. A discrete parameter has each state tried; a continuous
// one is sampled to prove that its display runs in one direction, then bisected.
Result invertPluginParameterDisplayText (const juce::String& text, const juce::String& label, bool isDiscrete, int numSteps,
                                         const ValueToText& valueToText)
{
    const auto target = parseNumericText (text);

    if (! target || ! hasCompatibleNumericUnit (*target, label))
        return refused (Status::unsupported, "Display-text inversion requires an ordinary numeric value with the declared unit");

    struct Sample
    {
        float normalised = 0.0f;
        double numeric = 0.0;
        juce::String formattedText;
        bool valid = false;
    };

    // A sample is valid only if its display is a number with a compatible unit; numeric has no
    // meaning otherwise.
    const auto sampleAt = [&] (float x)
    {
        Sample s;
        s.normalised = juce::jlimit (0.0f, 1.0f, x);
        s.formattedText = valueToText (s.normalised).trim();

        if (const auto n = parseNumericText (s.formattedText); n && hasCompatibleNumericUnit (*n, label))
        {
            s.numeric = n->value;
            s.valid = true;
        }

        return s;
    };

    const auto matches = [&] (const Sample& s) { return s.valid && semanticallyMatches (text, s.formattedText, label); };

    return guarded ("Plug-in display formatter threw an exception", [&]
    {
        if (isDiscrete)
        {
            // At least two states are needed, as the step below divides by numSteps - 1. The upper
            // limit bounds the number of formatter calls.
            if (numSteps < 2 || numSteps > 10000)
                return refused (Status::unsupported, "Discrete parameter state count is unavailable or too large to invert safely");

            std::vector<Sample> kept;

            // States are spread evenly from 0 to 1: three states give 0, 0.5 and 1.
            for (int i = 0; i < numSteps; ++i)
                if (auto s = sampleAt (static_cast<float> (i) / static_cast<float> (numSteps - 1)); matches (s))
                    kept.push_back (s);

            if (kept.size() == 1)
                return accepted (kept.front().normalised, kept.front().formattedText);

            if (kept.empty())
                return refused (Status::unsupported, "No discrete state formats as the requested display value");

            return refused (Status::ambiguous, "Multiple discrete states format as the requested display value");
        }

        std::vector<Sample> samples;

        // The step is 1/64, exact in binary, so the 65 samples include both 0 and 1 precisely.
        for (int i = 0; i <= 64; ++i)
        {
            samples.push_back (sampleAt (static_cast<float> (i) * 0.015625f));

            if (! samples.back().valid)
                return refused (Status::unsupported, "Plug-in formatter is not consistently numeric");
        }

        bool rising = false, falling = false;

        // Steps of a billionth or less count as flat, so a display that repeats a number between
        // neighbours is still accepted as long as it never turns back.
        for (size_t i = 1; i < samples.size(); ++i)
        {
            const auto difference = samples[i].numeric - samples[i - 1].numeric;
            rising = rising || difference > 0.000000001;
            falling = falling || difference < -0.000000001;
        }

        if (rising && falling)
            return refused (Status::ambiguous, "Plug-in formatter is non-monotonic and cannot be inverted unambiguously");

        if (! rising && ! falling)
            return refused (Status::ambiguous, "Plug-in formatter maps the entire parameter range to one display value");

        const auto t = target->value;
        // On a falling parameter the smallest number is displayed at 1, so the ends change places.
        const auto low = rising ? samples.front().numeric : samples.back().numeric;
        const auto high = rising ? samples.back().numeric : samples.front().numeric;
        // The same tolerance as in semanticallyMatches, so a target that would match the display
        // at either end is not rejected as out of range.
        const auto tolerance = std::max (std::abs (t), 1.0) * 0.00001;

        if (t < low - tolerance || t > high + tolerance)
            return refused (Status::unsupported, "Requested display value is outside the formatter's numeric range");

        float lo = 0.0f, hi = 1.0f;

        // With a display rising from 0 to 100 and a target of 25, the first midpoint 0.5 shows 50
        // and becomes hi; the next, 0.25, shows 25 and is accepted.
        for (int step = 0; step < 64; ++step)
        {
            const auto mid = lo + (hi - lo) * 0.5f;
            const auto s = sampleAt (mid);

            if (! s.valid)
                return refused (Status::failure, "Plug-in formatter failed during numeric inversion");

            // Rounded displays can show the same text over a stretch of values; the first midpoint
            // inside that stretch is the answer, not its edge or centre.
            if (matches (s))
                return accepted (s.normalised, s.formattedText);

            // The bound that moves depends on direction. On a display falling from 100 to 0, a
            // target of 25 lies beyond the midpoint showing 50, so lo moves up to 0.5.
            if (rising)
                (t > s.numeric ? lo : hi) = mid;
            else
                (t <= s.numeric ? lo : hi) = mid;
        }

        // The loop tests midpoints only. On a rising parameter whose target is the lowest display,
        // lo can still be exactly 0, which no midpoint has reached, so the remaining bounds are
        // tried before giving up.
        for (const auto x : { lo, hi, lo + (hi - lo) * 0.5f })
            if (const auto s = sampleAt (x); matches (s))
                return accepted (s.normalised, s.formattedText);

        return refused (Status::unsupported, "No normalized value round-trips to the requested display value");
    });
}
} // namespace quillmoor
