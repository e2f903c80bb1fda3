/*
 * Cuts a byte stream into typed frames and hands their payloads to the matching callbacks. feed
 * appends new bytes to pending, where start marks how much is consumed, and loops over the
 * complete frames; handleFrame dispatches one and tells the loop whether to go on. Format text
 * must pass readLiveStreamFormat before onFormat sees it. Once status has left more, it stays as
 * it is.
 */
#include "services/live/LumbrelFrameParser.h"

#include "foundation/Json.h"

#include <cstring>

namespace quillmoor
{
namespace
{
constexpr size_t headerBytes = 5;

juce::String payloadText (const std::uint8_t* payload, std::uint32_t length)
{
    if (length == 0 || payload[0] == 0)
        return {};
    return juce::String::fromUTF8 (reinterpret_cast<const char*> (payload), static_cast<int> (length));
}
} // namespace

bool readLiveStreamFormat (const juce::String& text, LiveStreamFormat& format)
{
    const auto parsed = json::parse (text);
    const auto& value = parsed.ok() ? parsed.value : juce::var();

    // A missing key, or text that does not parse, falls back to 44100 Hz and 2 channels and is
    // accepted. A value of another type, such as the string "2", is refused.
    const auto rate = value.getProperty ("sampleRate", 44100.0);
    const auto channels = value.getProperty ("channels", 2);
    if (! (rate.isInt() || rate.isInt64() || rate.isDouble()) || ! (channels.isInt() || channels.isInt64() || channels.isDouble()))
        return false;

    const auto rateValue = static_cast<double> (rate);
    const auto channelValue = static_cast<double> (channels);
    // Negated ranges make NaN fail too, and 1.5 channels match neither count. On failure format is
    // left untouched.
    if (! (rateValue >= 8000.0 && rateValue <= 192000.0) || ! (channelValue == 1.0 || channelValue == 2.0))
        return false;

    format = { rateValue, static_cast<int> (channelValue) };
    return true;
}

LumbrelFrameParser::Status LumbrelFrameParser::feed (const void* data, size_t numBytes)
{
    if (status != Status::more)
        return status;

    // Consumed bytes are dropped from the front only now and then, so a long run of small
    // frames costs no repeated moves.
    if (start > 0 && start >= pending.size() / 2)
    {
        pending.erase (pending.begin(), pending.begin() + static_cast<std::ptrdiff_t> (start));
        start = 0;
    }

    const auto* bytes = static_cast<const std::uint8_t*> (data);
    pending.insert (pending.end(), bytes, bytes + numBytes);

    while (pending.size() - start >= headerBytes)
    {
        const auto* header = pending.data() + start;
        const auto type = header[0];
        // Bytes 02 00 00 01 00 give type 2 and length 256.
        const auto length = (static_cast<std::uint32_t> (header[1]) << 24) | (static_cast<std::uint32_t> (header[2]) << 16)
                          | (static_cast<std::uint32_t> (header[3]) << 8) | static_cast<std::uint32_t> (header[4]);

        // Checked before the payload is awaited, so an oversized frame is refused from its five
        // header bytes instead of being buffered.
        if (type < 1 || type > 4 || length > maxPayloadBytes || (type == 1 && length > maxFormatBytes))
            return status = Status::malformed;

        if (pending.size() - start - headerBytes < length)
            break;

        start += headerBytes + length;
        if (! handleFrame (type, header + headerBytes, length))
            return status;
    }

    return status;
}

bool LumbrelFrameParser::handleFrame (std::uint8_t type, const std::uint8_t* payload, std::uint32_t length)
{
    switch (type)
    {
        case 1:
        {
            const auto text = payloadText (payload, length);
            LiveStreamFormat format;
            if (! readLiveStreamFormat (text, format))
            {
                status = Status::malformed;
                return false;
            }
            if (onFormat != nullptr)
                onFormat (text);
            return true;
        }
        case 2:
            // An odd length loses its last byte (7 becomes 6); that byte is not carried into the
            // next frame.
            if (onAudio != nullptr)
                onAudio (payload, length & ~std::uint32_t (1));
            return true;
        case 3:
            // Set before the callback, so getStatus already answers finished inside it.
            status = Status::finished;
            if (onDone != nullptr)
                onDone (payloadText (payload, length));
            return false;
        default:
            status = Status::finished;
            if (onError != nullptr)
                onError (payloadText (payload, length));
            return false;
    }
}
} // namespace quillmoor
