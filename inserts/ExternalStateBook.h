#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace quillmoor
{
/** What the program knows of the saved state of each external insert: which inserts
    changed since their state was last written beside the project, the reference last
    written for each, and a change count per insert.

    A save captures states on the message thread, writes them on the "localIo" lane and
    reports back from there, while the user may go on changing the same plug-ins: a capture
    remembers each insert's change count, and a successful save clears the changed mark only
    of inserts whose count has not moved since, so a change made while the save ran is
    saved by the next one. Emptied when the Edit is replaced.

    Shared by the insert manager and every save job that is still running; one lock guards
    everything. Any thread. */
class ExternalStateBook
{
public:
    /** What a capture needs to know of one insert. */
    struct Entry
    {
        bool changed = false;
        std::optional<juce::var> persistedReference;
        std::uint64_t changeCount = 0;
    };

    /** The insert's state may differ from what was last written. */
    void markChanged (const juce::String& insertId);

    Entry entryFor (const juce::String& insertId) const;

    /** A save wrote these references: each is remembered, and each insert whose change
        count still equals the one captured is no longer changed. */
    struct Written
    {
        juce::String insertId;
        juce::var reference;
        std::uint64_t capturedChangeCount = 0;
    };
    void saved (const std::vector<Written>& written);

    /** A save failed: every insert it captured counts as changed and forgets its reference. */
    void saveFailed (const juce::StringArray& insertIds);

    /** Forgets everything (the Edit is being replaced). */
    void clear();

    /** Forgets only the written references (the project folder changed, so they name
        files the new folder does not have). */
    void forgetReferences();

    bool isChanged (const juce::String& insertId) const { return entryFor (insertId).changed; }

private:
    mutable std::mutex lock;
    std::map<juce::String, Entry> entries;
};
} // namespace quillmoor
