/*
 * Reads single JSON values strictly and words them for the failure sentences. The readers return
 * nothing for a wrong kind or range instead of converting, so a caller can tell a bad value from a
 * real zero. Ids are brought to one decimal text form, by which rows, inserts and routes are
 * compared. The functions keep no state and do not change their arguments.
 */
#include "hydration/document/DocumentValues.h"

#include "foundation/Json.h"

#include <cmath>
#include <limits>

namespace quillmoor::hydration::document
{
namespace
{
/** Texts longer than this are cut short in sentences, so a hostile value cannot blow up
    the reply that names it. */
constexpr int longestQuotedText = 40;

/** The most digits of a track id: every such id fits a 64-bit integer. */
constexpr int mostIdDigits = 18;

// Booleans are left out on purpose: a var would convert true to 1, and a wrong kind would pass as
// a number.
std::optional<double> numberOf (const juce::var& value) noexcept
{
    if (value.isInt() || value.isInt64() || value.isDouble())
        return static_cast<double> (value);
    return std::nullopt;
}

bool isDecimalId (const juce::String& text) noexcept
{
    // The first digit must be 1 to 9, so "0" and "007" fail and one id cannot be written in two
    // ways.
    const auto length = text.length();
    if (length < 1 || length > mostIdDigits || text[0] < '1' || text[0] > '9')
        return false;
    return text.containsOnly ("0123456789");
}
} // namespace

bool isPresent (const juce::var& value) noexcept
{
    return ! value.isVoid() && ! value.isUndefined();
}

bool isFiniteNumber (const juce::var& value) noexcept
{
    const auto number = numberOf (value);
    return number.has_value() && std::isfinite (*number);
}

std::optional<int> readInt32 (const juce::var& value) noexcept
{
    if (value.isInt())
        return static_cast<int> (value);

    // Whole numbers written as doubles are accepted: 3.0 gives 3, while 3.5 gives nothing.
    const auto number = numberOf (value);
    if (! number.has_value() || ! std::isfinite (*number) || std::trunc (*number) != *number)
        return std::nullopt;
    // Must come before the cast, because converting a double outside the range of int is undefined
    // behaviour. 2147483648 stops here.
    if (*number < std::numeric_limits<int>::min() || *number > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int> (*number);
}

std::optional<juce::int64> readInt64 (const juce::var& value) noexcept
{
    // Integers do not pass through double, so those above 2^53 keep all their digits.
    if (value.isInt() || value.isInt64())
        return static_cast<juce::int64> (value);

    // A double holds integers exactly only up to 2^53; beyond that it is not a count.
    constexpr double exactLimit = 9007199254740992.0;
    const auto number = numberOf (value);
    if (! number.has_value() || ! std::isfinite (*number) || std::trunc (*number) != *number
        || std::abs (*number) > exactLimit)
        return std::nullopt;
    return static_cast<juce::int64> (*number);
}

bool isNonEmptyText (const juce::var& value) noexcept
{
    return value.isString() && value.toString().isNotEmpty();
}

std::optional<juce::String> readTrackId (const juce::var& value)
{
    juce::String text;
    // The number 1001 and the text "1001" give the same id. A double such as 1001.0 gives nothing.
    if (value.isString())
        text = value.toString();
    else if (value.isInt() || value.isInt64())
        text = juce::String (static_cast<juce::int64> (value));
    else
        return std::nullopt;

    if (! isDecimalId (text))
        return std::nullopt;
    return text;
}

bool isTimeInRange (double time) noexcept
{
    // Both ends are allowed; the finite test turns away NaN and infinity.
    return std::isfinite (time) && time >= 0.0 && time <= maxTimeValue;
}

juce::String describeValue (const juce::var& value)
{
    if (value.isString())
    {
        auto text = value.toString();
        // A text of 40 characters is shown whole; one of 41 shows its first 40 and the mark for
        // the cut.
        if (text.length() > longestQuotedText)
            text = text.substring (0, longestQuotedText) + juce::String::fromUTF8 ("\xe2\x80\xa6");
        return "\"" + text + "\"";
    }
    if (value.isBool())
        return static_cast<bool> (value) ? "true" : "false";
    if (numberOf (value).has_value())
        return json::toString (value, json::Layout::compact);
    if (value.isArray())
        return "an array";
    if (value.isObject())
        return "an object";
    // A missing member ends up here too, so a sentence about it reads "inserts[2].id null is not
    // an insert id".
    return "null";
}

juce::String shownValue (const juce::var& value)
{
    if (value.isArray() || value.isObject())
        return {};
    return " " + describeValue (value);
}

juce::String memberPath (const juce::String& path, const juce::String& key)
{
    // An empty path stands for the root, whose members are named without a leading dot.
    return path.isEmpty() ? key : path + "." + key;
}

juce::String elementPath (const juce::String& path, int index)
{
    return path + "[" + juce::String (index) + "]";
}

juce::DynamicObject::Ptr copyObject (const juce::var& object)
{
    if (auto* original = object.getDynamicObject())
        return new juce::DynamicObject (*original);
    // A value that is no object gives an empty object, never null, so callers can use the result
    // without a test.
    return new juce::DynamicObject();
}
} // namespace quillmoor::hydration::document
