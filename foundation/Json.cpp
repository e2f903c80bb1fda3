/*
 * Turns juce::var trees into JSON text in UTF-8. write() lets a Writer walk the tree recursively
 * and append to one string, and toString() converts that text to a juce::String. Strings and
 * property names go through appendQuoted(), doubles through appendNumber(). The layout changes
 * only the white space between tokens.
 */
#include "foundation/Json.h"
#include "foundation/Utf8.h"

#include <charconv>
#include <cmath>

namespace quillmoor::json
{
namespace
{
constexpr int indentSize = 2;

void appendNumber (std::string& out, double d)
{
    // JSON has no number for infinity or NaN.
    if (! std::isfinite (d))
    {
        out += "null";
        return;
    }

    char buffer[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // whatever the locale; 1.0 becomes "1". It adds no terminating zero, so `end` marks the
    // length.
    auto [end, error] = std::to_chars (buffer, buffer + sizeof (buffer), d);
    juce::ignoreUnused (error);
    out.append (buffer, end);
}

class Writer
{
public:
    // Keeps a reference, so the target string must outlive the Writer.
    Writer (std::string& target, Layout l) : out (target), layout (l) {}

    // Picks the form by the type the var holds; a type not tested for, such as void or binary
    // data, becomes null.
    void write (const juce::var& v, int indent)
    {
        if (v.isString())
        {
            const auto& s = v.toString();
            appendQuoted (out, std::string_view (s.toRawUTF8(), s.getNumBytesAsUTF8()));
        }
        else if (v.isBool())
            out += static_cast<bool> (v) ? "true" : "false";
        else if (v.isInt())
            out += std::to_string (static_cast<int> (v));
        else if (v.isInt64())
            out += std::to_string (static_cast<juce::int64> (v));
        else if (v.isDouble())
            appendNumber (out, static_cast<double> (v));
        else if (auto* array = v.getArray())
            writeArray (*array, indent);
        else if (auto* object = v.getDynamicObject())
            writeObject (*object, indent);
        else
            out += "null";
    }

private:
    void newLineAndIndent (int indent)
    {
        out += "\r\n";
        out.append (static_cast<size_t> (indent), ' ');
    }

    void separator()
    {
        // The multi-line comma has no space after it because a line break follows.
        out += layout == Layout::compact ? "," : (layout == Layout::singleLine ? ", " : ",");
    }

    void writeArray (const juce::Array<juce::var>& array, int indent)
    {
        out += '[';

        for (int i = 0; i < array.size(); ++i)
        {
            if (i > 0)
                separator();

            // Elements stand one step deeper than their brackets: in an object at indent 0, an
            // array's elements get 4 spaces and its closing bracket 2.
            if (layout == Layout::multiLine)
                newLineAndIndent (indent + indentSize);

            write (array.getReference (i), indent + indentSize);
        }

        // An empty array stays "[]" without a line break.
        if (layout == Layout::multiLine && ! array.isEmpty())
            newLineAndIndent (indent);

        out += ']';
    }

    void writeObject (juce::DynamicObject& object, int indent)
    {
        const auto& properties = object.getProperties();
        out += '{';

        for (int i = 0; i < properties.size(); ++i)
        {
            if (i > 0)
                separator();

            if (layout == Layout::multiLine)
                newLineAndIndent (indent + indentSize);

            const auto name = properties.getName (i).getCharPointer();
            // sizeInBytes() counts the terminating zero, which must not get into the text.
            appendQuoted (out, std::string_view (name.getAddress(), name.sizeInBytes() - 1));
            out += layout == Layout::compact ? ":" : ": ";
            write (properties.getValueAt (i), indent + indentSize);
        }

        if (layout == Layout::multiLine && ! properties.isEmpty())
            newLineAndIndent (indent);

        out += '}';
    }

    std::string& out;
    Layout layout;
};
} // namespace

void appendQuoted (std::string& out, std::string_view utf8)
{
    static constexpr char hex[] = "0123456789abcdef";
    const auto appendEscape = [&out] (unsigned int unit)
    {
        out += "\\u";
        // Writes four digits from the highest down, leading zeros included: 0x1f gives 001f.
        for (int shift = 12; shift >= 0; shift -= 4)
            out += hex[(unit >> shift) & 0xf];
    };

    out += '"';

    for (size_t i = 0; i < utf8.size();)
    {
        const auto c = static_cast<unsigned char> (utf8[i]);

        if (c >= 0x80)
        {
            // A surrogate has no valid UTF-8 form, so it is written as an escape that keeps its
            // value. Other decoded sequences are copied unchanged.
            const auto sequence = utf8::decode (utf8, i);

            if (sequence.length == 0)
                out += "\xef\xbf\xbd"; // not UTF-8: the replacement character
            else if (utf8::isSurrogate (sequence.codePoint))
                appendEscape (sequence.codePoint);
            else
                out.append (utf8.substr (i, sequence.length));

            // A failed decode has length 0 but must still move on by one byte, or the loop would
            // never end.
            i += std::max<size_t> (sequence.length, 1);
            continue;
        }

        switch (c)
        {
            case '"':  out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // JSON requires escapes below 0x20; 0x7f would be allowed as it is but is escaped
                // too.
                if (c < 0x20 || c == 0x7f)
                    appendEscape (c);
                else
                    out += static_cast<char> (c);
        }

        ++i;
    }

    out += '"';
}

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    // The returned var shares ownership of the object by reference count, so nobody deletes it by
    // hand. A name given twice keeps its later value.
    auto* o = new juce::DynamicObject();
    for (const auto& [name, value] : members)
        o->setProperty (name, value);
    return juce::var (o);
}

std::string write (const juce::var& value, Layout layout)
{
    std::string out;
    out.reserve (256);
    Writer (out, layout).write (value, 0);
    return out;
}

juce::String toString (const juce::var& value, Layout layout)
{
    const auto text = write (value, layout);
    return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
}
} // namespace quillmoor::json
