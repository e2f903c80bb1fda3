#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace quillmoor
{
/** Reads the framed audio stream ("application/x-quillmoor-audio-stream"): frames back to
    back, each a type byte, a 4-byte big-endian payload length and the payload.

        1 format  UTF-8 JSON {"sampleRate", "channels"}; at most 64 KiB
        2 audio   16-bit little-endian samples (handed on rounded down to whole samples)
        3 done    UTF-8 text, the final result: ends the stream
        4 error   UTF-8 JSON {"status", "payload"}: ends the stream

    Any other type, a length above 16 MiB, an oversized format frame or one whose
    "sampleRate" lies outside 8000 to 192000 Hz or whose "channels" is not 1 or 2 makes the
    stream malformed. A payload of length 0, or whose first byte is 0, is empty text.

    Bytes may arrive in pieces of any size: a header or payload split across pieces parses
    exactly as if it had come at once. Nothing after a final frame is parsed. One thread. */
class LumbrelFrameParser
{
public:
    static constexpr std::uint32_t maxPayloadBytes = 16u * 1024 * 1024;
    static constexpr std::uint32_t maxFormatBytes = 64u * 1024;

    enum class Status
    {
        more,      ///< waiting for more bytes
        finished,  ///< a done or error frame was handed on
        malformed
    };

    std::function<void (const juce::String& text)> onFormat;
    std::function<void (const std::uint8_t* bytes, size_t numBytes)> onAudio;
    std::function<void (const juce::String& text)> onDone;
    std::function<void (const juce::String& text)> onError;

    /** Parses what it can of the bytes so far. After `finished` or `malformed` it answers
        the same and ignores further bytes. */
    Status feed (const void* data, size_t numBytes);

    Status getStatus() const noexcept { return status; }

private:
    bool handleFrame (std::uint8_t type, const std::uint8_t* payload, std::uint32_t length);

    std::vector<std::uint8_t> pending;
    size_t start = 0;
    Status status = Status::more;
};

/** What a format frame asks for, when it is acceptable. */
struct LiveStreamFormat
{
    double sampleRate = 44100.0;
    int channels = 2;
};

/** Reads a format frame's text; false when its rate or channel count is out of range. */
bool readLiveStreamFormat (const juce::String& text, LiveStreamFormat& format);
} // namespace quillmoor
