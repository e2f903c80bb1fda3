#include "foundation/Json.h"

#include <charconv>
#include <cmath>

namespace quillmoor::json
{
namespace
{
constexpr int indentSize = 2;

void appendNumber (std::string& out, double d)
{
    if (! std::isfinite (d))
    {
        out += "null";
        return;
    }

    char buffer[64];
    auto [end, error] = std::to_chars (buffer, buffer + sizeof (buffer), d);
    juce::ignoreUnused (error);
    out.append (buffer, end);
}

class Writer
{
public:
    Writer (std::string& target, Layout l) : out (target), layout (l) {}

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
        out += '\n';
        out.append (static_cast<size_t> (indent), ' ');
    }

    void separator()
    {
        out += layout == Layout::compact ? "," : (layout == Layout::singleLine ? ", " : ",");
    }

    void writeArray (const juce::Array<juce::var>& array, int indent)
    {
        out += '[';

        for (int i = 0; i < array.size(); ++i)
        {
            if (i > 0)
                separator();

            if (layout == Layout::multiLine)
                newLineAndIndent (indent + indentSize);

            write (array.getReference (i), indent + indentSize);
        }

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
    out += '"';

    for (unsigned char c : utf8)
    {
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
                if (c < 0x20 || c == 0x7f)
                {
                    static constexpr char hex[] = "0123456789abcdef";
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xf];
                }
                else
                {
                    out += static_cast<char> (c);
                }
        }
    }

    out += '"';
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
