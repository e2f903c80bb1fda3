/*
 * Converts between bytes and base-64 text, with one alphabet string serving both directions. Both
 * functions work in groups, packing three bytes or four 6-bit values into one integer and shifting
 * the parts out again. Decoding gives up at the first fault, and encoding pads the last group.
 */
#include "foundation/Base64.h"

#include <array>

namespace quillmoor::base64
{
namespace
{
constexpr const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each possible byte to its 6-bit value, or to -1 outside the alphabet. '=' is also -1, so
// decode has to let it through explicitly.
constexpr std::array<signed char, 256> makeDecodeTable()
{
    std::array<signed char, 256> table {};
    for (auto& entry : table)
        entry = -1;

    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char> (alphabet[i])] = static_cast<signed char> (i);

    return table;
}

constexpr auto decodeTable = makeDecodeTable();
} // namespace

std::optional<juce::MemoryBlock> decode (juce::StringRef text)
{
    // The alphabet is ASCII, so any multi-byte character fails the table look-up below.
    const auto* bytes = reinterpret_cast<const unsigned char*> (text.text.getAddress());
    const auto length = std::strlen (text.text.getAddress());

    if (length % 4 != 0)
        return std::nullopt;

    size_t padding = 0;
    if (length > 0 && bytes[length - 1] == '=')
        padding = (length > 1 && bytes[length - 2] == '=') ? 2 : 1;

    // Exact size, so the writes below need no bounds check: "TWE=" gives 4 / 4 * 3 - 1 = 2 bytes.
    juce::MemoryBlock out (length / 4 * 3 - padding);
    auto* dest = static_cast<unsigned char*> (out.getData());
    size_t written = 0;

    for (size_t group = 0; group < length; group += 4)
    {
        const bool isLast = group + 4 == length;
        std::uint32_t value = 0;

        for (size_t i = 0; i < 4; ++i)
        {
            const auto c = bytes[group + i];
            int sextet = decodeTable[c];

            if (c == '=' && isLast && i >= 4 - padding)
                sextet = 0;
            else if (sextet < 0)
                return std::nullopt;

            value = (value << 6) | static_cast<std::uint32_t> (sextet);
        }

        // "TQ==" has padding 2 and yields one byte, 0x4D. "TR==" would yield the same byte but
        // leaves a dropped bit set, so the next check refuses it.
        const size_t count = isLast ? 3 - padding : 3;

        // Canonical form only: the bits that padding drops must be zero.
        if (isLast && padding > 0 && (value & ((1u << (8 * padding)) - 1)) != 0)
            return std::nullopt;

        for (size_t i = 0; i < count; ++i)
            dest[written++] = static_cast<unsigned char> (value >> (16 - 8 * i));
    }

    return out;
}

juce::String encode (const void* data, size_t numBytes)
{
    const auto* in = static_cast<const unsigned char*> (data);
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve ((numBytes + 2) / 3 * 4);

    for (size_t i = 0; i < numBytes; i += 3)
    {
        const size_t count = std::min<size_t> (3, numBytes - i);
        std::uint32_t value = static_cast<std::uint32_t> (in[i]) << 16;
        if (count > 1) value |= static_cast<std::uint32_t> (in[i + 1]) << 8;
        if (count > 2) value |= in[i + 2];

        // A group of count bytes fills count + 1 characters, and '=' takes the rest.
        for (size_t k = 0; k < 4; ++k)
            out.push_back (k <= count ? alphabet[(value >> (18 - 6 * k)) & 63] : '=');
    }

    return juce::String (out);
}
} // namespace quillmoor::base64
