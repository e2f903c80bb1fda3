#pragma once

namespace quillmoor
{
/** A built-in processor whose output repeats after its input stops (a delay, or a
    generated chain holding one), with silence between the repeats.

    An offline render ends its tail once the output has stayed quiet for a while; a
    bounce holds that wait at least as long as the longest gap any enabled processor
    reports here, so that the silence between two repeats does not cut the tail short.

    Message thread. */
class RepeatGaps
{
public:
    virtual ~RepeatGaps() = default;

    /** The longest time in seconds between two repeats of the output; 0 when the
        output does not repeat. */
    virtual double getLongestRepeatGapSeconds() const = 0;
};
} // namespace quillmoor
