/*
 * Parses session text and decides whether a document can be opened, and with which of its rows and
 * values. The size limits and the top-level rules come first and refuse the document whole; after
 * them a problem only leaves something out and is logged. The later steps build on each other:
 * kept rows decide which inserts are kept, both feed the check of row values, and feedback loops
 * are broken last. The results go into a copy of the root, so the caller's document keeps its own
 * members.
 */
#include "hydration/DocumentCheck.h"

#include "hydration/document/DocumentRules.h"
#include "hydration/document/DocumentValues.h"

#include <vector>

namespace quillmoor::hydration
{
namespace
{
// Used by both the parser's route and measureDocument, so a text and an already parsed value are
// refused in the same words.
juce::String depthRefusal (const DocumentLimits& limits)
{
    return "Session document is nested deeper than " + juce::String (limits.maxDepth) + " levels.";
}

juce::String valueCountRefusal (const DocumentLimits& limits)
{
    return "Session document holds more than " + juce::String (limits.maxValues) + " values.";
}

// Collects the kept rows in document order. The array refers to the checked objects themselves and
// does not copy them.
juce::var arrayOfKeptRows (const std::vector<document::DocumentRow>& rows)
{
    juce::Array<juce::var> kept;
    for (const auto& row : rows)
        if (row.checked != nullptr)
            kept.add (juce::var (row.checked.get()));
    return kept;
}
} // namespace

DocumentVerdict checkSessionDocument (const juce::var& document, const DocumentLimits& limits)
{
    DocumentVerdict verdict;

    // Runs first so that the other rules only ever walk a document of bounded depth and size.
    if (auto refusal = document::measureDocument (document, limits))
    {
        verdict.refusal = *refusal;
        return verdict;
    }
    if (auto refusal = document::refuseTopLevel (document, limits))
    {
        verdict.refusal = *refusal;
        return verdict;
    }

    document::FailureLog failures;
    // The copy is shallow: replacing a member of root leaves the document alone, but nested
    // objects are still shared and must be copied before they are changed.
    auto root = document::copyObject (document);
    document::checkTopLevelValues (*root, failures);

    // Buses are read only beside an array of tracks; without one, no row is made at all.
    const auto& tracks = document["tracks"];
    const auto& buses = document["buses"];
    const bool readsRows = tracks.isArray();

    auto rows = document::admitRows (readsRows ? tracks : juce::var(), readsRows ? buses : juce::var(), failures);
    auto inserts = document::checkInserts (document["inserts"], rows, failures);
    document::checkRowValues (rows, inserts, failures);
    // Has to come before the arrays are written below, since it may still take routes out of the
    // rows and inserts.
    document::breakFeedbackLoops (rows, inserts, failures);

    if (readsRows)
    {
        root->setProperty ("tracks", arrayOfKeptRows (rows.tracks));
        // Written only when the document had the array, so a missing "buses" does not turn into an
        // empty one.
        if (buses.isArray())
            root->setProperty ("buses", arrayOfKeptRows (rows.buses));
    }
    if (document["inserts"].isArray())
        root->setProperty ("inserts", inserts.rows);

    CheckedDocument checked;
    checked.document = juce::var (root.get());
    // Empties the log, so it must follow the last rule that can report a failure.
    failures.moveInto (checked);
    verdict.checked = std::move (checked);
    return verdict;
}

ParsedDocument parseSessionDocument (std::string_view utf8, const DocumentLimits& limits)
{
    json::Limits parseLimits;
    parseLimits.maxDepth = limits.maxDepth;
    parseLimits.maxValues = limits.maxValues;

    auto parsed = json::parse (utf8, parseLimits);

    ParsedDocument result;
    switch (parsed.failure)
    {
        case json::Failure::none:       result.value = std::move (parsed.value); break;
        case json::Failure::depthLimit: result.error = depthRefusal (limits); break;
        case json::Failure::valueLimit: result.error = valueCountRefusal (limits); break;
        case json::Failure::syntax:     result.error = "Session document is not valid JSON: " + parsed.error + "."; break;
    }
    return result;
}

namespace document
{
std::optional<juce::String> measureDocument (const juce::var& document, const DocumentLimits& limits)
{
    // One frame per open container, so the walk's own memory is bounded by the depth limit.
    struct Frame
    {
        // Exactly one of the two pointers is set. Both point into the document, which must not
        // change during the walk.
        const juce::Array<juce::var>* elements = nullptr;
        const juce::NamedValueSet* members = nullptr;
        int next = 0;

        const juce::var* nextChild()
        {
            const auto index = next++;
            if (elements != nullptr)
                return index < elements->size() ? &elements->getReference (index) : nullptr;
            return index < members->size() ? members->getVarPointerAt (index) : nullptr;
        }
    };

    const auto frameOf = [] (const juce::var& value) -> std::optional<Frame>
    {
        if (const auto* elements = value.getArray())
            return Frame { elements, nullptr };
        if (auto* object = value.getDynamicObject())
            return Frame { nullptr, &object->getProperties() };
        return std::nullopt;
    };

    std::vector<Frame> open;
    // The root counts as a value too: {"tempo": 110, "tracks": []} has three values and a depth of
    // two.
    juce::int64 values = 1;
    if (auto frame = frameOf (document))
        open.push_back (*frame);
    if (static_cast<int> (open.size()) > limits.maxDepth)
        return depthRefusal (limits);
    if (values > limits.maxValues)
        return valueCountRefusal (limits);

    while (! open.empty())
    {
        // Advances the frame inside the vector, not a copy of it. The child points into the
        // document, so it stays valid when a later push moves the frames.
        const auto* child = open.back().nextChild();
        if (child == nullptr)
        {
            open.pop_back();
            continue;
        }

        if (++values > limits.maxValues)
            return valueCountRefusal (limits);

        if (auto frame = frameOf (*child))
        {
            // Tested before the push: with a limit of 2 and two containers open, a third is
            // refused, while a plain number at that place is fine.
            if (static_cast<int> (open.size()) + 1 > limits.maxDepth)
                return depthRefusal (limits);
            open.push_back (*frame);
        }
    }
    return std::nullopt;
}
} // namespace document
} // namespace quillmoor::hydration
