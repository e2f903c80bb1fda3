#include "hydration/PassValues.h"

#include <cmath>

namespace quillmoor::hydration::values
{
namespace
{
/** The member, or null for anything that is not an object or lacks it. A method never
    counts as a value. */
juce::var memberOf (const juce::var& object, const juce::Identifier& key)
{
    const auto* dynamicObject = object.getDynamicObject();
    if (dynamicObject == nullptr)
        return {};

    const auto& member = dynamicObject->getProperty (key);
    return member.isMethod() ? juce::var() : member;
}

/** Whole numbers that a double holds exactly are written without a decimal point, so an
    id given as a JSON number reads as the same text the page wrote. */
juce::String textOfValue (const juce::var& value)
{
    if (value.isDouble())
    {
        const auto number = static_cast<double> (value);
        if (std::isfinite (number) && std::trunc (number) == number && std::abs (number) < 9.0e15)
            return juce::String (static_cast<juce::int64> (number));
    }

    return value.toString();
}

/** Text that reads as a number as it stands ("90", "-3.5", "1e3"); "fast" does not. */
bool isNumberText (const juce::String& text)
{
    const auto trimmed = text.trim();
    return trimmed.isNotEmpty() && trimmed.containsOnly ("0123456789+-.eE") && trimmed.containsAnyOf ("0123456789");
}
} // namespace

bool isGiven (const juce::var& object, const juce::Identifier& key)
{
    return ! memberOf (object, key).isVoid();
}

juce::String textOf (const juce::var& object, const juce::Identifier& key, const juce::String& fallback)
{
    const auto member = memberOf (object, key);
    if (member.isVoid() || member.isUndefined())
        return fallback;

    if (member.isObject() || member.isArray())
        return fallback;

    return textOfValue (member);
}

double numberFrom (const juce::var& element)
{
    if (element.isObject() || element.isArray() || element.isMethod())
        return 0.0;

    const auto number = static_cast<double> (element);
    return std::isfinite (number) ? number : 0.0;
}

double numberOf (const juce::var& object, const juce::Identifier& key, double fallback)
{
    const auto member = memberOf (object, key);
    if (member.isVoid() || member.isUndefined() || member.isObject() || member.isArray())
        return fallback;

    if (member.isString() && ! isNumberText (member.toString()))
        return fallback;

    const auto number = static_cast<double> (member);
    return std::isfinite (number) ? number : fallback;
}

int integerOf (const juce::var& object, const juce::Identifier& key, int fallback)
{
    const auto number = numberOf (object, key, std::nan (""));
    if (std::isnan (number))
        return fallback;

    return static_cast<int> (juce::jlimit (-1.0e6, 1.0e6, number));
}

bool flagOf (const juce::var& object, const juce::Identifier& key)
{
    const auto member = memberOf (object, key);
    if (member.isObject() || member.isArray())
        return false;

    return static_cast<bool> (member);
}

bool isMasterRow (const juce::var& row)
{
    return textOf (row, "type").equalsIgnoreCase ("master");
}

bool isFailedCreation (const juce::var& result)
{
    const auto* object = result.getDynamicObject();
    if (object == nullptr)
        return true;

    return object->hasProperty ("error") && ! object->getProperty ("error").isMethod();
}
} // namespace quillmoor::hydration::values
