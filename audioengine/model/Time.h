/*
 * Keeps points in time apart from lengths of time, and seconds apart from beats, by wrapping a
 * double in separate types, so that mixing them up fails to compile. Subtracting two positions
 * gives a duration, and adding a duration to a position gives a position. TimeRange builds on the
 * seconds types and keeps its end from falling before its start; ClipPosition pairs such a range
 * with an offset. MidiChannel guards a channel number in a similar way. These are plain values
 * with no shared state.
 */
#pragma once

#include <cmath>

namespace audioengine
{
class TimeDuration;

/** A point on the timeline, in seconds. */
class TimePosition
{
public:
    constexpr TimePosition() = default;

    static constexpr TimePosition fromSeconds (double s) { TimePosition p; p.seconds = s; return p; }
    // Both arguments are doubles, so fractions survive: 22050 samples at 44100 Hz give 0.5 s. The
    // rate must not be zero.
    static constexpr TimePosition fromSamples (double samples, double sampleRate) { return fromSeconds (samples / sampleRate); }

    constexpr double inSeconds() const { return seconds; }

    // The comparison is exact, with no tolerance, so positions reached by different arithmetic may
    // differ in the last bits: 0.1 + 0.2 does not equal 0.3.
    constexpr bool operator== (const TimePosition& o) const { return seconds == o.seconds; }
    constexpr bool operator!= (const TimePosition& o) const { return seconds != o.seconds; }
    constexpr bool operator<  (const TimePosition& o) const { return seconds <  o.seconds; }
    constexpr bool operator<= (const TimePosition& o) const { return seconds <= o.seconds; }
    constexpr bool operator>  (const TimePosition& o) const { return seconds >  o.seconds; }
    constexpr bool operator>= (const TimePosition& o) const { return seconds >= o.seconds; }

private:
    double seconds = 0.0;
};

/** A length of time, in seconds. */
class TimeDuration
{
public:
    constexpr TimeDuration() = default;

    static constexpr TimeDuration fromSeconds (double s) { TimeDuration d; d.seconds = s; return d; }
    static constexpr TimeDuration fromSamples (double samples, double sampleRate) { return fromSeconds (samples / sampleRate); }

    constexpr double inSeconds() const { return seconds; }

    constexpr bool operator== (const TimeDuration& o) const { return seconds == o.seconds; }
    constexpr bool operator!= (const TimeDuration& o) const { return seconds != o.seconds; }
    constexpr bool operator<  (const TimeDuration& o) const { return seconds <  o.seconds; }
    constexpr bool operator<= (const TimeDuration& o) const { return seconds <= o.seconds; }
    constexpr bool operator>  (const TimeDuration& o) const { return seconds >  o.seconds; }
    constexpr bool operator>= (const TimeDuration& o) const { return seconds >= o.seconds; }

    constexpr TimeDuration operator+ (TimeDuration o) const { return fromSeconds (seconds + o.seconds); }
    // The result may be negative: 1 s minus 3 s gives -2 s. Clamping happens only when a length is
    // turned into a TimeRange.
    constexpr TimeDuration operator- (TimeDuration o) const { return fromSeconds (seconds - o.seconds); }
    constexpr TimeDuration operator* (double f) const { return fromSeconds (seconds * f); }
    constexpr TimeDuration operator-() const { return fromSeconds (-seconds); }

private:
    double seconds = 0.0;
};

// There is no operator for adding two positions, so such a sum does not compile.
constexpr TimePosition operator+ (TimePosition p, TimeDuration d) { return TimePosition::fromSeconds (p.inSeconds() + d.inSeconds()); }
constexpr TimePosition operator- (TimePosition p, TimeDuration d) { return TimePosition::fromSeconds (p.inSeconds() - d.inSeconds()); }
// Signed: the result is negative when a lies before b.
constexpr TimeDuration operator- (TimePosition a, TimePosition b) { return TimeDuration::fromSeconds (a.inSeconds() - b.inSeconds()); }

// Reads the duration as measured from time zero, so a length of 2.5 s becomes the point 2.5 s. The
// named call keeps this change of meaning visible.
inline TimePosition toPosition (TimeDuration d) { return TimePosition::fromSeconds (d.inSeconds()); }
inline TimeDuration toDuration (TimePosition p) { return TimeDuration::fromSeconds (p.inSeconds()); }

/** A half-open stretch of the timeline [start, end). */
class TimeRange
{
public:
    constexpr TimeRange() = default;
    // An end before the start is pulled up to the start, so (5, 3) becomes the empty range [5, 5)
    // and getLength is not negative.
    constexpr TimeRange (TimePosition s, TimePosition e) : start (s), end (e < s ? s : e) {}
    // Delegates to get the same clamping: a start of 4 s with a length of -1 s gives [4, 4).
    constexpr TimeRange (TimePosition s, TimeDuration length) : TimeRange (s, s + length) {}

    // Swaps the ends where the constructor would clamp them: 5 and 3 give [3, 5).
    static constexpr TimeRange between (TimePosition a, TimePosition b) { return a < b ? TimeRange (a, b) : TimeRange (b, a); }

    constexpr TimePosition getStart() const { return start; }
    constexpr TimePosition getEnd() const { return end; }
    constexpr TimeDuration getLength() const { return end - start; }
    constexpr bool isEmpty() const { return end == start; }

    // For [2, 5) this accepts 2 and refuses 5, so a point where two ranges meet belongs to the
    // later one only. An empty range contains nothing.
    constexpr bool contains (TimePosition t) const { return t >= start && t < end; }
    // Also accepts the end, so even an empty range contains its own start.
    constexpr bool containsInclusive (TimePosition t) const { return t >= start && t <= end; }
    // Ranges that merely touch do not overlap: for [0, 2) and [2, 4) the test 2 < 2 fails.
    constexpr bool overlaps (TimeRange o) const { return o.start < end && start < o.end; }

    constexpr TimeRange getIntersectionWith (TimeRange o) const
    {
        auto s = start > o.start ? start : o.start;
        auto e = end < o.end ? end : o.end;
        // Without a common stretch the result is empty and sits at the later start: [0, 2) and [5,
        // 8) give s = 5 and e = 2, hence [5, 5).
        return e > s ? TimeRange (s, e) : TimeRange (s, s);
    }

    // The end stays put, but a start beyond it takes the end along: [2, 5) with start 7 becomes
    // [7, 7).
    constexpr TimeRange withStart (TimePosition s) const { return { s, end }; }
    constexpr TimeRange withEnd (TimePosition e) const { return { start, e }; }
    constexpr TimeRange withLength (TimeDuration l) const { return { start, l }; }

    constexpr bool operator== (const TimeRange& o) const { return start == o.start && end == o.end; }
    constexpr bool operator!= (const TimeRange& o) const { return ! operator== (o); }

private:
    TimePosition start, end;
};

class BeatDuration;

/** A point on the timeline, in quarter-note beats. */
class BeatPosition
{
public:
    constexpr BeatPosition() = default;
    // No conversion to or from TimePosition is offered here, so a beat count cannot slip in where
    // seconds are expected.
    static constexpr BeatPosition fromBeats (double b) { BeatPosition p; p.beats = b; return p; }
    constexpr double inBeats() const { return beats; }

    constexpr bool operator== (const BeatPosition& o) const { return beats == o.beats; }
    constexpr bool operator!= (const BeatPosition& o) const { return beats != o.beats; }
    constexpr bool operator<  (const BeatPosition& o) const { return beats <  o.beats; }
    constexpr bool operator<= (const BeatPosition& o) const { return beats <= o.beats; }
    constexpr bool operator>  (const BeatPosition& o) const { return beats >  o.beats; }
    constexpr bool operator>= (const BeatPosition& o) const { return beats >= o.beats; }

private:
    double beats = 0.0;
};

/** A length in quarter-note beats. */
class BeatDuration
{
public:
    constexpr BeatDuration() = default;
    static constexpr BeatDuration fromBeats (double b) { BeatDuration d; d.beats = b; return d; }
    constexpr double inBeats() const { return beats; }

    constexpr bool operator== (const BeatDuration& o) const { return beats == o.beats; }
    constexpr bool operator!= (const BeatDuration& o) const { return beats != o.beats; }
    constexpr bool operator<  (const BeatDuration& o) const { return beats <  o.beats; }
    constexpr bool operator>  (const BeatDuration& o) const { return beats >  o.beats; }

private:
    double beats = 0.0;
};

constexpr BeatPosition operator+ (BeatPosition p, BeatDuration d) { return BeatPosition::fromBeats (p.inBeats() + d.inBeats()); }
constexpr BeatPosition operator- (BeatPosition p, BeatDuration d) { return BeatPosition::fromBeats (p.inBeats() - d.inBeats()); }
constexpr BeatDuration operator- (BeatPosition a, BeatPosition b) { return BeatDuration::fromBeats (a.inBeats() - b.inBeats()); }

/** Where a clip sits: its stretch of the timeline and the offset into its source. */
struct ClipPosition
{
    TimeRange time;
    TimeDuration offset;

    TimePosition getStart() const { return time.getStart(); }
    TimePosition getEnd() const { return time.getEnd(); }
    TimeDuration getLength() const { return time.getLength(); }
    TimeDuration getOffset() const { return offset; }

    // The offset counts too: the same stretch of timeline with another offset into the source is a
    // different position.
    bool operator== (const ClipPosition& o) const { return time == o.time && offset == o.offset; }
    bool operator!= (const ClipPosition& o) const { return ! operator== (o); }
};

/** A MIDI channel 1..16; 0 means none. */
class MidiChannel
{
public:
    constexpr MidiChannel() = default;
    // A number out of range becomes 0 and is not moved to the nearest channel: 17 and -1 both give
    // an invalid channel. The explicit keyword stops a plain int from turning into a channel
    // unnoticed.
    constexpr explicit MidiChannel (int channel1to16) : channel (channel1to16 >= 1 && channel1to16 <= 16 ? channel1to16 : 0) {}

    static constexpr MidiChannel fromChannelOrZero (int c) { return MidiChannel (c); }

    constexpr bool isValid() const { return channel != 0; }
    constexpr int getChannelNumber() const { return channel; }

    constexpr bool operator== (const MidiChannel& o) const { return channel == o.channel; }
    constexpr bool operator!= (const MidiChannel& o) const { return channel != o.channel; }

private:
    int channel = 0;
};
} // namespace audioengine
