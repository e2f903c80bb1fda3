#pragma once

#include <juce_core/juce_core.h>

/** What addresses the program's own network requests may use. Every request (transfers,
    live streams, the update feed) goes over http or https only; plain http only to this
    machine's loopback interface. */
namespace quillmoor::net
{
/** The scheme of an address in lower case ("https"), or empty when it has none. */
juce::String schemeOf (const juce::String& url);

/** The host of an http(s) address in lower case, without user part, port or brackets;
    empty when there is none. */
juce::String hostOf (const juce::String& url);

/** True for the IPv4 loopback address 127.0.0.1 and the name "localhost". */
bool isLoopbackHost (const juce::String& host);

/** An https address, or an http address whose host is a loopback host (any letter case
    of the scheme). */
bool isSecureOrLoopbackUrl (const juce::String& url);

/** An http address to a loopback host: the only case in which a redirect may lead to plain
    http. */
bool isLoopbackHttpUrl (const juce::String& url);
} // namespace quillmoor::net
