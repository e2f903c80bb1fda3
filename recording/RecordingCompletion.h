#pragma once

#include "audioengine/model/Time.h"
#include "recording/RecordingManager.h"

#include <juce_core/juce_core.h>

#include <set>

namespace audioengine
{
class AudioTrack;
} // namespace audioengine

namespace quillmoor
{
class EngineManager;
class RegionManager;

/** The "recordingComplete" payloads of one stop, one per armed track: each result with
    "wasDiscarded" false (set on the result object itself), then a placeholder
    {"wasDiscarded", "trackId", "createdRegionIds": [], "changedRegionIds": []} for every
    armed track id that got no result. */
juce::Array<juce::var> recordingCompletionEvents (const juce::Array<juce::var>& results, const juce::StringArray& trackIds);

/** What finalising one audio track of a stop needs, copied at the stop. */
struct AudioTakeFinish
{
    audioengine::TimePosition recordStart;
    std::set<std::uint64_t> preExistingClipIds;
    RecordingManager::LivePeaks livePeaks;
    double peakIntervalMs = 20.0;
    /** Moves the new clip earlier by this much (the region shift), once. */
    double latencyAdjustmentMs = 0.0;
};

/** Turns the engine's new clip of an audio track into a region: the new wave clip whose start
    lies nearest to the record start, its file checked, shifted by the latency adjustment (not
    before 0; `shiftedClips` remembers it, so a later attempt does not shift it again), its ids
    made, the regions it covers cut, its file and live peaks recorded. The result object
    {"clipId", "regionId", "trackId", "filePath", "durationSec", "isAudio": true}, or void when
    the engine has not added the clip yet (or its file or ids are missing). */
juce::var finishAudioTake (EngineManager&, RegionManager&, audioengine::AudioTrack&, const AudioTakeFinish&,
                           std::set<std::int64_t>& shiftedClips);
} // namespace quillmoor
