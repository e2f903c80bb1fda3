/*
 * Opens a clip file either as a memory mapping or as a remembered format plus header facts, and
 * serves samples and page control from the mapping. open() tries the mapping first and keeps it
 * only when its rate matches the graph's; otherwise findFormat() probes the formats and the
 * probing reader is dropped once its header values are copied. createDecoder() later opens a fresh
 * reader through that remembered format, so the format object must outlive the source. For a
 * mapped source, graph samples and file frames are the same positions, so read(), touch() and
 * releasePages() need no rate conversion.
 */
#include "audioengine/graph/AudioFileSource.h"
#include "audioengine/graph/LengthBoundedFormats.h"
#include "audioengine/graph/SourceDecoder.h"

#include <soxr.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace audioengine::graph
{
namespace
{
    // The extension alone decides whether mapping is tried. Null covers every refusal, and open()
    // then falls through to the streamed path.
    std::unique_ptr<juce::MemoryMappedAudioFormatReader> openMapped (const juce::File& file)
    {
        const auto ext = file.getFileExtension().toLowerCase();
        std::unique_ptr<juce::MemoryMappedAudioFormatReader> reader;

        if (ext == ".wav" || ext == ".bwf")
            reader.reset (BoundedWavFormat().createMemoryMappedReader (file));
        else if (ext == ".aif" || ext == ".aiff")
            reader.reset (BoundedAiffFormat().createMemoryMappedReader (file));

        // mapEntireFile() has to succeed before getMappedSection() below means anything, because
        // the length is cut to that section.
        if (reader == nullptr || reader->numChannels == 0 || ! reader->mapEntireFile())
            return {};

        // Only the mapped frames are read or touched: a header may still claim a few more
        // than the file holds after its header.
        reader->lengthInSamples = std::min (reader->lengthInSamples, reader->getMappedSection().getEnd());
        if (reader->lengthInSamples > 0)
            return reader;

        return {};
    }

    /** Where the mapping of a mapped reader lies in memory, and where a sample of it is. */
    struct MappedReaderAccess : juce::MemoryMappedAudioFormatReader
    {
        static juce::Range<std::uintptr_t> mapping (const juce::MemoryMappedAudioFormatReader& r) noexcept
        {
            // Naming the member through the derived struct gives access to a protected member, yet
            // the pointer has the base reader's type, so it applies to a plain reader. No
            // MappedReaderAccess object is created.
            const auto& map = r.*(&MappedReaderAccess::map);

            if (map == nullptr || map->getData() == nullptr)
                return {};

            const auto start = reinterpret_cast<std::uintptr_t> (map->getData());
            return { start, start + map->getSize() };
        }

        // The address is only computed, not read through, so releasePages() may also ask for the
        // end position, one past the last frame.
        static std::uintptr_t address (const juce::MemoryMappedAudioFormatReader& r, juce::int64 sample) noexcept
        {
            return reinterpret_cast<std::uintptr_t> ((r.*(&MappedReaderAccess::sampleToPointer)) (sample));
        }

        static int frameBytes (const juce::MemoryMappedAudioFormatReader& r) noexcept
        {
            return r.*(&MappedReaderAccess::bytesPerFrame);
        }
    };

    std::uintptr_t pageSize() noexcept
    {
        // sysconf gives -1 on failure; the floor of 4096 keeps the value usable as a divisor when
        // aligning.
        static const auto size = (std::uintptr_t) std::max (4096L, sysconf (_SC_PAGESIZE));
        return size;
    }

    /** The most one page fault maps: the kernel maps pages around the faulting one (64 KiB),
        or the whole large folio of the page cache that holds it, up to 2 MiB naturally aligned
        (a file just written is often held in such folios). */
    constexpr std::uintptr_t largestFaultBytes = 2 * 1024 * 1024;
}

// Interleaves the input, converts it in one call and splits the result again. The output length is
// rounded to the nearest frame: 1000 frames from 44100 to 48000 give 1088.4, so 1088.
juce::AudioBuffer<float> resampleBuffer (const juce::AudioBuffer<float>& in, double fromRate, double toRate)
{
    const auto numChannels = in.getNumChannels();
    const auto outLength = (int) std::llround ((double) in.getNumSamples() * toRate / fromRate);

    // A very short input can round to nothing: one frame from 48000 to 8000 gives 0.17, so 0. The
    // channel count is kept in the empty result.
    if (numChannels == 0 || outLength <= 0)
        return juce::AudioBuffer<float> (numChannels, 0);

    std::vector<float> interleavedIn ((size_t) in.getNumSamples() * (size_t) numChannels);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < in.getNumSamples(); ++i)
            interleavedIn[(size_t) i * (size_t) numChannels + (size_t) c] = in.getSample (c, i);

    std::vector<float> interleavedOut ((size_t) outLength * (size_t) numChannels, 0.0f);
    const auto quality = soxr_quality_spec (SOXR_HQ, 0);
    size_t done = 0;

    // soxr returns an error string, so a non-null result means failure. The null I/O spec selects
    // its default, interleaved 32-bit floats, which is why the samples were interleaved above.
    if (soxr_oneshot (fromRate, toRate, (unsigned) numChannels,
                      interleavedIn.data(), (size_t) in.getNumSamples(), nullptr,
                      interleavedOut.data(), (size_t) outLength, &done,
                      nullptr, &quality, nullptr) != nullptr)
        return juce::AudioBuffer<float> (numChannels, 0);

    juce::AudioBuffer<float> out (numChannels, outLength);
    // A new AudioBuffer holds undefined samples, and `done` may be less than outLength; clearing
    // makes any missing tail silent.
    out.clear();

    for (int c = 0; c < numChannels; ++c)
        for (size_t i = 0; i < done; ++i)
            out.setSample (c, (int) i, interleavedOut[i * (size_t) numChannels + (size_t) c]);

    return out;
}

namespace
{
    juce::AudioFormatManager& basicFormats()
    {
        // Never destroyed: a reader thread may still use its formats while the program exits.
        static auto* basic = []
        {
            auto* m = new juce::AudioFormatManager();
            registerBoundedBasicFormats (*m);
            return m;
        }();
        return *basic;
    }

    // The stream is handed over with release(): createReaderFor takes ownership, and `true` has it
    // delete the stream when the format refuses the file. Each attempt therefore opens a new
    // stream.
    std::unique_ptr<juce::AudioFormatReader> tryFormat (juce::AudioFormat& format, const juce::File& file)
    {
        auto stream = file.createInputStream();
        return stream != nullptr ? std::unique_ptr<juce::AudioFormatReader> (format.createReaderFor (stream.release(), true))
                                 : nullptr;
    }

    /** The format that reads the file, as the format manager would pick it, and its reader. */
    std::pair<juce::AudioFormat*, std::unique_ptr<juce::AudioFormatReader>> findFormat (const juce::File& file,
                                                                                        juce::AudioFormatManager& formats)
    {
        // The program's formats take precedence; the built-in ones are the fallback when none of
        // those opens the file.
        for (auto* manager : { &formats, &basicFormats() })
        {
            for (int pass = 0; pass < 2; ++pass)
                for (int i = 0; i < manager->getNumKnownFormats(); ++i)
                {
                    auto* format = manager->getKnownFormat (i);

                    // Pass 0 tries the formats that claim the file by canHandleFile, pass 1 those
                    // that don't, so a file with a misleading extension can still open and no
                    // format is tried twice within a manager.
                    if (format->canHandleFile (file) != (pass == 0))
                        continue;

                    if (auto reader = tryFormat (*format, file))
                        return { format, std::move (reader) };
                }
        }

        return { nullptr, nullptr };
    }
}

std::unique_ptr<juce::AudioFormatReader> createReaderFor (const juce::File& file, juce::AudioFormatManager& formats)
{
    return findFormat (file, formats).second;
}

std::shared_ptr<const AudioFileSource> AudioFileSource::open (const juce::File& file, double sampleRate,
                                                              juce::AudioFormatManager& formats)
{
    if (! file.existsAsFile() || sampleRate <= 0.0)
        return {};

    std::shared_ptr<AudioFileSource> source (new AudioFileSource());
    source->file = file;
    source->sampleRate = sampleRate;

    // A 44100 Hz WAV in a 48000 Hz graph maps successfully but fails the rate test, so its mapping
    // is dropped and the file is streamed. The tolerance absorbs floating-point noise in the
    // rates.
    if (auto mapped = openMapped (file); mapped != nullptr && std::abs (mapped->sampleRate - sampleRate) < 1.0e-6)
    {
        source->numChannels = (int) mapped->numChannels;
        source->lengthInSamples = mapped->lengthInSamples;
        source->fileSampleRate = mapped->sampleRate;
        source->fileLengthInSamples = mapped->lengthInSamples;
        source->bytesPerFrame = std::max (1, MappedReaderAccess::frameBytes (*mapped));
        // The move comes last because the lines above still read from `mapped`.
        source->mappedReader = std::move (mapped);
        return source;
    }

    // Streamed: only the header is read here.
    auto [format, reader] = findFormat (file, formats);

    // The rate check also protects the division by reader->sampleRate below.
    if (reader == nullptr || reader->numChannels == 0 || reader->sampleRate <= 0.0 || reader->lengthInSamples <= 0)
        return {};

    source->format = format;
    source->numChannels = std::min ((int) reader->numChannels, (int) maxReadChannels);
    source->fileSampleRate = reader->sampleRate;
    source->fileLengthInSamples = reader->lengthInSamples;
    // Example: 441000 file frames at 44100 Hz become 480000 samples in a 48000 Hz graph, while
    // fileLengthInSamples stays 441000.
    source->lengthInSamples = std::abs (reader->sampleRate - sampleRate) < 1.0e-6
                                  ? reader->lengthInSamples
                                  : (juce::int64) std::llround ((double) reader->lengthInSamples * sampleRate / reader->sampleRate);
    return source;
}

AudioFileSource::~AudioFileSource() = default;

std::unique_ptr<SourceDecoder> AudioFileSource::createDecoder() const
{
    if (format == nullptr)
        return nullptr;

    // Each decoder gets its own stream and reader, so decoders of one source don't share a file
    // position. The file may have vanished since open(), hence the check that follows.
    auto reader = tryFormat (*format, file);

    if (reader == nullptr || reader->numChannels == 0)
        return nullptr;

    return std::make_unique<SourceDecoder> (*this, std::move (reader));
}

void AudioFileSource::touch (juce::int64 start, int num) const noexcept
{
    if (mappedReader == nullptr)
        return;

    const auto first = std::max<juce::int64> (start, 0);
    const auto last = std::min<juce::int64> (start + num, lengthInSamples);
    const auto bytesPerFrame = std::max (1, (int) mappedReader->bitsPerSample / 8 * numChannels);
    // Steps are at most 4096 bytes unless a single frame is larger, so no page between two touches
    // is skipped: 16-bit stereo takes 4 bytes a frame and steps 1024 frames, 24-bit stereo takes 6
    // and steps 682 (4092 bytes).
    const auto step = std::max (1, 4096 / bytesPerFrame);

    for (auto s = first; s < last; s += step)
        mappedReader->touchSample (s);

    // A range may start mid-page, so its tail can reach a page the steps miss. With 4-byte frames,
    // 1000 frames starting 4000 bytes into a page get one touch from the loop but end in the next
    // page.
    if (last > first)
        mappedReader->touchSample (last - 1);
}

void AudioFileSource::releasePages (juce::Range<juce::int64> from, std::span<const juce::Range<juce::int64>> keep) const noexcept
{
    if (mappedReader == nullptr)
        return;

    const auto mapping = MappedReaderAccess::mapping (*mappedReader);
    const auto first = std::max<juce::int64> (from.getStart(), 0);
    const auto last = std::min (from.getEnd(), lengthInSamples);

    if (mapping.isEmpty() || last <= first)
        return;

    const auto page = pageSize();
    const auto alignDown = [] (std::uintptr_t a, std::uintptr_t to) { return a - a % to; };
    // With 4096-byte pages, 10000 aligns down to 8192 and up to 12288; an address already aligned,
    // such as 8192, stays put in both.
    const auto alignUp = [] (std::uintptr_t a, std::uintptr_t to) { return (a + to - 1) - (a + to - 1) % to; };

    // Reads map more than they read, so the released stretch is widened to what their faults
    // could have mapped: behind it always, and ahead of it only when nothing is kept (a reader
    // going on reads what lies ahead next, and would only fault it in again).
    const auto start = std::max (mapping.getStart(), alignDown (MappedReaderAccess::address (*mappedReader, first), largestFaultBytes));
    // Both ends are clamped to the mapping, since rounding to 2 MiB could otherwise reach
    // neighbouring memory, where MADV_DONTNEED may discard data that has no file behind it.
    const auto end = std::min (alignUp (mapping.getEnd(), page),
                               alignUp (MappedReaderAccess::address (*mappedReader, last), keep.empty() ? largestFaultBytes : page));

    // Overlapping or adjoining kept ranges leave no gap, so `hi` may be at or below `lo`; the test
    // also stops the unsigned difference from wrapping. A failed madvise is ignored because it
    // merely leaves pages resident.
    const auto drop = [] (std::uintptr_t lo, std::uintptr_t hi) noexcept
    {
        if (hi > lo)
            madvise (reinterpret_cast<void*> (lo), (size_t) (hi - lo), MADV_DONTNEED);
    };

    // `keep` is sorted by start, and addresses grow with samples.
    auto cursor = start;

    // Sweeps once, dropping the gaps between kept ranges. Releasing pages 0 to 10 while keeping
    // [2, 4) and [3, 6) drops 0 to 2, then nothing, and finally 6 to 10.
    for (const auto& k : keep)
    {
        const auto a = std::max<juce::int64> (k.getStart(), 0), b = std::min (k.getEnd(), lengthInSamples);

        if (b <= a)
            continue;

        // Kept ranges round outwards, so a page that holds even one kept sample stays.
        const auto keptStart = alignDown (MappedReaderAccess::address (*mappedReader, a), page);
        const auto keptEnd = alignUp (MappedReaderAccess::address (*mappedReader, b), page);

        // Later ranges start no earlier, so none of them can matter either; the drop after the
        // loop handles what remains.
        if (keptStart >= end)
            break;

        drop (cursor, keptStart);
        // The maximum keeps the cursor from moving back when a range lies inside an earlier,
        // longer one.
        cursor = std::max (cursor, keptEnd);
    }

    drop (cursor, end);
}

void AudioFileSource::read (float* const* dest, int numDestChannels, juce::int64 start, int num) const noexcept
{
    if (num <= 0 || numDestChannels <= 0)
        return;

    // Clearing everything first gives silence outside the file and on destination channels the
    // file doesn't have, so the code below only fills the overlap.
    for (int c = 0; c < numDestChannels; ++c)
        juce::FloatVectorOperations::clear (dest[c], num);

    const auto first = std::max<juce::int64> (start, 0);
    const auto last = std::min<juce::int64> (start + num, lengthInSamples);

    if (last <= first)
        return;

    // Example: start -100 and num 512 in a long enough file give first 0, offset 100 and count
    // 412, leaving 100 silent samples in front.
    const auto offset = (int) (first - start);
    const auto count = (int) (last - first);
    const auto channelsToRead = std::min (numChannels, numDestChannels);

    if (mappedReader != nullptr)
    {
        // A fixed array on the stack avoids allocating on the audio thread; channels beyond
        // maxReadChannels stay silent.
        float* targets[maxReadChannels] {};
        const auto n = std::min (channelsToRead, (int) maxReadChannels);

        for (int c = 0; c < n; ++c)
            targets[c] = dest[c] + offset;

        mappedReader->read (targets, n, first, count);
    }

    // A mono file plays on every channel.
    if (numChannels == 1)
        for (int c = 1; c < numDestChannels; ++c)
            juce::FloatVectorOperations::copy (dest[c] + offset, dest[0] + offset, count);
}
} // namespace audioengine::graph
