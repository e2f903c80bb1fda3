#pragma once

#include <cstdint>

namespace quillmoor::bridge
{
/** Tells the publishing loop when the live Edit changed without the page asking: the Edit's
    change marker (its last-significant-change value) is compared with a baseline.

    A new Edit, or the first one seen, is taken as the baseline without a report: an empty
    session that was just made is not a changed one. Message thread only. */
class EditChangeWatch
{
public:
    /** The marker later checks compare against (a completed load's Edit). */
    void rebaseline (std::int64_t marker, int editGeneration) noexcept
    {
        editChangeBaseline = marker;
        baselineGeneration = editGeneration;
    }

    /** True when the marker moved away from the baseline of the same Edit; the marker then
        becomes the baseline. */
    bool takeChange (std::int64_t marker, int editGeneration) noexcept
    {
        const bool sameEdit = baselineGeneration == editGeneration;
        const bool changed = sameEdit && marker != editChangeBaseline;
        rebaseline (marker, editGeneration);
        return changed;
    }

    std::int64_t getBaseline() const noexcept { return editChangeBaseline; }

private:
    std::int64_t editChangeBaseline = -1;
    int baselineGeneration = -1;
};
} // namespace quillmoor::bridge
