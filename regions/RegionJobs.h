#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace quillmoor
{
/** The registration of one running region job: the page's job id and the cancellation
    flag the job's worker polls. The flag is shared, so it lives as long as whichever side,
    the registry or the worker, lets go of it last. */
struct RegionJob
{
    juce::String jobId;
    std::shared_ptr<std::atomic<bool>> cancelled;
};

/** The region jobs the page can cancel by their job id ("regions.cancelJob").

    A job registers when it is prepared and unregisters when its completion runs;
    cancelling only sets the flag, the entry stays until the job ends. A job without a job
    id registers nothing and cannot be cancelled. Reusing a job id hands the id to the
    newer job: only that one can then be cancelled, the older one still ends normally.
    Message thread only; the workers see only their flags. */
class RegionJobRegistry
{
public:
    /** A new flag (false), entered under jobId unless jobId is empty. */
    RegionJob begin (const juce::String& jobId);

    /** Removes the job's entry, but only while it still holds this job's own flag. */
    void end (const RegionJob& job);

    /** Sets the flag of the job registered under jobId; false when there is none. */
    bool cancel (const juce::String& jobId);

    /** Sets the flag of every registered job (the page that started them is gone). */
    void cancelAll()
    {
        for (auto& entry : flags)
            entry.second->store (true);
    }

    /** The reply of "regions.cancelJob" for its parameters: {"success": true, "cancelled"}. */
    juce::var cancelJobReply (const juce::var& params);

    bool isRegistered (const juce::String& jobId) const { return flags.count (jobId) > 0; }

private:
    std::map<juce::String, std::shared_ptr<std::atomic<bool>>> flags;
};

//==============================================================================
/** The identity of a file at one moment: size (-1 for a missing file or a folder), last
    modification in ms since 1970, and a 64-bit FNV-1a digest of its first and last 64 KiB
    and eight 4 KiB windows between. Two stamps that differ mean the file changed. */
struct FileStamp
{
    std::int64_t size = -1;
    std::int64_t modifiedMs = 0;
    std::uint64_t contentHash = 0;

    bool operator== (const FileStamp&) const = default;
};

/** Any thread. */
FileStamp stampOf (const juce::File&);

/** The sibling a job writes before its output is complete: the output's name + ".partial". */
juce::File partialFileFor (const juce::File& output);

/** Deletes the ".partial" files directly in `folder` last modified before `cutoffMs` (a
    time that cannot be read counts as 0). Leftovers of a program that was killed mid-job. */
void sweepStaleJobPartials (const juce::File& folder, std::int64_t cutoffMs);

/** Where invert and stretch results live: the product data folder's "Processed Audio",
    which survives a reboot (a region saved with a processed clip must find it again). */
juce::File processedAudioFolder();

//==============================================================================
/** The identity of a region's source when a job was prepared. Its source window is the
    part of the file from sourceOffset to sourceOffset + clipLength (seconds). */
struct RegionAudioSnapshot
{
    juce::String regionId;
    int editGeneration = 0;
    juce::String trackId;
    juce::String sourcePath;
    double clipStart = 0.0;
    double clipLength = 0.0;
    double sourceOffset = 0.0;
    bool looping = false;
    double loopStart = 0.0;
    double loopLength = 0.0;
};

/** Which properties of a region a job's result depends on. */
enum class RegionAudioDependency
{
    sourceAndPlacement,  ///< the source window, the clip's start and its track
    sourceWindow,        ///< the source window only
    sourceWindowAndLoop  ///< the source window and the loop settings
};

enum class RegionAudioCheck
{
    unchanged,
    gone,
    changed
};

/** Whether two snapshots of the same region agree on what `dependency` names. Paths
    compare exactly (two names differing in case are two files), doubles exactly. */
bool sameRegionAudio (const RegionAudioSnapshot& then, const RegionAudioSnapshot& now, RegionAudioDependency dependency);

/** The loop-aware window a region plays: the file, where play starts in it, how long the
    region is, and (above 0) the length of the part that repeats from sourceOffset. */
struct WaveformSourceSnapshot
{
    juce::String sourcePath;
    double sourceOffset = 0.0;
    double length = 0.0;
    double loopLength = 0.0;
};

enum class TimeStretchQuality
{
    fast,
    high
};

/** One phase-invert or time-stretch job. Copies share the cancellation flag. */
struct RegionProcessRequest
{
    enum class Kind
    {
        timeStretch,
        phaseInvert
    };

    Kind kind = Kind::timeStretch;
    double stretchFactor = 1.0;
    double pitchSemitones = 0.0;
    TimeStretchQuality quality = TimeStretchQuality::high;
    double peakIntervalMs = 20.0;
    juce::String newClipId;
    juce::File outputFile;
    RegionAudioSnapshot source;
    RegionJob job { {}, std::make_shared<std::atomic<bool>> (false) };
    std::uint64_t processToken = 0;

    bool isInvert() const noexcept { return kind == Kind::phaseInvert; }
};

/** What a process job's worker hands back. */
struct RegionProcessOutcome
{
    juce::String error;       ///< empty on success, else "error: ..."
    juce::String peaksFile;   ///< the new clip's peaks file, or empty
    double durationSec = 0.0; ///< time stretch only
};

/** Deletes the job's output, its partial file and its peaks file; missing ones are no error. */
void discardRegionProcess (const RegionProcessRequest&, const RegionProcessOutcome&);

/** One waveform or export job. */
struct RegionReadRequest
{
    enum class Kind
    {
        exportAudio,
        waveform
    };

    Kind kind = Kind::exportAudio;
    juce::File outputFile;
    juce::String outputPath;
    double peakIntervalMs = 50.0;
    juce::String channel;
    RegionAudioSnapshot source;
    RegionJob job { {}, std::make_shared<std::atomic<bool>> (false) };
};

/** One loudness job over several regions. */
struct RegionLoudnessRequest
{
    struct Entry
    {
        juce::String regionId;
        bool found = false;
        juce::String trackId;
        juce::String error;
        std::optional<RegionAudioSnapshot> source;
    };

    double intervalMs = 250.0;
    std::vector<Entry> entries;
    RegionJob job { {}, std::make_shared<std::atomic<bool>> (false) };
};
} // namespace quillmoor
