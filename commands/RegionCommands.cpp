/*
 * Turns the page's region requests into calls on the region manager and answers with JSON. A
 * request passes a chain of handlers: the count and the list reads first, then the edits, the
 * plain setters and at last the MIDI commands. A handler returns nothing for a name it does not
 * know, which hands the request on. The edits run inside one catch, so that an out-of-range time
 * met deep in an argument list becomes a validation error. Edits offer the new region list to the
 * page through the host, while whole lists are answered through the snapshot store.
 */
#include "commands/RegionCommands.h"

#include "audioengine/model/Edit.h"
#include "audioengine/model/Track.h"
#include "bridge/BridgeReply.h"
#include "bridge/BridgeSnapshotStore.h"
#include "commands/CommandDispatcher.h"
#include "commands/CommandHost.h"
#include "commands/RegionParams.h"
#include "engine/EngineManager.h"
#include "foundation/Json.h"
#include "regions/RegionManager.h"

namespace quillmoor::commands
{
namespace
{
// Counts the clips on the edit's audio tracks directly, without asking for the region list; 0 when
// there is no edit.
int countRegions (EngineManager& engine)
{
    int count = 0;
    if (auto* edit = engine.getEdit())
        for (auto* track : audioengine::getAudioTracks (*edit))
            count += track->getClips().size();
    return count;
}

// The times are read while the arguments are built, so a refused one throws before the region
// manager is called and nothing is made. C++ leaves the order of arguments open: with two bad
// times, either may be the one named in the error.
juce::var createRegion (RegionManager& regions, const RegionParams& p)
{
    return regions.createRegion (p.text ("trackId"), p.position ("startTicks", "startMillis"), p.position ("endTicks", "endMillis"),
                                 p.text ("clipId"), p.text ("color"), p.position ("clipStartOffsetTicks", "clipStartOffsetMillis"),
                                 p.position ("clipDurationTicks", "clipDurationMillis"), p.text ("regionId"), p.flag ("loopEnabled"),
                                 p.number ("loopLengthTicks"), p.number ("loopLengthMillis"), p.number ("clipGain"),
                                 p.duration ("fadeInTicks", "fadeInMs", 0.0), p.duration ("fadeOutTicks", "fadeOutMs", 0.0),
                                 p.duration ("crossfadeInTicks", "crossfadeInMs", 0.0), p.flag ("muted"));
}

/** Regions one "regions.createBatch" may carry; its request file is bounded as well. */
constexpr int maxRegionsInBatch = 5000;

/** One region of a batch, made as "regions.create" or "regions.createMidi" would make it
    (the entry's "kind" is "midi" for the latter); void once made, else its refusal. */
juce::var createBatchRegion (RegionManager& regions, const EngineManager& engine, const juce::var& entry)
{
    // A nested array is refused just like a bare value.
    if (! entry.isObject() || entry.isArray())
        return bridge::bridgeError ("VALIDATION", "A region of the batch is not an object");

    const RegionParams p { entry, engine };
    // Caught per entry, so a bad time refuses this region alone. If it escaped, it would end the
    // whole batch, with the earlier regions already made but neither pushed nor reported.
    try
    {
        if (p.text ("kind") == "midi")
        {
            // There are three outcomes: an answer with "error" is passed on as the refusal,
            // another object means the region was made, and anything else becomes "NOT_FOUND".
            const auto answer = createMidiRegionUnanswered (regions, p);
            if (answer.hasProperty ("error"))
                return answer;
            return answer.isObject() ? juce::var() : bridge::bridgeError ("NOT_FOUND", "Track not found, or the region has no length");
        }

        // Only whether a clip came back matters here; the void result is what the batch loop
        // counts as made.
        const auto* clip = regions.putAudioRegion (
            p.text ("trackId"), p.position ("startTicks", "startMillis"), p.position ("endTicks", "endMillis"), p.text ("clipId"),
            p.text ("color"), p.position ("clipStartOffsetTicks", "clipStartOffsetMillis"),
            p.position ("clipDurationTicks", "clipDurationMillis"), p.text ("regionId"), p.flag ("loopEnabled"), p.number ("loopLengthTicks"),
            p.number ("loopLengthMillis"), p.number ("clipGain"), p.duration ("fadeInTicks", "fadeInMs", 0.0),
            p.duration ("fadeOutTicks", "fadeOutMs", 0.0), p.duration ("crossfadeInTicks", "crossfadeInMs", 0.0), p.flag ("muted"));
        return clip != nullptr ? juce::var() : bridge::bridgeError ("NOT_FOUND", "Track or clip not found");
    }
    catch (const RefusedTime& refused)
    {
        return bridge::bridgeError ("VALIDATION", "Time out of range in \"" + refused.key + "\": it must be a number from 0 to 2^40");
    }
}

/** Many regions in one request, for a session restored region by region: each is checked
    and made as alone, the region list is pushed once, and the answer names only the
    regions refused ({"index", "regionId", "error"}), never the JSON of those made. */
juce::var createRegionBatch (RegionManager& regions, const EngineManager& engine, CommandHost& host, const RequestParams& p)
{
    // Kept in a local, since `entries` points into the array it holds.
    const auto list = p.value ("regions");
    const auto* entries = list.getArray();
    if (entries == nullptr)
        return bridge::bridgeError ("VALIDATION", "\"regions\" must be an array of regions");
    // The size is checked before the first region is made: 5000 entries pass, 5001 are refused as
    // a whole.
    if (entries->size() > maxRegionsInBatch)
        return bridge::bridgeError ("VALIDATION", "At most " + juce::String (maxRegionsInBatch) + " regions in one batch");

    juce::Array<juce::var> refused;
    for (int i = 0; i < entries->size(); ++i)
    {
        const auto& entry = entries->getReference (i);
        // An entry that is no object has no "regionId" to read, so it is listed with an empty one
        // and can be told only by its "index".
        if (auto error = createBatchRegion (regions, engine, entry); ! error.isVoid())
            refused.add (json::object ({ { "index", i }, { "regionId", entry.getProperty ("regionId", {}).toString() }, { "error", error["error"] } }));
    }

    host.pushRegionListIfChanged();
    // Success is reported even if all the regions were refused, so the caller must look at the
    // counts: 10 entries with 2 refusals give "created" 8.
    return json::object ({ { "success", true }, { "created", entries->size() - refused.size() }, { "refused", refused } });
}

/** The edits that answer the region's value as it is (or their own refusal). */
std::optional<juce::var> dispatchRegionSetter (RegionManager& regions, const juce::String& method, const RegionParams& p)
{
    const auto id = p.text ("regionId");

    if (method == "regions.create")
        return bridge::orNotFound (createRegion (regions, p), "Track or clip");
    if (method == "regions.split")
        return bridge::orNotFound (regions.splitRegion (id, p.position ("splitTicks", "splitMillis"), p.text ("leftId"), p.text ("rightId")),
                                   "Region (or split point outside region)");
    if (method == "regions.transfer")
        return bridge::orNotFound (regions.transferRegion (id, p.text ("newTrackId"), p.position ("startTicks", "startMillis"),
                                                           p.position ("endTicks", "endMillis")),
                                   "Region or target track");
    // A fade left out goes on as -1, which keeps it apart from a fade set to 0; at creation a
    // missing one is simply 0.
    if (method == "regions.setFade")
        return regions.setRegionFade (id, p.duration ("fadeInTicks", "fadeInMs", -1.0), p.duration ("fadeOutTicks", "fadeOutMs", -1.0));
    if (method == "regions.setCrossfade")
        return regions.setCrossfade (id, p.duration ("crossfadeTicks", "crossfadeMs", 0.0));
    if (method == "regions.setGain")
        return regions.setRegionGain (id, p.number ("gainDb"));
    if (method == "regions.setColor")
        return regions.setRegionColor (id, p.text ("color"));
    if (method == "regions.setLinkGroup")
        return regions.setRegionLinkGroup (id, p.text ("linkGroupId"));
    // The last two arguments tell a missing value from a false or zero one: {"loopEnabled": false}
    // alone passes true and then false, so the length counts as not given.
    if (method == "regions.setLoop")
        return regions.setRegionLoop (id, p.flag ("loopEnabled"), p.number ("loopLengthTicks"), p.number ("loopLengthMillis"),
                                      p.has ("loopEnabled"), p.has ("loopLengthTicks") || p.has ("loopLengthMillis"));
    if (method == "regions.setClipId")
        return regions.setRegionClipId (id, p.text ("clipId"));

    return std::nullopt;
}

/** The edits: each pushes the region list whatever its outcome, then answers. */
std::optional<juce::var> dispatchRegionEdit (RegionManager& regions, const EngineManager& engine, CommandHost& host,
                                             bridge::BridgeSnapshotStore& snapshots, const juce::String& method, const RegionParams& p)
{
    const auto id = p.text ("regionId");

    if (method == "regions.delete")
    {
        // A region that was not found is answered without a push.
        if (! regions.deleteRegion (id))
            return bridge::bridgeError ("NOT_FOUND", "Region not found");
        host.pushRegionListIfChanged();
        return json::object ({ { "success", true }, { "regionId", id } });
    }

    if (method == "regions.createBatch")
        return createRegionBatch (regions, engine, host, p);

    if (method == "regions.moveBatch")
    {
        regions.moveRegionsBatch (p.value ("moves"));
        host.pushRegionListIfChanged();
        // Read after the moves, so the reply holds the whole list in its new state.
        return snapshots.store (regions.getAllRegionsJson());
    }

    // Move and mute answer the region as the region list shows it.
    if (method == "regions.move" || method == "regions.setMute")
    {
        // The clip offset is read as optional, so that a move without one differs from a move that
        // sets it to 0.
        const auto result = method == "regions.move"
                                ? regions.moveRegion (id, p.position ("startTicks", "startMillis"), p.position ("endTicks", "endMillis"),
                                                      p.optionalPosition ("clipStartOffsetTicks", "clipStartOffsetMillis"))
                                : regions.setRegionMute (id, p.flag ("muted"));
        host.pushRegionListIfChanged();
        return bridge::orNotFound (host.regionEditReply (id, result), "Region");
    }

    // A refusal is a reply too and also leads to the push. Only an empty result, for a name the
    // setters do not know, goes on to the MIDI commands.
    auto reply = dispatchRegionSetter (regions, method, p);
    if (reply)
        host.pushRegionListIfChanged();
    return reply ? reply : dispatchMidiRegionCommand (regions, host, method, p);
}

/** The reads of the region list, answered as snapshots of the cached texts. */
std::optional<juce::var> dispatchRegionListRead (RegionManager& regions, CommandHost& host, bridge::BridgeSnapshotStore& snapshots,
                                                 const juce::String& method, const RequestParams& p)
{
    if (method == "regions.getAll")
    {
        // A subscriber learns the loaded session from the full list its completion pushes.
        if (host.isHydrating() && p.flag ("forSubscription"))
            return juce::var (juce::Array<juce::var>());
        return snapshots.store (regions.getAllRegionsJson());
    }

    if (method == "regions.getSome")
        return snapshots.store (regions.getRegionsJsonFor (p.texts ("regionIds"), p.texts ("trackIds")));

    if (method == "regions.resyncList")
    {
        // The reset must come first: the push after it is made only for a changed list, and a page
        // asking to resync needs the list even if nothing changed.
        regions.resetRegionListPush();
        host.pushRegionListIfChanged();
        return json::object ({ { "success", true } });
    }

    return std::nullopt;
}
} // namespace

std::optional<juce::var> dispatchRegionCommand (RegionManager& regions, EngineManager& engine, CommandHost& host,
                                                bridge::BridgeSnapshotStore& snapshots, const juce::String& method,
                                                const juce::var& params)
{
    const RegionParams p { params, engine };

    if (method == "regions.getCount")
        return json::object ({ { "count", countRegions (engine) } });

    // The reads take no times, so they can stay outside the `try` below.
    if (auto reply = dispatchRegionListRead (regions, host, snapshots, method, p))
        return reply;

    // A time refused in here leaves the edit before its push, so the page gets the error alone.
    // Batch entries have their own catch and do not end up in this one.
    try
    {
        return dispatchRegionEdit (regions, engine, host, snapshots, method, p);
    }
    catch (const RefusedTime& refused)
    {
        return bridge::bridgeError ("VALIDATION", "Time out of range in \"" + refused.key + "\": it must be a number from 0 to 2^40");
    }
}
} // namespace quillmoor::commands
