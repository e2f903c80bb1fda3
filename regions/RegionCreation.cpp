/*
 * Places audio regions on a track and cuts away whatever other regions lie beneath a placed clip.
 * putAudioRegion inserts the clip, writes the program's own properties into its state, applies
 * loop, gain and fades, pairs up crossfades with both neighbours and ends with resolveOverlaps.
 * Restore mode changes the last steps: overlaps are left uncut, and crossfades that have no
 * partner yet stay pending until the mode is switched off. The crossfade work finds neighbours by
 * position, so it depends on being done before or after a cut in the order shown.
 */
#include "audioengine/model/Edit.h"
#include "audioengine/model/Track.h"
#include "engine/EngineManager.h"
#include "regions/RegionManager.h"
#include "regions/RegionRules.h"

#include <juce_graphics/juce_graphics.h>

#include <sys/stat.h>

namespace quillmoor
{
using namespace regionrules;
using namespace regionprops;

// The position is checked last, so a shift caused by switching off tempo or pitch following is
// undone as well.
void regionrules::stripAcidTempoSync (audioengine::WaveAudioClip& clip, const audioengine::ClipPosition& position)
{
    if (clip.getAutoTempo())
        clip.setAutoTempo (false);
    if (clip.getAutoPitch())
        clip.setAutoPitch (false);
    if (clip.getPosition() != position)
        clip.setPosition (position);
}

namespace
{
bool isUsableClipFile (const juce::File& file)
{
    // One look at the file (existsAsFile takes two), for each of the thousands of regions a
    // session may restore.
    struct stat info {};
    const auto path = file.getFullPathName();
    // An empty path is refused without asking the file system, and a directory does not count as a
    // file.
    return path.isNotEmpty() && ::stat (path.toRawUTF8(), &info) == 0 && ! S_ISDIR (info.st_mode);
}
} // namespace

juce::var RegionManager::createRegion (const juce::String& trackId, double startTicks, double endTicks, const juce::String& clipId,
                                       const juce::String& colour, double clipStartOffsetTicks, double clipDurationTicks,
                                       const juce::String& regionId, bool loopEnabled, double loopLengthTicks,
                                       double loopLengthMillis, double clipGainDb, double fadeInMs, double fadeOutMs,
                                       double crossfadeInMs, bool muted)
{
    auto* clip = putAudioRegion (trackId, startTicks, endTicks, clipId, colour, clipStartOffsetTicks, clipDurationTicks, regionId,
                                 loopEnabled, loopLengthTicks, loopLengthMillis, clipGainDb, fadeInMs, fadeOutMs, crossfadeInMs, muted);
    return clip != nullptr ? serializeRegionAs (*clip, MidiContent::full) : juce::var();
}

audioengine::Clip* RegionManager::putAudioRegion (const juce::String& trackId, double startTicks, double endTicks,
                                                  const juce::String& clipId, const juce::String& colour, double clipStartOffsetTicks,
                                                  double clipDurationTicks, const juce::String& regionId, bool loopEnabled,
                                                  double loopLengthTicks, double loopLengthMillis, double clipGainDb, double fadeInMs,
                                                  double fadeOutMs, double crossfadeInMs, bool muted)
{
    auto* track = engine.findTrackById (trackId);
    if (track == nullptr)
        return nullptr;

    const auto start = engine.ticksToTime (startTicks);
    const auto end = engine.ticksToTime (endTicks);
    if (clipId.isEmpty())
        return nullptr;

    const auto file = getClipFile (clipId);
    const bool usable = isUsableClipFile (file);

    // Asking again for an id that is already there returns that region as it is, with the other
    // arguments ignored, so a repeated call makes no duplicate.
    if (regionId.isNotEmpty())
        if (auto* existing = findClipByItemId (regionId))
            return existing;

    // A zero or negative offset means the clip plays from the start of its file.
    const auto offset = clipStartOffsetTicks > 0.0 ? audioengine::toDuration (engine.ticksToTime (clipStartOffsetTicks))
                                                   : audioengine::TimeDuration();
    const audioengine::ClipPosition position { { start, end }, offset };

    // A region whose file is not usable is still inserted, with an empty file, so it keeps its
    // place and its settings.
    auto clip = audioengine::insertWaveClip (*track, "Region", usable ? file : juce::File(), position,
                                             audioengine::DeleteExistingClips::no);
    if (clip == nullptr)
        return nullptr;

    stripAcidTempoSync (*clip, position);

    if (colour.isNotEmpty())
        clip->setColour (juce::Colour (EngineManager::parseHexColor (colour)));
    if (regionId.isNotEmpty())
        clip->state.setProperty (qmAppRegionId, regionId, nullptr);
    clip->state.setProperty (qmAppClipId, clipId, nullptr);

    if (! usable)
    {
        // The mark tells such a region apart, and the duration is stored because there is no file
        // to measure. It stays absent when the caller gives none.
        clip->state.setProperty (quillmoorAudioMissing, true, nullptr);
        if (clipDurationTicks > 0.0)
            clip->state.setProperty (quillmoorMissingClipDurationMs, engine.ticksToTime (clipDurationTicks).inSeconds() * 1000.0, nullptr);
    }

    // Stored even when the loop is off, so that setRegionLoop can later switch it on with the
    // length kept here.
    clip->state.setProperty (quillmoorLoopEnabled, loopEnabled, nullptr);
    clip->state.setProperty (quillmoorLoopLengthTicks, loopLengthTicks, nullptr);
    clip->state.setProperty (quillmoorLoopLengthMillis, loopLengthMillis, nullptr);

    // A length in ticks wins over one in milliseconds. With 0 ticks, 500 ms and an offset of 1 s,
    // the clip loops over 1.0 to 1.5 s of its source. With no length at all only the flag is
    // stored.
    if (loopEnabled && (loopLengthTicks > 0.0 || loopLengthMillis > 0.0))
    {
        const auto loopSeconds = loopLengthTicks > 0.0 ? engine.ticksToTime (loopLengthTicks).inSeconds() : loopLengthMillis / 1000.0;
        clip->setLoopRange ({ audioengine::toPosition (offset), audioengine::TimeDuration::fromSeconds (loopSeconds) });
    }

    if (clipGainDb != 0.0)
        clip->setGainDB (static_cast<float> (clipGainDb));
    if (fadeInMs > 0.0)
        clip->setFadeIn (audioengine::TimeDuration::fromSeconds (fadeInMs / 1000.0));
    if (fadeOutMs > 0.0)
        clip->setFadeOut (audioengine::TimeDuration::fromSeconds (fadeOutMs / 1000.0));

    // The length is first stored as pending, then activation tries to use it. Outside restore mode
    // a length still pending is dropped at once; while restoring it is kept, since the left
    // neighbour may be created later.
    if (crossfadeInMs > 0.0)
        clip->state.setProperty (quillmoorCrossfadePendingMs, crossfadeInMs, nullptr);
    activatePendingCrossfade (*clip);
    if (! restoreMode)
        clip->state.removeProperty (quillmoorCrossfadePendingMs, nullptr);

    // The new clip may be the partner its right neighbour was waiting for. If that neighbour
    // already has a crossfade-in, its other half is made sure of here instead.
    if (auto* right = rightNeighbourOf (*clip))
    {
        if (millisProperty (*right, quillmoorCrossfadePendingMs) > 0.0)
            activatePendingCrossfade (*right);
        else if (millisProperty (*right, quillmoorCrossfadeInMs) > 0.0)
            ensureCrossfadeOutHalf (*right);
    }

    if (muted)
        clip->setMuted (true);

    // Runs after the crossfades are set, as it also repairs those that its cuts disturb.
    resolveOverlaps (*clip, {});
    return clip.get();
}

// Switching the mode off discards every crossfade length that never found a partner. It does not
// go back over overlaps let through in the meantime.
void RegionManager::setRestoreMode (bool on)
{
    restoreMode = on;
    if (on)
        return;

    if (auto* edit = engine.getEdit())
        for (auto* track : audioengine::getAudioTracks (*edit))
            for (auto* clip : track->getClips())
                clip->state.removeProperty (quillmoorCrossfadePendingMs, nullptr);
}

// Cuts the time range of the clip out of the other regions on its track. Around a clip at 4 to 8
// s, a region at 6 to 10 s keeps 8 to 10, one at 2 to 6 s keeps 2 to 4, and one at 2 to 10 s is
// left with a part on each side. Regions in the excluded set are not cut.
void RegionManager::resolveOverlaps (audioengine::Clip& clip, const std::set<juce::String>& excludedRegionIds)
{
    if (restoreMode)
        return;

    auto* track = clip.getClipTrack();
    const auto cut = clip.getEditTimeRange();
    if (track == nullptr || cut.getStart() >= cut.getEnd())
        return;

    // A separate list, because cutting changes the track's own clip list during the loop. It also
    // holds a reference to each clip, so one that is removed can still be examined afterwards.
    juce::ReferenceCountedArray<audioengine::Clip> others;
    for (auto* other : track->getClips())
        if (other != &clip && excludedRegionIds.count (ensureRegionAppId (*other)) == 0)
            others.add (other);

    const auto S = cut.getStart().inSeconds();
    const auto E = cut.getEnd().inSeconds();

    for (auto* other : others)
    {
        if (! isOnItsTrack (*other, track))
            continue;

        const auto cs = other->getPosition().getStart().inSeconds();
        const auto ce = other->getPosition().getEnd().inSeconds();
        // The comparisons are strict, so regions that only touch are left alone: one ending at 4 s
        // does not overlap a clip starting at 4 s. A region without length is skipped too.
        if (! (ce > S && cs < E && cs < ce))
            continue;

        // True when only the start is covered, so the region keeps its end, as with 6 to 10 s
        // under 4 to 8 s.
        const bool head = cs >= S && ce > E;

        // The region that met the covered end loses its crossfade-in towards it.
        audioengine::Clip::Ptr formerRight;
        // Looked up before the cut, which may move the very end by which this neighbour is
        // recognised.
        if (! head)
            for (auto* candidate : track->getClips())
                if (candidate != other && candidate != &clip && meets (other->getPosition().getEnd(), candidate->getPosition().getStart()))
                {
                    formerRight = candidate;
                    break;
                }

        // The region whose crossfade-out led into the covered start may lose its partner.
        audioengine::Clip::Ptr formerLeft = leftNeighbourOf (*other);

        // Afterwards the region may be shorter or gone from the track, and the returned pieces are
        // new clips split off from it.
        const auto created = audioengine::deleteRegion (*other, cut);

        for (auto* piece : created)
        {
            // The piece starts with a copy of the state, id included; without a new id two regions
            // would answer to the same one.
            piece->state.setProperty (qmAppRegionId, makeUniqueAppRegionId(), nullptr);
            // A copied crossfade-in belongs to the junction the piece does not have.
            if (piece->state.hasProperty (quillmoorCrossfadeInMs))
                clearHalf (*piece, true);
            piece->state.removeProperty (quillmoorCrossfadePendingMs, nullptr);
            if (piece->state.hasProperty (quillmoorCrossfadeOutMs))
                clearHalf (*piece, false);
        }

        // A surviving region lost either its start or its end, and only the crossfade half at that
        // side goes.
        if (isOnItsTrack (*other, track))
        {
            if (head)
            {
                other->state.removeProperty (quillmoorCrossfadePendingMs, nullptr);
                if (other->state.hasProperty (quillmoorCrossfadeInMs))
                    clearHalf (*other, true);
            }
            else if (other->state.hasProperty (quillmoorCrossfadeOutMs))
                clearHalf (*other, false);

            // A shorter region holds shorter crossfades, on both of its sides.
            reconcileCrossfadeIn (*other);
            if (auto* right = rightNeighbourOf (*other); right != nullptr && right != &clip)
                reconcileCrossfadeIn (*right);
        }

        if (formerRight != nullptr && isOnItsTrack (*formerRight, track))
        {
            formerRight->state.removeProperty (quillmoorCrossfadePendingMs, nullptr);
            if (formerRight->state.hasProperty (quillmoorCrossfadeInMs))
                clearHalf (*formerRight, true);
        }

        // This clip is left out here because its own halves are settled once, after all cuts.
        if (formerLeft != nullptr && formerLeft != &clip && isOnItsTrack (*formerLeft, track))
            clearOrphanedCrossfadeOutHalf (*formerLeft);
    }

    // A cut may have taken the half of a crossfade into this clip from a partner that still
    // meets it: the pair is made whole again, or the orphaned half cleared.
    // Around regions shorter than the junction tolerance the left neighbour of this clip
    // may meet another region first; a crossfade that no pair holds on both sides goes.
    reconcileCrossfadeIn (clip);
    ensureCrossfadeOutHalf (clip);
    if (auto* left = leftNeighbourOf (clip))
    {
        clearOrphanedCrossfadeOutHalf (*left);
        // If the check above took the left neighbour's half, the half in this clip has no partner
        // and goes as well.
        if (! left->state.hasProperty (quillmoorCrossfadeOutMs) && clip.state.hasProperty (quillmoorCrossfadeInMs))
            clearHalf (clip, true);
    }
    clearOrphanedCrossfadeOutHalf (clip);
}
} // namespace quillmoor
