#pragma once

#include <juce_core/juce_core.h>

#include <unordered_map>
#include <utility>
#include <vector>

namespace quillmoor
{
/** The page's automation lanes by native track key ("master" for the master track).

    Keys are visited in the order they were first used and the lanes of one key in their
    stored order, so listing every lane, deleting by id and collecting the driven
    controls give the same answer every time. Message thread only. */
class AutomationLaneStore
{
public:
    using Entry = std::pair<juce::String, juce::Array<juce::var>>;

    /** The lanes under `key`; an absent key starts an empty list at the end. */
    juce::Array<juce::var>& lanesUnder (const juce::String& key)
    {
        if (const auto found = index.find (key); found != index.end())
            return entries[found->second].second;

        index.emplace (key, entries.size());
        return entries.emplace_back (key, juce::Array<juce::var>()).second;
    }

    /** The lanes under `key`, or null when the key was never used. */
    const juce::Array<juce::var>* find (const juce::String& key) const
    {
        const auto found = index.find (key);
        return found != index.end() ? &entries[found->second].second : nullptr;
    }

    void clear()
    {
        entries.clear();
        index.clear();
    }

    bool isEmpty() const noexcept { return entries.empty(); }

    auto begin() noexcept { return entries.begin(); }
    auto end() noexcept { return entries.end(); }
    auto begin() const noexcept { return entries.begin(); }
    auto end() const noexcept { return entries.end(); }

private:
    std::vector<Entry> entries;
    std::unordered_map<juce::String, size_t> index;
};
} // namespace quillmoor
