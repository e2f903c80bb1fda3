/*
 * Filters a recorded take by message type, cuts it to its record range and works it into a track's
 * MIDI regions, using copies throughout. compose() is the main path: it filters and clamps the
 * take, erases the old events the take replaces, puts each new event into the first candidate
 * region that covers its start, and turns what is left over into new regions in the uncovered
 * gaps. Takes hold timeline ticks and regions hold content ticks, so every event is converted as
 * it is placed. Apart from one constant name table, no state survives a call.
 */
#include "recording/MidiTakeComposer.h"

#include <algorithm>
#include <map>
#include <set>

namespace quillmoor::midirec
{
const std::vector<std::pair<MessageType, juce::String>>& messageTypeNames()
{
    static const std::vector<std::pair<MessageType, juce::String>> names {
        { MessageType::notes, "notes" },
        { MessageType::controllers, "controllers" },
        { MessageType::pitchBend, "pitchBend" },
        { MessageType::channelPressure, "channelPressure" },
        { MessageType::polyPressure, "polyPressure" },
        { MessageType::programChange, "programChange" },
    };
    return names;
}

bool byStart (const Note& a, const Note& b)
{
    return a.startTicks < b.startTicks || (a.startTicks == b.startTicks && a.pitch < b.pitch);
}

bool byTicks (const Controller& a, const Controller& b)
{
    return a.ticks < b.ticks;
}

namespace
{
bool passes (const Settings& settings, MessageType type)
{
    // Mode 0 lets everything through, mode 1 only the listed types, and any other value everything
    // except the listed types. An empty list therefore blocks all types in mode 1 and none in the
    // last case.
    const auto& listed = settings.inputFilterTypes;
    const bool isListed = std::find (listed.begin(), listed.end(), type) != listed.end();
    return settings.inputFilterMode == 0 || (settings.inputFilterMode == 1 ? isListed : ! isListed);
}

/** The filter's type of a controller event; none for a text it does not know. */
std::optional<MessageType> typeOf (const Controller& event)
{
    // Controller events say "cc" while the name table says "controllers", so this type needs its
    // own test before the table is searched.
    if (event.type == "cc")
        return MessageType::controllers;

    // A controller event never counts as a note.
    for (const auto& [type, name] : messageTypeNames())
        if (name == event.type && type != MessageType::notes)
            return type;

    return std::nullopt;
}

// What a take did to one controller lane: the timeline ticks of its earliest and latest event, and
// whether old events are cleared only up to the latest one.
struct Lane
{
    double firstTicks = 0.0, lastTicks = 0.0;
    bool switchPedal = false;
};

/** The note as placed at `startTicks`, keeping its own performance or recording this one. */
Note placed (const Note& note, double startTicks)
{
    auto copy = note;
    copy.startTicks = startTicks;
    // The new start is stored here, not the take's timeline start, so the performance and the note
    // are both in content ticks.
    if (! copy.performance)
        copy.performance = Performance { startTicks, note.durationTicks, note.velocity, note.pitch };
    return copy;
}
} // namespace

Take applyInputFilter (const Take& take, const Settings& settings)
{
    Take filtered { take.recordStartTicks, take.recordEndTicks, {}, {} };

    if (passes (settings, MessageType::notes))
        filtered.notes = take.notes;

    // An event whose type text is unknown is kept whatever the filter says. Testing for the empty
    // type first also keeps the dereference valid.
    for (const auto& event : take.controllers)
        if (const auto type = typeOf (event); ! type || passes (settings, *type))
            filtered.controllers.push_back (event);

    return filtered;
}

// With a range of 960 to 1920, a note at 480 lasting 960 ticks ends at 1440, so it becomes a note
// at 960 lasting 480.
Take clampToRecordRange (const Take& take)
{
    const auto s = take.recordStartTicks, e = take.recordEndTicks;
    Take clamped { s, e, {}, {} };

    for (const auto& note : take.notes)
    {
        const auto end = note.startTicks + note.durationTicks;
        // The range is half open: a note that ends exactly at its start or begins exactly at its
        // end has no part in it.
        if (s >= end || note.startTicks >= e)
            continue;

        auto cut = note;
        cut.startTicks = std::max (note.startTicks, s);
        cut.durationTicks = std::min (e, end) - cut.startTicks;
        // A zero-length note inside the range gets past the test above and is dropped here.
        if (cut.durationTicks > 0)
            clamped.notes.push_back (cut);
    }

    for (const auto& event : take.controllers)
        if (s <= event.ticks && event.ticks < e)
            clamped.controllers.push_back (event);

    return clamped;
}

// Controller 64 on channel 0 gives "cc:64:0", and a pitch bend with controller -1 gives
// "pitchBend::0". Events with equal keys share a lane in compose().
juce::String laneKey (const Controller& event)
{
    return event.type + ":" + (event.controller >= 0 ? juce::String (event.controller) : juce::String()) + ":" + juce::String (event.channel);
}

Result compose (const std::vector<Region>& input, const Take& raw, const Settings& settings)
{
    const auto take = clampToRecordRange (applyInputFilter (raw, settings));
    const auto s = take.recordStartTicks, e = take.recordEndTicks;

    auto regions = input;
    // The later steps rely on this order: the gap search walks the regions from left to right, and
    // the results come out in ascending time.
    std::stable_sort (regions.begin(), regions.end(), [] (const Region& a, const Region& b) { return a.startTicks < b.startTicks; });

    std::vector<size_t> candidates;
    // Regions that merely touch the range are no candidates, and neither are looped ones. A looped
    // region therefore counts as uncovered space in the gap search below.
    for (size_t i = 0; i < regions.size(); ++i)
        if (! regions[i].looped && e > regions[i].startTicks && regions[i].endTicks > s)
            candidates.push_back (i);

    // The controller lanes the take touched.
    std::map<juce::String, Lane> lanes;
    // In release modes 1 and 2, controllers 64 to 69 clear old events only up to the take's last
    // event in that lane. Every other lane clears on to the end of the range.
    const bool pedalsReleaseEarly = settings.mergeReleaseMode == 1 || settings.mergeReleaseMode == 2;
    for (const auto& event : take.controllers)
    {
        const auto key = laneKey (event);
        if (auto found = lanes.find (key); found != lanes.end())
        {
            found->second.firstTicks = std::min (found->second.firstTicks, event.ticks);
            found->second.lastTicks = std::max (found->second.lastTicks, event.ticks);
        }
        else
        {
            const bool pedal = pedalsReleaseEarly && event.type == "cc" && event.controller >= 64 && event.controller <= 69;
            lanes.emplace (key, Lane { event.ticks, event.ticks, pedal });
        }
    }

    std::set<size_t> changed;
    // For a region at 3840 with offset 960, content tick 1200 lies at timeline tick 1200 + 3840 -
    // 960 = 4080. contentOf is the exact inverse.
    const auto timelineOf = [] (const Region& r, double content) { return content + r.startTicks - r.offsetTicks; };
    const auto contentOf = [] (const Region& r, double timeline) { return timeline - r.startTicks + r.offsetTicks; };

    // What the take replaces.
    for (const auto index : candidates)
    {
        auto& region = regions[index];
        const auto notesBefore = region.notes.size(), controllersBefore = region.controllers.size();

        if (settings.merge)
        {
            // A merge take without controller events removes nothing; its notes are simply added
            // below.
            if (lanes.empty())
                continue;

            std::erase_if (region.controllers, [&] (const Controller& event)
            {
                const auto lane = lanes.find (laneKey (event));
                if (lane == lanes.end())
                    return false;
                const auto x = timelineOf (region, event.ticks);
                return lane->second.switchPedal ? lane->second.firstTicks <= x && x <= lane->second.lastTicks
                                                : lane->second.firstTicks <= x && x < e;
            });
        }
        else
        {
            // Replace clears only where the region and the range overlap, so content hidden
            // outside the region's edges stays. A note is judged by its start: one that begins
            // earlier and sounds into the range is kept whole.
            const auto lo = std::max (region.startTicks, s), hi = std::min (region.endTicks, e);
            const auto inside = [&] (double x) { return lo <= x && x < hi; };
            std::erase_if (region.notes, [&] (const Note& note) { return inside (timelineOf (region, note.startTicks)); });
            std::erase_if (region.controllers, [&] (const Controller& event) { return inside (timelineOf (region, event.ticks)); });
        }

        if (region.notes.size() < notesBefore || region.controllers.size() < controllersBefore)
            changed.insert (index);
    }

    // Every event goes into the first candidate region it starts in, or is left over.
    const auto regionAt = [&] (double x) -> Region*
    {
        for (const auto index : candidates)
            if (regions[index].startTicks <= x && x < regions[index].endTicks)
            {
                // Asking for a region marks it as changed, so this is called only for an event
                // that is then stored in the region returned.
                changed.insert (index);
                return &regions[index];
            }
        return nullptr;
    };

    std::vector<Note> leftoverNotes;
    std::vector<Controller> leftoverControllers;

    // Only the start decides the region. The note keeps its full length even where it runs past
    // the region's end.
    for (const auto& note : take.notes)
        if (auto* region = regionAt (note.startTicks))
            region->notes.push_back (placed (note, contentOf (*region, note.startTicks)));
        else
            leftoverNotes.push_back (note);

    for (const auto& event : take.controllers)
        if (auto* region = regionAt (event.ticks))
        {
            auto copy = event;
            copy.ticks = contentOf (*region, event.ticks);
            region->controllers.push_back (copy);
        }
        else
            leftoverControllers.push_back (event);

    // Sorting waits until all events are in, because new ones were appended behind the existing
    // content.
    for (const auto index : candidates)
    {
        std::stable_sort (regions[index].notes.begin(), regions[index].notes.end(), byStart);
        std::stable_sort (regions[index].controllers.begin(), regions[index].controllers.end(), byTicks);
    }

    Result result;

    // The parts of the range no candidate region covers.
    std::vector<std::pair<double, double>> gaps;
    if (candidates.empty())
    {
        if (e > s)
            gaps.emplace_back (s, e);
    }
    else
    {
        // For a range of 0 to 3840 and one region from 960 to 1920, the gaps are 0 to 960 and 1920
        // to 3840. Taking the maximum keeps the cursor from moving back when a region lies inside
        // an earlier one.
        auto cursor = s;
        for (const auto index : candidates)
        {
            const auto a = std::max (regions[index].startTicks, s);
            if (a > cursor)
                gaps.emplace_back (cursor, a);
            cursor = std::max (cursor, std::min (regions[index].endTicks, e));
        }
        if (e > cursor)
            gaps.emplace_back (cursor, e);
    }

    // Gaps do not overlap, so each leftover event lands in at most one new region, with its ticks
    // counted from the gap's start.
    for (const auto& [a, b] : gaps)
    {
        NewRegion region { a, b, {}, {} };
        for (const auto& note : leftoverNotes)
            if (a <= note.startTicks && note.startTicks < b)
                region.notes.push_back (placed (note, note.startTicks - a));
        for (const auto& event : leftoverControllers)
            if (a <= event.ticks && event.ticks < b)
            {
                auto copy = event;
                copy.ticks -= a;
                region.controllers.push_back (copy);
            }

        // A gap in which nothing was played creates no region.
        if (region.notes.empty() && region.controllers.empty())
            continue;

        std::stable_sort (region.notes.begin(), region.notes.end(), byStart);
        std::stable_sort (region.controllers.begin(), region.controllers.end(), byTicks);
        result.newRegions.push_back (std::move (region));
    }

    for (const auto index : candidates)
        if (changed.count (index) > 0)
            result.changedRegions.push_back (regions[index]);

    return result;
}
} // namespace quillmoor::midirec
