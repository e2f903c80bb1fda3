#pragma once

#include "foundation/Json.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string_view>

namespace quillmoor::hydration
{
/** The bounds a session document must keep. */
struct DocumentLimits
{
    /** Most track rows (the master row not counted) plus bus rows: the Edit's track limit. */
    int maxTrackRows = 400;

    /** Deepest nesting of arrays and objects. */
    int maxDepth = 128;

    /** Most values in the document (every object, array, string, number, literal). */
    juce::int64 maxValues = 16777216;
};

/** A document that passed the check as a whole. */
struct CheckedDocument
{
    /** What the passes apply: the rows the check left out are gone and the values it did
        not accept are removed; ids are written as decimal text. Never the caller's own
        objects where anything had to change: the document the page sent is not touched. */
    juce::var document;

    /** One sentence per row or value left out, in document order ("tracks[3].id 1001 is
        used twice; row skipped."). Each counts as one failure of the load. */
    juce::StringArray failures;

    /** How many rows and values were left out: each counts as one failure of the load.
        Equals failures.size() unless a document has more than a thousand; then the last
        sentence counts the ones not listed, and this number stays exact. */
    int failureCount = 0;
};

/** The verdict on a whole session document. */
struct DocumentVerdict
{
    /** Set when the document may be opened. */
    std::optional<CheckedDocument> checked;

    /** Otherwise the refusal, "Session document: " + JSON path + what is wrong ("Session
        document: tracks must be an array."), or the limit the document exceeds ("Session
        document is nested deeper than 128 levels.", "Session document holds more than
        16777216 values."). */
    juce::String refusal;

    bool isRefused() const noexcept { return ! checked.has_value(); }
};

/** Checks a session document before anything of the open session changes. A pure
    function: any thread, no engine, no files. The nesting and value limits are checked
    here too, so a document parsed elsewhere (an inline request) is held to them as well.

    Refused as a whole: a root that is not an object; "tracks", "buses" or "inserts" that
    is not an array; a transport value of the wrong kind; more track and bus rows than
    `maxTrackRows`; the nesting and value limits. Everything else that is wrong is left out
    row by row or value by value and named in `failures`: ids that are no track ids, repeat
    another row's id or take the master's; values of the wrong kind; values the setters
    refuse (automation modes, output types, routes to rows that do not exist, lanes the
    lane store refuses); routes that would close a loop through outputs, routed inputs and
    insert key inputs; saved inserts without a host, beyond 20 per host, or whose state
    reference could name any file but its own sidecar. */
DocumentVerdict checkSessionDocument (const juce::var& document, const DocumentLimits& limits = {});

/** The parse of a request file's text under the document's limits. */
struct ParsedDocument
{
    juce::var value;

    /** Empty when the text parsed. A limit reads "Session document is nested deeper than
        128 levels." or "Session document holds more than 16777216 values."; any other
        failure names its byte offset. */
    juce::String error;
};

ParsedDocument parseSessionDocument (std::string_view utf8, const DocumentLimits& limits = {});
} // namespace quillmoor::hydration
