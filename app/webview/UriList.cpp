/*
 * Turns file URIs and dropped file names into absolute local paths. parseUriList takes a text
 * apart line by line and gives each URI to localPathFromFileUri, which checks the host, cuts off
 * query and fragment, and decodes the escapes last. absolutePathsOfDroppedFiles works on names
 * that are already decoded, so it does not go through the decoder. Entries that do not qualify are
 * left out without a report.
 */
#include "app/webview/UriList.h"

namespace quillmoor::webview
{
namespace
{
int hexValue (juce::juce_wchar c)
{
    if (c >= '0' && c <= '9') return (int) (c - '0');
    if (c >= 'a' && c <= 'f') return (int) (c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return (int) (c - 'A' + 10);
    return -1;
}

/** Decodes percent escapes into bytes read as UTF-8; nothing when an escape is malformed
    or decodes to NUL. */
std::optional<juce::String> percentDecode (const juce::String& text)
{
    // Bytes are collected first and read as UTF-8 at the end, since one character may span several
    // escapes: "%C3%A9" is two bytes but one letter.
    juce::MemoryOutputStream bytes;
    const auto utf8 = text.toRawUTF8();
    const auto length = std::strlen (utf8);

    for (size_t i = 0; i < length; ++i)
    {
        if (utf8[i] != '%')
        {
            bytes.writeByte (utf8[i]);
            continue;
        }

        // Two digits must follow: "%4" has length 2, and 0 + 2 >= 2 refuses it, while "%41" has
        // length 3 and passes.
        if (i + 2 >= length)
            return std::nullopt;

        const auto high = hexValue ((juce::juce_wchar) (unsigned char) utf8[i + 1]);
        const auto low = hexValue ((juce::juce_wchar) (unsigned char) utf8[i + 2]);

        if (high < 0 || low < 0)
            return std::nullopt;

        const auto byte = (char) ((high << 4) | low);

        if (byte == 0)
            return std::nullopt;

        bytes.writeByte (byte);
        i += 2;
    }

    return juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getDataSize());
}
} // namespace

juce::String localPathFromFileUri (const juce::String& uri)
{
    if (! uri.startsWithIgnoreCase ("file:"))
        return {};

    auto rest = uri.substring (5);

    if (rest.startsWith ("//"))
    {
        rest = rest.substring (2);
        const auto slash = rest.indexOfChar ('/');

        if (slash < 0)
            return {};

        const auto host = rest.substring (0, slash);

        if (host.isNotEmpty() && ! host.equalsIgnoreCase ("localhost"))
            return {};

        // The slash stays, so "localhost/a" becomes "/a".
        rest = rest.substring (slash);
    }

    // A query or fragment is no part of a file's name.
    rest = rest.upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);

    if (! rest.startsWithChar ('/'))
        return {};

    // Decoded after the cut, so an escaped "#" stays in the name: "/a%23b" gives "/a#b".
    const auto decoded = percentDecode (rest);
    return decoded.has_value() && decoded->startsWithChar ('/') ? *decoded : juce::String();
}

juce::StringArray absolutePathsOfDroppedFiles (const juce::StringArray& files)
{
    juce::StringArray paths;

    for (auto file : files)
    {
        file = file.trim();

        // 9 is the length of "localhost" without its slash, so "localhost/tmp/a" becomes "/tmp/a".
        if (file.startsWithIgnoreCase ("localhost/"))
            file = file.substring (9);

        if (file.startsWithChar ('/') && ! file.containsChar (0))
            paths.add (file);
    }

    return paths;
}

juce::StringArray parseUriList (const juce::String& text)
{
    juce::StringArray paths;

    for (auto line : juce::StringArray::fromLines (text))
    {
        line = line.trim();

        if (line.isEmpty() || line.startsWithChar ('#'))
            continue;

        if (const auto path = localPathFromFileUri (line); path.isNotEmpty())
            paths.add (path);
    }

    return paths;
}
} // namespace quillmoor::webview
