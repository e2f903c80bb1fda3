/*
 * Converts the MIDI recording settings to and from the JSON form. The name tables tie each text to
 * a stored number, and both directions use them, so what toJson writes can be passed to
 * mergedWith. Merging works on a copy and changes only the settings the input names validly.
 */
#include "mix/MidiRecordSettings.h"

#include "foundation/Json.h"

#include <algorithm>
#include <array>

namespace quillmoor
{
namespace
{
// A name's place in its table is the stored mode number, so reordering a table changes what
// existing values mean.
constexpr std::array<const char*, 3> releaseModeNames { "latch", "latchUntilNextEvent", "touch" };
constexpr std::array<const char*, 3> filterModeNames { "all", "only", "allExcept" };
// The order must match the MessageType values, because indexes are cast to the enum and back.
constexpr std::array<const char*, 6> typeNames { "notes", "controllers", "pitchBend", "channelPressure", "polyPressure", "programChange" };

/** The index of `text` in `names`, or -1. */
template <size_t N>
int indexIn (const std::array<const char*, N>& names, const juce::String& text)
{
    for (size_t i = 0; i < N; ++i)
        if (text == names[i])
            return static_cast<int> (i);

    return -1;
}
} // namespace

juce::String MidiRecordSettings::nameOf (MessageType type)
{
    // No range check: the type must be one of those named in the table.
    return typeNames[static_cast<size_t> (type)];
}

MidiRecordSettings MidiRecordSettings::mergedWith (const juce::var& settings) const
{
    auto result = *this;
    auto* object = settings.getDynamicObject();
    if (object == nullptr)
        return result;

    // The presence check tells a missing key, which keeps the current value, from an explicit
    // false.
    if (object->hasProperty ("merge"))
        result.merge = static_cast<bool> (object->getProperty ("merge"));

    // An unknown name gives -1 and leaves the mode as it was.
    if (object->hasProperty ("mergeReleaseMode"))
        if (const auto mode = indexIn (releaseModeNames, object->getProperty ("mergeReleaseMode").toString());
            mode >= 0)
            result.mergeReleaseMode = mode;

    if (object->hasProperty ("waitForNote"))
        result.waitForNote = static_cast<bool> (object->getProperty ("waitForNote"));

    // A missing filter reads as a void value, which is no object either, so both cases leave the
    // filter settings alone.
    const auto filter = object->getProperty ("inputFilter");
    if (filter.getDynamicObject() == nullptr)
        return result;

    if (const auto mode = indexIn (filterModeNames, filter.getProperty ("mode", {}).toString());
        mode >= 0)
        result.inputFilterMode = mode;

    // A given array replaces the whole list, so an empty one clears it, while a missing or
    // non-array value keeps the current types. Unknown names and repeats are dropped: "notes",
    // "other", "notes" leaves just notes.
    if (const auto* types = filter.getProperty ("types", {}).getArray())
    {
        result.inputFilterTypes.clear();

        for (const auto& name : *types)
            if (const auto index = indexIn (typeNames, name.toString()); index >= 0)
                if (const auto type = static_cast<MessageType> (index);
                    std::find (result.inputFilterTypes.begin(), result.inputFilterTypes.end(), type) == result.inputFilterTypes.end())
                    result.inputFilterTypes.push_back (type);
    }

    return result;
}

juce::var MidiRecordSettings::toJson() const
{
    // Out-of-range modes read as the first name, as a stored value from elsewhere might.
    const auto nameIn = [] (const auto& names, int index)
    { return juce::String (index >= 0 && index < static_cast<int> (names.size()) ? names[static_cast<size_t> (index)] : names[0]); };

    // Types come out in table order, not stored order: pitchBend stored before notes is written as
    // notes, pitchBend.
    juce::Array<juce::var> types;
    for (size_t i = 0; i < typeNames.size(); ++i)
        if (std::find (inputFilterTypes.begin(), inputFilterTypes.end(), static_cast<MessageType> (i)) != inputFilterTypes.end())
            types.add (typeNames[i]);

    return json::object ({ { "merge", merge },
                           { "mergeReleaseMode", nameIn (releaseModeNames, mergeReleaseMode) },
                           { "waitForNote", waitForNote },
                           { "inputFilter", json::object ({ { "mode", nameIn (filterModeNames, inputFilterMode) }, { "types", types } }) } });
}
} // namespace quillmoor
