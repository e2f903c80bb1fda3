// The region id index over a bare element tree: every element that carries an id now is
// found, whatever happened to the tree since the index first looked at it.
#include "regions/RegionIdIndex.h"

#include <gtest/gtest.h>

namespace
{
const juce::Identifier regionId { "regionId" };

juce::ValueTree clipCarrying (const juce::String& id)
{
    juce::ValueTree clip ("CLIP");
    clip.setProperty (regionId, id, nullptr);
    return clip;
}

int countCarriers (quillmoor::RegionIdIndex& index, const juce::ValueTree& root, const juce::String& id)
{
    return static_cast<int> (index.carriersOf (root, id).size());
}
} // namespace

TEST (RegionIdIndex, FollowsElementsAddedRemovedAndRenamed)
{
    quillmoor::RegionIdIndex index (regionId);
    juce::ValueTree edit ("EDIT"), track ("TRACK");
    edit.appendChild (track, nullptr);
    track.appendChild (clipCarrying ("a"), nullptr);

    EXPECT_EQ (countCarriers (index, edit, "a"), 1) << "elements present before the first look";
    EXPECT_EQ (countCarriers (index, edit, "b"), 0);

    juce::ValueTree folder ("TRACK");
    folder.appendChild (clipCarrying ("b"), nullptr);
    edit.appendChild (folder, nullptr);
    EXPECT_EQ (countCarriers (index, edit, "b"), 1) << "an added subtree's elements";

    track.getChild (0).setProperty (regionId, "c", nullptr);
    EXPECT_EQ (countCarriers (index, edit, "a"), 0) << "an element that lost the id";
    EXPECT_EQ (countCarriers (index, edit, "c"), 1) << "an element given an id";

    track.appendChild (clipCarrying ("c"), nullptr);
    EXPECT_EQ (countCarriers (index, edit, "c"), 2) << "two carriers of one id";

    edit.removeChild (folder, nullptr);
    EXPECT_EQ (countCarriers (index, edit, "b"), 0) << "a removed subtree";

    // An element that left the tree and took its id elsewhere is not a carrier any more.
    auto moved = track.getChild (1);
    track.removeChild (moved, nullptr);
    folder.appendChild (moved, nullptr);
    EXPECT_EQ (countCarriers (index, edit, "c"), 1);
}

TEST (RegionIdIndex, StartsAgainOnAnotherTree)
{
    quillmoor::RegionIdIndex index (regionId);
    juce::ValueTree first ("EDIT"), second ("EDIT");
    first.appendChild (clipCarrying ("a"), nullptr);
    second.appendChild (clipCarrying ("b"), nullptr);

    EXPECT_EQ (countCarriers (index, first, "a"), 1);
    EXPECT_EQ (countCarriers (index, second, "a"), 0);
    EXPECT_EQ (countCarriers (index, second, "b"), 1);

    first.appendChild (clipCarrying ("b"), nullptr);
    EXPECT_EQ (countCarriers (index, second, "b"), 1) << "the old tree is no longer watched";
}
