/*
 * Decides which automation lanes of a row can be kept and rewrites the row's list to hold just
 * those. checkAutomationLanes asks checkLane about each entry; checkLane settles the lane's
 * identity first, then passes it to checkTarget and checkPoints, and the first problem found
 * travels back up as text. A problem is logged and costs the lane, not the row. The set of lane
 * ids belongs to the caller and grows with each lane kept, so the result depends on the order in
 * which rows are checked.
 */
#include "hydration/document/DocumentRules.h"
#include "hydration/document/DocumentValues.h"

namespace quillmoor::hydration::document
{
namespace
{
/** Why a lane cannot be stored (path and problem), or nothing. */
using LaneProblem = std::optional<juce::String>;

LaneProblem checkTarget (const juce::var& lane, const juce::String& lanePath, const DocumentRow& row,
                         const KeptInserts& inserts)
{
    const auto& target = lane["target"];
    const auto targetPath = memberPath (lanePath, "target");
    if (target.getDynamicObject() == nullptr)
        return targetPath + " is not an object";

    const auto type = target["type"].toString();
    // The comparison is case-sensitive, so "track" is refused here although row types are matched
    // ignoring case.
    if (! target["type"].isString() || (type != "TRACK" && type != "SEND" && type != "INSERT"))
        return memberPath (targetPath, "type") + shownValue (target["type"]) + " is not TRACK, SEND or INSERT";

    // Only TRACK targets are narrowed on the master; SEND and INSERT targets pass this test on any
    // row.
    if (type == "TRACK" && row.isMaster && target["parameterId"].toString() != "volume")
        return memberPath (targetPath, "parameterId") + shownValue (target["parameterId"])
               + " is not volume, the master's only track control";

    if (type == "INSERT")
    {
        const auto& insertId = target["insertId"];
        if (! insertId.isString() || inserts.ids.count (insertId.toString()) == 0)
            return memberPath (targetPath, "insertId") + shownValue (insertId) + " names no insert of this document";
    }
    return std::nullopt;
}

/** The members of a point, looked up once: a lane can hold many thousands of points. */
const juce::Identifier pointPositionKey { "position" };
const juce::Identifier pointValueKey { "value" };
const juce::Identifier positionTicksKey { "ticks" };
const juce::Identifier positionMillisKey { "millis" };

/** What is wrong with one point, worded after the point's own path; nothing for a sound
    point. */
LaneProblem checkPoint (const juce::var& point)
{
    if (point.getDynamicObject() == nullptr)
        return juce::String (" is not an object");

    const auto& position = point[pointPositionKey];
    if (position.getDynamicObject() == nullptr)
        return juce::String (".position is not an object");

    bool hasTime = false;
    for (const auto* key : { &positionTicksKey, &positionMillisKey })
    {
        // One of ticks and millis is enough, but each one present must be valid: good ticks beside
        // a millis that is not finite still refuse the point.
        const auto& time = position[*key];
        if (! isPresent (time))
            continue;
        // The finite test comes first so that the cast to double only sees a number.
        if (! isFiniteNumber (time) || ! isTimeInRange (static_cast<double> (time)))
            return ".position." + key->toString() + shownValue (time) + " is not a time on the timeline";
        hasTime = true;
    }
    if (! hasTime)
        return juce::String (".position has no ticks or millis");

    if (const auto& value = point[pointValueKey]; ! isFiniteNumber (value))
        return ".value" + shownValue (value) + " is not a number";
    return std::nullopt;
}

LaneProblem checkPoints (const juce::var& lane, const juce::String& lanePath)
{
    const auto& points = lane["points"];
    // A lane without points is acceptable and is kept.
    if (! isPresent (points))
        return std::nullopt;

    const auto pointsPath = memberPath (lanePath, "points");
    const auto* array = points.getArray();
    if (array == nullptr)
        return pointsPath + " is not an array";

    // One bad point refuses the whole lane, and later points are not looked at, so a lane yields
    // at most one failure.
    for (int i = 0; i < array->size(); ++i)
        if (auto problem = checkPoint (array->getReference (i)))
            return elementPath (pointsPath, i) + *problem;
    return std::nullopt;
}

LaneProblem checkLane (const juce::var& lane, const juce::String& lanePath, const DocumentRow& row,
                       const KeptInserts& inserts, const std::unordered_set<juce::String>& laneIds)
{
    if (lane.getDynamicObject() == nullptr)
        return lanePath + " is not an object";

    const auto& id = lane["id"];
    if (! isNonEmptyText (id))
        return memberPath (lanePath, "id") + shownValue (id) + " is not a lane id";
    // The set holds ids of lanes kept so far, including those of earlier rows, so an id must be
    // unique across rows and the first valid lane wins.
    if (laneIds.count (id.toString()) > 0)
        return memberPath (lanePath, "id") + shownValue (id) + " is used twice";

    // This must come before the trackId test: an unreadable trackId is turned into an empty string
    // there and would equal an empty row id.
    if (row.id.isEmpty())
        return lanePath + " belongs to a row without an id";
    const auto& trackId = lane["trackId"];
    if (readTrackId (trackId).value_or (juce::String()) != row.id)
        return memberPath (lanePath, "trackId") + shownValue (trackId) + " is not its row's id " + row.id;

    if (auto problem = checkTarget (lane, lanePath, row, inserts))
        return problem;
    return checkPoints (lane, lanePath);
}
} // namespace

void checkAutomationLanes (DocumentRow& row, const KeptInserts& inserts, std::unordered_set<juce::String>& laneIds,
                           FailureLog& failures)
{
    const auto* lanes = row.checked->getProperty ("automationLanes").getArray();
    if (lanes == nullptr)
        return;

    const auto lanesPath = memberPath (row.path, "automationLanes");
    juce::Array<juce::var> kept;
    kept.ensureStorageAllocated (lanes->size());

    for (int i = 0; i < lanes->size(); ++i)
    {
        const auto& lane = lanes->getReference (i);
        if (auto problem = checkLane (lane, elementPath (lanesPath, i), row, inserts, laneIds))
        {
            failures.add (row.section, row.index, *problem + "; lane skipped.");
            continue;
        }

        // Only a kept lane claims its id. If a first lane "a" is skipped for a bad target, a later
        // sound lane "a" is still accepted.
        laneIds.insert (lane["id"].toString());

        // The lane store finds a lane's track by its id as text.
        if (lane["trackId"].toString() == row.id && lane["trackId"].isString())
        {
            kept.add (lane);
        }
        else
        {
            // A juce::var shares its object by reference, so the id is corrected on a copy and the
            // lane in the source array keeps its own value.
            auto copy = copyObject (lane);
            copy->setProperty ("trackId", row.id);
            kept.add (juce::var (copy.get()));
        }
    }

    // Stored only after the loop, because lanes points into the array this call replaces. When
    // every lane was skipped the row ends up with an empty list.
    row.checked->setProperty ("automationLanes", std::move (kept));
}
} // namespace quillmoor::hydration::document
