#include "mix/MidiRecordSettings.h"

#include <algorithm>
#include <array>

namespace quillmoor
{
namespace
{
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
    return typeNames[static_cast<size_t> (type)];
}

MidiRecordSettings MidiRecordSettings::mergedWith (const juce::var& settings) const
{
    auto result = *this;
    auto* object = settings.getDynamicObject();
    if (object == nullptr)
        return result;

    if (object->hasProperty ("merge"))
        result.merge = static_cast<bool> (object->getProperty ("merge"));

    if (object->hasProperty ("mergeReleaseMode"))
        if (const auto mode = indexIn (std::array<const char*, 3> { "latch", "latchUntilNextEvent", "touch" },
                                       object->getProperty ("mergeReleaseMode").toString());
            mode >= 0)
            result.mergeReleaseMode = mode;

    if (object->hasProperty ("waitForNote"))
        result.waitForNote = static_cast<bool> (object->getProperty ("waitForNote"));

    const auto filter = object->getProperty ("inputFilter");
    if (filter.getDynamicObject() == nullptr)
        return result;

    if (const auto mode = indexIn (std::array<const char*, 3> { "all", "only", "allExcept" }, filter.getProperty ("mode", {}).toString());
        mode >= 0)
        result.inputFilterMode = mode;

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
} // namespace quillmoor
