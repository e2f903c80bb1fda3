#pragma once

#include <juce_core/juce_core.h>
#include <string>

namespace quillmoor::json
{
/** The three layouts in which the program writes JSON texts.

    multiLine:  objects and arrays open a new line per member, indented by two spaces
                (bridge replies, list texts, snapshots);
    singleLine: everything on one line with ": " after keys and ", " between members
                (push envelopes, meter frames);
    compact:    one line without any spaces. */
enum class Layout
{
    multiLine,
    singleLine,
    compact
};

/** Writes a var as JSON text in UTF-8.

    Unlike juce::JSON::toString, non-ASCII characters are written as they are (UTF-8),
    control characters use valid escapes (BEL becomes \u0007), integers have no decimal
    point, doubles use the shortest text that reads back to the same value, and values
    JSON cannot hold (undefined, NaN, infinities, methods) are written as null. */
std::string write (const juce::var& value, Layout layout = Layout::multiLine);

/** The same text as a juce::String. */
juce::String toString (const juce::var& value, Layout layout = Layout::multiLine);

/** Appends a JSON string literal (with quotes) for UTF-8 text. */
void appendQuoted (std::string& out, std::string_view utf8);
} // namespace quillmoor::json
