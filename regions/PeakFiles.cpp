/*
 * Reduces audio files to a minimum and maximum per time bucket, stores the results as JSON in a
 * cache folder and remembers which file belongs to which clip. On a worker, writePeakFilesForClips
 * takes each clip through generatePeaksForFile and writePeaksSidecar and collects the paths
 * written. That map then goes to PeakFileTable::applyGeneratedPeakFiles on the message thread. The
 * table's records, confirmed paths and revision are not locked, and the generating functions don't
 * touch them.
 */
#include "regions/PeakFiles.h"

#include "engine/AudioFormats.h"
#include "foundation/FileReplacement.h"
#include "foundation/Folders.h"
#include "foundation/Json.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <clocale>
#include <cmath>
#include <cwctype>
#include <limits>
#include <locale.h>
#include <sys/stat.h>

namespace quillmoor::peakfiles
{
namespace
{
/** Samples read at once: whole buckets up to this many samples, else this many. */
constexpr std::int64_t blockSamplesTarget = 65536;

// stat follows links, so a link to a regular file passes. Folders, pipes and devices are refused
// before a reader tries to open them, which for a pipe could block.
bool isRegularFile (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

/** Running minimum and maximum of one channel over the current bucket, and the arrays the
    finished buckets go into. */
struct ChannelPeaks
{
    // The cast to int holds because generatePeaksForFile rejects anything above maxBucketCount
    // first.
    explicit ChannelPeaks (std::int64_t bucketCount)
    {
        mins.ensureStorageAllocated (static_cast<int> (bucketCount));
        maxes.ensureStorageAllocated (static_cast<int> (bucketCount));
    }

    // May run several times for one bucket, since a bucket can span blocks; the extremes
    // accumulate until finishBucket.
    void include (const float* samples, int count) noexcept
    {
        const auto range = juce::FloatVectorOperations::findMinAndMax (samples, count);
        low = std::min (low, range.getStart());
        high = std::max (high, range.getEnd());
    }

    void finishBucket()
    {
        mins.add (static_cast<double> (low));
        maxes.add (static_cast<double> (high));
        low = std::numeric_limits<float>::max();
        high = std::numeric_limits<float>::lowest();
    }

    juce::Array<juce::var> mins, maxes;
    // Starting at the opposite extremes lets the first sample replace both values. lowest() is
    // needed for `high`, because min() is the smallest positive float and would hide negative
    // peaks.
    float low = std::numeric_limits<float>::max();
    float high = std::numeric_limits<float>::lowest();
};

/** The C library's letters and digits of every script, whatever locale the process runs
    in: the process's own "C" locale would count only ASCII. */
bool isLetterOrDigit (juce::juce_wchar c)
{
    // Created once, on first use, and kept for the life of the process. If the system lacks this
    // locale the handle is null and only ASCII letters and digits count.
    static const locale_t utf8 = newlocale (LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t> (nullptr));
    if (utf8 == static_cast<locale_t> (nullptr))
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');

    return iswalnum_l (static_cast<wint_t> (c), utf8) != 0;
}
} // namespace

std::int64_t samplesPerBucket (double intervalMs, double sampleRate, std::int64_t lengthInSamples)
{
    // Rounds down to whole samples: 10 ms at 44100 Hz gives 441, and 10 ms at 22050 Hz gives 220
    // from 220.5.
    const auto wanted = std::floor (intervalMs / 1000.0 * sampleRate);
    if (! (wanted >= 2.0)) // also NaN
        return 1;

    // Compared as doubles before the cast, because converting a value too large for the integer
    // type is undefined. An infinite interval ends here too, and a length of 0 still gives 1.
    if (wanted >= static_cast<double> (lengthInSamples))
        return std::max<std::int64_t> (1, lengthInSamples);

    return static_cast<std::int64_t> (wanted);
}

juce::var generatePeaksForFile (const juce::File& audioFile, double intervalMs, const StopTest& cancelled)
{
    if (! isRegularFile (audioFile))
        return {};

    juce::AudioFormatManager formats;
    registerQuillmoorAudioFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (audioFile));
    if (reader == nullptr)
        return {};

    const auto channelCount = static_cast<int> (reader->numChannels);
    const auto length = static_cast<std::int64_t> (reader->lengthInSamples);
    const auto sampleRate = reader->sampleRate;
    if (channelCount < 1 || length < 1 || ! (sampleRate > 0.0))
        return {};

    const auto bucketSamples = samplesPerBucket (intervalMs, sampleRate, length);
    // Rounds up so a partial last bucket is counted: 1000 samples in buckets of 441 give 1440 /
    // 441 = 3, the last covering 118 samples.
    const auto bucketCount = (length + bucketSamples - 1) / bucketSamples;
    // Checked before any array is reserved.
    if (bucketCount > maxBucketCount)
        return {};

    // Whole buckets per block, so that every block but the last ends on a bucket boundary;
    // a bucket longer than one block is gathered over several.
    const auto blockSamples = bucketSamples <= blockSamplesTarget ? bucketSamples * (blockSamplesTarget / bucketSamples)
                                                                  : blockSamplesTarget;

    // Only the first two channels are reduced, though "channelCount" below still reports the
    // file's own count.
    const int usedChannels = std::min (channelCount, 2);
    juce::AudioBuffer<float> block (usedChannels, static_cast<int> (blockSamples));
    std::vector<ChannelPeaks> peaks;
    for (int c = 0; c < usedChannels; ++c)
        peaks.emplace_back (bucketCount);

    // Carries over from block to block. With buckets of 100000 samples, the first block of 65536
    // leaves 34464; the second block finishes the bucket with those and puts its other 31072 into
    // the next.
    std::int64_t leftInBucket = bucketSamples;
    for (std::int64_t position = 0; position < length;)
    {
        if (cancelled != nullptr && cancelled())
            return {};

        // Buckets of 441 samples make a full block 148 * 441 = 65268 samples; the last block takes
        // what remains.
        const auto count = static_cast<int> (std::min (blockSamples, length - position));
        // Anything the read doesn't fill then counts as silence, not as samples of the previous
        // block.
        block.clear();
        reader->read (&block, 0, count, position, true, true);

        for (int offset = 0; offset < count;)
        {
            // A run stops at the end of the bucket or of the block, whichever comes first, so no
            // run mixes two buckets.
            const auto run = static_cast<int> (std::min<std::int64_t> (leftInBucket, count - offset));
            for (int c = 0; c < usedChannels; ++c)
                peaks[static_cast<size_t> (c)].include (block.getReadPointer (c, offset), run);

            offset += run;
            leftInBucket -= run;
            if (leftInBucket == 0)
            {
                for (auto& channel : peaks)
                    channel.finishBucket();
                leftInBucket = bucketSamples;
            }
        }

        position += count;
    }

    // Closes a partial last bucket. When the length is an exact multiple of the bucket the loop
    // has already closed it, and another call would append the untouched starting extremes.
    if (leftInBucket != bucketSamples)
        for (auto& channel : peaks)
            channel.finishBucket();

    auto* object = new juce::DynamicObject();
    object->setProperty ("waveformPeakMins", std::move (peaks[0].mins));
    object->setProperty ("waveformPeakMaxes", std::move (peaks[0].maxes));
    if (usedChannels > 1)
    {
        object->setProperty ("waveformPeakMinsRight", std::move (peaks[1].mins));
        object->setProperty ("waveformPeakMaxesRight", std::move (peaks[1].maxes));
    }
    // The interval as asked, which can differ from a bucket's true span: 220 samples at 22050 Hz
    // last about 9.98 ms, not 10.
    object->setProperty ("waveformPeakIntervalMs", intervalMs);
    object->setProperty ("durationMs", static_cast<double> (length) / sampleRate * 1000.0);
    object->setProperty ("sampleRate", sampleRate);
    object->setProperty ("channelCount", channelCount);
    return juce::var (object);
}

bool writePeaksText (const juce::File& target, const juce::var& peaks)
{
    // The void value of a refused or stopped file is turned away here, before any folder is made.
    if (! peaks.isObject() || peaks.isArray() || target.isDirectory())
        return false;

    target.getParentDirectory().createDirectory();
    return files::replaceFileContent (target, json::write (peaks, json::Layout::multiLine));
}

juce::File peaksCacheFolder()
{
    return folders::productDataFolder().getChildFile ("peaks-cache");
}

// Replaces character by character, so the name keeps the id's length, but different ids can share
// a name: "a/b" and "a_b" both give "a_b.json".
juce::String sidecarNameFor (const juce::String& id)
{
    juce::String name;
    name.preallocateBytes (id.getNumBytesAsUTF8());
    for (auto p = id.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        name += (isLetterOrDigit (c) || c == '_' || c == '-') ? c : juce::juce_wchar ('_');
    }

    return (name.isEmpty() ? juce::String ("clip") : name) + ".json";
}

juce::String writePeaksSidecar (const juce::String& id, const juce::var& peaks)
{
    if (! peaks.isObject() || peaks.isArray())
        return {};

    const auto file = peaksCacheFolder().getChildFile (sidecarNameFor (id));
    return writePeaksText (file, peaks) ? file.getFullPathName() : juce::String();
}

std::optional<std::map<juce::String, juce::File>> writePeakFilesForClips (const std::map<juce::String, juce::File>& clipFiles,
                                                                          double intervalMs, const StopTest& stop)
{
    std::map<juce::String, juce::File> written;
    for (const auto& [clipId, audioFile] : clipFiles)
    {
        // Sidecars written before a stop stay in the cache; only the returned map is withheld.
        if (stop != nullptr && stop())
            return std::nullopt;

        if (audioFile.getFullPathName().isEmpty() || ! audioFile.existsAsFile())
            continue;

        // A file that can't be read gives void peaks, hence an empty path and no entry, and the
        // walk goes on to the next clip.
        const auto path = writePeaksSidecar (clipId, generatePeaksForFile (audioFile, intervalMs, stop));
        if (path.isNotEmpty())
            written[clipId] = juce::File (path);
    }

    // Catches a stop during the last clip, which no further pass of the loop would notice. This
    // relies on `stop` continuing to answer true once it has.
    if (stop != nullptr && stop())
        return std::nullopt;

    return written;
}

//==============================================================================
PeakFileTable::Lookup PeakFileTable::peaksFileFor (const juce::String& clipId)
{
    // An unknown clip gives an empty path without dependsOnDisk, since only a new record, which
    // advances the revision, can change that answer.
    const auto found = filesByClipId.find (clipId);
    if (found == filesByClipId.end())
        return {};

    const auto path = found->second.getFullPathName();
    // Confirmation belongs to the path, not the clip, so clips that share a file need one disk
    // check between them.
    if (confirmedPaths.count (path) > 0)
        return { path, false };

    if (path.isNotEmpty() && found->second.existsAsFile())
    {
        confirmedPaths.insert (path);
        return { path, false };
    }

    // The miss is not remembered, so the next call looks on disk again and can find a file that
    // has appeared since.
    return { {}, true };
}

int PeakFileTable::applyGeneratedPeakFiles (const std::map<juce::String, juce::File>& files)
{
    int recorded = 0;
    for (const auto& [clipId, file] : files)
    {
        if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
            continue;

        record (clipId, file);
        ++recorded;
    }

    return recorded;
}

// The revision advances even when the path is unchanged.
void PeakFileTable::record (const juce::String& clipId, const juce::File& peaksFile)
{
    filesByClipId[clipId] = peaksFile;
    ++revisionCount;
}

// Leaves the revision as it is, unlike record and clear; advanceRevision is there for callers
// whose region texts change with it.
void PeakFileTable::forget (const juce::String& clipId)
{
    const auto found = filesByClipId.find (clipId);
    if (found == filesByClipId.end())
        return;

    // Must come before the erase below, which invalidates `found`.
    confirmedPaths.erase (found->second.getFullPathName());
    filesByClipId.erase (found);
}

void PeakFileTable::clear()
{
    filesByClipId.clear();
    confirmedPaths.clear();
    // Moves on instead of returning to 0, so texts built against an earlier revision can't appear
    // current.
    ++revisionCount;
}

// Removes only confirmations. The clip's record stays, so peaksFileFor reports the path again if
// the file returns.
bool PeakFileTable::dropVanishedFiles()
{
    bool anyGone = false;
    for (auto it = confirmedPaths.begin(); it != confirmedPaths.end();)
    {
        if (juce::File (*it).existsAsFile())
        {
            ++it;
            continue;
        }

        // erase returns the next element, so the loop must not advance the iterator itself here.
        it = confirmedPaths.erase (it);
        anyGone = true;
    }

    if (anyGone)
        ++revisionCount;

    return anyGone;
}

juce::File PeakFileTable::recordedFileFor (const juce::String& clipId) const
{
    const auto found = filesByClipId.find (clipId);
    return found != filesByClipId.end() ? found->second : juce::File();
}
} // namespace quillmoor::peakfiles
