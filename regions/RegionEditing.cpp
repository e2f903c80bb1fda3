/*
 * Changes regions that already exist: moving, deleting, splitting, transferring to another track,
 * and setting fades, gain, colour, link group, mute, loop and source file. Each operation looks
 * the region up by its id and gives up when it is not found. Operations that shift a region follow
 * a fixed order: note the neighbours, change the position, reconcile the crossfades at the old and
 * new junctions, then cut what lies beneath. Where an audio region needs another track or file, a
 * new clip is inserted, the old one's settings are carried over and the old clip is removed last.
 */
#include "audioengine/model/Edit.h"
#include "audioengine/model/Track.h"
#include "engine/EngineManager.h"
#include "regions/RealTimeProperties.h"
#include "regions/RegionManager.h"
#include "regions/RegionRules.h"

#include <juce_graphics/juce_graphics.h>

namespace quillmoor
{
using namespace regionrules;
using namespace regionprops;

namespace
{
using audioengine::ClipPosition;
using audioengine::TimeDuration;

// Counted references, so a partner stays valid while the region and its surroundings are changed.
struct FormerPartners
{
    audioengine::Clip::Ptr left, right;
};

// Must be called before the region moves, since neighbours are found by where regions meet.
FormerPartners formerPartnersOf (audioengine::Clip& clip)
{
    return { RegionManager::leftNeighbourOf (clip), RegionManager::rightNeighbourOf (clip) };
}

// The bus test comes first, so a bus is reported as such whatever type its state holds. A track
// without a stored type counts as audio.
juce::String trackKindOf (EngineManager& engine, audioengine::AudioTrack& track)
{
    if (engine.isBusTrack (engine.getTrackAppId (track)))
        return "bus";
    const auto kind = track.state.getProperty ("qmTrackType").toString();
    return kind.isEmpty() ? juce::String ("audio") : kind;
}

// Reduces the count to mono or more: a missing value, 0 and 1 all give 1, while 2 and 6 both give
// 2 and so match each other.
int channelLayoutOf (const audioengine::Track& track)
{
    return static_cast<int> (track.state.getProperty ("qmChannelCount", 1)) < 2 ? 1 : 2;
}

juce::String kindLabel (const juce::String& kind)
{
    return kind == "midi" ? juce::String ("instrument") : kind;
}

/** A new wave clip takes over everything a region is besides its file: placement, colour,
    gain, fades, the program's own state, its real-time properties and the loop it plays. */
void carryRegionOver (audioengine::WaveAudioClip& from, audioengine::WaveAudioClip& to, const ClipPosition& position)
{
    stripAcidTempoSync (to, position);
    to.setColour (from.getColour());
    to.setGainDB (from.getGainDB());
    const auto fades = from.getEffectiveFades();
    to.setFadeIn (fades.in);
    to.setFadeOut (fades.out);
    RegionManager::copyQuillmoorClipState (from, to, {});

    // With no stored object the target's property is left untouched, not removed.
    if (auto properties = readRealTimeProperties (from.state); properties.isObject())
        writeRealTimeProperties (to.state, properties);
    if (from.isLooping())
        to.setLoopRange (from.getLoopRange());
}
} // namespace

// The partners noted before the move are needed because the old junctions can no longer be found
// by position afterwards.
juce::var RegionManager::moveRegion (const juce::String& regionId, double startTicks, double endTicks, double clipStartOffsetTicks)
{
    auto* region = findClipByItemId (regionId);
    if (region == nullptr)
        return {};

    // Zero is a real offset here; a negative value keeps the one the region has.
    const auto offset = clipStartOffsetTicks >= 0.0 ? audioengine::toDuration (engine.ticksToTime (clipStartOffsetTicks))
                                                    : region->getPosition().getOffset();
    const auto former = formerPartnersOf (*region);

    region->setPosition ({ { engine.ticksToTime (startTicks), engine.ticksToTime (endTicks) }, offset });
    reconcileJunctionsAfterMove (*region, former.left.get(), former.right.get());
    resolveOverlaps (*region, {});
    return serializeRegionAs (*region, MidiContent::omit);
}

// Each step runs over the whole batch before the next begins, so no region is judged against
// neighbours that are only partly moved. Entries whose id finds no region are passed over. If an
// id occurs twice, the later position holds.
void RegionManager::moveRegionsBatch (const juce::var& moves)
{
    const auto* list = moves.getArray();
    if (engine.getEdit() == nullptr || list == nullptr)
        return;

    struct Entry
    {
        audioengine::Clip::Ptr clip;
        double startTicks, endTicks;
        FormerPartners former;
        bool crossfadePartnerStays = false;
    };
    std::vector<Entry> entries;
    std::set<juce::String> movedIds;

    for (const auto& move : *list)
    {
        const auto id = move.getProperty ("regionId", {}).toString();
        if (auto* clip = findClipByItemId (id))
            entries.push_back ({ clip, static_cast<double> (move.getProperty ("startTicks", 0.0)),
                                 static_cast<double> (move.getProperty ("endTicks", 0.0)), {}, false });
        movedIds.insert (id);
    }

    // A crossfade survives a batch only when both of its regions move in it.
    for (auto& entry : entries)
        if (dynamic_cast<audioengine::WaveAudioClip*> (entry.clip.get()) != nullptr
            && millisProperty (*entry.clip, quillmoorCrossfadeInMs) > 0.0)
        {
            // Decided while the regions still meet at their old places. If A leads into B by a
            // crossfade and only B is in the batch, B is marked; if both are, it is not.
            auto* left = leftNeighbourOf (*entry.clip);
            entry.crossfadePartnerStays = left == nullptr || movedIds.count (ensureRegionAppId (*left)) == 0;
        }

    // A loop of its own, because the first setPosition below would already disturb the neighbours
    // of later entries.
    for (auto& entry : entries)
        entry.former = formerPartnersOf (*entry.clip);

    for (auto& entry : entries)
        entry.clip->setPosition ({ { engine.ticksToTime (entry.startTicks), engine.ticksToTime (entry.endTicks) },
                                   entry.clip->getPosition().getOffset() });

    // The marked crossfades are removed before reconciling, which then starts from regions that
    // have already given them up.
    for (auto& entry : entries)
        if (entry.crossfadePartnerStays)
            clearHalf (*entry.clip, true);

    for (auto& entry : entries)
        reconcileJunctionsAfterMove (*entry.clip, entry.former.left.get(), entry.former.right.get());

    // Regions of the same batch are excluded, so they do not cut one another even where their new
    // places overlap. Other regions beneath them are cut.
    for (auto& entry : entries)
        resolveOverlaps (*entry.clip, movedIds);
}

// Notes the neighbours, removes the region and then repairs the crossfades it shared. The counted
// reference keeps the clip alive after it has left the track.
bool RegionManager::deleteRegion (const juce::String& regionId)
{
    audioengine::Clip::Ptr region = findClipByItemId (regionId);
    if (region == nullptr)
        return false;

    // The left neighbour is searched for only in this case, as otherwise it shares no crossfade
    // with the region.
    const bool hadCrossfadeIn = region->state.hasProperty (quillmoorCrossfadeInMs);
    audioengine::Clip::Ptr right, left;

    if (auto* track = region->getClipTrack())
        for (auto* clip : track->getClips())
        {
            if (clip == region.get())
                continue;
            if (right == nullptr && meets (region->getPosition().getEnd(), clip->getPosition().getStart()))
                right = clip;
            else if (hadCrossfadeIn && left == nullptr && meets (clip->getPosition().getEnd(), region->getPosition().getStart()))
                left = clip;
        }

    // The neighbours must be known by now: the search above goes through the region's track, which
    // it leaves here.
    region->removeFromParent();

    // The right neighbour's crossfade-in may have lost its partner, while the left one's
    // crossfade-out certainly led into the removed region and is cleared.
    if (right != nullptr)
        reconcileCrossfadeIn (*right);
    if (left != nullptr && left->state.hasProperty (quillmoorCrossfadeOutMs))
        clearHalf (*left, false);
    return true;
}

// Splits at a point inside the region and returns the left and right parts in that order. The
// existing clip becomes the left part. For audio a second clip on the same file becomes the right
// part, while a MIDI clip is split by the engine.
juce::var RegionManager::splitRegion (const juce::String& regionId, double splitTicks, const juce::String& leftId,
                                      const juce::String& rightId)
{
    auto* region = findClipByItemId (regionId);
    if (region == nullptr)
        return {};

    const auto t = engine.ticksToTime (splitTicks);
    const auto position = region->getPosition();
    auto* track = dynamic_cast<audioengine::AudioTrack*> (region->getTrack());
    // Both comparisons are strict, so a split at either edge is refused and no part is left
    // without length.
    if (! (position.getStart() < t && t < position.getEnd()) || track == nullptr)
        return {};

    // The offset grows by the length of the left part, so the audio continues where that stops. A
    // region at 2 to 10 s with offset 1 s, split at 5 s, gives a right part at 5 to 10 s with
    // offset 4 s.
    const ClipPosition rightPosition { { t, position.getEnd() }, position.getOffset() + (t - position.getStart()) };

    if (auto* wave = dynamic_cast<audioengine::WaveAudioClip*> (region))
    {
        wave->applyPendingUpdates();
        // Read before the clip is changed: the fade-out is about to be cleared on the left part
        // and belongs to the right one.
        const auto fadeOut = wave->getEffectiveFades().out;
        const auto gainDb = wave->getGainDB();
        // Found while the region still has its old end, where this neighbour meets it.
        audioengine::Clip::Ptr formerRight = rightNeighbourOf (*wave);

        // Shortened before the right part goes in, so the two do not overlap. The cut itself gets
        // no fade-out.
        wave->setPosition ({ { position.getStart(), t }, position.getOffset() });
        wave->setFadeOut ({});

        auto right = audioengine::insertWaveClip (*track, "Region", wave->getOriginalFile(), rightPosition,
                                                  audioengine::DeleteExistingClips::no);
        if (right == nullptr)
        {
            // Nothing may be lost: the region gets its end and fade-out back.
            wave->setPosition (position);
            wave->setFadeOut (fadeOut);
            return {};
        }

        stripAcidTempoSync (*right, rightPosition);
        right->setColour (wave->getColour());
        right->setGainDB (gainDb);
        right->setFadeOut (fadeOut);

        auto id = rightId.isNotEmpty() ? rightId : makeUniqueAppRegionId();
        copyQuillmoorClipState (*wave, *right, id);
        if (id.isEmpty())
            ensureRegionAppId (*right);

        // The right piece plays on through the same loop window, so the split is silent.
        if (wave->isLooping())
            right->setLoopRange (wave->getLoopRange());

        // The copied state includes a crossfade-in that belongs to the left part's start, and the
        // left part still holds a crossfade-out that belongs to the old end. Neither applies at
        // the new cut.
        right->state.removeProperty (quillmoorCrossfadeInMs, nullptr);
        wave->state.removeProperty (quillmoorCrossfadeOutMs, nullptr);
        if (leftId.isNotEmpty())
            wave->state.setProperty (qmAppRegionId, leftId, nullptr);

        // The left part is shorter than the region was, so its crossfade-in is checked again. The
        // former right neighbour now meets the right part instead.
        reconcileCrossfadeIn (*wave);
        if (formerRight != nullptr)
            reconcileCrossfadeIn (*formerRight);

        return juce::Array<juce::var> { serializeRegionAs (*wave, MidiContent::full), serializeRegionAs (*right, MidiContent::full) };
    }

    if (auto* midi = dynamic_cast<audioengine::MidiClip*> (region))
    {
        auto right = audioengine::split (*midi, t);
        if (right == nullptr)
            return {};

        // The right part needs an id of its own, given or newly made; the left one keeps the
        // region's id unless another is given.
        right->state.setProperty (qmAppRegionId, rightId.isNotEmpty() ? rightId : makeUniqueAppRegionId(), nullptr);
        if (leftId.isNotEmpty())
            midi->state.setProperty (qmAppRegionId, leftId, nullptr);
        // Neither part is the whole region that was linked, so both leave the group.
        midi->state.removeProperty (quillmoorLinkGroupId, nullptr);
        right->state.removeProperty (quillmoorLinkGroupId, nullptr);

        return juce::Array<juce::var> { serializeRegionAs (*midi, MidiContent::full), serializeRegionAs (*right, MidiContent::full) };
    }

    return {};
}

// Moves a region to a track of the same kind. The target and kind checks come before any change,
// so a refused request leaves the region as it was. A MIDI clip is moved itself, while an audio
// clip is replaced by a new one on the target.
juce::var RegionManager::transferRegion (const juce::String& regionId, const juce::String& newTrackId, double startTicks, double endTicks)
{
    audioengine::Clip::Ptr region = findClipByItemId (regionId);
    if (region == nullptr)
        return {};

    auto* target = engine.findTrackById (newTrackId);
    if (target == nullptr)
    {
        // An id that finds no ordinary track may belong to the master, which gets an explanation;
        // any other unknown id gives void.
        if (auto* host = engine.findInsertHostById (newTrackId); host != nullptr && host->isMasterTrack())
            return regionEngineError ("VALIDATION", "Cannot move regions to master tracks.");
        return {};
    }

    const auto position = region->getPosition();
    const ClipPosition moved { { engine.ticksToTime (startTicks), engine.ticksToTime (endTicks) }, position.getOffset() };
    const auto former = formerPartnersOf (*region);

    const auto targetKind = trackKindOf (engine, *target);
    // Tested ahead of the comparison below, so these tracks get their own message and not one
    // about differing kinds.
    if (targetKind == "aux" || targetKind == "bus" || targetKind == "master")
        return regionEngineError ("VALIDATION", "Cannot move regions to " + targetKind + " tracks.");

    const juce::String regionKind = region->isMidi() ? "midi" : "audio";
    // An audio region sent to a MIDI track is answered with "Cannot transfer region from audio
    // track to instrument track."
    if (regionKind != targetKind)
        return regionEngineError ("VALIDATION", "Cannot transfer region from " + kindLabel (regionKind) + " track to "
                                                    + kindLabel (targetKind) + " track.");

    if (auto* midi = dynamic_cast<audioengine::MidiClip*> (region.get()))
    {
        midi->setPosition (moved);
        // On its own track the region has only changed position, and no move between tracks is
        // needed.
        if (midi->getClipTrack() != target)
        {
            midi->moveTo (*target);
            // Success is judged by the track the clip is on after the call.
            if (midi->getClipTrack() != target)
            {
                midi->setPosition (position); // the move failed: the region stays where it was
                return {};
            }
        }

        reconcileJunctionsAfterMove (*midi, former.left.get(), former.right.get());
        resolveOverlaps (*midi, {});
        return serializeRegionAs (*midi, MidiContent::full);
    }

    auto* source = region->getTrack();
    // Applies to audio only, as MIDI regions have returned by now. A region without a track is
    // refused with the same message.
    if (source == nullptr || channelLayoutOf (*source) != channelLayoutOf (*target))
        return regionEngineError ("VALIDATION", "Cannot transfer region between tracks with different channel configurations.");

    auto* wave = dynamic_cast<audioengine::WaveAudioClip*> (region.get());
    if (wave == nullptr)
        return {};

    // Inserted while the old clip is still in place, so a failed insert loses nothing.
    auto replacement = audioengine::insertWaveClip (*target, wave->getName(), wave->getOriginalFile(), moved,
                                                    audioengine::DeleteExistingClips::no);
    if (replacement == nullptr)
        return {};

    carryRegionOver (*wave, *replacement, moved);
    // Removed only after its settings have been read, and before the junctions are reconciled, so
    // the old clip is neither taken for a neighbour nor cut as an overlap.
    wave->removeFromParent();

    // The old clip's partners are passed with the new clip, which now stands in its place.
    reconcileJunctionsAfterMove (*replacement, former.left.get(), former.right.get());
    resolveOverlaps (*replacement, {});
    return serializeRegionAs (*replacement, MidiContent::full);
}

//==============================================================================
juce::var RegionManager::setRegionFade (const juce::String& regionId, double fadeInMs, double fadeOutMs)
{
    auto* region = findClipByItemId (regionId);
    if (region == nullptr)
        return {};

    if (auto* audio = dynamic_cast<audioengine::WaveAudioClip*> (region))
    {
        // A negative length leaves that fade as it is, while 0 sets it to no length. Either can
        // thus be changed alone.
        if (fadeInMs >= 0.0)
            audio->setFadeIn (TimeDuration::fromSeconds (fadeInMs / 1000.0));
        if (fadeOutMs >= 0.0)
            audio->setFadeOut (TimeDuration::fromSeconds (fadeOutMs / 1000.0));
    }
    return serializeRegionAs (*region, MidiContent::full);
}

juce::var RegionManager::setRegionGain (const juce::String& regionId, double gainDb)
{
    auto* region = findClipByItemId (regionId);
    if (region == nullptr)
        return {};

    // Other kinds of region are not changed, but the caller still gets their description back.
    if (auto* audio = dynamic_cast<audioengine::WaveAudioClip*> (region))
        audio->setGainDB (static_cast<float> (gainDb));
    return serializeRegionAs (*region, MidiContent::full);
}

juce::var RegionManager::setRegionColor (const juce::String& regionId, const juce::String& colour)
{
    auto* region = findClipByItemId (regionId);
    if (region == nullptr)
        return {};

    // "none" gives the region back its track's colour; no text keeps the one it has.
    if (colour == "none")
        region->setColour (juce::Colour());
    else if (colour.isNotEmpty())
        region->setColour (juce::Colour (EngineManager::parseHexColor (colour)));
    return serializeRegionAs (*region, MidiContent::full);
}

juce::var RegionManager::setRegionLinkGroup (const juce::String& regionId, const juce::String& linkGroupId)
{
    auto* region = findClipByItemId (regionId);
    if (region == nullptr)
        return {};

    // An empty id takes the region out of its group.
    if (linkGroupId.isNotEmpty())
        region->state.setProperty (quillmoorLinkGroupId, linkGroupId, nullptr);
    else
        region->state.removeProperty (quillmoorLinkGroupId, nullptr);
    return serializeRegionAs (*region, MidiContent::full);
}

juce::var RegionManager::setRegionMute (const juce::String& regionId, bool muted)
{
    auto* region = findClipByItemId (regionId);
    if (region == nullptr)
        return {};

    const bool wasMuted = region->isMuted();
    region->setMuted (muted);
    // Playback restarts only when a MIDI region's mute really changes, so repeating the same value
    // does not interrupt it.
    if (wasMuted != muted && region->isMidi())
        region->edit.restartPlayback();
    return serializeRegionAs (*region, MidiContent::omit);
}

// The two flags say which arguments count. Whatever is not being set is read from the region's
// state, so the switch and the length can be changed separately and the clip's loop is worked out
// from both.
juce::var RegionManager::setRegionLoop (const juce::String& regionId, bool enabled, double lengthTicks, double lengthMillis,
                                        bool setEnabled, bool setLength)
{
    auto* region = findClipByItemId (regionId);
    if (region == nullptr)
        return {};

    auto& state = region->state;
    if (setEnabled)
        state.setProperty (quillmoorLoopEnabled, enabled, nullptr);
    else
        enabled = static_cast<bool> (state.getProperty (quillmoorLoopEnabled, false));

    // Both units are written together, so an old length in the other unit cannot remain beside the
    // new one.
    if (setLength)
    {
        state.setProperty (quillmoorLoopLengthTicks, lengthTicks, nullptr);
        state.setProperty (quillmoorLoopLengthMillis, lengthMillis, nullptr);
    }
    else
    {
        lengthTicks = millisProperty (*region, quillmoorLoopLengthTicks);
        lengthMillis = millisProperty (*region, quillmoorLoopLengthMillis);
    }

    // Ticks win over milliseconds, and 0 stands for no loop. With the loop off and a length of
    // 1920 ticks the result is 0: looping is disabled, but the stored length remains for the next
    // time it is switched on.
    const auto loopSeconds = ! enabled           ? 0.0
                             : lengthTicks > 0.0 ? engine.ticksToTime (lengthTicks).inSeconds()
                             : lengthMillis > 0.0 ? lengthMillis / 1000.0
                                                  : 0.0;

    if (loopSeconds > 0.0)
    {
        // The loop of an audio region starts at its offset into the file, that of any other region
        // at 0.
        const auto base = dynamic_cast<audioengine::WaveAudioClip*> (region) != nullptr ? region->getPosition().getOffset() : TimeDuration();
        region->setLoopRange ({ audioengine::toPosition (base), TimeDuration::fromSeconds (loopSeconds) });
    }
    else
        region->disableLooping();

    return serializeRegionAs (*region, MidiContent::full);
}

// Gives an audio region another source file by putting a new clip at the same position.
juce::var RegionManager::setRegionClipId (const juce::String& regionId, const juce::String& clipId)
{
    // An unknown id and a MIDI region both end as null here, and the track is then null too, so
    // the one test below covers them.
    auto* wave = dynamic_cast<audioengine::WaveAudioClip*> (findClipByItemId (regionId));
    auto* track = wave != nullptr ? dynamic_cast<audioengine::AudioTrack*> (wave->getTrack()) : nullptr;
    const auto file = getClipFile (clipId);
    // The id has to be registered and its file present on disk before anything is changed.
    if (track == nullptr || clipFiles.count (clipId) == 0 || file.getFullPathName().isEmpty() || ! file.existsAsFile())
        return {};

    const auto position = wave->getPosition();
    auto replacement = audioengine::insertWaveClip (*track, "Region", file, position, audioengine::DeleteExistingClips::no);
    if (replacement == nullptr)
        return {};

    carryRegionOver (*wave, *replacement, position);
    // The state carried over may still mark the audio as missing, which no longer holds: the new
    // file was found above.
    replacement->state.removeProperty (quillmoorAudioMissing, nullptr);
    replacement->state.removeProperty (quillmoorMissingClipDurationMs, nullptr);
    // The old clip goes last, when the new one has everything it needs from it.
    wave->removeFromParent();

    return serializeRegionAs (*replacement, MidiContent::full);
}
} // namespace quillmoor
