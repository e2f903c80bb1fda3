/*
 * Decodes JUCE's binary value-tree form with one forward cursor over borrowed bytes. tree() and
 * var() call themselves for children and array elements, passing down depth + 1 and drawing on one
 * shared count of values, while the small readers below them move the shared position `at`. The
 * order of the reads is the format itself: type, property count, name and value pairs, child
 * count, children. An empty optional from any step goes straight up to the caller, so a partly
 * built tree is dropped and the cursor is not used again after a failure.
 */
#include "foundation/UntrustedValueTree.h"

#include <cstring>

namespace quillmoor::untrusted
{
namespace
{
// The type markers of `juce::var::writeToStream`.
enum Marker : juce::uint8
{
    intMarker = 1,
    trueMarker = 2,
    falseMarker = 3,
    doubleMarker = 4,
    stringMarker = 5,
    int64Marker = 6,
    arrayMarker = 7,
    binaryMarker = 8,
    undefinedMarker = 9,
};

/** The text of UTF-8 bytes, or nothing unless they are UTF-8 in its one shortest form: an
    overlong form (0xC0 0xB3 for "3") decodes, but would be written back as other bytes, or
    as nothing at all. */
std::optional<juce::String> canonicalUtf8 (const char* start, int length)
{
    if (! juce::CharPointer_UTF8::isValidString (start, length))
        return std::nullopt;

    auto text = juce::String::fromUTF8 (start, length);
    // The sizes are compared first, so memcmp never runs past the end of a re-encoded text that
    // came out shorter: 0xC0 0xB3 comes back as the single byte 0x33, and one byte against two
    // already refuses it.
    if (text.getNumBytesAsUTF8() != static_cast<size_t> (length) || std::memcmp (text.toRawUTF8(), start, static_cast<size_t> (length)) != 0)
        return std::nullopt;

    return text;
}

/** A cursor over the bytes that refuses to step past their end. */
class Reader
{
public:
    Reader (const juce::uint8* d, size_t n, const ValueTreeLimits& l) : data (d), size (n), limits (l) {}

    std::optional<juce::ValueTree> tree (int depth)
    {
        // The root comes in at depth 1, so a maxDepth of 64 accepts the 64th level and refuses the
        // 65th. A level refused for its depth is not counted as a value.
        if (depth > limits.maxDepth || ! countValue())
            return std::nullopt;

        const auto type = text();
        if (! type || type->isEmpty())
            return std::nullopt;

        juce::ValueTree result { juce::Identifier (*type) };

        // A property takes at least two bytes: a name's terminator and a value's size.
        const auto numProperties = count (2);
        if (! numProperties)
            return std::nullopt;

        for (int i = 0; i < *numProperties; ++i)
        {
            const auto name = text();
            if (! name || name->isEmpty())
                return std::nullopt;

            // A property's value sits one level below its tree. With a maxDepth of 1, only a root
            // without properties or children can be read.
            auto value = var (depth + 1);
            if (! value)
                return std::nullopt;

            // A name that occurs twice ends up with the later value. The null argument means no
            // undo manager records the change.
            result.setProperty (juce::Identifier (*name), std::move (*value), nullptr);
        }

        // A child takes at least three bytes: an empty type's terminator and two counts.
        const auto numChildren = count (3);
        if (! numChildren)
            return std::nullopt;

        for (int i = 0; i < *numChildren; ++i)
        {
            auto child = tree (depth + 1);
            if (! child)
                return std::nullopt;

            result.appendChild (*child, nullptr);
        }

        return result;
    }

private:
    std::optional<juce::var> var (int depth)
    {
        if (depth > limits.maxDepth || ! countValue())
            return std::nullopt;

        const auto numBytes = compressedInt();
        // The size covers the marker and the payload. Checking it here against what remains is
        // what lets the cases below read their payload without a bounds check of their own.
        if (! numBytes || *numBytes < 0 || static_cast<size_t> (*numBytes) > remaining())
            return std::nullopt;

        // Size zero is a void value with no marker byte. Returning here also keeps the subtraction
        // for `payload` from wrapping.
        if (*numBytes == 0)
            return juce::var();

        const auto marker = data[at++];
        const auto payload = static_cast<size_t> (*numBytes - 1);

        switch (marker)
        {
            // Kinds of fixed width must declare exactly their width: an int has size 5, one marker
            // and four bytes. Any other size would leave the cursor out of step with the next
            // item.
            case intMarker:       return payload == 4 ? std::optional<juce::var> (juce::var (static_cast<int> (littleEndian<juce::uint32>()))) : std::nullopt;
            case int64Marker:     return payload == 8 ? std::optional<juce::var> (juce::var (static_cast<juce::int64> (littleEndian<juce::uint64>()))) : std::nullopt;
            case trueMarker:      return payload == 0 ? std::optional<juce::var> (juce::var (true)) : std::nullopt;
            case falseMarker:     return payload == 0 ? std::optional<juce::var> (juce::var (false)) : std::nullopt;
            case undefinedMarker: return payload == 0 ? std::optional<juce::var> (juce::var::undefined()) : std::nullopt;

            case doubleMarker:
            {
                if (payload != 8)
                    return std::nullopt;

                // The bits are put together as an integer first and then copied into the double,
                // so the result does not depend on the host's byte order or on alignment.
                const auto bits = littleEndian<juce::uint64>();
                double value;
                std::memcpy (&value, &bits, sizeof (value));
                return juce::var (value);
            }

            case stringMarker:
            {
                // The text's bytes and its terminator.
                if (payload == 0 || data[at + payload - 1] != 0)
                    return std::nullopt;

                // For "hi" the payload is 3 bytes, 0x68 0x69 0x00, and `length` is 2. A payload of
                // 1 is the empty string.
                const auto* start = reinterpret_cast<const char*> (data + at);
                const auto length = static_cast<int> (payload - 1);
                at += payload;

                // A NUL inside the text would end a juce::String early and lose the rest, so only
                // the final terminator is accepted.
                if (std::memchr (start, 0, static_cast<size_t> (length)) != nullptr)
                    return std::nullopt;

                auto text = canonicalUtf8 (start, length);
                if (! text)
                    return std::nullopt;

                return juce::var (std::move (*text));
            }

            case binaryMarker:
            {
                juce::MemoryBlock block (data + at, payload);
                at += payload;
                return juce::var (std::move (block));
            }

            case arrayMarker:
            {
                // Taken before count() moves the cursor, because the payload includes the element
                // count. Two void elements give the payload 01 02 00 00: a count of 2 in two
                // bytes, then two zero sizes.
                const auto end = at + payload;
                const auto numElements = count (1);
                if (! numElements)
                    return std::nullopt;

                juce::Array<juce::var> elements;
                for (int i = 0; i < *numElements; ++i)
                {
                    // An element's size is checked against the whole input, not against this
                    // array, so an element may run past `end`; the comparison after the loop
                    // catches that.
                    auto element = var (depth + 1);
                    if (! element)
                        return std::nullopt;

                    elements.add (std::move (*element));
                }

                // The elements must fill the size the array declared.
                if (at != end)
                    return std::nullopt;

                return juce::var (std::move (elements));
            }

            default:
                return std::nullopt;
        }
    }

    /** A null-terminated UTF-8 text. */
    std::optional<juce::String> text()
    {
        const auto* start = data + at;
        // With nothing left, memchr searches zero bytes and finds no terminator, so a cut text
        // ends here.
        const auto* terminator = static_cast<const juce::uint8*> (std::memchr (start, 0, remaining()));
        if (terminator == nullptr)
            return std::nullopt;

        const auto length = static_cast<int> (terminator - start);
        at += static_cast<size_t> (length) + 1;

        return canonicalUtf8 (reinterpret_cast<const char*> (start), length);
    }

    /** `juce::OutputStream::writeCompressedInt`'s form: a byte holding the length (and the
        sign in its top bit), then up to four little-endian bytes. */
    std::optional<int> compressedInt()
    {
        if (remaining() < 1)
            return std::nullopt;

        // For 300 the bytes are 02 2C 01: length 2, then 0x2C + (0x01 << 8). A head of 0x82 makes
        // it -300, and a head of 0 is the value 0 with no bytes after it.
        const auto head = data[at++];
        const auto length = static_cast<size_t> (head & 0x7f);
        if (length > 4 || remaining() < length)
            return std::nullopt;

        juce::uint32 magnitude = 0;
        for (size_t i = 0; i < length; ++i)
            magnitude |= static_cast<juce::uint32> (data[at++]) << (8 * i);

        // Keeps both the cast and the negation below within int. The lowest int, whose magnitude
        // is one more than the maximum, is refused too.
        if (magnitude > static_cast<juce::uint32> (std::numeric_limits<int>::max()))
            return std::nullopt;

        const auto value = static_cast<int> (magnitude);
        return (head & 0x80) != 0 ? -value : value;
    }

    /** A count of items that each take at least `minBytesEach` of the bytes that remain. */
    std::optional<int> count (size_t minBytesEach)
    {
        const auto n = compressedInt();
        // `remaining()` is measured after the count's own bytes. With 10 bytes left and 3 bytes
        // each, 3 items pass and 4 are refused, since they would need 12.
        if (! n || *n < 0 || static_cast<size_t> (*n) * minBytesEach > remaining())
            return std::nullopt;

        return n;
    }

    // Checks no bounds: the caller must know that sizeof (Unsigned) bytes remain. Each byte is
    // widened before the shift, as a plain int could not hold the upper bytes of a 64-bit value.
    template <typename Unsigned>
    Unsigned littleEndian()
    {
        Unsigned value = 0;
        for (size_t i = 0; i < sizeof (Unsigned); ++i)
            value |= static_cast<Unsigned> (data[at++]) << (8 * i);

        return value;
    }

    // Counts first, then compares: a limit of 3 accepts the third value and refuses the fourth,
    // whichever mix of trees, properties and elements they are.
    bool countValue() { return ++numValues <= limits.maxValues; }

    // Cannot wrap as long as each step of `at` is checked against this value first.
    size_t remaining() const noexcept { return size - at; }

    const juce::uint8* data;
    size_t size;
    size_t at = 0;
    int numValues = 0;
    // A reference, like the borrowed `data`: both must outlive the reader.
    const ValueTreeLimits& limits;
};
} // namespace

std::optional<juce::ValueTree> parseValueTree (const void* data, size_t numBytes, const ValueTreeLimits& limits)
{
    if (data == nullptr || numBytes == 0)
        return std::nullopt;

    Reader reader (static_cast<const juce::uint8*> (data), numBytes, limits);
    return reader.tree (1);
}
} // namespace quillmoor::untrusted
