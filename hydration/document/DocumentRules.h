#pragma once

#include "hydration/DocumentCheck.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quillmoor::hydration::document
{
/** The parts of a document that failures are listed by, in document order. */
enum class Section
{
    topLevel,
    tracks,
    buses,
    inserts,
    routing
};

/** The sentences of the rows and values a check left out. Keeps at most a bounded number
    of sentences, so a document of millions of bad rows cannot make a reply of gigabytes;
    the count stays exact. */
class FailureLog
{
public:
    /** One failure: "tracks[3].id 1001 is used twice; row skipped.". */
    void add (Section section, int index, juce::String sentence);

    /** One failure worded as path + " " + problem + "; " + consequence + ".". */
    void add (Section section, int index, const juce::String& path, const juce::String& problem,
              const juce::String& consequence);

    /** Hands the sentences over in document order, with a closing sentence for those not
        listed. */
    void moveInto (CheckedDocument& checked);

private:
    struct Entry
    {
        Section section;
        int index;
        juce::String sentence;
    };

    std::vector<Entry> entries;
    int total = 0;
};

//==============================================================================
/** One track or bus row of the document and what the check made of it. */
struct DocumentRow
{
    Section section = Section::tracks;
    int index = 0;

    /** "tracks[3]" or "buses[0]". */
    juce::String path;

    /** The row's id as decimal text; empty for a row without an id (nothing refers to it). */
    juce::String id;

    /** What sentences call the row: its name, or "track " / "bus " + id. */
    juce::String displayName;

    bool isMaster = false;
    bool isBus = false;

    /** The row as it goes into the checked document; null when the row is skipped. */
    juce::DynamicObject::Ptr checked;

    /** The row its output feeds and the row its routed input takes, when kept; empty for
        any other routing. */
    juce::String outputTargetId;
    juce::String inputSourceId;
};

/** The rows of "tracks" and "buses" in document order, and the ids they hold. */
struct RowTable
{
    std::vector<DocumentRow> tracks;
    std::vector<DocumentRow> buses;

    /** The kept row of each id. */
    const DocumentRow* find (const juce::String& id) const;

    std::unordered_map<juce::String, std::pair<Section, size_t>> rowById;
};

/** The saved inserts the check kept. */
struct KeptInserts
{
    juce::Array<juce::var> rows;

    /** The ids of the kept inserts, which automation lanes may target. */
    std::unordered_set<juce::String> ids;

    /** For each kept row, in order: its index in "inserts", host id and key source id
        (empty without a key input). */
    struct Link
    {
        int index;
        juce::String hostId;
        juce::String keySourceId;
    };
    std::vector<Link> links;
};

//==============================================================================
/** The nesting and value count of an already parsed document; the limit refusal, or
    nothing. Walks without recursion and stops at the first limit. */
std::optional<juce::String> measureDocument (const juce::var& document, const DocumentLimits& limits);

/** The refusals that reject the document as a whole: the root, the kinds of the top-level
    values and the number of rows. Nothing when the document may be opened. */
std::optional<juce::String> refuseTopLevel (const juce::var& document, const DocumentLimits& limits);

/** The top-level values whose type is right but whose value cannot be applied (a time
    outside the timeline, a time signature below 1): removed from `root` and reported. */
void checkTopLevelValues (juce::DynamicObject& root, FailureLog& failures);

/** Decides which rows of "tracks" and "buses" are kept, from their ids: a row that is not
    an object, has an id that is no track id, repeats an id or takes the master's id is
    skipped. Each kept row gets its checked copy with the id written as decimal text. */
RowTable admitRows (const juce::var& tracks, const juce::var& buses, FailureLog& failures);

/** Checks the saved inserts against the rows: kept rows with their values checked, the
    rest skipped and reported. */
KeptInserts checkInserts (const juce::var& inserts, const RowTable& rows, FailureLog& failures);

/** Checks the values of each kept row: types, automation mode, routing values and
    automation lanes. Values that cannot be applied are removed from the row's copy. */
void checkRowValues (RowTable& rows, const KeptInserts& inserts, FailureLog& failures);

/** Checks the automation lanes of one kept row and writes the kept ones into its copy. */
void checkAutomationLanes (DocumentRow& row, const KeptInserts& inserts,
                           std::unordered_set<juce::String>& laneIds, FailureLog& failures);

/** Removes the routes (outputs, routed inputs and insert key inputs, in the order the
    open applies them) that would close a loop, and reports each. */
void breakFeedbackLoops (RowTable& rows, KeptInserts& inserts, FailureLog& failures);
} // namespace quillmoor::hydration::document
