/*
 * Collects the class ids a bundle says it replaces and computes the id to look for among them.
 * readDeclaredOldClassIds picks the file, reads it under a size limit, passes the text through
 * relaxedJsonToStrict before the JSON parser sees it, and then walks two arrays in it; a failure
 * on the way gives an empty list. vst2ReplacementClassId touches no file and builds its id from a
 * number and a name alone.
 */
#include "pluginscan/PluginReplacementIds.h"

#include "foundation/Json.h"
#include "foundation/UntrustedFile.h"

namespace quillmoor::pluginscan
{
namespace
{
constexpr size_t maxModuleInfoBytes = 1048576;
constexpr int maxElementsLookedAt = 64;

bool isClassId (const juce::String& id)
{
    // The length is tested as well because containsOnly alone would accept shorter text. Ids
    // written with braces or dashes are refused.
    return id.length() == 32 && id.containsOnly ("0123456789abcdefABCDEF");
}

/** Index just past the white space and comments from `i` on. */
size_t skipBlanksAndComments (std::string_view text, size_t i)
{
    while (i < text.size())
    {
        // The cast is needed because std::isspace is undefined for negative char values, which
        // bytes above 127 can be.
        if (std::isspace (static_cast<unsigned char> (text[i])))
            ++i;
        else if (text.compare (i, 2, "//") == 0)
            i = std::min (text.find ('\n', i), text.size());
        else if (text.compare (i, 2, "/*") == 0)
        {
            const auto end = text.find ("*/", i + 2);
            i = end == std::string_view::npos ? text.size() : end + 2;
        }
        else
            break;
    }

    return i;
}

/** Looks at the first 64 elements of an array member, if it is one. */
template <typename Visit>
void forFirstElements (const juce::var& array, Visit&& visit)
{
    if (const auto* elements = array.getArray())
        for (int i = 0; i < std::min (elements->size(), maxElementsLookedAt); ++i)
            visit (elements->getReference (i));
}
} // namespace

std::string relaxedJsonToStrict (std::string_view text)
{
    std::string out;
    out.reserve (text.size());

    for (size_t i = 0; i < text.size();)
    {
        const char c = text[i];

        // Strings are handled before comments and commas, so "a//b" or "x,]" inside quotes passes
        // through unchanged.
        if (c == '"')
        {
            // Copy the whole string; a backslash takes the next character with it.
            out += text[i++];

            while (i < text.size() && text[i] != '"')
            {
                if (text[i] == '\\' && i + 1 < text.size())
                    out += text[i++];

                out += text[i++];
            }

            if (i < text.size())
                out += text[i++];
        }
        else if (text.compare (i, 2, "//") == 0)
        {
            // Stops on the line break rather than after it, so the break is copied and still
            // separates what stands on either side.
            i = std::min (text.find ('\n', i), text.size());
        }
        else if (text.compare (i, 2, "/*") == 0)
        {
            const auto end = text.find ("*/", i + 2);
            i = end == std::string_view::npos ? text.size() : end + 2;
        }
        else if (c == ',')
        {
            const auto next = skipBlanksAndComments (text, i + 1);

            if (next >= text.size() || (text[next] != '}' && text[next] != ']'))
                out += c;

            ++i;
        }
        else
        {
            out += text[i++];
        }
    }

    return out;
}

juce::StringArray readDeclaredOldClassIds (const juce::File& bundle)
{
    if (! bundle.isDirectory())
        return {};

    const auto contents = bundle.getChildFile ("Contents");
    auto file = contents.getChildFile ("Resources/moduleinfo.json");

    if (! file.existsAsFile())
        file = contents.getChildFile ("moduleinfo.json");

    const auto read = untrusted::readFile (file, maxModuleInfoBytes);

    if (! read.ok() || read.bytes.empty())
        return {};

    const auto parsed = json::parse (relaxedJsonToStrict (read.bytes), json::Limits { 64, 1 << 20 });

    if (! parsed.ok() || ! parsed.value.isObject())
        return {};

    juce::StringArray ids;

    forFirstElements (parsed.value.getProperty ("Classes", {}), [&] (const juce::var& item)
    {
        const auto cid = item.getProperty ("CID", {});
        const auto category = item.getProperty ("Category", {});

        if (! cid.isString() || ! category.isString() || category.toString() != "Audio Module Class")
            return;

        const auto id = cid.toString().trim();

        // A bundle's own ids count only with the three leading bytes that vst2ReplacementClassId
        // also writes; the "Old" ids below may be any 32 digits. Upper-casing before the add makes
        // spellings that differ only in case one entry.
        if (isClassId (id) && id.startsWithIgnoreCase ("565354"))
            ids.addIfNotAlreadyThere (id.toUpperCase());
    });

    forFirstElements (parsed.value.getProperty ("Compatibility", {}), [&] (const juce::var& declaration)
    {
        // The element limit applies at each level, so at most 64 declarations with 64 ids each are
        // looked at.
        forFirstElements (declaration.getProperty ("Old", {}), [&] (const juce::var& old)
        {
            if (! old.isString())
                return;

            if (const auto id = old.toString().trim(); isClassId (id))
                ids.addIfNotAlreadyThere (id.toUpperCase());
        });
    });

    return ids;
}

juce::String vst2ReplacementClassId (int vst2Id, const juce::String& name)
{
    // Bytes 0 to 2 are the prefix, 3 to 6 the id with its highest byte first, and 7 to 15 the
    // name. The rest starts as zero, which pads short names: id 0x41424344 with name "Abc" gives
    // 56535441424344616263000000000000.
    std::uint8_t bytes[16] = { 0x56, 0x53, 0x54 };
    const auto id = static_cast<std::uint32_t> (vst2Id);
    bytes[3] = static_cast<std::uint8_t> (id >> 24);
    bytes[4] = static_cast<std::uint8_t> (id >> 16);
    bytes[5] = static_cast<std::uint8_t> (id >> 8);
    bytes[6] = static_cast<std::uint8_t> (id);

    const auto* utf8 = name.toRawUTF8();

    // Counts bytes, not characters, so a multi-byte character can be cut at the ninth byte. Bytes
    // outside A to Z are copied as they are.
    for (int i = 0; i < 9 && utf8[i] != 0; ++i)
    {
        const auto c = static_cast<std::uint8_t> (utf8[i]);
        bytes[7 + i] = c >= 'A' && c <= 'Z' ? static_cast<std::uint8_t> (c + ('a' - 'A')) : c;
    }

    // Group size 0 leaves out the spaces between bytes, which would break the plain text
    // comparison with declared ids.
    return juce::String::toHexString (bytes, sizeof (bytes), 0).toUpperCase();
}
} // namespace quillmoor::pluginscan
