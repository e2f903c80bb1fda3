/*
 * Writes audio to a WAV file and moves a finished file into place without replacing another. A
 * WavOutput is used in the order open, write or writeSilence, close. The first failed write is
 * remembered and makes later writes and the close report failure, so a caller may check once at
 * the end. The two free functions serve the steps around it: choosing a temporary name in the
 * target's folder, then giving the file its final name.
 */
#include "regions/WavOutput.h"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace quillmoor
{
bool WavOutput::open (const juce::File& file, double sampleRate, int numChannels, int bitsPerSample)
{
    // A juce::FileOutputStream appends to an existing file, so an old one has to go first.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        return false;

    juce::WavAudioFormat wav;
    // When no writer can be made, the stream still belongs to the unique_ptr and is freed on
    // return.
    writer.reset (wav.createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (numChannels), bitsPerSample, {}, 0));
    if (writer == nullptr)
        return false;

    stream.release(); // the writer owns it now
    target = file;
    channelCount = numChannels;
    bytesPerSample = bitsPerSample / 8;
    return true;
}

bool WavOutput::write (const float* const* channels, int count)
{
    if (writer == nullptr || failed)
        return false;

    if (count <= 0)
        return true;

    bool written;
    if (bytesPerSample == 3)
    {
        // Rounded to the nearest 24-bit step (the writer's own conversion truncates).
        integers.resize (static_cast<size_t> (channelCount) * static_cast<size_t> (count));
        std::vector<const int*> pointers;
        for (int c = 0; c < channelCount; ++c)
        {
            auto* out = integers.data() + static_cast<size_t> (c) * static_cast<size_t> (count);
            for (int i = 0; i < count; ++i)
            {
                // Full scale 1.0 would be step 8388608, one more than 24 bits hold, so it is
                // clamped to 8388607. Multiplying by 256 puts the step in the top 24 bits of the
                // int, as the JUCE writer expects: 0.5 becomes 4194304, then 1073741824.
                const auto step = std::clamp (std::round (static_cast<double> (channels[c][i]) * 8388608.0), -8388608.0, 8388607.0);
                out[i] = static_cast<int> (step) * 256;
            }
            pointers.push_back (out);
        }
        written = writer->write (pointers.data(), count);
    }
    else
        written = writer->writeFromFloatArrays (channels, channelCount, count);

    if (! written)
        failed = true;
    else
        frames += count;

    return ! failed;
}

bool WavOutput::writeSilence (std::int64_t count)
{
    constexpr int silentFrames = 16384;
    static const std::vector<float> zeros (silentFrames, 0.0f);
    // Every channel points at the same block of zeros, so silence costs one buffer however many
    // channels there are.
    std::vector<const float*> pointers (static_cast<size_t> (std::max (channelCount, 1)), zeros.data());

    while (count > 0 && ! failed)
    {
        const auto n = static_cast<int> (std::min<std::int64_t> (count, silentFrames));
        // The result is not needed here, since a failed write sets `failed` and ends the loop.
        write (pointers.data(), n);
        count -= n;
    }

    return ! failed;
}

bool WavOutput::close()
{
    if (writer == nullptr)
        return false;

    writer.reset(); // writes the header and flushes the stream

    // The stream does not report a short write: the data must all be there.
    const auto dataBytes = frames * channelCount * bytesPerSample;
    // The header adds to the size, hence "at least": 1000 stereo frames at 24 bits need 6000 bytes
    // of audio.
    return ! failed && target.getSize() >= dataBytes;
}

juce::File hiddenSiblingFor (const juce::File& target)
{
    // Going through an unsigned 32-bit value keeps the name short: -1 gives "ffffffff", not
    // sixteen digits.
    const auto random = static_cast<juce::uint32> (juce::Random::getSystemRandom().nextInt());
    return target.getSiblingFile ("." + target.getFileName() + "." + juce::String::toHexString (static_cast<juce::int64> (random)) + ".tmp");
}

NoReplaceMove moveWithoutReplacing (const juce::File& from, const juce::File& to)
{
    // Both pointers refer to text held by `from` and `to`, which outlive the calls below.
    const auto* source = from.getFullPathName().toRawUTF8();
    const auto* destination = to.getFullPathName().toRawUTF8();

    if (::renameat2 (AT_FDCWD, source, AT_FDCWD, destination, RENAME_NOREPLACE) == 0)
        return NoReplaceMove::moved;

    if (errno == EEXIST)
        return NoReplaceMove::targetExists;

    // Only these two codes, for a flag or call that is not supported, lead to the fallback. Other
    // errors are real failures.
    if (errno != EINVAL && errno != ENOSYS)
        return NoReplaceMove::failed;

    // A file system without the flag: a hard link fails with EEXIST just the same.
    if (::link (source, destination) != 0)
        return errno == EEXIST ? NoReplaceMove::targetExists : NoReplaceMove::failed;

    ::unlink (source);
    return NoReplaceMove::moved;
}
} // namespace quillmoor
