#pragma once

namespace quillmoor::bridge
{
/** Reports the playhead reaching the end of the page's loop range once per pass: the
    report comes on the first tick at or past the end, and the next only after the
    playhead was before the end again (a new pass, or a seek back). Message thread. */
class LoopRangeEndWatch
{
public:
    /** Whether this tick reports reaching the end. `active` is: an Edit, the transport
        playing or recording, and a loop range set. */
    bool reachedEnd (bool active, double positionTicks, double endTicks) noexcept
    {
        if (! active || positionTicks < endTicks)
        {
            reported = false;
            return false;
        }

        if (reported)
            return false;

        reported = true;
        return true;
    }

private:
    bool reported = false;
};
} // namespace quillmoor::bridge
