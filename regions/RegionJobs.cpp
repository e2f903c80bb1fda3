/*
 * Tracks running jobs by id so they can be cancelled, and supplies the file and snapshot checks
 * that decide whether a job's result still applies. `begin` hands out a flag shared between the
 * job and the registry; `cancel` sets it, the job's holder reads it, and `end` forgets it. The
 * rest keeps no state: it stamps files by size, time and sampled content, names and sweeps partial
 * outputs, compares region snapshots, and deletes what an abandoned process wrote.
 */
#include "regions/RegionJobs.h"

#include "foundation/Folders.h"
#include "foundation/Json.h"

#include <sys/stat.h>

namespace quillmoor
{
RegionJob RegionJobRegistry::begin (const juce::String& jobId)
{
    // A job without an id still gets a flag, so its holder can read it unconditionally, but
    // nothing can cancel it by id. Reusing an id replaces the earlier job's registration.
    RegionJob job { jobId, std::make_shared<std::atomic<bool>> (false) };
    if (jobId.isNotEmpty())
        flags[jobId] = job.cancelled;

    return job;
}

void RegionJobRegistry::end (const RegionJob& job)
{
    if (job.jobId.isEmpty())
        return;

    // Compares the flag itself, not just the id, so an older job that ends late does not
    // unregister a newer one with the same id.
    if (const auto found = flags.find (job.jobId); found != flags.end() && found->second == job.cancelled)
        flags.erase (found);
}

bool RegionJobRegistry::cancel (const juce::String& jobId)
{
    const auto found = flags.find (jobId);
    if (found == flags.end())
        return false;

    // The entry stays until `end`, so cancelling twice reports true both times.
    found->second->exchange (true);
    return true;
}

juce::var RegionJobRegistry::cancelJobReply (const juce::var& params)
{
    const bool cancelled = cancel (params.getProperty ("jobId", {}).toString());
    return json::object ({ { "success", true }, { "cancelled", cancelled } });
}

//==============================================================================
namespace
{
constexpr std::uint64_t fnvOffset = 0xcbf29ce484222325ull;
constexpr std::uint64_t fnvPrime = 0x100000001b3ull;

void hashWindow (juce::FileInputStream& in, std::int64_t start, std::int64_t count, std::uint64_t& hash)
{
    if (count <= 0 || ! in.setPosition (start))
        return;

    std::vector<char> bytes (static_cast<size_t> (count));
    // A short read adds nothing to the hash, rather than mixing in the zeros left in the buffer.
    if (in.read (bytes.data(), static_cast<int> (count)) != static_cast<int> (count))
        return;

    for (const auto byte : bytes)
    {
        hash ^= static_cast<unsigned char> (byte);
        hash *= fnvPrime;
    }
}
} // namespace

FileStamp stampOf (const juce::File& file)
{
    struct stat info {};
    // A missing file and a directory both give a default stamp.
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || S_ISDIR (info.st_mode))
        return {};

    FileStamp stamp;
    stamp.size = static_cast<std::int64_t> (info.st_size);
    stamp.modifiedMs = static_cast<std::int64_t> (info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    // An empty or non-regular file keeps its size and time but is not opened for hashing.
    if (stamp.size < 1 || ! S_ISREG (info.st_mode))
        return stamp;

    juce::FileInputStream in (file);
    if (! in.openedOk())
        return stamp;

    const auto size = stamp.size;
    std::uint64_t hash = fnvOffset;
    hashWindow (in, 0, std::min<std::int64_t> (size, 65536), hash);
    for (int k = 1; k <= 8; ++k)
    {
        // Spreads eight samples evenly: a file of 900000 bytes is sampled at 100000, 200000 and so
        // on up to 800000. With 64 KiB at each end, at most 163840 bytes are read however large
        // the file is. In small files the windows simply overlap.
        const auto start = static_cast<std::int64_t> (static_cast<double> (k) * static_cast<double> (size) / 9.0);
        if (start < size)
            hashWindow (in, start, std::min<std::int64_t> (4096, size - start), hash);
    }
    const auto tail = std::min<std::int64_t> (size, 65536);
    hashWindow (in, size - tail, tail, hash);

    stamp.contentHash = hash;
    return stamp;
}

juce::File partialFileFor (const juce::File& output)
{
    return output.getSiblingFile (output.getFileName() + ".partial");
}

void sweepStaleJobPartials (const juce::File& folder, std::int64_t cutoffMs)
{
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*.partial", juce::File::findFiles))
    {
        const auto file = entry.getFile();
        struct stat info {};
        // Looks at the entry itself rather than at a link's target. One that cannot be examined
        // counts as time 0, older than any positive cutoff.
        const auto modified = ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0
                                  ? static_cast<std::int64_t> (info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000
                                  : std::int64_t { 0 };
        if (modified < cutoffMs)
            file.deleteFile();
    }
}

juce::File processedAudioFolder()
{
    return folders::productDataFolder().getChildFile ("Processed Audio");
}

bool sameRegionAudio (const RegionAudioSnapshot& then, const RegionAudioSnapshot& now, RegionAudioDependency dependency)
{
    // Exact comparison, so even a tiny edit to offset or length counts as a change.
    const bool sameWindow = then.sourcePath == now.sourcePath && then.sourceOffset == now.sourceOffset && then.clipLength == now.clipLength;
    switch (dependency)
    {
        case RegionAudioDependency::sourceWindow:
            return sameWindow;
        case RegionAudioDependency::sourceWindowAndLoop:
            return sameWindow && then.looping == now.looping && then.loopStart == now.loopStart && then.loopLength == now.loopLength;
        case RegionAudioDependency::sourceAndPlacement:
            return sameWindow && then.clipStart == now.clipStart && then.trackId == now.trackId;
    }

    return false;
}

void discardRegionProcess (const RegionProcessRequest& request, const RegionProcessOutcome& outcome)
{
    if (request.outputFile != juce::File())
    {
        request.outputFile.deleteFile();
        // A render stopped midway may have left only the partial file, so both names are removed.
        partialFileFor (request.outputFile).deleteFile();
    }

    if (outcome.peaksFile.isNotEmpty())
        juce::File (outcome.peaksFile).deleteFile();
}
} // namespace quillmoor
