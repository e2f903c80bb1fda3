#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>
#include <utility>

/* The byte cost of a diagnostic report's upload, estimated without building it.

   The web interface sends a report's fields as properties of an analytics event, some
   nested as JSON text inside JSON text (the escape depth), some more than once, two large
   logs reduced to a head and a tail. Every size here is a byte count of compact JSON. */
namespace quillmoor::diagnostics
{
inline constexpr std::int64_t uploadBudgetBytes = 800000;

/** What kind of upload a report becomes, read from its "incidentType". */
struct UploadShape
{
    bool pluginScanIncident = false; // "plugin_scan_..."
    bool slowIncident = false;       // "slow_..."

    static UploadShape of (const juce::var& report);
};

/** Bytes of the text's characters after JSON escaping `e` times (e >= 1). */
std::int64_t escapedTextBytes (const juce::String& text, int e);

/** Bytes of a value's compact JSON text when written at escape depth d. */
std::int64_t jsonBytes (const juce::var& value, int d);

/** Escape depth of a report field: 2 inside "details", "lastActionDetails" and for
    "reportBoundsDropped", 1 for other top-level fields. */
int fieldDepth (const juce::String& fieldPath);

/** How many times the upload carries the field ("nativeStack" 3, "details.pluginName" 2). */
int fieldMultiplier (const juce::String& fieldPath);

/** A memo of text costs for one bounding run, keyed by the text's shared storage and the
    depth. It keeps every text it has seen alive, so no key can be reused by another. */
class TextCosts
{
public:
    struct Cost
    {
        std::int64_t bytes = 0;
        int characters = 0;
    };

    Cost of (const juce::String& text, int d);

private:
    std::map<std::pair<const void*, int>, std::pair<juce::String, Cost>> memo;
};

/** Upload bytes of one report field. */
std::int64_t fieldUploadBytes (const juce::String& fieldPath, const juce::var& value, const UploadShape& shape);

/** The estimate of the whole report's upload. */
std::int64_t reportUploadEstimate (const juce::var& report, const UploadShape& shape);

/** The cost of the report's "reportBoundsDropped" field alone; 0 when it has none. */
std::int64_t droppedRecordFieldCost (const juce::var& report, const UploadShape& shape);

/** One place in a report that may be shrunk. */
struct BudgetCandidate
{
    juce::DynamicObject* object = nullptr; // holder of a property
    juce::Identifier name;
    juce::Array<juce::var>* array = nullptr; // holder of an element
    int index = -1;
    juce::String path;
    std::int64_t cost = 0; // 0: no candidate
    juce::String fieldPath;
    bool wholeField = false;
};

/** Bytes that `value` would cost in the candidate's place. */
std::int64_t costInEstimate (const BudgetCandidate& candidate, const juce::var& value, const UploadShape& shape, TextCosts& costs);

/** Walks `value` (depth first, in stored order), offering texts longer than 64 characters
    to textBest and containers of two or more members to containerBest; the costliest
    place met first wins. Returns the value's bytes at depth d. Protected places and the
    report's fixed containers are never offered. */
std::int64_t findCostliest (const juce::var& value, const juce::String& path, juce::DynamicObject* parentObject,
                            const juce::Identifier& name, juce::Array<juce::var>* parentArray, int index, int d,
                            const juce::String& fieldPath, bool wholeField, const UploadShape& shape, TextCosts& costs,
                            BudgetCandidate& textBest, BudgetCandidate& containerBest);

/** True for the containers that are never shrunk or removed whole: "details",
    "details.summary", "details.summary.environment", "details.audioDevice",
    "details.lastPluginAction" and "lastActionDetails". */
bool isFixedContainerPath (const juce::String& path);
} // namespace quillmoor::diagnostics
