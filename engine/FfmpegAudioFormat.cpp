#include "engine/FfmpegAudioFormat.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace quillmoor
{
namespace
{
constexpr const char* ffmpegFormatName = "FFmpeg supported file";
constexpr int ioBufferBytes = 32768;

/** FFmpeg reads through these two callbacks from the reader's input stream. */
int readFromStream (void* opaque, uint8_t* buffer, int size)
{
    auto* stream = static_cast<juce::InputStream*> (opaque);
    const auto read = stream->read (buffer, size);
    return read > 0 ? read : AVERROR_EOF;
}

int64_t seekInStream (void* opaque, int64_t offset, int whence)
{
    auto* stream = static_cast<juce::InputStream*> (opaque);

    switch (whence & ~AVSEEK_FORCE)
    {
        case AVSEEK_SIZE: return stream->getTotalLength();
        case SEEK_SET:    return stream->setPosition (offset) ? stream->getPosition() : -1;
        case SEEK_CUR:    return stream->setPosition (stream->getPosition() + offset) ? stream->getPosition() : -1;
        case SEEK_END:    return stream->getTotalLength() >= 0 && stream->setPosition (stream->getTotalLength() + offset) ? stream->getPosition() : -1;
        default:          return -1;
    }
}

/** The decoding state of one open file: demuxer, decoder and converter to planar float. */
class FfmpegReader final : public juce::AudioFormatReader
{
public:
    explicit FfmpegReader (juce::InputStream* source) : juce::AudioFormatReader (source, ffmpegFormatName) {}

    ~FfmpegReader() override
    {
        closeStreams();
    }

    /** Opens the container and the decoder and counts the samples (one decoding pass, so
        the length is exact, encoder delay and padding removed). */
    bool open()
    {
        if (! openStreams())
            return false;

        timeBase = container->streams[streamIndex]->time_base;
        sampleRate = decoder->sample_rate;
        numChannels = static_cast<unsigned int> (decoder->ch_layout.nb_channels);
        bitsPerSample = 32;
        usesFloatingPointData = true;

        lengthInSamples = countSamples();
        return lengthInSamples > 0 && rewind();
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                      int numSamples) override
    {
        clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples,
                                           lengthInSamples);

        bool mayJump = true;

        while (numSamples > 0)
        {
            const auto pendingEnd = pendingFirstSample + pendingCount;
            const bool behind = startSampleInFile < pendingFirstSample;
            const bool farAhead = startSampleInFile > pendingEnd + static_cast<juce::int64> (sampleRate);

            // Backwards, or far ahead: seek before the sample, then decode up to it. A jump
            // that landed after the sample falls back to decoding from the start.
            if (behind && positionedByTimestamp)
            {
                if (! rewind())
                    break;
                mayJump = false;
            }
            else if (behind || (farAhead && mayJump))
            {
                if (! seekBefore (startSampleInFile))
                    break;
            }

            if (startSampleInFile >= pendingFirstSample && startSampleInFile < pendingFirstSample + pendingCount)
            {
                const auto offset = static_cast<int> (startSampleInFile - pendingFirstSample);
                const auto count = juce::jmin (numSamples, pendingCount - offset);

                for (int c = 0; c < numDestChannels; ++c)
                    if (destChannels[c] != nullptr)
                    {
                        const auto source = juce::jmin (c, static_cast<int> (numChannels) - 1);
                        std::memcpy (destChannels[c] + startOffsetInDestBuffer, decoded.getReadPointer (source, offset),
                                     static_cast<size_t> (count) * sizeof (float));
                    }

                startOffsetInDestBuffer += count;
                startSampleInFile += count;
                numSamples -= count;
                continue;
            }

            if (! decodeNextFrame())
                break;

            // A jump that landed at or before the wanted sample is good.
            if (positionedByTimestamp && pendingFirstSample <= startSampleInFile)
                positionedByTimestamp = false;
        }

        // Whatever could not be decoded reads as silence.
        if (numSamples > 0)
            for (int c = 0; c < numDestChannels; ++c)
                if (destChannels[c] != nullptr)
                    juce::FloatVectorOperations::clear (reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer, numSamples);

        return true;
    }

private:
    AVIOContext* io = nullptr;
    AVFormatContext* container = nullptr;
    AVCodecContext* decoder = nullptr;
    SwrContext* converter = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    AVRational timeBase { 1, 1 };

    /** Where decoded samples are counted from: the timestamp of the first sample out of the
        decoder from the start (the encoder delay already dropped), in the stream's units. */
    int64_t firstSampleTimestamp = AV_NOPTS_VALUE;

    juce::AudioBuffer<float> decoded;     // the last decoded frame, planar float
    int pendingCount = 0;                 // valid samples in `decoded`
    juce::int64 pendingFirstSample = 0;   // file position of decoded[0]
    juce::int64 nextSample = 0;           // file position of the next frame's first sample; -1: take it from the frame's time
    bool endOfStream = false;
    bool positionedByTimestamp = false;   // the last jump was a timestamp seek, not a rewind

    bool prepareConverter()
    {
        AVChannelLayout layout;
        if (av_channel_layout_copy (&layout, &decoder->ch_layout) < 0)
            return false;

        const auto result = swr_alloc_set_opts2 (&converter, &layout, AV_SAMPLE_FMT_FLTP, decoder->sample_rate, &layout,
                                                 decoder->sample_fmt, decoder->sample_rate, 0, nullptr);
        av_channel_layout_uninit (&layout);
        return result >= 0 && swr_init (converter) >= 0;
    }

    static int64_t timestampOf (const AVFrame* f)
    {
        return f->pts != AV_NOPTS_VALUE ? f->pts : f->best_effort_timestamp;
    }

    juce::int64 sampleOfTimestamp (int64_t timestamp) const
    {
        return av_rescale_q (timestamp - firstSampleTimestamp, timeBase, AVRational { 1, static_cast<int> (sampleRate) });
    }

    /** Sends packets until the decoder gives a frame; false at the end or on an error. */
    bool receiveFrame()
    {
        for (;;)
        {
            const auto received = avcodec_receive_frame (decoder, frame);
            if (received == 0)
                return true;

            if (received != AVERROR (EAGAIN) || endOfStream)
                return false;

            for (;;)
            {
                if (av_read_frame (container, packet) < 0)
                {
                    endOfStream = true;
                    avcodec_send_packet (decoder, nullptr); // drain
                    break;
                }

                const bool ours = packet->stream_index == streamIndex;
                const auto sent = ours ? avcodec_send_packet (decoder, packet) : 0;
                av_packet_unref (packet);

                if (ours && sent != AVERROR_INVALIDDATA)
                    break;
            }
        }
    }

    juce::int64 countSamples()
    {
        juce::int64 total = 0;

        while (receiveFrame())
        {
            if (firstSampleTimestamp == AV_NOPTS_VALUE)
                firstSampleTimestamp = timestampOf (frame);

            total += frame->nb_samples;
            av_frame_unref (frame);
        }

        return total;
    }

    bool seekTo (int64_t timestamp)
    {
        if (av_seek_frame (container, streamIndex, timestamp, AVSEEK_FLAG_BACKWARD) < 0)
            return false;

        avcodec_flush_buffers (decoder);
        endOfStream = false;
        pendingCount = 0;
        return true;
    }

    /** Back to the first sample, counting positions from 0. The demuxer and decoder are
        made afresh, so the encoder delay is dropped exactly as on the first pass (a seek
        to the start does not always restore it). */
    bool rewind()
    {
        if (! openStreams() || decoder->sample_rate != static_cast<int> (sampleRate)
            || decoder->ch_layout.nb_channels != static_cast<int> (numChannels))
            return false;

        endOfStream = false;
        pendingCount = 0;
        pendingFirstSample = 0;
        nextSample = 0;
        positionedByTimestamp = false;
        return true;
    }

    void closeStreams()
    {
        av_frame_free (&frame);
        av_packet_free (&packet);
        swr_free (&converter);
        avcodec_free_context (&decoder);

        if (container != nullptr)
            avformat_close_input (&container);

        if (io != nullptr)
            av_freep (&io->buffer);
        avio_context_free (&io);
    }

    bool openStreams()
    {
        closeStreams();

        if (! input->setPosition (0))
            return false;

        auto* ioBuffer = static_cast<uint8_t*> (av_malloc (ioBufferBytes));
        io = avio_alloc_context (ioBuffer, ioBufferBytes, 0, input, readFromStream, nullptr, seekInStream);
        if (io == nullptr)
        {
            av_free (ioBuffer);
            return false;
        }

        container = avformat_alloc_context();
        if (container == nullptr)
            return false;

        container->pb = io;
        container->flags |= AVFMT_FLAG_CUSTOM_IO;
        if (avformat_open_input (&container, nullptr, nullptr, nullptr) < 0)
            return false; // the container is freed by the failed open

        if (avformat_find_stream_info (container, nullptr) < 0)
            return false;

        const AVCodec* codec = nullptr;
        streamIndex = av_find_best_stream (container, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (streamIndex < 0 || codec == nullptr)
            return false;

        auto* stream = container->streams[streamIndex];
        decoder = avcodec_alloc_context3 (codec);
        if (decoder == nullptr || avcodec_parameters_to_context (decoder, stream->codecpar) < 0)
            return false;

        decoder->pkt_timebase = stream->time_base;
        if (avcodec_open2 (decoder, codec, nullptr) < 0 || decoder->sample_rate <= 0 || decoder->ch_layout.nb_channels <= 0)
            return false;

        packet = av_packet_alloc();
        frame = av_frame_alloc();
        endOfStream = false;
        return packet != nullptr && frame != nullptr && prepareConverter();
    }

    /** Positions the decoder before `target`: half a second early (decoders need a little
        run-in after a jump), or at the start when the target lies near it or the file
        carries no timestamps. */
    bool seekBefore (juce::int64 target)
    {
        const auto runIn = static_cast<juce::int64> (sampleRate / 2);

        if (target > runIn && firstSampleTimestamp != AV_NOPTS_VALUE)
        {
            const auto timestamp = firstSampleTimestamp
                                   + av_rescale_q (target - runIn, AVRational { 1, static_cast<int> (sampleRate) }, timeBase);

            if (seekTo (timestamp))
            {
                pendingFirstSample = target; // nothing decoded yet; the next frame's time says where it lies
                nextSample = -1;
                positionedByTimestamp = true;
                return true;
            }
        }

        return rewind();
    }

    bool decodeNextFrame()
    {
        if (! receiveFrame())
            return false;

        if (nextSample < 0)
        {
            const auto timestamp = timestampOf (frame);
            if (timestamp == AV_NOPTS_VALUE)
            {
                av_frame_unref (frame);
                return rewind() && decodeNextFrame();
            }

            nextSample = sampleOfTimestamp (timestamp);
        }

        decoded.setSize (static_cast<int> (numChannels), frame->nb_samples, false, false, true);
        const auto converted = swr_convert (converter, reinterpret_cast<uint8_t**> (const_cast<float**> (decoded.getArrayOfWritePointers())), frame->nb_samples,
                                            const_cast<const uint8_t**> (frame->extended_data), frame->nb_samples);

        pendingFirstSample = nextSample;
        pendingCount = juce::jmax (0, converted);
        nextSample += frame->nb_samples;
        av_frame_unref (frame);
        return true;
    }
};
} // namespace

FfmpegAudioFormat::FfmpegAudioFormat()
    : juce::AudioFormat (ffmpegFormatName, juce::StringArray { ".mp3", ".m4a", ".aac", ".mp4", ".caf", ".opus", ".wma", ".ac3" })
{
    av_log_set_level (AV_LOG_QUIET);
}

FfmpegAudioFormat::~FfmpegAudioFormat() = default;

juce::AudioFormatReader* FfmpegAudioFormat::createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails)
{
    if (source == nullptr)
        return nullptr;

    auto reader = std::make_unique<FfmpegReader> (source);
    if (reader->open())
        return reader.release();

    reader->input = nullptr; // the stream's fate is the caller's choice
    if (deleteStreamIfOpeningFails)
        delete source;

    return nullptr;
}
} // namespace quillmoor
