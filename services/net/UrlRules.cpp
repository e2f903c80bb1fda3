/*
 * Picks the scheme and host out of an address by plain text search, without decoding or resolving
 * anything, and builds on them the checks for https and for plain http to this machine.
 */
#include "services/net/UrlRules.h"

namespace quillmoor::net
{
juce::String schemeOf (const juce::String& url)
{
    const auto colon = url.indexOf ("://");
    if (colon <= 0)
        return {};

    const auto scheme = url.substring (0, colon);
    return scheme.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") ? scheme.toLowerCase() : juce::String();
}

juce::String hostOf (const juce::String& url)
{
    const auto scheme = schemeOf (url);
    if (scheme != "http" && scheme != "https")
        return {};

    // The authority ends at the first "/", "?" or "#"; a user part ends at its last "@".
    auto authority = url.fromFirstOccurrenceOf ("://", false, false);
    // Cut before the "@" search, so an "@" in a path is not taken for a user part:
    // "user@Host:8080/a@b" becomes "user@Host:8080", then "Host:8080", and finally "host".
    for (const auto* end : { "/", "?", "#" })
        authority = authority.upToFirstOccurrenceOf (end, false, false);
    authority = authority.fromLastOccurrenceOf ("@", false, false);

    // A bracketed IPv6 host contains colons, so it ends at "]" instead.
    if (authority.startsWithChar ('['))
        return authority.substring (1).upToFirstOccurrenceOf ("]", false, false).toLowerCase();

    return authority.upToFirstOccurrenceOf (":", false, false).toLowerCase();
}

bool isLoopbackHost (const juce::String& host)
{
    return host == "127.0.0.1" || host.equalsIgnoreCase ("localhost");
}

bool isSecureOrLoopbackUrl (const juce::String& url)
{
    const auto scheme = schemeOf (url);
    return (scheme == "https" && hostOf (url).isNotEmpty()) || isLoopbackHttpUrl (url);
}

bool isLoopbackHttpUrl (const juce::String& url)
{
    return schemeOf (url) == "http" && isLoopbackHost (hostOf (url));
}
} // namespace quillmoor::net
