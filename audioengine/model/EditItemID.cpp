/*
 * Converts item ids to and from the tree properties and text that hold them, and numbers new
 * project items from a per-process counter.
 */
#include "audioengine/model/EditItemID.h"

#include "audioengine/model/Identifiers.h"

namespace audioengine
{
EditItemID EditItemID::fromID (const juce::ValueTree& v)
{
    return fromProperty (v, IDs::id);
}

EditItemID EditItemID::fromProperty (const juce::ValueTree& v, const juce::Identifier& property)
{
    return fromVar (v.getProperty (property));
}

void EditItemID::writeID (juce::ValueTree& v, juce::UndoManager* um) const
{
    v.setProperty (IDs::id, toVar(), um);
}

ProjectItemID ProjectItemID::createNewID (int projectID)
{
    static std::atomic<int> last { 0 };
    // Start from a random point so that ids of different runs rarely meet.
    static const int base = juce::Random::getSystemRandom().nextInt (1 << 24) * 64;
    // The counter is raised before use, so even a base of 0 gives a first itemID of 1, which
    // isValid() accepts.
    return { projectID, base + (++last) };
}

ProjectItemID ProjectItemID::fromString (const juce::String& s)
{
    // "12_345" gives { 12, 345 }; text without an underscore leaves itemID at 0, so the result is
    // invalid.
    return { s.upToFirstOccurrenceOf ("_", false, false).getIntValue(),
             s.fromFirstOccurrenceOf ("_", false, false).getIntValue() };
}
} // namespace audioengine
