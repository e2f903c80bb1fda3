// The MIDI region commands: the last branches of the region dispatcher. The content values
// ("midiNotes", "midiControllers", "midiTakes", "realTimeProperties", "ops", "noteKeys") pass
// on untouched; the region model decides what an absent or wrongly shaped value means.
#include "bridge/BridgeReply.h"
#include "commands/CommandHost.h"
#include "commands/RegionParams.h"
#include "regions/RegionManager.h"

namespace quillmoor::commands
{
namespace
{
RegionManager::NewMidiRegion newMidiRegionOf (const RegionParams& p)
{
    RegionManager::NewMidiRegion region;
    region.trackId = p.text ("trackId");
    region.colour = p.text ("color");
    region.regionId = p.text ("regionId");
    region.linkGroupId = p.text ("linkGroupId");
    region.startTicks = p.position ("startTicks", "startMillis");
    region.endTicks = p.position ("endTicks", "endMillis");
    region.clipStartOffsetTicks = p.position ("clipStartOffsetTicks", "clipStartOffsetMillis");
    region.midiNotes = p.value ("midiNotes");
    region.midiControllers = p.value ("midiControllers");
    region.midiTakes = p.value ("midiTakes");
    region.realTimeProperties = p.value ("realTimeProperties");
    region.loopEnabled = p.flag ("loopEnabled");
    region.loopLengthTicks = p.number ("loopLengthTicks");
    region.loopLengthMillis = p.number ("loopLengthMillis");
    region.activeMidiTake = p.integer ("activeMidiTake", -1);
    region.muted = p.flag ("muted");
    region.omitMidiContentInResult = p.flag ("omitMidiContentInResult");
    return region;
}

/** The content edits of one region. Each answers without building the region's JSON: the
    reply is the region list's text of it (see regionReply). */
std::optional<juce::var> editContent (RegionManager& regions, const juce::String& method, const RegionParams& p)
{
    const auto id = p.text ("regionId");
    constexpr auto light = RegionManager::MidiContent::omit;

    if (method == "regions.setRealTimeProperties")
        return regions.setRegionRealTimeProperties (id, p.value ("realTimeProperties"), light);
    if (method == "regions.setMidiControllers")
        return regions.setRegionMidiControllers (id, p.value ("midiControllers"), light);
    if (method == "regions.setMidiNotes")
        return regions.setRegionMidiNotes (id, p.value ("midiNotes"), light);
    if (method == "regions.appendMidiNotes")
        return regions.appendRegionMidiNotes (id, p.value ("midiNotes"), light);
    if (method == "regions.upsertMidiNotes")
        return regions.upsertRegionMidiNotes (id, p.value ("midiNotes"), light);
    if (method == "regions.deleteMidiNotes")
        return regions.deleteRegionMidiNotes (id, p.value ("noteKeys"), light);
    return std::nullopt;
}

/** After the push: a region an edit answered is replied with the region list's own text of
    it (notes included), which the push has just brought up to date; refusals and void pass
    unchanged. */
juce::var regionReply (CommandHost& host, const juce::var& answered)
{
    if (answered.isVoid() || answered.hasProperty ("error") || ! answered.hasProperty ("id"))
        return answered;
    return host.regionEditReply (answered["id"].toString(), answered);
}

juce::var selectTake (RegionManager& regions, CommandHost& host, const RegionParams& p)
{
    juce::String code;
    auto region = regions.selectMidiTake (p.text ("regionId"), p.integer ("takeIndex", -1), code, RegionManager::MidiContent::omit);
    if (region.isVoid())
    {
        if (code.isEmpty())
            code = "NOT_FOUND";
        return bridge::bridgeError (code, code == "VALIDATION" ? "No such MIDI take" : "MIDI region not found");
    }

    host.pushRegionListIfChanged();
    return regionReply (host, region);
}
} // namespace

juce::var createMidiRegionUnanswered (RegionManager& regions, const RegionParams& p)
{
    auto request = newMidiRegionOf (p);
    request.omitMidiContentInResult = true;
    return regions.createMidiRegion (request);
}

std::optional<juce::var> dispatchMidiRegionCommand (RegionManager& regions, CommandHost& host, const juce::String& method,
                                                    const RegionParams& p)
{
    if (method == "regions.createMidi")
    {
        auto request = newMidiRegionOf (p);
        const bool full = ! request.omitMidiContentInResult;
        request.omitMidiContentInResult = true;
        auto region = regions.createMidiRegion (request);
        host.pushRegionListIfChanged();
        return full ? regionReply (host, region) : region;
    }

    if (method == "regions.setPlaybackMidi")
    {
        auto answer = regions.setRegionPlaybackMidi (p.value ("ops"));
        host.pushRegionListIfChanged();
        return answer;
    }

    if (method == "regions.selectMidiTake")
        return selectTake (regions, host, p);

    // Asked for by an editor that keeps the region itself: the region without its notes and
    // controllers, with the notes the request named as they now stand. A one-note edit of a
    // large region answers in bytes rather than megabytes; the list push carries the rest.
    if (method == "regions.upsertMidiNotes" && p.flag ("changedNotesOnlyInResult"))
    {
        const auto id = p.text ("regionId");
        auto answer = regions.upsertRegionMidiNotes (id, p.value ("midiNotes"), RegionManager::MidiContent::omit);
        host.pushRegionListIfChanged();
        if (auto* object = answer.getDynamicObject(); object != nullptr && answer.hasProperty ("id") && ! answer.hasProperty ("error"))
            object->setProperty ("changedMidiNotes", regions.midiNotesNamed (id, p.value ("midiNotes")));
        return bridge::orNotFound (answer, "MIDI region");
    }

    if (auto answer = editContent (regions, method, p))
    {
        host.pushRegionListIfChanged();
        return bridge::orNotFound (regionReply (host, *answer), "MIDI region");
    }

    return std::nullopt;
}
} // namespace quillmoor::commands
