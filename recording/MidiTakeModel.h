#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** The plain values in which MIDI content travels between a recording, the track's MIDI
    regions and the bridge: no engine, no Edit, no threads. Positions are ticks, 960 per
    quarter note, as doubles: timeline ticks in a take, content ticks (from the start of a
    region's content) in a region. */
namespace quillmoor::midirec
{
/** How a recorded note was played, kept beside the note as it now stands. */
struct Performance
{
    double startTicks = 0.0;
    double durationTicks = 0.0;
    int velocity = 0;
    int pitch = 0;

    bool operator== (const Performance&) const = default;
};

/** One note. */
struct Note
{
    juce::String id;        ///< program-made id; empty when it has none yet
    int pitch = 60;
    double startTicks = 0.0;
    double durationTicks = 960.0;
    int velocity = 100;
    int channel = 0;        ///< 0 = the track's default channel, else 1 to 15
    bool muted = false;
    std::optional<Performance> performance;

    bool operator== (const Note&) const = default;
};

/** One controller event: "cc", "programChange", "polyPressure", "pitchBend" or
    "channelPressure" (not checked here). */
struct Controller
{
    juce::String id;        ///< program-made id; may be empty
    juce::String type;
    int controller = -1;    ///< controller number ("cc") or note number ("polyPressure"); -1 for none
    int value = 0;          ///< 0..127, pitch bend -8192..8191
    double ticks = 0.0;
    int channel = 0;        ///< 0 = default, else 1 to 15

    bool operator== (const Controller&) const = default;
};
} // namespace quillmoor::midirec
