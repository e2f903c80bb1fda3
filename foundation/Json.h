#pragma once

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmoor::json
{
//==============================================================================
// Writing

/** The three layouts in which the program writes JSON texts.

    multiLine:  objects and arrays open a new line per member, indented by two spaces,
                lines ending in "\r\n" (bridge replies, list texts, snapshots);
    singleLine: everything on one line with ": " after keys and ", " between members
                (push envelopes, meter frames);
    compact:    one line without any spaces. */
enum class Layout
{
    multiLine,
    singleLine,
    compact
};

/** Writes a var as JSON text in valid UTF-8.

    Unlike juce::JSON::toString, non-ASCII characters are written as they are (UTF-8),
    control characters use valid escapes (BEL becomes \u0007), integers have no decimal
    point, doubles use the shortest text that reads back to the same value, and values
    JSON cannot hold (undefined, NaN, infinities, methods) are written as null.
    A lone surrogate in a text is written as its escape ("\ud800", as JavaScript's
    JSON.stringify does); any other byte that is not valid UTF-8 becomes U+FFFD. */
std::string write (const juce::var& value, Layout layout = Layout::multiLine);

/** The same text as a juce::String. */
juce::String toString (const juce::var& value, Layout layout = Layout::multiLine);

/** Appends a JSON string literal (with quotes) for UTF-8 text, under the rules of write(). */
void appendQuoted (std::string& out, std::string_view utf8);

/** Builds an object from name/value pairs, in the order given:
    object ({ { "id", id }, { "result", result } }). */
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members);

//==============================================================================
// Reading

/** Bounds on what parse() builds. A text that reaches one is refused as a whole. */
struct Limits
{
    /** Deepest nesting of arrays and objects; a text with maxDepth levels parses, one with
        maxDepth + 1 does not. The parser never uses more stack for a deeper text, but a
        parsed value is freed recursively: keep this in the low thousands at most. */
    int maxDepth = 512;

    /** Most values in the text: every object, array, string, number, literal counts one
        (object keys do not count). */
    juce::int64 maxValues = 1 << 20;
};

/** Why a text was refused. */
enum class Failure
{
    none,
    syntax,      ///< not JSON as RFC 8259 defines it, or not valid UTF-8
    depthLimit,  ///< nested deeper than Limits::maxDepth
    valueLimit,  ///< more values than Limits::maxValues
};

/** What parse() gives back: a value, or a failure with its byte offset and a message that
    names the offset or the limit ("expected ':' at byte 12", "nesting deeper than 512
    levels at byte 513"). */
struct Parsed
{
    juce::var value;
    Failure failure = Failure::none;
    size_t errorOffset = 0;
    juce::String error;

    /** Where the value of each member of a top-level object lies in the text, as a byte
        range [first, second); lets a caller answer with a member exactly as it was sent. */
    std::vector<std::pair<juce::String, std::pair<size_t, size_t>>> topLevelMemberSpans;

    bool ok() const noexcept { return failure == Failure::none; }

    /** The byte range of a top-level member's value, when the text is an object holding it. */
    std::optional<std::pair<size_t, size_t>> memberSpan (const juce::String& name) const;
};

/** The strict JSON reader for every text the page, a file or another program gives us.

    Exactly RFC 8259: one value of any kind (an object, an array or a scalar) with optional
    white space around it; strings in double quotes only; no trailing commas, comments,
    byte-order mark, NaN or Infinity; valid UTF-8 only. Objects keep their members in text
    order; an object that repeats a member name is refused (at the repeated name). Integers that fit 32 bits become int,
    those that fit 64 bits int64 (exactly); other numbers become double, and a number too
    large for a double is refused. A "\u0000" inside a string is refused (a juce::String
    cannot hold it); an escaped lone surrogate is kept and written back escaped.

    Works without recursion: a deep text costs heap, bounded by `limits`, never stack.
    Any thread. The framework's juce::JSON::parse stays for the program's own data only. */
Parsed parse (std::string_view utf8, const Limits& limits = {});
Parsed parse (const juce::String& text, const Limits& limits = {});
inline Parsed parse (const std::string& utf8, const Limits& limits = {}) { return parse (std::string_view (utf8), limits); }
inline Parsed parse (const char* utf8, const Limits& limits = {}) { return parse (std::string_view (utf8), limits); }
} // namespace quillmoor::json
