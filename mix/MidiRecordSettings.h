#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace quillmoor
{
/** The MIDI record options the user sets: merge with existing content, how a merge
    releases, wait for the first note, and which message types are recorded. */
struct MidiRecordSettings
{
    /** Recorded message types, in the order of their bridge names. */
    enum class MessageType
    {
        notes = 0,
        controllers = 1,
        pitchBend = 2,
        channelPressure = 3,
        polyPressure = 4,
        programChange = 5
    };

    bool merge = false;
    int mergeReleaseMode = 2;   ///< 0 "latch", 1 "latchUntilNextEvent", 2 "touch"
    bool waitForNote = false;
    int inputFilterMode = 0;    ///< 0 "all", 1 "only", 2 "allExcept"
    std::vector<MessageType> inputFilterTypes;   ///< no duplicates, in the order given

    /** These settings with the fields of a bridge settings object merged in; unusable
        values are skipped field by field, and a value that is not an object changes
        nothing. */
    MidiRecordSettings mergedWith (const juce::var& settings) const;

    static juce::String nameOf (MessageType);

    /** {"merge", "mergeReleaseMode", "waitForNote", "inputFilter": {"mode", "types"}}, the
        types in the order of their bridge names whatever order they were given in. */
    juce::var toJson() const;

    bool operator== (const MidiRecordSettings&) const = default;
};
} // namespace quillmoor
