#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <unordered_map>
#include <vector>

namespace quillmoor
{
/** The elements of the live Edit that carry each region id, kept up to date as elements are
    added, removed or given an id. An entry may outlive its element's id or its place in the
    Edit: `carriersOf` leaves those out, so the answer is every element in the Edit that
    carries the id now, found without walking the Edit. */
class RegionIdIndex final : private juce::ValueTree::Listener
{
public:
    explicit RegionIdIndex (const juce::Identifier& regionIdProperty) : property (regionIdProperty) {}
    ~RegionIdIndex() override;

    /** The elements under `editState` whose region id is `id`, in no particular order. */
    std::vector<juce::ValueTree> carriersOf (const juce::ValueTree& editState, const juce::String& id);

private:
    const juce::Identifier property;
    juce::ValueTree watched;
    std::unordered_map<juce::String, std::vector<juce::ValueTree>> elementsById;

    void watch (const juce::ValueTree& editState);
    void addTree (const juce::ValueTree& tree);
    void add (const juce::ValueTree& element);
    void removeTree (const juce::ValueTree& tree);

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;
    void valueTreeRedirected (juce::ValueTree&) override { watched = {}; }

    JUCE_DECLARE_NON_COPYABLE (RegionIdIndex)
};
} // namespace quillmoor
