/*
 * Judges a URL by its text alone: load it in the view, hand it to the user's browser, or refuse
 * it. Both public functions split the URL with the same two helpers, one for the scheme and one
 * for the authority, and compare the parts with the constants of the resource root. The checks end
 * in a refusal, so a form that none of them recognises is refused.
 */
#include "app/webview/NavigationRules.h"

namespace quillmoor::webview
{
namespace
{
juce::String schemeOf (const juce::String& url)
{
    const auto colon = url.indexOfChar (':');

    if (colon <= 0)
        return {};

    const auto scheme = url.substring (0, colon);
    return scheme.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") ? scheme.toLowerCase()
                                                                                                    : juce::String();
}

/** The authority of "scheme://authority/..." or nothing when the URL has no "//". */
std::optional<juce::String> authorityOf (const juce::String& url)
{
    const auto start = url.indexOf ("://");

    if (start < 0)
        return std::nullopt;

    const auto rest = url.substring (start + 3);
    const auto end = rest.indexOfAnyOf ("/?#");
    return end < 0 ? rest : rest.substring (0, end);
}
} // namespace

bool isUnderResourceRoot (const juce::String& url)
{
    if (schemeOf (url) != resourceScheme)
        return false;

    const auto authority = authorityOf (url);
    return authority.has_value() && authority->equalsIgnoreCase (resourceHost);
}

NavigationVerdict judgeNavigation (const juce::String& url)
{
    const auto scheme = schemeOf (url);

    if (isUnderResourceRoot (url))
        return NavigationVerdict::allow;

    if (scheme == "about")
    {
        // 6 is the length of "about:". A fragment is cut off first, so "about:blank#top" is judged
        // as "blank", while a query stays and makes "about:blank?x" refused.
        const auto page = url.substring (6).upToFirstOccurrenceOf ("#", false, false);
        return page == "blank" || page == "srcdoc" ? NavigationVerdict::allow : NavigationVerdict::refuse;
    }

    // Blob addresses made by a page of the root keep the root as their origin.
    if (scheme == "blob")
        return isUnderResourceRoot (url.substring (5)) ? NavigationVerdict::allow : NavigationVerdict::refuse;

    if (scheme == "http" || scheme == "https")
    {
        const auto authority = authorityOf (url);
        return authority.has_value() && authority->isNotEmpty() ? NavigationVerdict::openExternally
                                                                : NavigationVerdict::refuse;
    }

    return NavigationVerdict::refuse;
}
} // namespace quillmoor::webview
