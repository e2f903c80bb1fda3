// Region ids of the live Edit's elements by hash, so that finding the region an id names
// costs one probe instead of a walk over every clip of every track.
#include "regions/RegionIdIndex.h"

#include <algorithm>

namespace quillmoor
{
RegionIdIndex::~RegionIdIndex()
{
    // The tree holds a raw pointer to its listener, so the index must detach before it is
    // destroyed.
    watched.removeListener (this);
}

std::vector<juce::ValueTree> RegionIdIndex::carriersOf (const juce::ValueTree& editState, const juce::String& id)
{
    // Trees compare by the data they share, not by content, so another Edit forces a rebuild. A
    // redirect leaves `watched` invalid, and the next lookup rebuilds then too.
    if (watched != editState || ! watched.isValid())
        watch (editState);

    const auto found = elementsById.find (id);
    if (found == elementsById.end())
        return {};

    // Entries whose element lost the id or left the Edit are dropped here.
    auto& elements = found->second;
    elements.erase (std::remove_if (elements.begin(), elements.end(), [this, &id] (const juce::ValueTree& element)
                                    { return element[property].toString() != id || ! element.isAChildOf (watched); }),
                    elements.end());

    // Copied first, because erasing the entry destroys the vector that `elements` refers to.
    auto carriers = elements;
    if (elements.empty())
        elementsById.erase (found);
    return carriers;
}

void RegionIdIndex::watch (const juce::ValueTree& editState)
{
    watched.removeListener (this);
    watched = editState;
    elementsById.clear();
    if (! watched.isValid())
        return;

    watched.addListener (this);
    addTree (watched);
}

void RegionIdIndex::addTree (const juce::ValueTree& tree)
{
    add (tree);
    for (const auto& child : tree)
        addTree (child);
}

void RegionIdIndex::add (const juce::ValueTree& element)
{
    const auto id = element[property].toString();
    if (id.isEmpty())
        return;

    auto& elements = elementsById[id];
    // An id changed from A to B and back to A finds the element still listed under A, so it is not
    // added twice.
    if (std::find (elements.begin(), elements.end(), element) == elements.end())
        elements.push_back (element);
}

void RegionIdIndex::removeTree (const juce::ValueTree& tree)
{
    // Looks only under the id the element carries now. A leftover entry under an earlier id stays
    // until `carriersOf` asks for that id.
    if (const auto found = elementsById.find (tree[property].toString()); found != elementsById.end())
    {
        auto& elements = found->second;
        elements.erase (std::remove (elements.begin(), elements.end(), tree), elements.end());
        if (elements.empty())
            elementsById.erase (found);
    }

    for (const auto& child : tree)
        removeTree (child);
}

void RegionIdIndex::valueTreePropertyChanged (juce::ValueTree& element, const juce::Identifier& changed)
{
    // The callback does not give the previous id, so the old entry stays behind for `carriersOf`
    // to drop.
    if (changed == property)
        add (element);
}

void RegionIdIndex::valueTreeChildAdded (juce::ValueTree&, juce::ValueTree& child)
{
    addTree (child);
}

void RegionIdIndex::valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree& child, int)
{
    removeTree (child);
}
} // namespace quillmoor
