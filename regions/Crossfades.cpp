/*
 * Joins two adjoining clips with a crossfade stored as two halves: a fade-in on the clip that
 * starts at the junction and a fade-out on the clip that ends there. The fade-in is the leading
 * half. The repair steps read its length, shorten it to fit or clear it when no neighbour is left,
 * then copy it to the left clip or drop a fade-out that nothing matches. Both halves are found
 * again through the neighbour searches, so clip positions must be final before any of these
 * methods run.
 */
#include "audioengine/model/Track.h"
#include "foundation/Json.h"
#include "regions/RegionManager.h"
#include "regions/RegionRules.h"

#include <algorithm>

namespace quillmoor
{
using namespace regionrules;
using namespace regionprops;

// Builds {"error": {"code": ..., "message": ...}}, the shape setCrossfade answers with when it
// refuses a request.
juce::var regionrules::regionEngineError (const juce::String& code, const juce::String& message)
{
    return json::object ({ { "error", json::object ({ { "code", code }, { "message", message } }) } });
}

// Walks the whole track, because clips sorted by start are not sorted by end. The first match
// wins, and it may be a clip of any kind, so callers that need audio must cast the result.
audioengine::Clip* RegionManager::leftNeighbourOf (audioengine::Clip& x)
{
    if (auto* track = x.getClipTrack())
        for (auto* clip : track->getClips())
            if (clip != &x && meets (clip->getPosition().getEnd(), x.getPosition().getStart()))
                return clip;
    return nullptr;
}

audioengine::Clip* RegionManager::rightNeighbourOf (audioengine::Clip& x)
{
    auto* track = x.getClipTrack();
    if (track == nullptr)
        return nullptr;

    // The track's clips are in start order: only those starting within the junction tolerance
    // of x's end can meet it, so a track of thousands is not walked for every new region.
    const auto& clips = track->getClips();
    const auto end = x.getPosition().getEnd();
    const auto startOf = [] (const audioengine::Clip* clip) { return clip->getPosition().getStart().inSeconds(); };
    // The binary search relies on the start order and lands on the first clip that starts no
    // earlier than the tolerance before x's end. The loop then stops at the first start beyond the
    // tolerance, while meets has the final say on each candidate.
    auto candidate = std::lower_bound (clips.begin(), clips.end(), end.inSeconds() - junctionToleranceSeconds,
                                       [&startOf] (const audioengine::Clip* clip, double time) { return startOf (clip) < time; });

    for (; candidate != clips.end() && startOf (*candidate) - end.inSeconds() < junctionToleranceSeconds; ++candidate)
        if (*candidate != &x && meets (end, (*candidate)->getPosition().getStart()))
            return *candidate;

    return nullptr;
}

// Turns a waiting crossfade length into two real halves once an audio clip adjoins x on the left.
// Until then the pending property stays, so a later call can try again.
void RegionManager::activatePendingCrossfade (audioengine::Clip& x)
{
    const auto pending = millisProperty (x, quillmoorCrossfadePendingMs);
    // Written as a negated comparison so that NaN is turned away together with zero and negative
    // lengths.
    if (! (pending > 0.0) || dynamic_cast<audioengine::WaveAudioClip*> (&x) == nullptr || x.getClipTrack() == nullptr)
        return;

    auto* left = leftNeighbourOf (x);
    if (dynamic_cast<audioengine::WaveAudioClip*> (left) == nullptr)
        return;

    x.state.removeProperty (quillmoorCrossfadePendingMs, nullptr);

    // The shorter clip limits the fade: with 500 ms pending, x 2 s long and the left clip 0.3 s,
    // the result is min(300, 500) = 300 ms.
    const auto ms = juce::jmin (juce::jmin (lengthSeconds (x), lengthSeconds (*left)) * 1000.0, pending);
    if (ms <= 0.0)
        return;

    setHalf (x, true, ms);
    setHalf (*left, false, ms);
}

// Copies x's fade-in length to the left clip without checking that it fits, so
// reconcileCrossfadeIn has to run first when lengths may have changed.
void RegionManager::ensureCrossfadeOutHalf (audioengine::Clip& x)
{
    const auto in = millisProperty (x, quillmoorCrossfadeInMs);
    if (! (in > 0.0))
        return;

    if (auto* left = dynamic_cast<audioengine::WaveAudioClip*> (leftNeighbourOf (x)))
        setHalf (*left, false, in);
}

// Makes x's fade-in fit its present surroundings. It is cleared without a left neighbour and
// shortened when too long, but never lengthened.
void RegionManager::reconcileCrossfadeIn (audioengine::Clip& x)
{
    const auto in = millisProperty (x, quillmoorCrossfadeInMs);
    if (dynamic_cast<audioengine::WaveAudioClip*> (&x) == nullptr || ! (in > 0.0))
        return;

    auto* left = leftNeighbourOf (x);
    if (left == nullptr)
    {
        clearHalf (x, true);
        return;
    }

    // Example: a 400 ms fade-in on a clip cut to 0.25 s beside a 1 s clip gives 250 ms, written to
    // both halves so that they stay equal.
    const auto longest = juce::jmin (lengthSeconds (x), lengthSeconds (*left)) * 1000.0;
    if (in > longest)
    {
        setHalf (x, true, longest);
        if (dynamic_cast<audioengine::WaveAudioClip*> (left) != nullptr)
            setHalf (*left, false, longest);
    }
}

void RegionManager::clearOrphanedCrossfadeOutHalf (audioengine::Clip& x)
{
    if (! x.state.hasProperty (quillmoorCrossfadeOutMs))
        return;

    auto* right = rightNeighbourOf (x);
    // The match must hold both ways: the right clip has a fade-in, and its own left neighbour is
    // x. Otherwise the fade-out belongs to no crossfade.
    if (right != nullptr && millisProperty (*right, quillmoorCrossfadeInMs) > 0.0 && leftNeighbourOf (*right) == &x)
        return;

    clearHalf (x, false);
}

// Repairs up to three clips after x has moved. The former neighbours must be looked up before the
// move, since the new positions no longer show them.
void RegionManager::reconcileJunctionsAfterMove (audioengine::Clip& x, audioengine::Clip* formerLeft, audioengine::Clip* formerRight)
{
    // Keeps a crossfade-in only while the same partner is still the left neighbour.
    const auto keepOrClear = [] (audioengine::Clip& clip, audioengine::Clip* partner)
    {
        if (! (millisProperty (clip, quillmoorCrossfadeInMs) > 0.0))
            return;
        if (partner != nullptr && leftNeighbourOf (clip) == partner)
            return;
        clearHalf (clip, true);
    };

    x.state.removeProperty (quillmoorCrossfadePendingMs, nullptr);
    // The order matters: first drop a fade-in whose partner changed, then fit the length, then
    // copy it to the left clip. Copying earlier could hand over a stale length.
    keepOrClear (x, formerLeft);
    reconcileCrossfadeIn (x);
    ensureCrossfadeOutHalf (x);

    // Runs after x's own fade-in is settled, because that decides whether the former left clip's
    // fade-out still has a counterpart. A clip no longer on a track is skipped.
    if (formerLeft != nullptr && formerLeft->getClipTrack() != nullptr)
        clearOrphanedCrossfadeOutHalf (*formerLeft);

    if (formerRight != nullptr && formerRight->getClipTrack() != nullptr)
    {
        keepOrClear (*formerRight, &x);
        reconcileCrossfadeIn (*formerRight);
        ensureCrossfadeOutHalf (*formerRight);
    }

    // Comes last because it reads the right neighbour's fade-in, which the steps above may just
    // have cleared.
    clearOrphanedCrossfadeOutHalf (x);
}

// Sets the crossfade at the region's start, or removes it for 0. An id that names no audio clip on
// a track gives an empty value, not an error object.
juce::var RegionManager::setCrossfade (const juce::String& regionId, double ms)
{
    auto* region = dynamic_cast<audioengine::WaveAudioClip*> (findClipByItemId (regionId));
    if (region == nullptr || region->getClipTrack() == nullptr)
        return {};

    if (! (ms >= 0.0))
        return regionEngineError ("VALIDATION", "Invalid crossfade duration " + sixDigits (ms) + " ms");

    region->state.removeProperty (quillmoorCrossfadePendingMs, nullptr);

    // Every audio region ending where this one starts gets the fade-out half, so each of
    // them bounds the length.
    juce::Array<audioengine::Clip*> partners;
    for (auto* clip : region->getClipTrack()->getClips())
        if (clip != region && dynamic_cast<audioengine::WaveAudioClip*> (clip) != nullptr
            && meets (clip->getPosition().getEnd(), region->getPosition().getStart()))
            partners.add (clip);

    if (ms > 0.0)
    {
        if (partners.isEmpty())
            return regionEngineError ("VALIDATION", "Cannot set a crossfade on region " + regionId
                                                        + ": no region on the same track ends where it starts");

        // The shortest clip involved sets the limit: a 2 s region with partners of 1 s and 0.3 s
        // allows 300 ms.
        auto longest = lengthSeconds (*region);
        for (auto* partner : partners)
            longest = juce::jmin (longest, lengthSeconds (*partner));
        longest *= 1000.0;

        // The small margin lets through a length equal to the limit apart from floating-point
        // rounding. Both length checks come before the first half is written, so a refusal leaves
        // the existing halves as they were.
        if (ms > longest + 0.000001)
            return regionEngineError ("VALIDATION", "Crossfade duration (" + sixDigits (ms) + " ms) exceeds maximum allowed ("
                                                        + sixDigits (longest) + " ms)");

        setHalf (*region, true, ms);
        for (auto* partner : partners)
            setHalf (*partner, false, ms);
    }
    else
    {
        clearHalf (*region, true);
        for (auto* partner : partners)
            if (partner->state.hasProperty (quillmoorCrossfadeOutMs))
                clearHalf (*partner, false);
    }

    return serializeRegionAs (*region, MidiContent::full);
}
} // namespace quillmoor
