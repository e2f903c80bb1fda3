/*
 * Computes how many bytes a report would take as escaped JSON and finds the places that cost most.
 * escapedTextBytes() and jsonBytes() are the base measures; the field functions add each field's
 * depth, repeat count and head-and-tail cut. findCostliest() walks the report with the same rules
 * and fills two candidates, one for texts and one for containers, and costInEstimate() then prices
 * a replacement value for such a candidate. The pricing rules appear in several of these functions
 * and must stay in step.
 */
#include "diagnostics/UploadEstimate.h"

#include "diagnostics/ReportTrimming.h"

namespace quillmoor::diagnostics
{
namespace
{
constexpr int minTextCandidateChars = 65;

std::int64_t power2 (int e)
{
    return std::int64_t { 1 } << e;
}

// Two brackets plus a comma between neighbours: 3 members need 2 + 2 = 4 bytes, while none or one
// needs just the brackets.
std::int64_t bracketBytes (int members)
{
    return members < 2 ? 2 : members + 1;
}

// Head and tail are cut separately and may overlap. With limits of 20000 and 80000, a text of
// 50000 characters is counted as 20000 + 50000.
std::int64_t headTailBytes (const juce::String& text, int headChars, int tailChars, int d)
{
    const auto length = text.length();
    const auto head = length <= headChars ? text : text.substring (0, headChars);
    const auto tail = length <= tailChars ? text : text.substring (length - tailChars);
    return jsonBytes (head, d) + jsonBytes (tail, d);
}

bool isHeadAndTailField (const juce::String& fieldPath, const UploadShape& shape)
{
    return (shape.pluginScanIncident && fieldPath == "details.scanDebugLog")
        || (shape.slowIncident && fieldPath == "details.profileJournal");
}

// Describes the place being visited. It holds references, so it must not outlive the visit; to()
// copies the names and paths into the record but keeps raw pointers to the holders, which must
// stay alive while the candidate is used.
struct Offer
{
    juce::DynamicObject* object;
    const juce::Identifier& name;
    juce::Array<juce::var>* array;
    int index;
    const juce::String& path;
    const juce::String& fieldPath;
    bool wholeField;

    void to (BudgetCandidate& record, std::int64_t cost) const
    {
        // An equal cost does not replace the record, so the first of several equal places stays.
        if (cost <= record.cost)
            return;

        record.object = object;
        record.name = name;
        record.array = array;
        record.index = index;
        record.path = path;
        record.cost = cost;
        record.fieldPath = fieldPath;
        record.wholeField = wholeField;
    }
};
} // namespace

UploadShape UploadShape::of (const juce::var& report)
{
    // A report without an incident type gives an empty text here, and both flags are false.
    const auto type = report.getProperty ("incidentType", {}).toString();
    return { type.startsWith ("plugin_scan_"), type.startsWith ("slow_") };
}

// Each escaping doubles the backslashes and adds one for a quote, so a quote takes 2, 4, then 8
// bytes. A line feed becomes a backslash and a letter, of which only the backslash grows: 2, 3,
// then 5 bytes. A six-byte unicode escape grows the same way: 6, 7, then 9.
std::int64_t escapedTextBytes (const juce::String& text, int e)
{
    const auto quoted = power2 (e);
    const auto shortEscape = power2 (e - 1) + 1;
    const auto unicodeEscape = power2 (e - 1) + 5;
    std::int64_t total = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = static_cast<std::uint32_t> (p.getAndAdvance());

        // The order matters: the control characters with a short escape must be caught before the
        // general test below 32. From 128 on, the sizes are the UTF-8 lengths.
        if (c == '"' || c == '\\')
            total += quoted;
        else if (c == 8 || c == 9 || c == 10 || c == 12 || c == 13)
            total += shortEscape;
        else if (c < 32)
            total += unicodeEscape;
        else if (c < 128)
            total += 1;
        else if (c < 2048)
            total += 2;
        else if (c < 65536)
            total += 3;
        else
            total += 4;
    }

    return total;
}

// At depth d each quote mark around a text already takes 2^d bytes, and the characters inside are
// escaped once more than that. The text a at depth 1 costs 1 + 2 * 2 = 5 bytes.
std::int64_t jsonBytes (const juce::var& value, int d)
{
    if (value.isString())
        return escapedTextBytes (value.toString(), d + 1) + 2 * power2 (d);

    if (auto* array = value.getArray())
    {
        auto total = bracketBytes (array->size());

        // Nesting in arrays and objects does not raise the depth; only JSON placed inside a JSON
        // text does.
        for (const auto& element : *array)
            total += jsonBytes (element, d);

        return total;
    }

    if (auto* object = value.getDynamicObject())
    {
        const auto& properties = object->getProperties();
        auto total = bracketBytes (properties.size());

        // Each property adds two quotes around its name, a colon, the name and the value. An
        // object with a = 1 at depth 1 gives 2 + 4 + 1 + 1 + 1 = 9 bytes.
        for (const auto& property : properties)
            total += 2 * power2 (d) + 1 + escapedTextBytes (property.name.toString(), d + 1) + jsonBytes (property.value, d);

        return total;
    }

    if (value.isBool())
        return static_cast<bool> (value) ? 4 : 5;

    if (value.isInt() || value.isInt64())
        return juce::String (static_cast<juce::int64> (value)).length();

    if (value.isDouble())
        return juce::String (static_cast<double> (value)).length() + 4;

    // What is left, such as a void value, is counted as the four letters of null.
    return 4;
}

int fieldDepth (const juce::String& fieldPath)
{
    // Tests the start of the path, so everything nested below these two fields gets the same
    // depth.
    if (fieldPath.startsWith ("details") || fieldPath.startsWith ("lastActionDetails") || fieldPath == "reportBoundsDropped")
        return 2;

    return 1;
}

int fieldMultiplier (const juce::String& fieldPath)
{
    if (fieldPath == "nativeStack")
        return 3;

    if (fieldPath == "details.pluginName")
        return 2;

    return 1;
}

// Uses the same formula as jsonBytes() for a text, so the two must change together. The depth is
// part of the key because the same text costs more when escaped more often.
TextCosts::Cost TextCosts::of (const juce::String& text, int d)
{
    const auto key = std::make_pair (static_cast<const void*> (text.getCharPointer().getAddress()), d);

    if (const auto found = memo.find (key); found != memo.end())
        return found->second.second;

    const Cost cost { escapedTextBytes (text, d + 1) + 2 * power2 (d), text.length() };
    memo.emplace (key, std::make_pair (text, cost));
    return cost;
}

// The two cut logs are priced by their kept parts, and only when they are texts; any other value
// takes the general path with its repeat count.
std::int64_t fieldUploadBytes (const juce::String& fieldPath, const juce::var& value, const UploadShape& shape)
{
    if (value.isString())
    {
        if (shape.pluginScanIncident && fieldPath == "details.scanDebugLog")
            return headTailBytes (value.toString(), 20000, 80000, fieldDepth (fieldPath));

        if (shape.slowIncident && fieldPath == "details.profileJournal")
            return headTailBytes (value.toString(), 20000, 40000, 1);
    }

    return fieldMultiplier (fieldPath) * jsonBytes (value, fieldDepth (fieldPath));
}

std::int64_t reportUploadEstimate (const juce::var& report, const UploadShape& shape)
{
    auto* object = report.getDynamicObject();

    if (object == nullptr)
        return 0;

    std::int64_t total = 0;

    for (const auto& property : object->getProperties())
    {
        const auto key = property.name.toString();
        std::int64_t cost = 0;

        // An object under "details" is priced member by member, because its members have their own
        // repeat counts and cuts. If it is not an object it is priced like any other field.
        if (auto* details = property.value.getDynamicObject(); details != nullptr && key == "details")
        {
            cost = 2;

            for (const auto& member : details->getProperties())
            {
                const auto memberKey = member.name.toString();
                // For a member a = 1 this adds 9 bytes for the name at depth 2, 1 for the value
                // and 2 for the separators, 12 in all.
                cost += jsonBytes (memberKey, 2) + fieldUploadBytes ("details." + memberKey, member.value, shape) + 2;
            }
        }
        else
        {
            cost = fieldUploadBytes (key, property.value, shape);
        }

        total += jsonBytes (key, 1) + cost + 1;
    }

    return total;
}

// This is the same term that reportUploadEstimate() adds for the field, so subtracting it leaves
// the estimate of the rest.
std::int64_t droppedRecordFieldCost (const juce::var& report, const UploadShape& shape)
{
    auto* object = report.getDynamicObject();

    if (object == nullptr || ! object->hasProperty ("reportBoundsDropped"))
        return 0;

    static const juce::String key ("reportBoundsDropped");
    return jsonBytes (key, 1) + fieldUploadBytes (key, object->getProperty (key), shape) + 1;
}

std::int64_t costInEstimate (const BudgetCandidate& candidate, const juce::var& value, const UploadShape& shape, TextCosts& costs)
{
    const auto& field = candidate.fieldPath;
    const bool headAndTail = isHeadAndTailField (field, shape);

    // A whole log field must go through the head-and-tail cut. Other texts use the memo below,
    // which saves measuring the same text again.
    if (! value.isString() || (headAndTail && candidate.wholeField))
    {
        if (candidate.wholeField)
            return fieldUploadBytes (field, value, shape);

        return fieldMultiplier (field) * jsonBytes (value, fieldDepth (field));
    }

    return fieldMultiplier (field) * costs.of (value.toString(), fieldDepth (field)).bytes;
}

bool isFixedContainerPath (const juce::String& path)
{
    static const juce::StringArray paths { "details", "details.summary", "details.summary.environment",
                                           "details.audioDevice", "details.lastPluginAction", "lastActionDetails" };
    return paths.contains (path);
}

// The return value is the plain size at depth d, without the repeat count, so that parents can add
// it up; the count is applied once, when a place is offered. The root call passes no parents and
// an empty path, and that is how the root is recognised.
std::int64_t findCostliest (const juce::var& value, const juce::String& path, juce::DynamicObject* parentObject,
                            const juce::Identifier& name, juce::Array<juce::var>* parentArray, int index, int d,
                            const juce::String& fieldPath, bool wholeField, const UploadShape& shape, TextCosts& costs,
                            BudgetCandidate& textBest, BudgetCandidate& containerBest)
{
    // Still measured, so the parent's total is right, but neither this value nor anything inside
    // it is offered.
    if (isProtectedPath (path))
        return jsonBytes (value, d);

    // Outside the details fields the path is cut at the first bracket, so an element of
    // "nativeStack[]" gets the repeat count of "nativeStack": 100 bytes are offered as 300.
    const auto costKey = (path.startsWith ("details") || path.startsWith ("lastActionDetails"))
                           ? path
                           : path.upToFirstOccurrenceOf ("[", false, false);
    const Offer offer { parentObject, name, parentArray, index, path, fieldPath, wholeField };

    if (value.isString())
    {
        const auto cost = costs.of (value.toString(), d);

        // The limit is in characters, not bytes. A cut log is offered at its cut price, although
        // the full size is returned to the parent.
        if (cost.characters >= minTextCandidateChars)
            offer.to (textBest, isHeadAndTailField (costKey, shape) ? fieldUploadBytes (costKey, value, shape)
                                                                : fieldMultiplier (costKey) * cost.bytes);

        return cost.bytes;
    }

    if (auto* array = value.getArray())
    {
        const auto n = array->size();
        auto total = bracketBytes (n);
        // All elements share this path; the array pointer and index in the offer tell them apart.
        const auto elementPath = path + "[]";

        for (int j = 0; j < n; ++j)
            total += findCostliest (array->getReference (j), elementPath, nullptr, {}, array, j, d, fieldPath, false, shape, costs,
                                    textBest, containerBest);

        if (n > 1)
            offer.to (containerBest, fieldMultiplier (costKey) * total);

        return total;
    }

    if (auto* object = value.getDynamicObject())
    {
        // The root has no holder that could replace it, so it is measured but not offered.
        const bool root = parentObject == nullptr && parentArray == nullptr;
        const auto& properties = object->getProperties();
        const auto n = properties.size();
        auto total = bracketBytes (n);

        for (const auto& property : properties)
        {
            const auto key = property.name.toString();
            const auto childPath = path.isEmpty() ? key : path + "." + key;
            int childDepth = d;
            bool childWhole = false;

            if (root)
            {
                childDepth = fieldDepth (childPath);
                // Each top-level field is a whole field, except a "details" object, whose members
                // take that role in the branch below. Deeper values inherit the field path of the
                // member they belong to.
                childWhole = ! (key == "details" && property.value.getDynamicObject() != nullptr);
            }
            else
            {
                childWhole = path == "details" && parentObject != nullptr && ! wholeField && fieldPath.isEmpty();
            }

            total += 2 * power2 (d) + 1 + escapedTextBytes (key, d + 1)
                   + findCostliest (property.value, childPath, object, property.name, nullptr, -1, childDepth,
                                    childWhole ? childPath : fieldPath, childWhole, shape, costs, textBest, containerBest);
        }

        // A fixed container is skipped here, but its contents were already offered by the loop
        // above.
        if (! root && n >= 2 && ! isFixedContainerPath (path))
            offer.to (containerBest, fieldMultiplier (costKey) * total);

        return total;
    }

    return jsonBytes (value, d);
}
} // namespace quillmoor::diagnostics
