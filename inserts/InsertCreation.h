#pragma once

#include <juce_core/juce_core.h>

#include <map>

namespace quillmoor
{
/** The insert creations the page asked for and that have not finished: "queued" from the
    request until its posted step starts, "creating" while it runs. Finished and cancelled
    creations are forgotten (their outcome travels in the pushed events), so an id that is
    not here reads "none". Message thread only. */
class InsertCreateRegistry
{
public:
    /** Stores "queued" for a non-empty id (replacing any status). */
    void queued (const juce::String& insertId);

    /** "queued" becomes "creating"; nothing when the id is not held (a second request with
        the same id that finished first already removed it). */
    void creating (const juce::String& insertId);

    void finished (const juce::String& insertId);

    /** The stored status, or "none". */
    juce::String status (const juce::String& insertId) const;

private:
    std::map<juce::String, juce::String> statuses;
};

/** The largest "insertCreationFailed" data the push channel can carry in one event. */
inline constexpr size_t maxCreationFailureBytes = 16128;

/** Shrinks the data of an "insertCreationFailed" event in place until its one-line JSON
    text fits `maxCreationFailureBytes`: up to three passes cut the message (2000, 500, then
    120 characters) and the attempts (the first eight, each cut to a quarter of that, then
    "… and <n> more"); what still does not fit loses its attempts and has its message cut
    to 120 and its names to 200 characters. Data that fits, and anything that is not an
    object, is left as it is. */
void boundInsertCreationFailure (juce::var& payload);

/** The text cut to `maxChars` code points, with "…" when cut; a value that is not text
    becomes its text form (null the empty text). */
juce::String cutForDisplay (const juce::var& value, int maxChars);
} // namespace quillmoor
