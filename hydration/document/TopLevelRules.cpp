/*
 * Judges the document's top-level values in two stages. refuseTopLevel looks for faults that stop
 * the whole document and returns the first as a message, or nothing; it changes nothing.
 * checkTopLevelValues then works on the root object, logging and removing single values that have
 * the right kind but lie out of range. The second stage relies on the first having passed, since
 * it converts times to double without testing their kind again.
 */
#include "hydration/document/DocumentRules.h"
#include "hydration/document/DocumentValues.h"

namespace quillmoor::hydration::document
{
namespace
{
const juce::String outsideTimeline { "is outside the timeline (0 to 1099511627776)" };

// Gives refusals their common prefix; callers supply the rest of the sentence with its full stop.
juce::String refusal (const juce::String& what)
{
    return "Session document: " + what;
}

// Uses the same test as admitSection, so that the row count and the admission agree on which rows
// are masters. A row that is not an object has no type and counts as a track.
bool isMasterRow (const juce::var& row)
{
    const auto& type = row["type"];
    return type.isString() && type.toString().equalsIgnoreCase ("master");
}

// An absent time is fine, and range is not looked at here; only a present value that is not a
// finite number refuses the document.
std::optional<juce::String> refuseTime (const juce::var& owner, const juce::String& path, const char* key)
{
    const auto& value = owner[key];
    if (isPresent (value) && ! isFiniteNumber (value))
        return refusal (memberPath (path, key) + " must be a number.");
    return std::nullopt;
}

// Either unit is enough for an end of the loop: startTicks alone passes, while a loop with neither
// startTicks nor startMillis is refused.
std::optional<juce::String> refuseLoopEnd (const juce::var& loop, const char* ticksKey, const char* millisKey,
                                           const char* which)
{
    if (auto wrong = refuseTime (loop, "loopRange", ticksKey))
        return wrong;
    if (auto wrong = refuseTime (loop, "loopRange", millisKey))
        return wrong;
    if (! isPresent (loop[ticksKey]) && ! isPresent (loop[millisKey]))
        return refusal (juce::String ("loopRange must have ") + which + " (" + ticksKey + " or " + millisKey + ").");
    return std::nullopt;
}

std::optional<juce::String> refuseTransportValues (const juce::var& document)
{
    for (const auto* key : { "tempo", "playheadTicks", "playheadMillis" })
        if (auto wrong = refuseTime (document, {}, key))
            return wrong;

    for (const auto* key : { "metronomeEnabled", "countInEnabled", "loopEnabled" })
        if (isPresent (document[key]) && ! document[key].isBool())
            return refusal (juce::String (key) + " must be true or false.");

    if (const auto& signature = document["timeSignature"]; isPresent (signature))
    {
        if (signature.getDynamicObject() == nullptr)
            return refusal ("timeSignature must be an object.");
        // There is no presence test here as there is for the flags above, so readInt32 alone
        // decides on both parts.
        for (const auto* key : { "numerator", "denominator" })
            if (! readInt32 (signature[key]).has_value())
                return refusal ("timeSignature." + juce::String (key) + " must be an integer.");
    }

    if (const auto& loop = document["loopRange"]; isPresent (loop))
    {
        if (loop.getDynamicObject() == nullptr)
            return refusal ("loopRange must be an object.");
        if (auto wrong = refuseLoopEnd (loop, "startTicks", "startMillis", "a start"))
            return wrong;
        if (auto wrong = refuseLoopEnd (loop, "endTicks", "endMillis", "an end"))
            return wrong;
    }
    return std::nullopt;
}

// Counts raw rows before admission, so rows that would later be skipped count too. A master and
// three tracks beside two buses give 5.
int countTrackRows (const juce::var& document)
{
    int rows = 0;
    if (const auto* tracks = document["tracks"].getArray())
        for (const auto& row : *tracks)
            rows += isMasterRow (row) ? 0 : 1;
    if (const auto* buses = document["buses"].getArray())
        rows += buses->size();
    return rows;
}

/** Removes a time that lies outside the timeline; true when it was removed. */
bool dropTimeOutsideTimeline (juce::DynamicObject& owner, const juce::String& path, const char* key,
                              const juce::String& consequence, FailureLog& failures)
{
    const auto& value = owner.getProperty (key);
    if (! isPresent (value) || isTimeInRange (static_cast<double> (value)))
        return false;

    // Logged before the removal, because value refers to the property inside owner.
    failures.add (Section::topLevel, 0, memberPath (path, key), shownValue (value) + " " + outsideTimeline, consequence);
    owner.removeProperty (key);
    return true;
}
} // namespace

std::optional<juce::String> refuseTopLevel (const juce::var& document, const DocumentLimits& limits)
{
    // Comes first because the checks below look members up on this object.
    if (document.getDynamicObject() == nullptr)
        return refusal ("the top level must be an object.");

    // Must precede the row count, which takes a section that is not an array as having no rows.
    for (const auto* key : { "tracks", "buses", "inserts" })
        if (isPresent (document[key]) && ! document[key].isArray())
            return refusal (juce::String (key) + " must be an array.");

    if (auto wrong = refuseTransportValues (document))
        return wrong;

    // The limit itself is allowed: with a maximum of 100, 100 rows pass and 101 are refused.
    if (const auto rows = countTrackRows (document); rows > limits.maxTrackRows)
        return refusal (juce::String (rows) + " tracks and buses; a session holds at most "
                        + juce::String (limits.maxTrackRows) + ".");
    return std::nullopt;
}

void checkTopLevelValues (juce::DynamicObject& root, FailureLog& failures)
{
    // The two playhead times are judged separately, so one can be removed while the other stays.
    for (const auto* key : { "playheadTicks", "playheadMillis" })
        dropTimeOutsideTimeline (root, {}, key, "playhead position not applied", failures);

    if (const auto& loop = root.getProperty ("loopRange"); loop.getDynamicObject() != nullptr)
    {
        // The helper removes what it rejects, so it works on a scratch copy that is never stored.
        // The loop range in root is either left as it was or dropped whole.
        auto loopCopy = copyObject (loop);
        for (const auto* key : { "startTicks", "startMillis", "endTicks", "endMillis" })
        {
            if (dropTimeOutsideTimeline (*loopCopy, "loopRange", key, "loop range not restored", failures))
            {
                root.removeProperty ("loopRange");
                // Stops at the first bad time, so a loop range with several is reported once.
                break;
            }
        }
    }

    if (const auto& signature = root.getProperty ("timeSignature"); signature.getDynamicObject() != nullptr)
    {
        for (const auto* key : { "numerator", "denominator" })
        {
            const auto& value = signature[key];
            // An unreadable part counts as 0 and fails like a real 0. A signature of 0 over 4 is
            // dropped at the numerator, and the denominator is not examined.
            if (readInt32 (value).value_or (0) < 1)
            {
                failures.add (Section::topLevel, 0, "timeSignature." + juce::String (key),
                              shownValue (value) + " is below 1", "time signature left at the default");
                root.removeProperty ("timeSignature");
                break;
            }
        }
    }
}
} // namespace quillmoor::hydration::document
