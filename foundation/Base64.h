#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace quillmoor::base64
{
/** Decodes standard base-64 (RFC 4648) strictly: the alphabet "A"-"Z", "a"-"z", "0"-"9",
    "+", "/"; whole groups of four characters; "=" padding only in the last one or two
    places of the last group; no white space, no line breaks, nothing after the padding.
    The empty text decodes to no bytes. Anything else gives nullopt. */
std::optional<juce::MemoryBlock> decode (juce::StringRef text);

/** Encodes bytes as standard padded base-64. */
juce::String encode (const void* data, size_t numBytes);
} // namespace quillmoor::base64
