// The message-thread halves of the region jobs: checking a request, taking the snapshot
// of the region's source that the worker reads, and, when the worker is done, deciding
// whether its result still applies and putting a processed clip in the region's place.
#include "audioengine/model/Edit.h"
#include "audioengine/model/Track.h"
#include "engine/EngineManager.h"
#include "foundation/Json.h"
#include "regions/RegionLoudness.h"
#include "regions/RegionManager.h"
#include "regions/RegionRules.h"

#include <cmath>

namespace quillmoor
{
using namespace regionprops;

namespace
{
const char* const alreadyProcessing = "error: this region is already being processed; wait for that to finish and try again";

/** "<prefix><ms since 1970>-<random 32-bit hex>": distinct within a run. */
juce::String makeProcessedClipId (const char* prefix)
{
    // Made unsigned before it is widened to 64 bits, so a negative value is not sign-extended: -1
    // becomes ffffffff, not sixteen f digits.
    const auto random = static_cast<juce::uint32> (juce::Random::getSystemRandom().nextInt());
    return juce::String (prefix) + juce::String (juce::Time::currentTimeMillis()) + "-" + juce::String::toHexString (static_cast<juce::int64> (random));
}

/** The page's output path as a file: only absolute paths ("/" or "~" first) name one; the
    router refuses the others before a job is prepared. */
juce::File outputFileFor (const juce::String& path)
{
    // Anything else, an empty path included, gives an empty File, so a relative path is never
    // resolved against the working directory.
    return path.startsWithChar ('/') || path.startsWithChar ('~') ? juce::File (path) : juce::File();
}

bool isAudioClipOnAudioTrack (audioengine::Clip& clip)
{
    // `replaceProcessedRegion` dereferences these same two casts without a null check, so this
    // test has to pass before it runs.
    return dynamic_cast<audioengine::WaveAudioClip*> (&clip) != nullptr && dynamic_cast<audioengine::AudioTrack*> (clip.getTrack()) != nullptr;
}
} // namespace

std::optional<RegionAudioSnapshot> RegionManager::snapshotRegionAudio (audioengine::Clip& clip, const juce::String& regionId) const
{
    // Returns nothing for a clip that is not a wave clip, which is how the callers recognise a
    // MIDI region. The snapshot holds plain values in seconds, so it can be compared later even if
    // the clip has gone.
    auto* wave = dynamic_cast<audioengine::WaveAudioClip*> (&clip);
    if (wave == nullptr)
        return std::nullopt;

    RegionAudioSnapshot snapshot;
    snapshot.regionId = regionId;
    // Ties the snapshot to the Edit it was taken from; `checkRegionAudio` reports the region as
    // gone once the generation differs.
    snapshot.editGeneration = engine.getEditGeneration();
    if (auto* track = clip.getTrack())
        snapshot.trackId = engine.getTrackAppId (*track);
    snapshot.sourcePath = wave->getOriginalFile().getFullPathName();

    const auto position = clip.getPosition();
    snapshot.clipStart = position.getStart().inSeconds();
    snapshot.clipLength = position.getLength().inSeconds();
    snapshot.sourceOffset = position.getOffset().inSeconds();
    snapshot.looping = clip.isLooping();
    // Without a loop, both loop fields keep their initial values, so two snapshots of an unlooped
    // clip agree on them.
    if (snapshot.looping)
    {
        const auto loop = clip.getLoopRange();
        snapshot.loopStart = loop.getStart().inSeconds();
        snapshot.loopLength = loop.getLength().inSeconds();
    }

    return snapshot;
}

RegionAudioCheck RegionManager::checkRegionAudio (const RegionAudioSnapshot& source, RegionAudioDependency dependency) const
{
    // Checked before the lookup, because the same region id could be found in an Edit loaded since
    // the snapshot.
    if (engine.getEdit() == nullptr || engine.getEditGeneration() != source.editGeneration)
        return RegionAudioCheck::gone;

    auto* clip = findClipByItemId (source.regionId);
    if (clip == nullptr)
        return RegionAudioCheck::gone;

    // A clip that still answers to the id but no longer yields a snapshot counts as changed, not
    // gone, so the caller's message does not claim a deletion.
    const auto now = snapshotRegionAudio (*clip, source.regionId);
    if (! now.has_value())
        return RegionAudioCheck::changed;

    // The times are compared exactly, without a tolerance. That works because both snapshots come
    // from the same conversion, so an untouched clip gives identical values. The dependency
    // decides which fields matter.
    return sameRegionAudio (source, *now, dependency) ? RegionAudioCheck::unchanged : RegionAudioCheck::changed;
}

std::optional<WaveformSourceSnapshot> RegionManager::resolveWaveformSource (const juce::String& regionId) const
{
    // The cast of a null clip is null, so an unknown id and a clip without wave audio both return
    // nothing here.
    auto* wave = dynamic_cast<audioengine::WaveAudioClip*> (findClipByItemId (regionId));
    if (wave == nullptr || wave->getAudioFile() == juce::File())
        return std::nullopt;

    const auto position = wave->getPosition();
    WaveformSourceSnapshot source;
    source.sourcePath = wave->getAudioFile().getFullPathName();
    // A negative offset or length is raised to zero, so readers of the snapshot get no position
    // before the file's start.
    source.sourceOffset = std::max (0.0, position.getOffset().inSeconds());
    source.length = std::max (0.0, position.getLength().inSeconds());

    const auto& state = wave->state;
    if (static_cast<bool> (state.getProperty (quillmoorLoopEnabled, false)))
    {
        // The length in ticks wins when it is above zero; otherwise milliseconds are used. With 0
        // ticks and 1500 ms the loop is 1.5 s long. With neither above zero it is 0.
        const auto ticks = static_cast<double> (state.getProperty (quillmoorLoopLengthTicks, 0.0));
        const auto millis = static_cast<double> (state.getProperty (quillmoorLoopLengthMillis, 0.0));
        source.loopLength = ticks > 0.0 ? engine.ticksToTime (ticks).inSeconds() : std::max (0.0, millis / 1000.0);
    }

    return source;
}

//==============================================================================
bool RegionManager::beginProcess (audioengine::Clip& clip, const juce::String& regionId, RegionProcessRequest& request, juce::var& error,
                                  const char* midiError, const char* idPrefix, const char* folderName, const juce::String& jobId)
{
    // Both refusals come before anything is registered, so a false return leaves no job or claim
    // to release. `error` is the only thing written on those paths.
    if (! isAudioClipOnAudioTrack (clip))
    {
        error = midiError;
        return false;
    }

    // One process at a time per region: each one ends by replacing the clip, so a second would
    // work from a source that is about to go.
    if (isBeingProcessed (regionId))
    {
        error = alreadyProcessing;
        return false;
    }

    // The dereference relies on the check above: a wave clip always yields a snapshot.
    request.source = *snapshotRegionAudio (clip, regionId);
    request.newClipId = makeProcessedClipId (idPrefix);
    // The file is named after the new clip id, so each attempt has its own output and deleting a
    // refused one leaves earlier results alone.
    request.outputFile = processedAudioFolder().getChildFile (folderName).getChildFile (request.newClipId + ".wav");
    request.job = jobRegistry.begin (jobId);
    // The token marks this particular claim on the region. `releaseProcessedRegion` compares it,
    // so a late release cannot remove a claim made afterwards. From here on, each successful begin
    // needs that release, or the region stays marked as being processed.
    request.processToken = nextProcessToken++;
    processing[regionId] = request.processToken;
    return true;
}

bool RegionManager::prepareInvertPhase (const juce::String& regionId, double peakIntervalMs, RegionProcessRequest& request, juce::var& error,
                                        const juce::String& jobId)
{
    auto* clip = findClipByItemId (regionId);
    if (clip == nullptr)
    {
        // An unknown region leaves `error` void rather than a string, so the caller can tell it
        // from a refusal that has a message.
        error = juce::var();
        return false;
    }

    request.kind = RegionProcessRequest::Kind::phaseInvert;
    request.peakIntervalMs = peakIntervalMs;
    return beginProcess (*clip, regionId, request, error, "error: cannot invert phase for a MIDI region", "clip-inverted-",
                         "quillmoor_phase_invert", jobId);
}

bool RegionManager::prepareTimeStretch (const juce::String& regionId, double stretchFactor, double pitchSemitones, double peakIntervalMs,
                                        RegionProcessRequest& request, juce::var& error, const juce::String& jobId, const juce::String& quality)
{
    // An empty quality is accepted and becomes high further down; other unknown words are refused
    // rather than replaced by a default.
    if (quality.isNotEmpty() && quality != "high" && quality != "fast")
    {
        error = "error: quality must be \"fast\" or \"high\"";
        return false;
    }

    // Written so that NaN fails too.
    if (! (stretchFactor > 0.0 && stretchFactor <= 10.0))
    {
        error = "error: stretchFactor must be between 0 and 10";
        return false;
    }

    // The absolute value of NaN is still NaN and fails the comparison, so it is refused as well.
    // Exactly -24 and +24 are accepted.
    if (! (std::abs (pitchSemitones) <= 24.0))
    {
        error = "error: pitchSemitones must be between -24 and +24";
        return false;
    }

    // Looked up after the arguments are checked, so a bad factor is reported even when the region
    // does not exist.
    auto* clip = findClipByItemId (regionId);
    if (clip == nullptr)
    {
        error = juce::var();
        return false;
    }

    request.kind = RegionProcessRequest::Kind::timeStretch;
    request.stretchFactor = stretchFactor;
    request.pitchSemitones = pitchSemitones;
    request.quality = quality == "fast" ? TimeStretchQuality::fast : TimeStretchQuality::high;
    request.peakIntervalMs = peakIntervalMs;
    // Called last because it claims the region: nothing after it can fail and leave the claim
    // behind.
    return beginProcess (*clip, regionId, request, error, "error: cannot time-stretch a MIDI region", "clip-stretched-",
                         "quillmoor_time_stretch", jobId);
}

bool RegionManager::prepareWaveform (const juce::String& regionId, double peakIntervalMs, const juce::String& channel,
                                     const juce::String& outputPath, RegionReadRequest& request, juce::var& error, const juce::String& jobId)
{
    if (outputPath.isEmpty())
    {
        error = "error: missing outputPath";
        return false;
    }

    auto* clip = findClipByItemId (regionId);
    // An unknown id and a MIDI region both end up without a snapshot and share one error message.
    const auto source = clip != nullptr ? snapshotRegionAudio (*clip, regionId) : std::nullopt;
    if (! source.has_value())
    {
        error = "error: region has no audio clip";
        return false;
    }

    request.kind = RegionReadRequest::Kind::waveform;
    // The path is kept as the page wrote it, beside the resolved file, which is empty if the path
    // is not absolute.
    request.outputPath = outputPath;
    request.outputFile = outputFileFor (outputPath);
    request.peakIntervalMs = peakIntervalMs;
    request.channel = channel;
    request.source = *source;
    // Begun only once nothing can refuse the request, so a false return leaves no job registered.
    // Reads do not claim the region, so several can run on it at once; `finishRegionRead` ends the
    // job.
    request.job = jobRegistry.begin (jobId);
    return true;
}

bool RegionManager::prepareExportAudio (const juce::String& regionId, const juce::String& outputPath, RegionReadRequest& request,
                                        juce::var& error, const juce::String& jobId)
{
    // As for the waveform, a missing clip and a clip without wave audio are refused alike.
    auto* clip = findClipByItemId (regionId);
    const auto source = clip != nullptr ? snapshotRegionAudio (*clip, regionId) : std::nullopt;
    if (! source.has_value())
    {
        error = "error: region has no audio clip";
        return false;
    }

    request.kind = RegionReadRequest::Kind::exportAudio;
    request.outputFile = outputFileFor (outputPath);
    request.source = *source;
    // Registered after the last refusal, so the caller has a job to finish only when this returns
    // true.
    request.job = jobRegistry.begin (jobId);
    return true;
}

RegionLoudnessRequest RegionManager::prepareLoudness (const juce::var& regionIds, double intervalMs, const juce::String& jobId)
{
    RegionLoudnessRequest request;
    // Zero, a negative number and NaN all fail the comparison and fall back to 250 ms.
    request.intervalMs = intervalMs > 0.0 ? intervalMs : 250.0;
    // Nothing below refuses the whole request, since problems are recorded per region, so the job
    // can begin at once. `finishRegionLoudness` has to end it.
    request.job = jobRegistry.begin (jobId);

    // Anything but an array gives a request without entries, which finishes as a success with an
    // empty region list.
    if (const auto* ids = regionIds.getArray())
    {
        for (const auto& element : *ids)
        {
            RegionLoudnessRequest::Entry entry;
            entry.regionId = element.toString();

            if (auto* clip = findClipByItemId (entry.regionId); clip == nullptr)
                entry.error = "Region not found";
            else
            {
                // Set for MIDI regions too, so their reply carries the track id next to the error.
                if (auto* track = clip->getTrack())
                {
                    entry.found = true;
                    entry.trackId = engine.getTrackAppId (*track);
                }

                entry.source = snapshotRegionAudio (*clip, entry.regionId);
                if (! entry.source.has_value())
                    entry.error = "Cannot measure loudness of a MIDI region";
            }

            // Entries with an error are kept as well, so the list has one entry per requested id,
            // in the same order. `finishRegionLoudness` pairs entries with measures by index, so
            // skipping one here would shift the rest.
            request.entries.push_back (std::move (entry));
        }
    }

    return request;
}

//==============================================================================
void RegionManager::releaseProcessedRegion (const RegionProcessRequest& request)
{
    // Erases only the claim this request made. If the region has been claimed again under a newer
    // token, that claim stays.
    if (const auto found = processing.find (request.source.regionId); found != processing.end() && found->second == request.processToken)
        processing.erase (found);

    jobRegistry.end (request.job);
}

juce::var RegionManager::finishRegionProcess (const RegionProcessRequest& request, const RegionProcessOutcome& outcome)
{
    // Deletes whatever the worker wrote before passing the reason on, so a refused result leaves
    // no audio or peaks file behind.
    const auto refuse = [&] (const juce::var& reason)
    {
        discardRegionProcess (request, outcome);
        return reason;
    };

    juce::var result;
    // Cancellation is tested first, so a cancelled job reports that even if the worker also
    // returned an error.
    if (request.job.cancelled->load())
        result = refuse ("error: cancelled");
    else if (outcome.error.isNotEmpty())
        result = refuse (outcome.error);
    else
    {
        // Placement matters here because the new clip goes where the old one was: moving the
        // region or changing its track refuses the result. Loop settings are not compared, so a
        // loop switched on meanwhile does not refuse it; the replacement takes its loop state from
        // the old clip as it is now.
        const auto check = checkRegionAudio (request.source, RegionAudioDependency::sourceAndPlacement);
        auto* clip = check == RegionAudioCheck::unchanged ? findClipByItemId (request.source.regionId) : nullptr;

        if (check == RegionAudioCheck::gone)
            result = refuse ("error: the region was deleted while it was being processed; nothing was changed");
        else if (clip == nullptr || ! isAudioClipOnAudioTrack (*clip))
            result = refuse ("error: the region changed while it was being processed; nothing was changed. Try again.");
        else
            result = replaceProcessedRegion (request, outcome);
    }

    // Every outcome above reaches this line, and the region stays claimed until its replacement is
    // in place, so no second process can begin in between.
    releaseProcessedRegion (request);
    return result;
}

juce::var RegionManager::replaceProcessedRegion (const RegionProcessRequest& request, const RegionProcessOutcome& outcome)
{
    // Neither cast is checked. `finishRegionProcess` has just established that the region exists
    // and is an audio clip on an audio track, and must call this straight after that check.
    auto& old = *dynamic_cast<audioengine::WaveAudioClip*> (findClipByItemId (request.source.regionId));
    auto& track = *dynamic_cast<audioengine::AudioTrack*> (old.getTrack());
    // Taken while the old clip still exists; it goes back to the caller as `previousRegion`.
    const auto previousRegion = serializeRegionAs (old, MidiContent::full);

    const auto position = old.getPosition();
    const auto start = position.getStart();
    // Inverting keeps the region's length, while stretching takes it from the rendered audio. A
    // region from 10 s to 14 s whose result lasts 6 s ends at 16 s. Clips after it are not moved.
    const auto end = request.isInvert() ? position.getEnd() : start + audioengine::TimeDuration::fromSeconds (outcome.durationSec);
    // The empty second part is a zero offset: the new clip plays its file from the beginning,
    // whatever offset the old clip had into its source.
    const audioengine::ClipPosition placed { { start, end }, {} };

    // Existing clips are kept, because the old one lies in the same range and its properties are
    // still to be copied. Both are on the track until the old one is removed below.
    auto replacement = audioengine::insertWaveClip (track, "Region", request.outputFile, placed, audioengine::DeleteExistingClips::no);
    if (replacement == nullptr)
    {
        // The old clip is still untouched at this point, so a failed insert costs only the
        // rendered files.
        discardRegionProcess (request, outcome);
        return request.isInvert() ? "error: failed to insert inverted audio" : "error: failed to insert stretched audio";
    }

    recordClipFile (request.newClipId, request.outputFile);
    regionrules::stripAcidTempoSync (*replacement, placed);
    replacement->setColour (old.getColour());
    replacement->setGainDB (old.getGainDB());
    replacement->setFadeIn (old.getFadeIn());
    replacement->setFadeOut (old.getFadeOut());
    copyQuillmoorClipState (old, *replacement, {});
    // Written after the state is copied, so the replacement ends up with its own clip id whatever
    // the copy brought over. The null undo manager keeps this write out of the undo history.
    replacement->state.setProperty (qmAppClipId, request.newClipId, nullptr);
    if (outcome.peaksFile.isNotEmpty())
        recordPeaksFile (request.newClipId, juce::File (outcome.peaksFile));

    // Removed only after the last value is read from it; `old` must not be used below. It also has
    // to go before `setRegionLoop`, which is given the region id the old clip answered to.
    old.removeFromParent();

    // A looping region loops the new file from its start, as long as it did before.
    if (static_cast<bool> (replacement->state.getProperty (quillmoorLoopEnabled, false)))
        setRegionLoop (request.source.regionId, true, 0.0, 0.0, false, false);

    // Serialized after the loop is set, so the reply describes the replacement in its final state.
    auto result = json::object ({ { "region", serializeRegionAs (*replacement, MidiContent::full) },
                                  { "clipId", request.newClipId },
                                  { "filePath", request.outputFile.getFullPathName() },
                                  { "contentType", "audio/wav" } });
    // Only a stretch can alter the length, so an inverted region's reply has no duration.
    if (! request.isInvert())
        result.getDynamicObject()->setProperty ("durationSec", outcome.durationSec);
    result.getDynamicObject()->setProperty ("previousRegion", previousRegion);
    return result;
}

juce::var RegionManager::finishRegionRead (const RegionReadRequest& request, const juce::var& result)
{
    // Ended first, so every return below leaves the job closed. The cancel flag can still be read
    // afterwards, because the request shares ownership of it.
    endRegionJob (request.job);
    // A string result is an error message and is passed on unchanged, ahead of the cancel and
    // region checks.
    if (result.isString())
        return result;

    // The output describes audio that no longer applies, so it is deleted along with the refusal.
    const auto dropOutput = [&] (const char* reason)
    {
        request.outputFile.deleteFile();
        return juce::var (reason);
    };

    if (request.job.cancelled->load())
        return dropOutput ("error: cancelled");

    // Only the source file, offset and length count for a read. Moving the region along the
    // timeline or to another track leaves the result valid.
    switch (checkRegionAudio (request.source, RegionAudioDependency::sourceWindow))
    {
        case RegionAudioCheck::gone:    return dropOutput ("error: the region was deleted while its audio was being read");
        case RegionAudioCheck::changed: return dropOutput ("error: the region changed while its audio was being read. Try again.");
        case RegionAudioCheck::unchanged: break;
    }

    return result;
}

juce::var RegionManager::finishRegionLoudness (const RegionLoudnessRequest& request, const std::vector<regionloudness::Measure>& measures)
{
    endRegionJob (request.job);
    // Cancelling drops the whole reply, including regions that were already measured.
    if (request.job.cancelled->load())
        return "error: cancelled";

    const auto numbers = [] (const std::vector<double>& values)
    {
        juce::Array<juce::var> array;
        array.ensureStorageAllocated (static_cast<int> (values.size()));
        for (const auto value : values)
            array.add (value);
        return array;
    };

    juce::Array<juce::var> regions;
    for (size_t i = 0; i < request.entries.size(); ++i)
    {
        const auto& entry = request.entries[i];
        // Reference counted: the var made at the end of the loop body takes ownership of it.
        auto* region = new juce::DynamicObject();
        region->setProperty ("regionId", entry.regionId);
        // The requested interval stands in replies with an error; a successful measure overwrites
        // it below with the interval it actually used.
        region->setProperty ("intervalMs", request.intervalMs);
        if (entry.found)
            region->setProperty ("trackId", entry.trackId);

        // The order matters: entries refused during preparation are answered first, then regions
        // that changed since, and only then is the measure read. `measures` must therefore have an
        // element at the index of each entry that gets that far. Loop settings count here, unlike
        // for a waveform or an export.
        if (! entry.error.isEmpty() || ! entry.source.has_value())
            region->setProperty ("error", entry.error);
        else if (const auto check = checkRegionAudio (*entry.source, RegionAudioDependency::sourceWindowAndLoop); check == RegionAudioCheck::gone)
            region->setProperty ("error", "Region not found");
        else if (check == RegionAudioCheck::changed)
            region->setProperty ("error", "The region changed while it was measured. Measure it again.");
        else if (const auto& measure = measures[i]; measure.error.isNotEmpty())
            region->setProperty ("error", measure.error);
        else
        {
            region->setProperty ("intervalMs", measure.intervalMs);
            region->setProperty ("rmsDb", numbers (measure.rmsDb));
            region->setProperty ("peakDb", numbers (measure.peakDb));
            region->setProperty ("integratedRmsDb", measure.integratedRmsDb);
            region->setProperty ("maxPeakDb", measure.maxPeakDb);
            region->setProperty ("durationMs", measure.durationMs);
        }
        regions.add (juce::var (region));
    }

    // Success means the request was answered; a region that failed carries its own `error`, so
    // this stays true even if all of them did.
    return json::object ({ { "success", true }, { "regions", regions } });
}
} // namespace quillmoor
