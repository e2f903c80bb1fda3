#pragma once

#include "mix/AutomationLanes.h"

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
        readPoints.clear();
    }

    /** Reads the points of a lane just stored, once, for its applies and re-applies (a
        tempo change, a mode or a bypass re-applies every lane it touches). */
    void rememberPoints (const juce::var& lane)
    {
        const auto id = lane.getProperty ("id", {});
        if (! id.isString() || lane.getObject() == nullptr)
            return;

        const auto points = lane.getProperty ("points", {});
        readPoints[id.toString()] = { lane, points.getArray(), points.size(), lanes::lanePointsOf (points) };
    }

    /** The points read when `lane` was stored, or null when it was not stored that way or
        has had its points array replaced since. Stored lanes are never edited in place apart
        from their "bypassed" flag. */
    const std::vector<lanes::LanePoint>* pointsOf (const juce::var& lane) const
    {
        const auto* object = lane.getObject();
        const auto id = object != nullptr ? lane.getProperty ("id", {}) : juce::var();
        if (! id.isString())
            return nullptr;

        const auto found = readPoints.find (id.toString());
        if (found == readPoints.end() || found->second.lane.getObject() != object)
            return nullptr;

        const auto points = lane.getProperty ("points", {});
        return points.getArray() == found->second.array && points.size() == found->second.size ? &found->second.points : nullptr;
    }

    void forgetPoints (const juce::String& laneId) { readPoints.erase (laneId); }

    bool isEmpty() const noexcept { return entries.empty(); }

    auto begin() noexcept { return entries.begin(); }
    auto end() noexcept { return entries.end(); }
    auto begin() const noexcept { return entries.begin(); }
    auto end() const noexcept { return entries.end(); }

private:
    struct ReadPoints
    {
        juce::var lane;   // held, so that no other object can take its address
        const juce::Array<juce::var>* array = nullptr;
        int size = 0;
        std::vector<lanes::LanePoint> points;
    };

    std::vector<Entry> entries;
    std::unordered_map<juce::String, size_t> index;
    std::unordered_map<juce::String, ReadPoints> readPoints;
};
} // namespace quillmoor
