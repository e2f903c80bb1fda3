#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

/** Decoding of single UTF-8 sequences, shared by the JSON reader and writer. */
namespace quillmoor::utf8
{
/** One decoded sequence: its code point and its length in bytes (0 when the bytes at the
    position are not a well-formed sequence: a stray continuation byte, an overlong form,
    a code point past U+10FFFF or a cut sequence). */
struct Sequence
{
    std::uint32_t codePoint = 0;
    size_t length = 0;
};

inline bool isSurrogate (std::uint32_t codePoint) noexcept
{
    return codePoint >= 0xd800 && codePoint <= 0xdfff;
}

/** Decodes the sequence starting at text[at]. Surrogate code points (U+D800..U+DFFF,
    which strict UTF-8 forbids) are decoded like any other three-byte sequence, so that a
    caller can tell them apart with isSurrogate(). */
inline Sequence decode (std::string_view text, size_t at) noexcept
{
    const auto byte = [&] (size_t k) { return static_cast<unsigned char> (text[at + k]); };
    const auto lead = byte (0);

    if (lead < 0x80)
        return { lead, 1 };

    size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;
    std::uint32_t codePoint = 0;

    if (lead >= 0xc2 && lead <= 0xdf)      { length = 2; codePoint = lead & 0x1fu; }
    else if (lead >= 0xe0 && lead <= 0xef) { length = 3; codePoint = lead & 0x0fu; low = lead == 0xe0 ? 0xa0 : 0x80; }
    else if (lead >= 0xf0 && lead <= 0xf4) { length = 4; codePoint = lead & 0x07u; low = lead == 0xf0 ? 0x90 : 0x80; high = lead == 0xf4 ? 0x8f : 0xbf; }
    else
        return {};

    if (at + length > text.size())
        return {};

    for (size_t k = 1; k < length; ++k)
    {
        const auto next = byte (k);
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xbf))
            return {};
        codePoint = (codePoint << 6) | (next & 0x3fu);
    }

    return { codePoint, length };
}

/** Appends the UTF-8 form of a code point (surrogates too, as three bytes). */
template <typename String>
void append (String& out, std::uint32_t codePoint)
{
    using Char = typename String::value_type;

    if (codePoint < 0x80)
        out += static_cast<Char> (codePoint);
    else if (codePoint < 0x800)
    {
        out += static_cast<Char> (0xc0 | (codePoint >> 6));
        out += static_cast<Char> (0x80 | (codePoint & 0x3f));
    }
    else if (codePoint < 0x10000)
    {
        out += static_cast<Char> (0xe0 | (codePoint >> 12));
        out += static_cast<Char> (0x80 | ((codePoint >> 6) & 0x3f));
        out += static_cast<Char> (0x80 | (codePoint & 0x3f));
    }
    else
    {
        out += static_cast<Char> (0xf0 | (codePoint >> 18));
        out += static_cast<Char> (0x80 | ((codePoint >> 12) & 0x3f));
        out += static_cast<Char> (0x80 | ((codePoint >> 6) & 0x3f));
        out += static_cast<Char> (0x80 | (codePoint & 0x3f));
    }
}
} // namespace quillmoor::utf8
