#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

namespace quillmoor
{
/** A WAV file written frame block by frame block, which tells at the end whether every
    byte reached the disk (a full disk makes the stream's writes come up short without a
    word). 24-bit integer, each sample rounded to the nearest step (so 24-bit audio read
    and written again is unchanged), or, with 32 bits, floating point. Any thread. */
class WavOutput
{
public:
    WavOutput() = default;
    ~WavOutput() { writer.reset(); }

    /** Creates (or truncates) `file`; false when it cannot be opened or written as WAV. */
    bool open (const juce::File& file, double sampleRate, int numChannels, int bitsPerSample);

    bool write (const float* const* channels, int frames);
    bool writeSilence (std::int64_t frames);

    /** Finishes the header; false when a write failed or the file came out short. */
    bool close();

    std::int64_t framesWritten() const noexcept { return frames; }

private:
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::File target;
    int channelCount = 0, bytesPerSample = 0;
    std::int64_t frames = 0;
    bool failed = false;
    std::vector<int> integers;
};

/** A hidden name in the folder of `target` for writing it whole before it appears:
    "." + name + "." + random hex + ".tmp". */
juce::File hiddenSiblingFor (const juce::File& target);

/** How a move that must not replace anything ended. */
enum class NoReplaceMove
{
    moved,
    targetExists,
    failed
};

/** Renames `from` to `to` unless `to` exists, in one step (renameat2 with
    RENAME_NOREPLACE; a link and unlink where the file system lacks it): a file that
    appears at `to` meanwhile is never replaced. */
NoReplaceMove moveWithoutReplacing (const juce::File& from, const juce::File& to);
} // namespace quillmoor
