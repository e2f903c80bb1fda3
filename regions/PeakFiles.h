#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>

/** Waveform peaks of whole audio files, and the peaks cache the region list points the
    page at.

    A file peaks object is, in this member order: "waveformPeakMins", "waveformPeakMaxes"
    (channel 1), "waveformPeakMinsRight", "waveformPeakMaxesRight" (channel 2, only for
    files of two or more channels), "waveformPeakIntervalMs" (as asked), "durationMs",
    "sampleRate", "channelCount". Every array holds one value per bucket; the last bucket
    of a file may be shorter than the others. */
namespace quillmoor::peakfiles
{
/** The most buckets one peaks object may hold. The interval comes from the page, so a
    small interval on a long file would otherwise ask for gigabytes of arrays and text. */
inline constexpr std::int64_t maxBucketCount = 4000000;

/** Asked between pieces of work (may be empty): true ends the work early, as when the
    window's teardown begins. */
using StopTest = std::function<bool()>;

/** The samples each bucket covers for an interval: the whole samples of intervalMs at the
    rate, at least 1 and at most the file's length. */
std::int64_t samplesPerBucket (double intervalMs, double sampleRate, std::int64_t lengthInSamples);

/** The peaks object of a whole audio file, or void when the file is not a regular file,
    no format reads it, it is empty, it would need more than maxBucketCount buckets, or
    `cancelled` answered true; it is asked once per block of about 65536 samples. Any thread: uses only its own format manager and reader, and holds at most
    two channels of one block in memory besides the arrays. */
juce::var generatePeaksForFile (const juce::File& audioFile, double intervalMs, const StopTest& cancelled = {});

/** Writes a peaks object as multi-line JSON text (UTF-8, CR LF line ends, no byte-order
    mark) through a temporary file beside `target`, which replaces it in one step; a failed
    write leaves an existing target as it was. False for a value that is not an object, a
    target that is a folder, or a failed write. Creates the target's folder. Any thread. */
bool writePeaksText (const juce::File& target, const juce::var& peaks);

//==============================================================================
// The peaks cache

/** The product data folder's "peaks-cache". */
juce::File peaksCacheFolder();

/** The cache file name of an id: every character that is not a letter, a digit, "_" or
    "-" becomes "_" (letters and digits of any script count, "é" stays), then ".json"; an
    id that leaves nothing becomes "clip.json". */
juce::String sidecarNameFor (const juce::String& id);

/** Writes a peaks object into the cache under the id's name; the file's full path, or an
    empty text when `peaks` is not an object or the write failed. A later write for the
    same name replaces the file. Any thread. */
juce::String writePeaksSidecar (const juce::String& id, const juce::var& peaks);

/** The worker body of making peaks for every clip file: walks `clipFiles` (clip id to
    source audio file, a copy of the region model's map) in key order, skips entries whose
    file is not an existing file, and writes each clip's peaks into the cache under its
    clip id. Gives clip id to written file for every write that succeeded, or nullopt as
    soon as `stop` answers true (it also cuts a file's peaks short), so that nothing is
    applied then. Any thread. */
std::optional<std::map<juce::String, juce::File>> writePeakFilesForClips (const std::map<juce::String, juce::File>& clipFiles,
                                                                          double intervalMs, const StopTest& stop);

//==============================================================================
/** Which peaks file belongs to which clip: the region model's record of the peaks files
    made for its clips, read whenever a region's JSON is built.

    A peaks file is looked up on disk only until it has been seen once (the confirmed
    files), so building region JSON stays free of disk checks. `revision()` counts every
    change that can alter a region's "peaksFile"; the region list compares it with the
    value it built its texts against. Message thread only. */
class PeakFileTable
{
public:
    /** What building a region's JSON learns about a clip's peaks file. */
    struct Lookup
    {
        /** The full path to report as "peaksFile"; empty when there is none to report. */
        juce::String path;

        /** The answer came from a disk check that failed (the recorded file is missing),
            so it can change without any change to the Edit: the region's text must be
            built again next time. */
        bool dependsOnDisk = false;
    };

    /** The peaks file to report for a clip id. A recorded file is confirmed the first time
        it is found on disk; a recorded file that is missing gives no path and
        dependsOnDisk. The record itself stays. */
    Lookup peaksFileFor (const juce::String& clipId);

    /** Records peaks files made on a worker, in key order: each entry whose path is not
        empty and names an existing file (not a folder) sets the clip's peaks file and
        advances the revision; other entries are skipped. Returns the number recorded. */
    int applyGeneratedPeakFiles (const std::map<juce::String, juce::File>& files);

    /** Sets one clip's peaks file (live peaks of a recording) and advances the revision. */
    void record (const juce::String& clipId, const juce::File& peaksFile);

    /** Forgets a clip's peaks file and its confirmation (the clip file was forgotten). */
    void forget (const juce::String& clipId);

    /** Forgets every record and confirmation (the Edit is being replaced) and advances the
        revision. */
    void clear();

    /** Checks the confirmed files on disk again: a confirmed file that has gone since is
        no longer confirmed, and the revision advances once when any has, so the next
        region list leaves its "peaksFile" out. Costs one file-system look-up per
        confirmed file; the region list calls it before it decides whether its texts are
        current. Returns true when something went. */
    bool dropVanishedFiles();

    /** Advances the revision for a change outside this table that alters region texts
        (a clip file registered or forgotten, a playback override). */
    void advanceRevision() noexcept { ++revisionCount; }

    /** Starts at 0, never goes back. */
    std::uint64_t revision() const noexcept { return revisionCount; }

    /** The recorded peaks file of a clip id, confirmed or not; empty when none. */
    juce::File recordedFileFor (const juce::String& clipId) const;

private:
    std::map<juce::String, juce::File> filesByClipId;
    std::set<juce::String> confirmedPaths;
    std::uint64_t revisionCount = 0;
};
} // namespace quillmoor::peakfiles
