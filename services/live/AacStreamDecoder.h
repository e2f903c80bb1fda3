#pragma once

#include <functional>
#include <memory>

namespace quillmoor
{
/** Decodes an ADTS AAC byte stream as it arrives, in pieces of any size, into interleaved
    float frames. One thread (the stream's fetch thread). */
class AacStreamDecoder
{
public:
    virtual ~AacStreamDecoder() = default;

    /** Parses and decodes the bytes; false once decoding has failed (from then on every
        call answers false and ignores its bytes). */
    virtual bool feed (const void* bytes, size_t count) = 0;

    /** Decoded audio: interleaved samples, frames, channels, sample rate. Every batch has
        the channel count and rate of the first. */
    std::function<void (const float* interleaved, int numFrames, int numChannels, double sampleRate)> onFrames;
};

/** The decoder on FFmpeg: libavcodec's AAC parser finds the ADTS frames (resynchronising
    over junk between them), the "aac" decoder decodes them, and frames whose rate or
    channel count differ from the first are converted to the first's with libswresample.
    Decoding fails when 64 KiB arrive without one decodable frame, or when 16 frames in a
    row fail. */
std::unique_ptr<AacStreamDecoder> createFfmpegAacStreamDecoder();
} // namespace quillmoor
