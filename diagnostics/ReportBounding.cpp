/*
 * Cuts a diagnostic report down towards the upload budget while recording what was dropped.
 * boundQueuedReport first applies fixed limits per field, building a new top-level object that
 * shares untouched values with the input. If the estimate is still over budget, BudgetFitter works
 * on a deep copy: it shortens the costliest places step by step, then replaces whole fields with a
 * marker. Both stages write to one shared record, which is itself part of the report and therefore
 * part of the running cost total.
 */
#include "diagnostics/ReportBounding.h"

#include "diagnostics/ReportTrimming.h"
#include "diagnostics/UploadEstimate.h"

#include <cmath>

namespace quillmoor::diagnostics
{
namespace
{
constexpr int maxRecentEvents = 300;
constexpr int maxRecentEventChars = 280;
constexpr int maxOtherFieldChars = 1000;
constexpr int maxShrinkingSteps = 400;
constexpr int minTextCut = 256;

// Character limit of one top-level text field, and which end of the text survives the cut: the
// newest characters for logs and trends, the oldest for stacks and crash reports.
struct TextFieldRule
{
    const char* key;
    int limit;
    bool keepNewest;
};

constexpr TextFieldRule textFieldRules[] = {
    { "diagnosticLogTail", 49152, true },
    { "sessionLogTail", 24576, true },
    { "nativeTraceTail", 32768, true },
    { "memoryTrend", 8000, true },
    { "nativeStack", 32768 + 12, false },
    { "osCrashReport", 32768 + 512, false },
};

/** The two report texts whose beginning matters most: a stack's innermost frames and a
    crash report's header. Everything else keeps its newest characters. */
bool keepsOldest (const juce::String& path)
{
    return path == "nativeStack" || path == "osCrashReport";
}

juce::var boundTextField (const juce::String& key, const juce::var& value, int limit, bool keepNewest, juce::var& record)
{
    // The character limit applies to strings only; other values are bounded as nested data,
    // starting at depth 0.
    if (! value.isString())
        return boundNestedValueAt (value, key, 0, record);

    int dropped = 0;
    auto cut = keepNewest ? keepNewestText (value.toString(), limit, dropped) : keepOldestText (value.toString(), limit, dropped);

    if (dropped == 0)
        return value;

    noteDropped (record, key, "characters", dropped);
    return cut;
}

juce::var boundRecentEvents (const juce::var& value, juce::var& record)
{
    const auto& events = *value.getArray();
    const auto n = events.size();
    // With 310 events, first is 10: entries 0 to 9 are dropped and the newest 300 are kept. With
    // 300 or fewer it is 0.
    const auto first = std::max (0, n - maxRecentEvents);
    juce::Array<juce::var> kept;
    std::int64_t droppedChars = 0;

    kept.ensureStorageAllocated (n - first);

    for (int i = first; i < n; ++i)
    {
        int dropped = 0;
        kept.add (keepOldestText (events.getReference (i).toString(), maxRecentEventChars, dropped));
        droppedChars += dropped;
    }

    noteDropped (record, "recentEvents", "entries", first);
    noteDropped (record, "recentEvents[]", "characters", droppedChars);
    // The original array is handed back when nothing was cut, so an unchanged value stays shared.
    return (first > 0 || droppedChars > 0) ? juce::var (kept) : value;
}

juce::var boundDetails (const juce::var& details, juce::var& record)
{
    const auto bounded = boundReportDetails (details);
    auto* result = new juce::DynamicObject();
    juce::var resultValue (result);
    // A different object from boundReportDetails already counts as a change, even if no member is
    // cut below. Otherwise the caller's own details are returned.
    bool changed = bounded.getDynamicObject() != details.getDynamicObject();

    for (const auto& member : bounded.getDynamicObject()->getProperties())
    {
        const auto key = member.name.toString();
        const auto path = "details." + key;
        juce::var value;

        if (member.value.isString() && (key == "scanDebugLog" || key == "profileJournal"))
        {
            const bool scanLog = key == "scanDebugLog";
            int dropped = 0;
            // These two logs keep both their beginning and their end, with limits far above those
            // of other fields: 100000 and 400000 characters for scanDebugLog, 250000 and 200000
            // for profileJournal.
            value = keepHeadAndTailText (member.value.toString(), scanLog ? 100000 : 250000, scanLog ? 400000 : 200000, dropped);
            noteDropped (record, path, "characters", dropped);
        }
        else if (member.value.isString() && key == "nativePluginDebugLogs")
        {
            value = member.value;
        }
        else
        {
            // Depth 1, because the member already sits one level below the report's top-level
            // field.
            value = boundNestedValueAt (member.value, path, 1, record);
        }

        changed = changed || boundedValueChanged (member.value, value);
        result->setProperty (member.name, value);
    }

    return changed ? resultValue : details;
}

/** The fixed bounds: every field gets the limit of its key. Untouched values are shared. */
juce::var applyFixedBounds (juce::DynamicObject& report, juce::var& record)
{
    auto* result = new juce::DynamicObject();
    juce::var resultValue (result);

    for (const auto& property : report.getProperties())
    {
        const auto key = property.name.toString();
        const auto& value = property.value;

        // The record already holds a clone of the carried counts and is attached again afterwards;
        // copying this field too would bring back the old counts.
        if (key == "reportBoundsDropped")
            continue;

        if (isProtectedPath (key))
        {
            result->setProperty (property.name, value);
            continue;
        }

        if (key == "recentEvents" && value.isArray())
        {
            result->setProperty (property.name, boundRecentEvents (value, record));
            continue;
        }

        if (key == "details" && value.getDynamicObject() != nullptr)
        {
            result->setProperty (property.name, boundDetails (value, record));
            continue;
        }

        const TextFieldRule* rule = nullptr;

        for (const auto& candidate : textFieldRules)
            if (key == candidate.key)
                rule = &candidate;

        // A key without a rule keeps its oldest 1000 characters here, whereas the later budget
        // shrinking keeps the newest ones of such a text.
        result->setProperty (property.name, rule != nullptr ? boundTextField (key, value, rule->limit, rule->keepNewest, record)
                                                            : boundTextField (key, value, maxOtherFieldChars, false, record));
    }

    return resultValue;
}

// Number of elements to keep out of n, rounded down and at most n - 1, so that a non-empty value
// loses at least one element. For n = 7 and a fraction of 0.5 the result is 3; for n = 1 or 0 it
// is 0.
int keptCount (double fraction, int n)
{
    auto keep = static_cast<int> (std::trunc (fraction * n));
    return std::clamp (keep, 0, std::max (0, n - 1));
}

/** The shortened form of a chosen place's value; void when it cannot be shortened. */
juce::var shrink (const juce::var& value, const juce::String& path, double fraction, juce::var& record)
{
    if (value.isString())
    {
        const auto text = value.toString();
        const auto n = text.length();
        // A cut takes at least 256 characters, so the steps do not nibble at a text. With a
        // fraction of 0.5, 1000 characters keep 500, but 400 keep 144 instead of 200. A text of
        // 256 or fewer keeps none.
        const auto keep = std::max (0, std::min (keptCount (fraction, n), n - minTextCut));
        int dropped = 0;
        auto cut = keepsOldest (path) ? keepOldestText (text, keep, dropped) : keepNewestText (text, keep, dropped);
        noteDropped (record, path, "characters", dropped);
        return cut;
    }

    if (auto* array = value.getArray())
    {
        const auto n = array->size();
        const auto keep = keptCount (fraction, n);
        // Events are stored oldest first, so the newest are taken from the end: keeping 150 of 300
        // starts at index 150. Other arrays keep their first elements.
        const auto first = path == "recentEvents" ? n - keep : 0;
        juce::Array<juce::var> kept;
        kept.addArray (*array, first, keep);
        noteDropped (record, path, "entries", n - keep);
        return kept;
    }

    if (auto* object = value.getDynamicObject())
    {
        const auto& properties = object->getProperties();
        const auto n = properties.size();
        const auto keep = keptCount (fraction, n);
        auto* kept = new juce::DynamicObject();

        for (int i = 0; i < keep; ++i)
            kept->setProperty (properties.getName (i), properties.getValueAt (i));

        noteDropped (record, path, "properties", n - keep);
        return juce::var (kept);
    }

    return {};
}

/** Bounding state for a report that is over budget after its fixed bounds. */
class BudgetFitter
{
public:
    // The shape is computed from result, so result must stay declared before shape. The estimate
    // must belong to this same report, because total is only adjusted by differences from here on.
    BudgetFitter (juce::var reportCopy, juce::var& droppedRecord, std::int64_t estimate)
        : result (std::move (reportCopy)), record (droppedRecord), shape (UploadShape::of (result)), total (estimate)
    {
        // The deep copy contains its own copy of the record; replacing it with the live one lets
        // later notes show up in the report.
        attachRecord();
    }

    void shrinkCostliestPlaces()
    {
        // The step limit ends the loop even if the budget is not reached; removeCostliestFields
        // then deals with the rest.
        for (int step = 0; step < maxShrinkingSteps && total > uploadBudgetBytes; ++step)
        {
            BudgetCandidate textBest, containerBest;
            findCostliest (result, {}, nullptr, {}, nullptr, -1, 1, {}, false, shape, costs, textBest, containerBest);

            // Texts are preferred: a container is chosen only when it costs more than four times
            // as much. Against a text of cost 1000, a container of 4000 loses and one of 4001
            // wins.
            const auto& chosen = 4 * textBest.cost < containerBest.cost ? containerBest : textBest;

            if (chosen.cost <= 0)
                return;

            const auto oldValue = chosen.object != nullptr ? chosen.object->getProperty (chosen.name)
                                                           : chosen.array->getReference (chosen.index);
            // Aims to remove the excess plus 5 percent from this one place. With 1000 over budget
            // and a place costing 4000, the fraction is 1 - 1050 / 4000 = 0.7375. The clamp limits
            // a step to between 0.5 and 0.95, so a large excess is spread over several steps.
            const auto f = 1.0 + static_cast<double> (total - uploadBudgetBytes) * -1.05 / static_cast<double> (chosen.cost);
            const auto fraction = f < 0.5 ? 0.5 : std::min (f, 0.95);
            // This must be measured before shrink, which adds notes to the record that the report
            // shares.
            const auto recordCostBefore = droppedRecordFieldCost (result, shape);
            const auto newValue = shrink (oldValue, chosen.path, fraction, record);

            if (newValue.isVoid())
                return;

            const auto newCost = costInEstimate (chosen, newValue, shape, costs);
            const auto oldCost = costInEstimate (chosen, oldValue, shape, costs);

            if (chosen.object != nullptr)
                chosen.object->setProperty (chosen.name, newValue);
            else
                chosen.array->set (chosen.index, newValue);

            attachRecord();
            // Applies only the differences instead of estimating the whole report again. If the
            // place goes from 4000 to 3000 and the record grows from 50 to 70, the total falls by
            // 980.
            total += newCost - (recordCostBefore + oldCost) + droppedRecordFieldCost (result, shape);
        }
    }

    // Replaces the costliest removable field with a marker, one per round, until the report fits.
    // Each round searches again from scratch, because the previous one changed the report. It
    // stops when no field with a positive cost is left, even if the total is still over budget.
    void removeCostliestFields()
    {
        while (total > uploadBudgetBytes)
        {
            best = {};
            candidate = {};
            auto* report = result.getDynamicObject();
            considerForRemoval (report, {}, true, {});

            if (auto* details = report->getProperty ("details").getDynamicObject())
            {
                considerForRemoval (details, "details.", true, {});

                if (auto* summary = details->getProperty ("summary").getDynamicObject())
                    considerForRemoval (summary, "details.summary.", false, "details.summary");
            }

            if (auto* actionDetails = report->getProperty ("lastActionDetails").getDynamicObject())
            {
                considerForRemoval (actionDetails, "lastActionDetails.", false, "lastActionDetails");

                if (auto* summary = actionDetails->getProperty ("summary").getDynamicObject())
                    considerForRemoval (summary, "lastActionDetails.summary.", false, "lastActionDetails");
            }

            if (best.object == nullptr)
                return;

            const auto recordCostBefore = droppedRecordFieldCost (result, shape);
            const juce::var marker (removalMarker);
            const auto newCost = costInEstimate (candidate, marker, shape, costs);
            const auto oldCost = costInEstimate (candidate, best.object->getProperty (best.name), shape, costs);

            best.object->setProperty (best.name, marker);
            noteDropped (record, best.path, "removed", 1);
            attachRecord();
            total += newCost - (recordCostBefore + oldCost) + droppedRecordFieldCost (result, shape);
        }
    }

    juce::var finish()
    {
        attachRecord();
        return result;
    }

private:
    // The costliest field found so far in a round. The object pointer is not owning; it points
    // into result, which keeps the object alive.
    struct RemovableField
    {
        juce::DynamicObject* object = nullptr;
        juce::Identifier name;
        juce::String path;
        std::int64_t cost = 0;
    };

    // Offers each member of object as a candidate and keeps the costliest in best. Protected paths
    // and fixed containers are passed over, and so are fields already marked as removed, which
    // lets the next round move on to another field.
    void considerForRemoval (juce::DynamicObject* object, const juce::String& prefix, bool wholeField, const juce::String& fieldPath)
    {
        for (const auto& property : object->getProperties())
        {
            const auto path = prefix + property.name.toString();

            if (isProtectedPath (path) || isFixedContainerPath (path)
                || (property.value.isString() && property.value.toString().startsWith ("[trimmed: removed")))
                continue;

            BudgetCandidate probe;
            probe.fieldPath = path;
            // Candidates are ranked as if each were a whole field, which makes their costs
            // comparable. The stored candidate instead carries the caller's field path and flag,
            // which are used when the total is adjusted.
            probe.wholeField = true;
            const auto cost = costInEstimate (probe, property.value, shape, costs);

            if (cost > best.cost)
            {
                best = { object, property.name, path, cost };
                candidate.fieldPath = wholeField ? path : fieldPath;
                candidate.wholeField = wholeField;
            }
        }
    }

    /** The record is shared, not copied: notes made later show in the report. */
    void attachRecord()
    {
        if (record.getDynamicObject() != nullptr)
            result.getDynamicObject()->setProperty ("reportBoundsDropped", record);
    }

    juce::var result;
    juce::var& record;
    const UploadShape shape;
    std::int64_t total;
    TextCosts costs;
    RemovableField best;
    BudgetCandidate candidate;
};
} // namespace

// Returns the bounded form of a report and leaves the caller's object as it was. A value that is
// not an object comes back unchanged.
juce::var boundQueuedReport (const juce::var& report)
{
    auto* input = report.getDynamicObject();

    if (input == nullptr)
        return report;

    // Counts carried in by the report are added to, never reset.
    juce::var record;

    if (auto* carried = input->getProperty ("reportBoundsDropped").getDynamicObject())
        record = juce::var (carried->clone().get());

    auto result = applyFixedBounds (*input, record);

    // Attached before the estimate, so that the size of the record itself counts towards the
    // budget.
    if (record.getDynamicObject() != nullptr)
        result.getDynamicObject()->setProperty ("reportBoundsDropped", record);

    const auto estimate = reportUploadEstimate (result, UploadShape::of (result));

    if (estimate <= uploadBudgetBytes)
        return result;

    // From here on places are edited in place, so they must not be the caller's.
    BudgetFitter fitter (result.clone(), record, estimate);
    // Shortening comes first because it keeps part of each value; whole fields are given up only
    // if that was not enough.
    fitter.shrinkCostliestPlaces();
    fitter.removeCostliestFields();
    return fitter.finish();
}
} // namespace quillmoor::diagnostics
