#include "engine/MultipartAudio.h"

#include <string_view>
#include <vector>

namespace quillmoor::multipartaudio
{
namespace
{
constexpr std::string_view crlf { "\r\n" };
constexpr std::string_view headerEnd { "\r\n\r\n" };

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

    for (const auto& line : lines)
        if (line.substring (0, 13).equalsIgnoreCase ("content-type:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().toLowerCase();

    return {};
}

/** Splits the envelope into its parts; nothing when it is malformed. */
std::optional<std::vector<Part>> splitParts (std::string_view data)
{
    const auto boundaryEnd = data.find (crlf);
    if (boundaryEnd == std::string_view::npos || boundaryEnd + crlf.size() > 80)
        return std::nullopt;

    const auto boundary = data.substr (0, boundaryEnd);
    if (boundary.size() <= 2)
        return std::nullopt;

    for (auto c : boundary)
        if (static_cast<unsigned char> (c) < 33 || static_cast<unsigned char> (c) > 126)
            return std::nullopt;

    const auto delimiter = std::string (crlf) + std::string (boundary);
    std::vector<Part> parts;
    auto partStart = boundaryEnd + crlf.size();

    for (;;)
    {
        const auto partEnd = data.find (delimiter, partStart);
        if (partEnd == std::string_view::npos)
            return std::nullopt;

        const auto part = data.substr (partStart, partEnd - partStart);
        const auto headersEnd = part.find (headerEnd);
        if (headersEnd == std::string_view::npos)
            return std::nullopt;

        const auto bodyStart = headersEnd + headerEnd.size();
        parts.push_back ({ part.substr (0, headersEnd), partStart + bodyStart, part.size() - bodyStart });

        const auto after = data.substr (partEnd + delimiter.size());
        if (after.substr (0, 2) == "--")
            return parts;

        if (after.substr (0, 2) != crlf)
            return std::nullopt;

        partStart = partEnd + delimiter.size() + crlf.size();
    }
}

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

    block.reset();
    stream.setPosition (0);
    if (static_cast<juce::int64> (stream.readIntoMemoryBlock (block)) != stream.getTotalLength())
        return std::nullopt;

    return findAudioPart (block);
}
} // namespace quillmoor::multipartaudio
