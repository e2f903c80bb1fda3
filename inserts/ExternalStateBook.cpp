/*
 * Keeps one entry per insert id in a map, with the lock held for the whole of each method here.
 * Marking a change raises the entry's count, and a finished save is compared with that count.
 * Readers get a copy, so no reference to an entry outlives the lock.
 */
#include "inserts/ExternalStateBook.h"

namespace quillmoor
{
void ExternalStateBook::markChanged (const juce::String& insertId)
{
    const std::lock_guard guard (lock);
    auto& entry = entries[insertId];
    entry.changed = true;
    ++entry.changeCount;
}

ExternalStateBook::Entry ExternalStateBook::entryFor (const juce::String& insertId) const
{
    const std::lock_guard guard (lock);
    const auto found = entries.find (insertId);
    return found != entries.end() ? found->second : Entry {};
}

void ExternalStateBook::saved (const std::vector<Written>& written)
{
    const std::lock_guard guard (lock);

    for (const auto& w : written)
    {
        auto& entry = entries[w.insertId];
        entry.persistedReference = w.reference;

        // With a count of 3 captured and 4 now, the mark stays.
        if (entry.changeCount == w.capturedChangeCount)
            entry.changed = false;
    }
}

void ExternalStateBook::saveFailed (const juce::StringArray& insertIds)
{
    const std::lock_guard guard (lock);

    for (const auto& id : insertIds)
    {
        auto& entry = entries[id];
        entry.changed = true;
        // Raising the count keeps another save, captured earlier but finishing later, from
        // clearing the mark.
        ++entry.changeCount;
        entry.persistedReference.reset();
    }
}

void ExternalStateBook::clear()
{
    const std::lock_guard guard (lock);
    entries.clear();
}

void ExternalStateBook::forgetReferences()
{
    const std::lock_guard guard (lock);
    for (auto& [id, entry] : entries)
        entry.persistedReference.reset();
}
} // namespace quillmoor
