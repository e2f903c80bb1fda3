/*
 * Reads a JSON text in one forward pass, keeping the open arrays and objects on a heap stack
 * instead of recursing. The loop in run() reads a scalar or opens a container; finishValues() then
 * stores each finished value in the innermost container and closes the containers that end there.
 * The helpers share one position, `at`, and one result. A failure is recorded with the current
 * position, so code that wants to point elsewhere moves `at` before reporting it.
 */
#include "foundation/Json.h"
#include "foundation/Utf8.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace quillmoor::json
{
namespace
{
/** One open array or object. Its members are collected here and handed over as a var when
    the container closes, so a finished container is never copied. */
struct Frame
{
    bool isObject = false;
    juce::Array<juce::var> items;
    juce::DynamicObject::Ptr object;
    juce::Identifier pendingKey;
    size_t keyStart = 0;           // where the pending member's name begins
    juce::String pendingKeyText;   // top level only: names the member span
    size_t valueStart = 0;         // top level only: where the pending member's value begins
};

/** The reader: a loop over the text with an explicit stack of open containers. Each step
    either reads one scalar or opens a container; every finished value then goes to the
    container on top of the stack, and the separator after it decides what comes next. */
class Reader
{
public:
    // The text and the limits are referred to, not copied, so both must outlive the reader;
    // parse() builds and runs it within one expression.
    Reader (std::string_view t, const Limits& l) : text (t), limits (l) {}

    Parsed run()
    {
        skipWhiteSpace();

        while (result.ok())
        {
            auto value = readValueOrOpenContainer();
            // An empty optional means either a failure or a newly opened container, so the failure
            // has to be ruled out first.
            if (! result.ok())
                break;
            if (! value.has_value())
                continue; // a container opened: its first member comes next

            if (! finishValues (std::move (*value)))
                break;
        }

        // The result is a member, which a plain return would copy along with its value and spans.
        return std::move (result);
    }

private:
    //==============================================================================
    /** Reads a scalar, or opens a container (then returns nothing). An empty container
        is finished at once. */
    std::optional<juce::var> readValueOrOpenContainer()
    {
        if (at >= text.size())
            return fail ("unexpected end of text");

        // Counted before the value is looked at, so a container counts when it opens. With
        // maxValues = 2, "[1,2]" is refused at byte 3, where the third value starts.
        if (! countValue())
            return std::nullopt;

        const auto c = text[at];

        if (c == '[' || c == '{')
        {
            // The stack does not hold the new container yet, so maxDepth = 1 accepts "[1]" and
            // refuses the second bracket of "[[1]]".
            if (static_cast<int> (stack.size()) >= limits.maxDepth)
                return failWith (Failure::depthLimit, "nesting deeper than " + juce::String (limits.maxDepth) + " levels");

            Frame frame;
            frame.isObject = c == '{';
            if (frame.isObject)
                frame.object = new juce::DynamicObject();

            ++at;
            skipWhiteSpace();
            const auto closing = frame.isObject ? '}' : ']';
            stack.push_back (std::move (frame));

            // A closing bracket is accepted here only as the first thing after the opening one. In
            // "[1,]" it follows a comma, is taken for the start of a value and is refused as an
            // unexpected character.
            if (at < text.size() && text[at] == closing)
            {
                ++at;
                return closeTopContainer();
            }

            if (stack.back().isObject && ! readKey())
                return std::nullopt;

            return std::nullopt;
        }

        if (c == '"')
            return readString();
        if (c == '-' || (c >= '0' && c <= '9'))
            return readNumber();
        if (matchLiteral ("true"))
            return juce::var (true);
        if (matchLiteral ("false"))
            return juce::var (false);
        if (matchLiteral ("null"))
            return juce::var();

        return fail ("unexpected character");
    }

    /** Hands a finished value to the open containers, closing every container whose last
        member it was. Returns false when the text is complete or refused. */
    bool finishValues (juce::var value)
    {
        // One pass per container level. For "[[1]]", the 1 goes into the inner array; its "]"
        // closes that array, which becomes the value of the next pass and goes into the outer one;
        // the last "]" closes the outer array, and the third pass finds the stack empty and stores
        // the result.
        for (;;)
        {
            if (stack.empty())
            {
                skipWhiteSpace();
                if (at != text.size())
                {
                    fail ("unexpected text after the value");
                    return false;
                }
                result.value = std::move (value);
                return false;
            }

            auto& top = stack.back();

            if (top.isObject)
            {
                // Recorded before white space is skipped, so the range ends right after the value:
                // in {"a": 1 } it is [6, 7). A stack of one means that the value belongs to the
                // outermost object.
                if (stack.size() == 1)
                    result.topLevelMemberSpans.push_back ({ top.pendingKeyText, { top.valueStart, at } });

                // A repeated name is refused: readers that keep the first and readers that
                // keep the last would see two different requests in one text.
                const auto membersBefore = top.object->getProperties().size();
                top.object->setProperty (top.pendingKey, std::move (value));
                // setProperty() replaces the value of a name it already holds, so an unchanged
                // count reveals the repeat. The position moves back to the name first because
                // fail() records it.
                if (top.object->getProperties().size() == membersBefore)
                {
                    at = top.keyStart;
                    fail ("repeated member name");
                    return false;
                }
            }
            else
            {
                top.items.add (std::move (value));
            }

            skipWhiteSpace();

            if (at < text.size() && text[at] == ',')
            {
                ++at;
                skipWhiteSpace();
                // A comma promises another member, so an object that closes right after one fails
                // in readKey().
                if (top.isObject && ! readKey())
                    return false;
                return true;
            }

            if (at < text.size() && text[at] == (top.isObject ? '}' : ']'))
            {
                ++at;
                // Closing pops the frame that `top` refers to, so `top` must not be used after
                // this; the next pass takes the new top of the stack.
                auto closed = closeTopContainer();
                value = std::move (*closed);
                continue;
            }

            fail (top.isObject ? "expected ',' or '}'" : "expected ',' or ']'");
            return false;
        }
    }

    // Turns the top frame into a var and removes it from the stack, which must not be empty. The
    // var takes its own reference to an object before the frame lets go of its one; an array is
    // moved out. The optional is always filled, and finishValues() relies on that.
    std::optional<juce::var> closeTopContainer()
    {
        auto frame = std::move (stack.back());
        stack.pop_back();
        return frame.isObject ? juce::var (frame.object.get()) : juce::var (std::move (frame.items));
    }

    /** Reads `"key" :` and leaves the position at the member's value. */
    bool readKey()
    {
        if (at >= text.size() || text[at] != '"')
        {
            fail ("expected a member name in double quotes");
            return false;
        }

        const auto keyStart = at;
        auto key = readString();
        if (! key.has_value())
            return false;

        skipWhiteSpace();
        if (at >= text.size() || text[at] != ':')
        {
            fail ("expected ':'");
            return false;
        }

        ++at;
        skipWhiteSpace();

        auto& top = stack.back();
        top.pendingKey = juce::Identifier (key->toString());
        top.keyStart = keyStart;
        if (stack.size() == 1)
        {
            top.pendingKeyText = key->toString();
            top.valueStart = at;
        }
        return true;
    }

    //==============================================================================
    std::optional<juce::var> readString()
    {
        ++at; // the opening quote
        // Collects the decoded bytes. No zero byte can get in: a raw one is refused as a control
        // character, an escaped one by readEscape().
        std::string out;

        for (;;)
        {
            if (at >= text.size())
                return fail ("unterminated string");

            const auto c = static_cast<unsigned char> (text[at]);

            if (c == '"')
            {
                ++at;
                return juce::var (juce::String::fromUTF8 (out.data(), static_cast<int> (out.size())));
            }

            if (c < 0x20)
                return fail ("control character in a string");

            if (c == '\\')
            {
                if (! readEscape (out))
                    return std::nullopt;
                continue;
            }

            if (c >= 0x80)
            {
                // A surrogate spelled out in raw bytes is not valid UTF-8 and is refused, unlike
                // an escaped one.
                const auto sequence = utf8::decode (text, at);
                if (sequence.length == 0 || utf8::isSurrogate (sequence.codePoint))
                    return fail ("invalid UTF-8");
                out.append (text.substr (at, sequence.length));
                at += sequence.length;
                continue;
            }

            out += static_cast<char> (c);
            ++at;
        }
    }

    bool readEscape (std::string& out)
    {
        if (at + 1 >= text.size())
            return failed ("unterminated string");

        const auto e = text[at + 1];
        at += 2;

        switch (e)
        {
            case '"':  out += '"'; return true;
            case '\\': out += '\\'; return true;
            case '/':  out += '/'; return true;
            case 'b':  out += '\b'; return true;
            case 'f':  out += '\f'; return true;
            case 'n':  out += '\n'; return true;
            case 'r':  out += '\r'; return true;
            case 't':  out += '\t'; return true;
            case 'u':  break;
            default:
                at -= 2;
                return failed ("invalid escape");
        }

        auto unit = readHex4();
        if (! unit.has_value())
            return false;

        auto codePoint = *unit;

        // A high surrogate followed by an escaped low one is one character; any other
        // surrogate stays as it is and is written back escaped.
        if (codePoint >= 0xd800 && codePoint <= 0xdbff && at + 1 < text.size() && text[at] == '\\' && text[at + 1] == 'u')
        {
            const auto mark = at;
            at += 2;
            auto low = readHex4();
            if (! low.has_value())
                return false;

            if (*low >= 0xdc00 && *low <= 0xdfff)
                codePoint = 0x10000 + ((codePoint - 0xd800) << 10) + (*low - 0xdc00);
            else
                at = mark;
        }

        if (codePoint == 0)
        {
            at -= 6;
            return failed ("\\u0000 in a string");
        }

        utf8::append (out, codePoint);
        return true;
    }

    // Moves the position only after four good digits, so an error points at the first of them. The
    // digits of "00e9" build up as 0, 0, 0xe, 0xe9.
    std::optional<std::uint32_t> readHex4()
    {
        if (at + 4 > text.size())
        {
            failed ("invalid \\u escape");
            return std::nullopt;
        }

        std::uint32_t unit = 0;
        for (int k = 0; k < 4; ++k)
        {
            const auto h = text[at + static_cast<size_t> (k)];
            unit <<= 4;
            if (h >= '0' && h <= '9')       unit |= static_cast<std::uint32_t> (h - '0');
            else if (h >= 'a' && h <= 'f')  unit |= static_cast<std::uint32_t> (h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')  unit |= static_cast<std::uint32_t> (h - 'A' + 10);
            else
            {
                failed ("invalid \\u escape");
                return std::nullopt;
            }
        }

        at += 4;
        return unit;
    }

    //==============================================================================
    std::optional<juce::var> readNumber()
    {
        // The grammar is checked by hand before any conversion, because std::from_chars also
        // accepts forms that JSON forbids, such as "01" and "1.".
        const auto start = at;
        const auto digitsFrom = [this] (size_t from)
        {
            auto end = from;
            while (end < text.size() && text[end] >= '0' && text[end] <= '9')
                ++end;
            return end;
        };

        if (text[at] == '-')
            ++at;

        const auto integerEnd = digitsFrom (at);
        if (integerEnd == at)
            return fail ("expected a digit");
        if (text[at] == '0' && integerEnd - at > 1)
            return fail ("leading zero in a number");
        at = integerEnd;

        bool isInteger = true;

        if (at < text.size() && text[at] == '.')
        {
            const auto fractionEnd = digitsFrom (at + 1);
            if (fractionEnd == at + 1)
            {
                // Steps over the point so that the error names the byte where the digit is
                // missing.
                ++at;
                return fail ("expected a digit");
            }
            at = fractionEnd;
            isInteger = false;
        }

        if (at < text.size() && (text[at] == 'e' || text[at] == 'E'))
        {
            auto exponentStart = at + 1;
            if (exponentStart < text.size() && (text[exponentStart] == '+' || text[exponentStart] == '-'))
                ++exponentStart;
            const auto exponentEnd = digitsFrom (exponentStart);
            if (exponentEnd == exponentStart)
            {
                at = exponentStart;
                return fail ("expected a digit");
            }
            at = exponentEnd;
            isInteger = false;
        }

        const auto* first = text.data() + start;
        const auto* last = text.data() + at;

        if (isInteger)
        {
            // The narrowest type that holds the number wins: 2147483647 becomes an int, 2147483648
            // an int64, and 9223372036854775808, which overflows the int64 conversion, falls
            // through to the double below.
            juce::int64 integer = 0;
            if (std::from_chars (first, last, integer).ec == std::errc())
            {
                if (integer >= std::numeric_limits<int>::min() && integer <= std::numeric_limits<int>::max())
                    return juce::var (static_cast<int> (integer));
                return juce::var (integer);
            }
        }

        double real = 0;
        const auto [end, error] = std::from_chars (first, last, real);
        juce::ignoreUnused (end);

        if (error == std::errc::result_out_of_range)
        {
            if (! isTooSmallForADouble (std::string_view (first, static_cast<size_t> (last - first))))
            {
                at = start;
                return fail ("number out of range");
            }
            // std::from_chars leaves `real` unchanged when the number is out of range, so the zero
            // is set here, with its sign kept: "-1e-400" gives -0.0.
            real = text[start] == '-' ? -0.0 : 0.0;
        }

        return juce::var (real);
    }

    /** Whether an out-of-range number is tiny (rounds to zero) rather than huge: its first
        significant digit lies after the decimal point, counting the exponent. */
    static bool isTooSmallForADouble (std::string_view number)
    {
        const auto exponentAt = std::min (number.find_first_of ("eE"), number.size());
        const auto mantissa = number.substr (0, exponentAt);

        // The digit 1 in "1e-400" gives position 1, and the exponent makes it -399: too small.
        // "1e400" ends at 401: too large. In "0.001" the two zeros after the point give -2, since
        // 0.001 is 10 to the power -3.
        juce::int64 position = 0; // power of ten of the first significant digit, plus one
        bool seenPoint = false, seenDigit = false;

        for (auto c : mantissa)
        {
            if (c == '-')
                continue;
            if (c == '.')
                seenPoint = true;
            else if (! seenDigit && c == '0')
                position -= seenPoint ? 1 : 0;
            else if (! seenPoint)
                ++position, seenDigit = true;
            else
            {
                seenDigit = true;
                break;
            }
        }

        if (! seenDigit)
            return true; // zero, whatever its exponent

        if (exponentAt < number.size())
        {
            auto k = exponentAt + 1;
            const bool negative = number[k] == '-';
            if (number[k] == '+' || number[k] == '-')
                ++k;
            // Capped after every digit so that a very long exponent cannot overflow. The cap does
            // no harm, because only the sign of the final sum matters.
            juce::int64 exponent = 0;
            for (; k < number.size(); ++k)
                exponent = std::min<juce::int64> (exponent * 10 + (number[k] - '0'), 1'000'000'000);
            position += negative ? -exponent : exponent;
        }

        return position < 0;
    }

    //==============================================================================
    bool matchLiteral (std::string_view literal)
    {
        // Near the end of the text substr() returns fewer characters, which simply fails to match.
        // Only the literal's own length is compared: for "trueish" this matches, and
        // finishValues() then refuses the "i".
        if (text.substr (at, literal.size()) != literal)
            return false;
        at += literal.size();
        return true;
    }

    void skipWhiteSpace() noexcept
    {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            ++at;
    }

    bool countValue()
    {
        if (++numValues <= limits.maxValues)
            return true;
        failWith (Failure::valueLimit, "more than " + juce::String (limits.maxValues) + " values");
        return false;
    }

    // Keeps the first failure and ignores later ones, and drops the value and the spans gathered
    // so far, so that a refused text yields no partial result. Returning std::nullopt lets a
    // caller report and return in one statement.
    std::nullopt_t failWith (Failure failure, const juce::String& message)
    {
        if (result.ok())
        {
            result.failure = failure;
            result.errorOffset = at;
            result.error = message + " at byte " + juce::String (static_cast<juce::int64> (at));
            result.value = juce::var();
            result.topLevelMemberSpans.clear();
        }
        return std::nullopt;
    }

    std::nullopt_t fail (const char* message) { return failWith (Failure::syntax, message); }
    bool failed (const char* message) { fail (message); return false; }

    std::string_view text;
    const Limits& limits;
    size_t at = 0;
    juce::int64 numValues = 0;
    std::vector<Frame> stack;
    Parsed result;
};
} // namespace

std::optional<std::pair<size_t, size_t>> Parsed::memberSpan (const juce::String& name) const
{
    // A successful parse holds a name at most once, so there is at most one match. After a failure
    // the list is empty and nothing is found.
    for (auto it = topLevelMemberSpans.rbegin(); it != topLevelMemberSpans.rend(); ++it)
        if (it->first == name)
            return it->second;

    return std::nullopt;
}

Parsed parse (std::string_view utf8, const Limits& limits)
{
    return Reader (utf8, limits).run();
}

Parsed parse (const juce::String& text, const Limits& limits)
{
    // Offsets in the result therefore count bytes of the string's UTF-8 form, not characters.
    return parse (std::string_view (text.toRawUTF8(), text.getNumBytesAsUTF8()), limits);
}
} // namespace quillmoor::json
