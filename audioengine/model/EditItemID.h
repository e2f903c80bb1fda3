#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <functional>

namespace audioengine
{
/** The identity of a track, clip or plug-in within one Edit (property "id", a decimal
    64-bit integer). Zero means "no item". */
class EditItemID
{
public:
    constexpr EditItemID() = default;

    static constexpr EditItemID fromRawID (std::int64_t raw) { EditItemID i; i.rawID = raw; return i; }
    static EditItemID fromVar (const juce::var& v) { return fromRawID (static_cast<std::int64_t> (v.toString().getLargeIntValue())); }
    static EditItemID fromString (const juce::String& s) { return fromRawID (static_cast<std::int64_t> (s.getLargeIntValue())); }
    static EditItemID fromID (const juce::ValueTree& v);
    static EditItemID fromProperty (const juce::ValueTree& v, const juce::Identifier& property);

    constexpr std::int64_t getRawID() const { return rawID; }
    constexpr bool isValid() const { return rawID != 0; }
    constexpr bool isInvalid() const { return rawID == 0; }

    juce::String toString() const { return juce::String (static_cast<juce::int64> (rawID)); }
    juce::var toVar() const { return toString(); }

    void writeID (juce::ValueTree& v, juce::UndoManager* um) const;

    constexpr bool operator== (const EditItemID& o) const { return rawID == o.rawID; }
    constexpr bool operator!= (const EditItemID& o) const { return rawID != o.rawID; }
    constexpr bool operator<  (const EditItemID& o) const { return rawID <  o.rawID; }

private:
    std::int64_t rawID = 0;
};

/** An item of a project: the project's id and the item's id within it. */
struct ProjectItemID
{
    int projectID = 0;
    int itemID = 0;

    /** A new id for the given project, unique within this process run. */
    static ProjectItemID createNewID (int projectID);

    bool isValid() const { return itemID != 0; }
    juce::String toString() const { return juce::String (projectID) + "_" + juce::String (itemID); }
    static ProjectItemID fromString (const juce::String& s);

    bool operator== (const ProjectItemID& o) const { return projectID == o.projectID && itemID == o.itemID; }
    bool operator!= (const ProjectItemID& o) const { return ! operator== (o); }
};
} // namespace audioengine

template <>
struct std::hash<audioengine::EditItemID>
{
    std::size_t operator() (const audioengine::EditItemID& id) const noexcept { return std::hash<std::int64_t>() (id.getRawID()); }
};
