/*
 * Prepares what is reported once a recording has stopped. finishAudioTake looks for the clip the
 * engine added to a track, corrects its position, registers its ids, file and peaks, and returns a
 * result, or void while something it needs is missing. It can be called again after a void result,
 * with the same shiftedClips set carrying the memory of earlier attempts.
 * recordingCompletionEvents then takes such results and fills in a placeholder for every armed
 * track that has none.
 */
#include "recording/RecordingCompletion.h"

#include "engine/EngineManager.h"
#include "foundation/Json.h"
#include "regions/PeakFiles.h"
#include "regions/RegionManager.h"

#include <cmath>

namespace quillmoor
{
juce::Array<juce::var> recordingCompletionEvents (const juce::Array<juce::var>& results, const juce::StringArray& trackIds)
{
    juce::Array<juce::var> events;
    juce::StringArray answered;

    for (const auto& result : results)
    {
        auto* object = result.getDynamicObject();
        // A void result is skipped here and does not count as an answer, so its track gets a
        // placeholder below.
        if (object == nullptr)
            continue;

        object->setProperty ("wasDiscarded", false);
        answered.add (object->getProperty ("trackId").toString());
        events.add (result);
    }

    for (const auto& id : trackIds)
    {
        if (id.isEmpty() || answered.contains (id))
            continue;

        // Remembering the id here as well means an id listed twice still gets a single
        // placeholder.
        answered.add (id);
        events.add (json::object ({ { "wasDiscarded", false },
                                    { "trackId", id.getLargeIntValue() },
                                    { "createdRegionIds", juce::Array<juce::var>() },
                                    { "changedRegionIds", juce::Array<juce::var>() } }));
    }

    return events;
}

juce::var finishAudioTake (EngineManager& engine, RegionManager& regions, audioengine::AudioTrack& track, const AudioTakeFinish& take,
                           std::set<std::int64_t>& shiftedClips)
{
    // Clips that were on the track before the take are passed over. With a record start of 4.0 s
    // and new clips at 3.9 s and 6.0 s, the distances are 0.1 and 2.0, so the first wins; on a tie
    // the clip met first stays.
    audioengine::WaveAudioClip* candidate = nullptr;
    double nearest = 0.0;

    for (auto* clip : track.getClips())
    {
        auto* wave = dynamic_cast<audioengine::WaveAudioClip*> (clip);
        if (wave == nullptr || take.preExistingClipIds.count (static_cast<std::uint64_t> (clip->itemID.getRawID())) > 0)
            continue;

        const auto distance = std::abs ((clip->getPosition().getStart() - take.recordStart).inSeconds());
        if (candidate == nullptr || distance < nearest)
        {
            candidate = wave;
            nearest = distance;
        }
    }

    if (candidate == nullptr)
        return {};

    const auto file = candidate->getOriginalFile();
    // This check comes before any change to the clip, so an attempt that fails here leaves the
    // clip where the engine put it.
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        return {};

    // The region shift applies once per stop, however many attempts the stop takes.
    if (take.latencyAdjustmentMs != 0.0 && shiftedClips.insert (candidate->itemID.getRawID()).second)
    {
        auto position = candidate->getPosition();
        const auto start = position.getStart().inSeconds();
        // A clip at 2.0 s with an adjustment of 50 ms moves to 1.95 s and keeps its length. A
        // negative adjustment moves it later.
        const auto newStart = std::max (0.0, start - take.latencyAdjustmentMs / 1000.0);
        position.time = audioengine::TimeRange (audioengine::TimePosition::fromSeconds (newStart), position.getLength());
        candidate->setPosition (position);
    }

    const auto regionId = regions.ensureRegionAppId (*candidate);
    const auto clipId = regions.ensureAppClipId (*candidate);
    // An attempt can end here after the clip was already moved, which is why the shift is
    // remembered outside this call.
    if (regionId.isEmpty() || clipId.isEmpty())
        return {};

    // Overlaps are resolved after the shift, so the regions around are cut against the clip's
    // final position.
    regions.resolveOverlaps (*candidate, {});
    regions.recordClipFile (clipId, file);

    const auto& peaks = take.livePeaks;
    // Peaks are stored only when the minimums and maximums pair up. The right channel is tested
    // separately, so a mono take still gets its left peaks.
    if (! peaks.minimums.isEmpty() && peaks.minimums.size() == peaks.maximums.size())
    {
        auto object = json::object ({ { "waveformPeakMins", peaks.minimums }, { "waveformPeakMaxes", peaks.maximums } });
        if (! peaks.minimumsRight.isEmpty() && peaks.minimumsRight.size() == peaks.maximumsRight.size())
        {
            object.getDynamicObject()->setProperty ("waveformPeakMinsRight", peaks.minimumsRight);
            object.getDynamicObject()->setProperty ("waveformPeakMaxesRight", peaks.maximumsRight);
        }
        object.getDynamicObject()->setProperty ("waveformPeakIntervalMs", take.peakIntervalMs);

        // An empty path leaves the clip without recorded peaks, but the take still completes.
        if (const auto path = peakfiles::writePeaksSidecar (clipId, object); path.isNotEmpty())
        {
            regions.recordPeaksFile (clipId, juce::File (path));
            regions.bumpPeakFileRevision();
        }
    }

    // When the clip reports no length, it is worked out from the file: 96000 samples at 48000 per
    // second give 2.0 s. If the file cannot be read either, the clip's own value is reported.
    auto durationSec = candidate->getSourceLength().inSeconds();
    if (durationSec <= 0)
        if (std::unique_ptr<juce::AudioFormatReader> reader (engine.getFormatManager().createReaderFor (file)); reader != nullptr && reader->sampleRate > 0)
            durationSec = static_cast<double> (reader->lengthInSamples) / reader->sampleRate;

    return json::object ({ { "clipId", clipId },
                           { "regionId", regionId },
                           { "trackId", static_cast<juce::int64> (engine.getTrackAppId (track).getLargeIntValue()) },
                           { "filePath", file.getFullPathName() },
                           { "durationSec", durationSec },
                           { "isAudio", true } });
}
} // namespace quillmoor
