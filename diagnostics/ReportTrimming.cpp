#include "diagnostics/ReportTrimming.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace quillmoor::diagnostics
{
namespace
{
const juce::String tooDeepMarker = "[trimmed: nested deeper than " + juce::String (maxNestedDepth) + " levels]";

bool sameText (const juce::String& a, const juce::String& b)
{
    return a.getCharPointer().getAddress() == b.getCharPointer().getAddress() || a == b;
}

bool isFailedItem (const juce::var& item)
{
    const auto status = item.getProperty ("status", {});
    return ! (status.isString() && (status.toString() == "ok" || status.toString() == "created"));
}
} // namespace

bool isProtectedPath (const juce::String& path)
{
    static const juce::StringArray protectedPaths { "reportId", "incidentType", "appState", "lastAction", "schemaVersion",
                                                    "reportBoundsDropped", "details.summary.slowestItem",
                                                    "details.exitClassification" };
    return protectedPaths.contains (path);
}

juce::String keepOldestText (const juce::String& text, int maxChars, int& dropped)
{
    const auto length = text.length();
    dropped = std::max (0, length - maxChars);

    if (dropped == 0)
        return text;

    return text.substring (0, maxChars) + "\n[trimmed: newest " + juce::String (dropped) + " characters dropped]";
}

juce::String keepNewestText (const juce::String& text, int maxChars, int& dropped)
{
    const auto length = text.length();
    dropped = std::max (0, length - maxChars);

    if (dropped == 0)
        return text;

    return "[trimmed: oldest " + juce::String (dropped) + " characters dropped]\n" + text.substring (dropped);
}

juce::String keepHeadAndTailText (const juce::String& text, int headChars, int tailChars, int& dropped)
{
    const auto length = text.length();
    dropped = std::max (0, length - headChars - tailChars);

    if (dropped == 0)
        return text;

    return text.substring (0, headChars) + "\n[trimmed: " + juce::String (dropped) + " characters dropped between head and tail]\n"
         + text.substring (length - tailChars);
}

void noteDropped (juce::var& record, const juce::String& path, const juce::String& unit, std::int64_t count)
{
    if (count < 1)
        return;

    if (record.getDynamicObject() == nullptr)
        record = juce::var (new juce::DynamicObject());

    auto& properties = record.getDynamicObject()->getProperties();
    const juce::Identifier pathKey (path);
    auto* entry = properties[pathKey].getDynamicObject();

    if (entry == nullptr)
    {
        if (properties.size() >= maxDroppedRecordKeys)
        {
            properties.set ("otherPaths", static_cast<juce::int64> (properties["otherPaths"]) + 1);
            return;
        }

        entry = new juce::DynamicObject();
        properties.set (pathKey, juce::var (entry));
    }

    auto& units = entry->getProperties();
    units.set (unit, static_cast<juce::int64> (units[juce::Identifier (unit)]) + count);
}

bool boundedValueChanged (const juce::var& before, const juce::var& after)
{
    if (after.isString())
        return ! before.isString() || ! sameText (before.toString(), after.toString());

    if (auto* array = after.getArray())
        return array != before.getArray();

    if (auto* object = after.getDynamicObject())
        return object != before.getDynamicObject();

    return false;
}

juce::var boundNestedValueAt (const juce::var& value, const juce::String& path, int depth, juce::var& record)
{
    if (isProtectedPath (path))
        return value;

    if (value.isString())
    {
        int dropped = 0;
        auto cut = keepNewestText (value.toString(), maxNestedTextChars, dropped);

        if (dropped == 0)
            return value;

        noteDropped (record, path, "characters", dropped);
        return cut;
    }

    auto* array = value.getArray();
    auto* object = value.getDynamicObject();

    if (array == nullptr && object == nullptr)
        return value;

    if (depth >= maxNestedDepth)
    {
        noteDropped (record, path, "levels", 1);
        return tooDeepMarker;
    }

    if (array != nullptr)
    {
        const auto n = array->size();
        const auto kept = std::min (n, maxNestedArrayElements);
        const auto elementPath = path + "[]";
        juce::Array<juce::var> bounded;
        bool changed = n > kept;

        bounded.ensureStorageAllocated (kept);

        for (int i = 0; i < kept; ++i)
        {
            const auto& element = array->getReference (i);
            bounded.add (boundNestedValueAt (element, elementPath, depth + 1, record));
            changed = changed || boundedValueChanged (element, bounded.getReference (i));
        }

        if (! changed)
            return value;

        noteDropped (record, path, "entries", n - maxNestedArrayElements);
        return bounded;
    }

    const auto& properties = object->getProperties();
    const auto n = properties.size();
    const auto kept = std::min (n, maxNestedObjectProperties);
    auto* result = new juce::DynamicObject();
    juce::var resultValue (result);
    bool changed = n > kept;

    for (int i = 0; i < kept; ++i)
    {
        auto key = properties.getName (i).toString();
        const auto keyLength = key.length();

        if (keyLength > maxKeyChars)
        {
            key = key.substring (0, maxKeyChars) + "[trimmed]";
            noteDropped (record, path + ".<name>", "characters", keyLength - maxKeyChars);
            changed = true;
        }

        const auto& child = properties.getValueAt (i);
        auto boundedChild = boundNestedValueAt (child, path + "." + key, depth + 1, record);
        changed = changed || boundedValueChanged (child, boundedChild);
        result->setProperty (key, std::move (boundedChild));
    }

    if (! changed)
        return value;

    noteDropped (record, path, "properties", n - maxNestedObjectProperties);
    return resultValue;
}

juce::var boundReportDetails (const juce::var& details)
{
    auto* input = details.getDynamicObject();

    if (input == nullptr)
        return details;

    const auto logs = details.getProperty ("nativePluginDebugLogs", {});
    const bool logsTooLong = logs.isString() && logs.toString().length() > maxDetailsLogChars;

    const auto summary = details.getProperty ("summary", {});
    const auto* items = summary.getDynamicObject() != nullptr ? summary.getProperty ("items", {}).getArray() : nullptr;
    const bool tooManyItems = items != nullptr && items->size() > maxSummaryItems;

    if (! logsTooLong && ! tooManyItems)
        return details;

    // A deep copy, except that the summary's items are ranked by position and only the
    // kept ones are copied.
    auto* copy = new juce::DynamicObject();
    juce::var result (copy);

    for (const auto& property : input->getProperties())
    {
        if (tooManyItems && property.name == juce::Identifier ("summary"))
        {
            auto* summaryCopy = new juce::DynamicObject();

            for (const auto& member : summary.getDynamicObject()->getProperties())
                if (member.name != juce::Identifier ("items"))
                    summaryCopy->setProperty (member.name, member.value.clone());
                else
                    summaryCopy->setProperty (member.name, juce::var());

            const auto n = items->size();
            std::vector<int> order (static_cast<std::size_t> (n));
            std::iota (order.begin(), order.end(), 0);
            std::stable_sort (order.begin(), order.end(), [items] (int a, int b)
                              {
                                  const auto& x = items->getReference (a);
                                  const auto& y = items->getReference (b);
                                  const bool xFailed = isFailedItem (x), yFailed = isFailedItem (y);

                                  if (xFailed != yFailed)
                                      return xFailed;

                                  return static_cast<double> (x.getProperty ("durationMs", 0))
                                       > static_cast<double> (y.getProperty ("durationMs", 0));
                              });
            order.resize (static_cast<std::size_t> (maxSummaryItems));
            std::sort (order.begin(), order.end());

            juce::Array<juce::var> keptItems;
            keptItems.ensureStorageAllocated (maxSummaryItems);

            for (auto position : order)
                keptItems.add (items->getReference (position).clone());

            summaryCopy->setProperty ("items", keptItems);
            summaryCopy->setProperty ("itemsDropped", n - maxSummaryItems);
            copy->setProperty (property.name, juce::var (summaryCopy));
        }
        else
        {
            copy->setProperty (property.name, property.value.clone());
        }
    }

    if (logsTooLong)
    {
        int dropped = 0;
        copy->setProperty ("nativePluginDebugLogs", keepNewestText (logs.toString(), maxDetailsLogChars, dropped));
        copy->setProperty ("nativePluginDebugLogsDroppedCharacters", dropped);
    }

    return result;
}
} // namespace quillmoor::diagnostics
