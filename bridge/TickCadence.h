#pragma once

namespace quillmoor::bridge
{
/** Lets a step of the 16 ms publishing loop run on every Nth tick that reaches it. Each
    call reads the old count and advances it; the step runs when the old count has reached
    N - 1, and the count starts again. Ticks that end before the step do not count.

    The period may change between calls (the transport poll runs on every tick during a
    count-in): a count already past the new N - 1 fires at once instead of never. */
class TickCadence
{
public:
    bool fire (int period) noexcept
    {
        const auto old = count++;
        if (old < period - 1)
            return false;

        count = 0;
        return true;
    }

    int getCount() const noexcept { return count; }

private:
    int count = 0;
};
} // namespace quillmoor::bridge
