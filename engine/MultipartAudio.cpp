/*
 * Finds the audio bytes inside a MIME multipart envelope, either in memory or by scanning a file
 * in pieces. Both ways take the envelope's first line as the boundary, cut the data at each later
 * occurrence of it and note every part's headers and body range. The same choice by content type
 * then picks one part, and the caller gets its offset and length rather than a copy. An envelope
 * without its closing boundary gives nothing.
 */
#include "engine/MultipartAudio.h"

#include <string>
#include <string_view>
#include <vector>

namespace quillmoor::multipartaudio
{
namespace
{
constexpr std::string_view crlf { "\r\n" };
constexpr std::string_view headerEnd { "\r\n\r\n" };

// The body is kept as an offset from the start of the envelope. `headers` is only a view, so the
// text it points into must outlive the part.
struct Part
{
    std::string_view headers;
    size_t bodyOffset = 0, bodyLength = 0;
};

/** The content type of a part, lower case; empty without a Content-Type line. */
juce::String contentTypeOf (std::string_view headers)
{
    juce::StringArray lines;
    lines.addTokens (juce::String (juce::CharPointer_UTF8 (headers.data()), headers.size()), "\r\n", {});

    // The prefix is 13 characters long. Parameters stay in the result: "Content-Type: Audio/MPEG;
    // x=1" gives "audio/mpeg; x=1", so callers compare the beginning.
    for (const auto& line : lines)
        if (line.substring (0, 13).equalsIgnoreCase ("content-type:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().toLowerCase();

    return {};
}

/** Splits the envelope into its parts; nothing when it is malformed. */
std::optional<std::vector<Part>> splitParts (std::string_view data)
{
    const auto boundaryEnd = data.find (crlf);
    // Limits the first line to 78 characters plus its line break.
    if (boundaryEnd == std::string_view::npos || boundaryEnd + crlf.size() > 80)
        return std::nullopt;

    // Keeps the leading "--", so a length of 2 or less means that no boundary name follows.
    const auto boundary = data.substr (0, boundaryEnd);
    if (boundary.size() <= 2)
        return std::nullopt;

    for (auto c : boundary)
        if (static_cast<unsigned char> (c) < 33 || static_cast<unsigned char> (c) > 126)
            return std::nullopt;

    // The line break before a boundary belongs to the delimiter, not to the body. For "--abc" the
    // delimiter is 7 bytes long and the first part starts at offset 7.
    const auto delimiter = std::string (crlf) + std::string (boundary);
    std::vector<Part> parts;
    auto partStart = boundaryEnd + crlf.size();

    for (;;)
    {
        const auto partEnd = data.find (delimiter, partStart);
        if (partEnd == std::string_view::npos)
            return std::nullopt;

        const auto part = data.substr (partStart, partEnd - partStart);
        // The blank line must lie inside this part, so a part without one makes the whole envelope
        // malformed.
        const auto headersEnd = part.find (headerEnd);
        if (headersEnd == std::string_view::npos)
            return std::nullopt;

        const auto bodyStart = headersEnd + headerEnd.size();
        parts.push_back ({ part.substr (0, headersEnd), partStart + bodyStart, part.size() - bodyStart });

        // The delimiter was found whole, so this offset is at most data.size() and substr cannot
        // throw. Near the end `after` may be shorter than two characters and then matches neither
        // test.
        const auto after = data.substr (partEnd + delimiter.size());
        // "--" after the delimiter closes the envelope, and whatever follows is ignored.
        if (after.substr (0, 2) == "--")
            return parts;

        if (after.substr (0, 2) != crlf)
            return std::nullopt;

        partStart = partEnd + delimiter.size() + crlf.size();
    }
}

// Two passes, so a later audio part wins over an earlier part of another type. With
// application/json and then video/mp4, the second pass picks the video part. The pointer returned
// points into `parts` and lasts only as long as that vector is unchanged.
const Part* chooseAudioPart (const std::vector<Part>& parts)
{
    for (const auto& part : parts)
    {
        const auto type = contentTypeOf (part.headers);
        if (type.startsWith ("audio/") || type.startsWith ("application/octet-stream"))
            return &part;
    }

    for (const auto& part : parts)
    {
        const auto type = contentTypeOf (part.headers);
        if (type.isNotEmpty() && ! type.contains ("json"))
            return &part;
    }

    return nullptr;
}
} // namespace

namespace
{
/** The parts of an envelope file, found by scanning it in pieces for its delimiter. */
class EnvelopeFileScan
{
public:
    explicit EnvelopeFileScan (const juce::File& file) : stream (file) {}

    std::optional<std::vector<std::pair<std::string, Part>>> parts()
    {
        if (! stream.openedOk())
            return std::nullopt;

        // 82 bytes are enough to hold the longest first line accepted, 80 bytes with its line
        // break.
        const auto head = readAt (0, 82);
        const auto boundaryEnd = head.find (crlf);
        if (head.size() < 8 || head.substr (0, 2) != "--" || boundaryEnd == std::string::npos || boundaryEnd + crlf.size() > 80
            || boundaryEnd <= 2)
            return std::nullopt;

        const auto boundary = head.substr (0, boundaryEnd);
        for (auto c : boundary)
            if (static_cast<unsigned char> (c) < 33 || static_cast<unsigned char> (c) > 126)
                return std::nullopt;

        const auto delimiter = std::string (crlf) + boundary;
        // Reads the file through to its end before any part is examined.
        const auto delimiters = findAll (delimiter);
        std::vector<std::pair<std::string, Part>> found;
        auto partStart = static_cast<juce::int64> (boundaryEnd + crlf.size());

        for (const auto partEnd : delimiters)
        {
            // A delimiter can begin with the line break that ended the previous boundary line, two
            // bytes before partStart. It is skipped, just as the search in splitParts starts at
            // partStart.
            if (partEnd < partStart)
                continue;

            constexpr juce::int64 maxHeaderBytes = 16 * 1024;
            // The limit covers the headers and the blank line that ends them, so a large body is
            // not read here.
            const auto headerRegion = readAt (partStart, static_cast<size_t> (juce::jmin (partEnd - partStart, maxHeaderBytes)));
            const auto headersEnd = headerRegion.find (headerEnd);
            if (headersEnd == std::string::npos)
                return std::nullopt;

            const auto bodyStart = partStart + static_cast<juce::int64> (headersEnd + headerEnd.size());
            // The view stays empty and the header text travels beside the part, because
            // headerRegion ends with this iteration.
            found.push_back ({ headerRegion.substr (0, headersEnd),
                               { {}, static_cast<size_t> (bodyStart), static_cast<size_t> (partEnd - bodyStart) } });

            const auto after = readAt (partEnd + static_cast<juce::int64> (delimiter.size()), 2);
            if (after == "--")
                return found;
            if (after != crlf)
                return std::nullopt;

            partStart = partEnd + static_cast<juce::int64> (delimiter.size() + crlf.size());
        }
        return std::nullopt;
    }

private:
    std::string readAt (juce::int64 position, size_t count)
    {
        std::string bytes (count, '\0');
        if (! stream.setPosition (position))
            return {};
        // Cut to what was really read: near the end of the file the result is shorter, and a
        // failed read gives an empty string.
        bytes.resize (static_cast<size_t> (juce::jmax (0, stream.read (bytes.data(), static_cast<int> (count)))));
        return bytes;
    }

    /** Every offset of `needle` in the file, in order. */
    std::vector<juce::int64> findAll (const std::string& needle)
    {
        std::vector<juce::int64> offsets;
        constexpr size_t pieceBytes = 1 << 20;
        std::string window;
        juce::int64 windowStart = 0;
        stream.setPosition (0);

        for (;;)
        {
            // Keeps the last needle.size() - 1 bytes, so a match split between two pieces is found
            // while a whole one cannot be found twice. With a 7-byte needle and a full first
            // piece, 6 bytes stay and windowStart becomes 1048570.
            const auto keep = window.size() >= needle.size() ? needle.size() - 1 : window.size();
            windowStart += static_cast<juce::int64> (window.size() - keep);
            window.erase (0, window.size() - keep);

            std::string piece (pieceBytes, '\0');
            const auto got = stream.read (piece.data(), static_cast<int> (pieceBytes));
            if (got <= 0)
                return offsets;
            window.append (piece.data(), static_cast<size_t> (got));

            // `at` counts from the window's start, so windowStart is added to give the offset in
            // the file.
            for (auto at = window.find (needle); at != std::string::npos; at = window.find (needle, at + 1))
                if (offsets.empty() || windowStart + static_cast<juce::int64> (at) > offsets.back())
                    offsets.push_back (windowStart + static_cast<juce::int64> (at));
        }
    }

    juce::FileInputStream stream;
};
} // namespace

std::optional<ByteRange> findAudioPart (const juce::MemoryBlock& block)
{
    const std::string_view data (static_cast<const char*> (block.getData()), block.getSize());
    if (data.size() < 8 || data.substr (0, 2) != "--")
        return std::nullopt;

    const auto parts = splitParts (data);
    if (! parts)
        return std::nullopt;

    const auto* chosen = chooseAudioPart (*parts);
    if (chosen == nullptr || chosen->bodyLength == 0)
        return std::nullopt;

    return ByteRange { chosen->bodyOffset, chosen->bodyLength };
}

std::optional<ByteRange> findAudioPartInFile (const juce::File& file)
{
    EnvelopeFileScan scan (file);
    const auto found = scan.parts();
    if (! found)
        return std::nullopt;

    // The chosen part is judged by its headers, kept beside each part.
    std::vector<Part> parts;
    // The views point into the strings of `found`, which no longer grows and outlives `parts`.
    for (const auto& [headers, part] : *found)
        parts.push_back ({ std::string_view (headers), part.bodyOffset, part.bodyLength });

    const auto* chosen = chooseAudioPart (parts);
    if (chosen == nullptr || chosen->bodyLength == 0)
        return std::nullopt;

    return ByteRange { chosen->bodyOffset, chosen->bodyLength };
}

std::optional<ByteRange> loadEnvelope (const juce::File& file, juce::MemoryBlock& block)
{
    juce::FileInputStream stream (file);
    if (! stream.openedOk())
        return std::nullopt;

    char start[2] = {};
    if (stream.read (start, 2) != 2 || start[0] != '-' || start[1] != '-')
        return std::nullopt;

    // A huge file that happens to start with "--" is plain audio: never read it whole.
    if (stream.getTotalLength() > maxEnvelopeBytes)
        return std::nullopt;

    // Emptied first because readIntoMemoryBlock appends, and the offsets found must count from the
    // file's first byte. Failures before this point leave the caller's block as it was.
    block.reset();
    stream.setPosition (0);
    // A short read counts as failure, though `block` may then hold part of the file.
    if (static_cast<juce::int64> (stream.readIntoMemoryBlock (block)) != stream.getTotalLength())
        return std::nullopt;

    return findAudioPart (block);
}
} // namespace quillmoor::multipartaudio
