/*
 * Turns an ADTS AAC byte stream into interleaved float frames through FFmpeg's C libraries. feed()
 * runs the bytes through the parser, each complete packet goes to decode(), and each decoded frame
 * to deliver(), which copies or converts it into one reused buffer and calls onFrames on the
 * caller's thread. The first usable frame fixes the output format for the decoder's whole life.
 * The flag `ok` is shared by all steps: once false it stays false, and feed() then refuses all
 * further bytes.
 */
#include "services/live/AacStreamDecoder.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <optional>
#include <vector>

namespace quillmoor
{
namespace
{
/** The decoder of one stream: parser, codec, packet and frame, and the converter made when
    a frame's format differs from the first. */
class FfmpegAacStreamDecoder final : public AacStreamDecoder
{
public:
    static constexpr size_t maxBytesWithoutFrame = 64 * 1024;
    static constexpr int maxFailuresInARow = 16;

    FfmpegAacStreamDecoder()
    {
        const auto* codec = avcodec_find_decoder (AV_CODEC_ID_AAC);
        parser = av_parser_init (AV_CODEC_ID_AAC);
        context = codec != nullptr ? avcodec_alloc_context3 (codec) : nullptr;
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        // The tests run from left to right, so the codec is opened only when every allocation
        // succeeded. A failure here shows up as false from the first feed().
        ok = parser != nullptr && context != nullptr && packet != nullptr && frame != nullptr && avcodec_open2 (context, codec, nullptr) == 0;
    }

    ~FfmpegAacStreamDecoder() override
    {
        // These free functions accept null pointers, so a decoder whose constructor got only part
        // of its objects is released too.
        swr_free (&resampler);
        av_frame_free (&frame);
        av_packet_free (&packet);
        avcodec_free_context (&context);
        if (parser != nullptr)
            av_parser_close (parser);
    }

    bool feed (const void* bytes, size_t count) override
    {
        if (! ok)
            return false;

        const auto* data = static_cast<const std::uint8_t*> (bytes);
        auto left = count;
        while (left > 0 && ok)
        {
            std::uint8_t* packetData = nullptr;
            int packetSize = 0;
            // The parser keeps an unfinished packet between calls, which is why pieces may be cut
            // anywhere. At most 1 MiB is offered at a time, so the size fits an int, and the loop
            // goes on from the bytes it reports as used.
            const auto used = av_parser_parse2 (parser, context, &packetData, &packetSize, data, static_cast<int> (std::min<size_t> (left, 1 << 20)),
                                                AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (used < 0)
                return ok = false;

            data += used;
            left -= static_cast<size_t> (used);
            // A size of 0 means that the packet is not complete yet.
            if (packetSize > 0)
                decode (packetData, packetSize);
        }

        // A stream that stops giving frames (junk, or something that only looks like ADTS)
        // fails instead of being read for ever.
        bytesWithoutFrame = framesDelivered ? 0 : bytesWithoutFrame + count;
        framesDelivered = false;
        // Whole calls are counted: with pieces of 4096 bytes and no frame, the 16th call reaches
        // 65536 and fails, while one delivered frame sets the count back to 0.
        if (bytesWithoutFrame >= maxBytesWithoutFrame)
            ok = false;

        return ok;
    }

private:
    struct Format
    {
        int rate = 0, channels = 0;
    };

    void decode (std::uint8_t* data, int size)
    {
        packet->data = data;
        packet->size = size;

        if (avcodec_send_packet (context, packet) < 0)
        {
            noteFailure();
            return;
        }

        // A packet can give no frame, one or several. EAGAIN means that the codec wants more
        // input, which is not a failure.
        for (;;)
        {
            const auto received = avcodec_receive_frame (context, frame);
            if (received == AVERROR (EAGAIN) || received == AVERROR_EOF)
                return;
            if (received < 0)
            {
                noteFailure();
                return;
            }

            failuresInARow = 0;
            deliver();
            av_frame_unref (frame);
        }
    }

    void noteFailure()
    {
        // Fifteen failures are tolerated and the sixteenth ends decoding; a frame received in
        // between sets the count back to 0.
        if (++failuresInARow >= maxFailuresInARow)
            ok = false;
    }

    void deliver()
    {
        const Format format { frame->sample_rate, frame->ch_layout.nb_channels };
        if (format.rate <= 0 || format.channels <= 0)
            return noteFailure();

        if (! firstFormat.has_value())
            firstFormat = format;

        // Planar float in the first frame's format only needs reordering; everything else goes
        // through the resampler.
        if (format.rate == firstFormat->rate && format.channels == firstFormat->channels && frame->format == AV_SAMPLE_FMT_FLTP)
            interleave();
        else if (! convert())
            return noteFailure();

        // This is set even when the converter held the samples back and gave 0 frames, so such
        // input does not count as junk, though onFrames is not called.
        framesDelivered = true;
        if (onFrames != nullptr && frames > 0)
            onFrames (interleaved.data(), frames, firstFormat->channels, firstFormat->rate);
    }

    /** Planar float into interleaved frames, as they are. */
    void interleave()
    {
        const auto channels = firstFormat->channels;
        frames = frame->nb_samples;
        interleaved.resize (static_cast<size_t> (frames) * static_cast<size_t> (channels));

        // Sample i of channel c goes to i * channels + c: in stereo, sample 3 of the right plane
        // lands at index 7.
        for (int c = 0; c < channels; ++c)
        {
            const auto* plane = reinterpret_cast<const float*> (frame->extended_data[c]);
            for (int i = 0; i < frames; ++i)
                interleaved[static_cast<size_t> (i * channels + c)] = plane[i];
        }
    }

    /** A frame of another rate, layout or sample format, converted to the first's. */
    bool convert()
    {
        const Format format { frame->sample_rate, frame->ch_layout.nb_channels };
        // The converter is kept while input rate and channel count stay the same, because it
        // carries samples over from one frame to the next.
        if (resampler == nullptr || format.rate != resamplerInput.rate || format.channels != resamplerInput.channels)
        {
            swr_free (&resampler);
            AVChannelLayout outLayout {};
            av_channel_layout_default (&outLayout, firstFormat->channels);
            if (swr_alloc_set_opts2 (&resampler, &outLayout, AV_SAMPLE_FMT_FLT, firstFormat->rate, &frame->ch_layout,
                                     static_cast<AVSampleFormat> (frame->format), format.rate, 0, nullptr) < 0
                || swr_init (resampler) < 0)
            {
                av_channel_layout_uninit (&outLayout);
                // Back to null, so the next frame that needs converting tries to build it again.
                swr_free (&resampler);
                return false;
            }
            av_channel_layout_uninit (&outLayout);
            resamplerInput = format;
        }

        // This is an upper bound that includes samples still held in the converter. 1024 frames
        // from 44.1 to 48 kHz come to about 1115.
        const auto capacity = swr_get_out_samples (resampler, frame->nb_samples);
        if (capacity < 0)
            return false;

        interleaved.resize (static_cast<size_t> (capacity) * static_cast<size_t> (firstFormat->channels));
        auto* out = reinterpret_cast<std::uint8_t*> (interleaved.data());
        // The return value is the number of frames really written, which may be below `capacity`,
        // so readers of the buffer must go by `frames` and not by its size.
        frames = swr_convert (resampler, &out, capacity, const_cast<const std::uint8_t**> (frame->extended_data), frame->nb_samples);
        return frames >= 0;
    }

    AVCodecParserContext* parser = nullptr;
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwrContext* resampler = nullptr;
    Format resamplerInput;

    std::optional<Format> firstFormat;
    std::vector<float> interleaved;
    int frames = 0;
    size_t bytesWithoutFrame = 0;
    int failuresInARow = 0;
    bool framesDelivered = false;
    bool ok = false;
};
} // namespace

std::unique_ptr<AacStreamDecoder> createFfmpegAacStreamDecoder()
{
    return std::make_unique<FfmpegAacStreamDecoder>();
}
} // namespace quillmoor
