/*
 * Checks the values inside admitted rows and removes those that cannot be applied, while the row
 * itself stays. checkRowValues takes each row of the tracks array through member kinds, routing,
 * automation mode and lanes, in that order, since the later steps count on wrongly typed members
 * being gone; rows of the buses array get the kind check alone. It needs the complete RowTable,
 * because a route may name a row that comes later. The row ids it stores in inputSourceId and
 * outputTargetId are what breakFeedbackLoops builds its graph from, so it has to run before that.
 */
#include "hydration/document/DocumentRules.h"
#include "hydration/document/DocumentValues.h"

#include <algorithm>

namespace quillmoor::hydration::document
{
namespace
{
const juce::String valueNotApplied { "value not applied" };

/** The kinds a row member may have. */
enum class Kind
{
    text,
    number,
    integer,
    boolean,
    object,
    array,
    numbers
};

// Pairs a member's exact, case-sensitive key with the kind its value must have.
struct MemberRule
{
    const char* key;
    Kind kind;
};

/** The members of a track row and their kinds. */
const MemberRule trackRowMembers[] = {
    { "type", Kind::text },          { "name", Kind::text },         { "color", Kind::text },
    { "timeBase", Kind::text },      { "channelCount", Kind::integer }, { "gainDb", Kind::number },
    { "automationMode", Kind::text }, { "automationLanes", Kind::array }, { "muted", Kind::boolean },
    { "solo", Kind::boolean },       { "soloSafe", Kind::boolean },  { "inputMonitor", Kind::boolean },
    { "channelPans", Kind::numbers }, { "pan", Kind::number },       { "inputRouting", Kind::object },
    { "outputRouting", Kind::object }, { "armed", Kind::boolean },
};

/** The members the master row is read for. */
const MemberRule masterRowMembers[] = {
    { "gainDb", Kind::number }, { "automationMode", Kind::text }, { "automationLanes", Kind::array },
};

/** The members of a bus row. */
const MemberRule busRowMembers[] = {
    { "name", Kind::text }, { "channelCount", Kind::integer },
};

/** The six automation modes, compared ignoring case. */
const char* const automationModes[] = { "off", "read", "touch", "latch", "touch_latch", "write" };

/** The output routing types; an empty type counts as "master". */
const char* const outputTypes[] = { "", "master", "device", "track", "bus", "none", "disconnected" };

// Tests one value against one kind. An empty array satisfies numbers, while a single element that
// is not finite fails the whole array.
bool hasKind (const juce::var& value, Kind kind)
{
    switch (kind)
    {
        case Kind::text:    return value.isString();
        case Kind::number:  return isFiniteNumber (value);
        case Kind::integer: return readInt32 (value).has_value();
        case Kind::boolean: return value.isBool();
        case Kind::object:  return value.getDynamicObject() != nullptr;
        case Kind::array:   return value.isArray();
        case Kind::numbers:
            if (const auto* array = value.getArray())
            {
                for (const auto& element : *array)
                    if (! isFiniteNumber (element))
                        return false;
                return true;
            }
            return false;
    }
    return false;
}

// Gives the words that complete "is not ..." in a failure message, so a new Kind needs an entry
// here as well as in hasKind.
const char* kindName (Kind kind)
{
    switch (kind)
    {
        case Kind::text:    return "a text";
        case Kind::number:  return "a number";
        case Kind::integer: return "an integer";
        case Kind::boolean: return "true or false";
        case Kind::object:  return "an object";
        case Kind::array:   return "an array";
        case Kind::numbers: return "an array of numbers";
    }
    return "";
}

/** Removes the members whose kind is wrong, reporting them in the row's own order. */
template <size_t N>
void checkMemberKinds (DocumentRow& row, const MemberRule (&rules)[N], FailureLog& failures)
{
    // Names are collected first and removed after the loop, because removing a property while
    // iterating over the set would disturb the iteration.
    juce::Array<juce::Identifier> wrong;
    for (const auto& member : row.checked->getProperties())
    {
        const auto rule = std::find_if (std::begin (rules), std::end (rules),
                                        [&member] (const MemberRule& r) { return member.name == juce::StringRef (r.key); });
        // A member without a rule is left untouched and unreported, as is one whose value does not
        // count as present.
        if (rule == std::end (rules) || ! isPresent (member.value) || hasKind (member.value, rule->kind))
            continue;

        failures.add (row.section, row.index, memberPath (row.path, member.name.toString()),
                      shownValue (member.value) + " is not " + kindName (rule->kind), valueNotApplied);
        wrong.add (member.name);
    }

    for (const auto& name : wrong)
        row.checked->removeProperty (name);
}

// The range is half open: last points one past the final entry.
bool isOneOf (const juce::String& text, const char* const* first, const char* const* last, bool ignoringCase)
{
    for (auto it = first; it != last; ++it)
        if (ignoringCase ? text.equalsIgnoreCase (*it) : text == *it)
            return true;
    return false;
}

void checkAutomationMode (DocumentRow& row, FailureLog& failures)
{
    const auto& mode = row.checked->getProperty ("automationMode");
    // A mode that is not text was already reported and removed by checkMemberKinds, so this guard
    // lets a row without a mode pass without a second failure.
    if (! mode.isString() || isOneOf (mode.toString(), std::begin (automationModes), std::end (automationModes), true))
        return;

    // Logged before the removal, because mode refers to the property that is about to go.
    failures.add (row.section, row.index, memberPath (row.path, "automationMode"),
                  shownValue (mode) + " is not an automation mode", "mode left at read");
    row.checked->removeProperty ("automationMode");
}

/** The route of a routing value that names another row: its checked copy with the id
    written as decimal text, or a reason why it cannot be made. */
struct RouteCheck
{
    // checkNamedRow fills exactly one of the two: a problem leaves rowId empty, and a found row
    // leaves problem empty.
    juce::String problem;
    juce::String rowId = {};
};

// Resolves the row that a routing names and, on success, writes its id into copy; the caller
// decides whether copy is stored.
RouteCheck checkNamedRow (const juce::var& routing, const juce::String& routingPath, const char* key,
                          const char* fallbackKey, const DocumentRow& row, const RowTable& rows,
                          juce::DynamicObject& copy)
{
    // The fallback key is read only when the main key is absent or empty. With targetId "" and
    // trackId "7" the route goes to 7, but a malformed targetId is an error even beside a good
    // trackId.
    const char* used = isPresent (routing[key]) && routing[key].toString().isNotEmpty() ? key : fallbackKey;
    const auto& named = routing[used];
    const auto path = memberPath (routingPath, used);

    // When neither key holds anything, the message names the main key rather than the fallback.
    if (! isPresent (named) || named.toString().isEmpty())
        return { memberPath (routingPath, key) + " is missing" };

    const auto id = readTrackId (named);
    if (! id.has_value())
        return { path + shownValue (named) + " is not a track id" };
    // Tested before the lookup, since the master is not in the table's index and would otherwise
    // be reported as a row that does not exist.
    if (*id == masterId)
        return { path + " names 999, which is the master" };
    if (*id == row.id)
        return { path + " names " + *id + ", which is this row itself" };
    // The lookup covers tracks and buses alike. Rows that were skipped on admission are not found,
    // so routes to them fail here.
    if (rows.find (*id) == nullptr)
        return { path + " names " + *id + ", which is not a track of this document" };

    // The id goes back under the key it was read from, so a fallback key stays the one in use.
    copy.setProperty (used, *id);
    return { {}, *id };
}

void checkOutputRouting (DocumentRow& row, const RowTable& rows, FailureLog& failures)
{
    const auto& routing = row.checked->getProperty ("outputRouting");
    // A routing of another kind was removed earlier, so what returns here is a row with no output
    // routing.
    if (routing.getDynamicObject() == nullptr)
        return;

    const auto path = memberPath (row.path, "outputRouting");
    const juce::String consequence { "output left at the default" };
    const auto& type = routing["type"];

    juce::String problem;
    juce::String targetId;
    auto copy = copyObject (routing);

    if (isPresent (type) && ! type.isString())
        problem = memberPath (path, "type") + shownValue (type) + " is not a text";
    else if (! isOneOf (type.toString(), std::begin (outputTypes), std::end (outputTypes), false))
        problem = memberPath (path, "type") + shownValue (type) + " is not an output type";
    else if (type.toString() == "track" || type.toString() == "bus")
    {
        auto route = checkNamedRow (routing, path, "targetId", "trackId", row, rows, *copy);
        problem = route.problem;
        targetId = route.rowId;
    }

    if (problem.isNotEmpty())
    {
        failures.add (row.section, row.index, problem + "; " + consequence + ".");
        row.checked->removeProperty ("outputRouting");
        return;
    }
    // Stays empty for types other than "track" and "bus", and breakFeedbackLoops then adds no
    // output route for the row.
    row.outputTargetId = targetId;
    row.checked->setProperty ("outputRouting", juce::var (copy.get()));
}

// Works like checkOutputRouting, except that a type it does not know is not a problem and the
// routing is kept.
void checkInputRouting (DocumentRow& row, const RowTable& rows, FailureLog& failures)
{
    const auto& routing = row.checked->getProperty ("inputRouting");
    if (routing.getDynamicObject() == nullptr)
        return;

    const auto path = memberPath (row.path, "inputRouting");
    const auto& type = routing["type"];

    juce::String problem;
    auto copy = copyObject (routing);

    // Device inputs name hardware, which the open resolves; only routes from rows are checked.
    if (isPresent (type) && ! type.isString())
        problem = memberPath (path, "type") + shownValue (type) + " is not a text";
    else if (type.toString() == "track" || type.toString() == "bus")
    {
        auto route = checkNamedRow (routing, path, "sourceId", "deviceId", row, rows, *copy);
        problem = route.problem;
        // Can be assigned before the problem is examined, because a failed check returns an empty
        // rowId.
        row.inputSourceId = route.rowId;
    }

    if (problem.isNotEmpty())
    {
        failures.add (row.section, row.index, problem + "; input left at the default.");
        row.checked->removeProperty ("inputRouting");
        return;
    }
    row.checked->setProperty ("inputRouting", juce::var (copy.get()));
}
} // namespace

void checkRowValues (RowTable& rows, const KeptInserts& inserts, FailureLog& failures)
{
    // One set serves all rows, which is what makes a lane id unique across the document and not
    // just within its row.
    std::unordered_set<juce::String> laneIds;

    for (auto& row : rows.tracks)
    {
        // Rows skipped on admission have no checked copy and were already reported there.
        if (row.checked == nullptr)
            continue;

        if (row.isMaster)
        {
            checkMemberKinds (row, masterRowMembers, failures);
        }
        else
        {
            checkMemberKinds (row, trackRowMembers, failures);

            // The open applies routing only to rows with an id of their own.
            if (row.id.isNotEmpty())
            {
                checkInputRouting (row, rows, failures);
                checkOutputRouting (row, rows, failures);
            }
        }
        // The master goes through this step and the next one too, having skipped only the routing.
        checkAutomationMode (row, failures);
        checkAutomationLanes (row, inserts, laneIds, failures);
    }

    for (auto& row : rows.buses)
        if (row.checked != nullptr)
            checkMemberKinds (row, busRowMembers, failures);
}
} // namespace quillmoor::hydration::document
