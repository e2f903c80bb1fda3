/*
 * Turns plug-in identifiers into short names for diagnostics and builds the detail objects that
 * breadcrumbs carry. The insert version picks out the fields of an external or built-in insert and
 * hands them to the general one, which shortens the identifier, so both routes treat paths alike.
 * Nothing is kept between calls.
 */
#include "diagnostics/PluginIdentity.h"

namespace quillmoor::diagnostics
{
namespace
{
bool isAsciiLetter (juce::juce_wchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isSlash (juce::juce_wchar c)
{
    return c == '/' || c == '\\';
}

juce::String lastComponent (juce::String p)
{
    p = p.upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);

    // Without this a bundle folder written "/a/Foo.vst3/" would give an empty name.
    while (p.isNotEmpty() && isSlash (p.getLastCharacter()))
        p = p.dropLastCharacters (1);

    const auto lastSlash = std::max (p.lastIndexOfChar ('/'), p.lastIndexOfChar ('\\'));
    return lastSlash < 0 ? p : p.substring (lastSlash + 1);
}

bool isPath (const juce::String& s)
{
    if (s.isEmpty())
        return false;

    if (s[0] == '/' || s[0] == '\\' || s[0] == '~')
        return true;

    // A drive letter needs its colon and slash: "C:\x" is a path, "a:b" is not.
    return s.length() >= 3 && isAsciiLetter (s[0]) && s[1] == ':' && isSlash (s[2]);
}

bool isUrlScheme (const juce::String& scheme)
{
    return scheme.isNotEmpty() && isAsciiLetter (scheme[0])
        && scheme.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.");
}
} // namespace

juce::String diagnosticPluginIdentifier (const juce::String& identifier)
{
    const auto s = identifier.trim();

    if (isPath (s))
        return lastComponent (s);

    const auto colon = s.indexOfChar (':');

    if (colon >= 1 && isUrlScheme (s.substring (0, colon)))
    {
        const auto rest = s.substring (colon + 1);

        // A scheme alone is no reason to cut: "a:b,c" has no slash after its colon and stays
        // whole.
        if (rest.containsChar ('/') || rest.containsChar ('\\'))
            return lastComponent (rest);
    }

    return s;
}

juce::var pluginBreadcrumbDetails (const juce::String& pluginName,
                                   const juce::String& pluginFormat,
                                   const juce::String& pluginIdentifier,
                                   const juce::String& insertId)
{
    auto* details = new juce::DynamicObject();
    details->setProperty ("pluginName", pluginName);
    details->setProperty ("pluginFormat", pluginFormat);
    details->setProperty ("pluginIdentifier", diagnosticPluginIdentifier (pluginIdentifier));

    if (insertId.isNotEmpty())
        details->setProperty ("insertId", insertId);

    return juce::var (details);
}

juce::var pluginBreadcrumbDetailsForInsert (const juce::var& insert, const juce::String& insertId)
{
    const auto externalValue = insert.getProperty ("isExternal", false);
    // Only a real boolean counts; the number 1 or the text "true" makes the insert built-in.
    const bool external = externalValue.isBool() ? static_cast<bool> (externalValue) : false;
    const auto name = insert.getProperty ("pluginName", {}).toString();

    if (external)
        return pluginBreadcrumbDetails (name, insert.getProperty ("format", {}).toString(),
                                        insert.getProperty ("pluginId", {}).toString(), insertId);

    return pluginBreadcrumbDetails (name, "built-in", insert.getProperty ("pluginType", {}).toString(), insertId);
}
} // namespace quillmoor::diagnostics
