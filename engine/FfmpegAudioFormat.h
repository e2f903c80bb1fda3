#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace quillmoor
{
/** A read-only audio format over FFmpeg's demuxers and decoders, for the compressed files
    the other formats do not read (".mp3 .m4a .aac .mp4 .caf" and more). It reads from any
    `juce::InputStream`, so the audio part of a multipart envelope plays as well as a file.

    Samples come out as 32-bit float at the stream's own rate, with the encoder delay
    removed as FFmpeg's own decoding does. Seeking is sample-exact: the reader seeks to
    before the wanted sample, then decodes and drops up to it. */
class FfmpegAudioFormat final : public juce::AudioFormat
{
public:
    FfmpegAudioFormat();
    ~FfmpegAudioFormat() override;

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return { 32 }; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    /** Null when FFmpeg finds no audio stream it can decode. The reader deletes the stream
        when it exists; otherwise `deleteStreamIfOpeningFails` decides. */
    juce::AudioFormatReader* createReaderFor (juce::InputStream*, bool deleteStreamIfOpeningFails) override;

    /** Writing is not offered: null. */
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int, const juce::StringPairArray&, int) override
    {
        return nullptr;
    }
};
} // namespace quillmoor
