#pragma once

#include <functional>
#include <memory>

namespace quillmoor::hydration
{
/** The count of instantiation pedal writes, shared with every pending pedal clear: a clear
    may delete the pedal only while no later creation has written its own. It lives until
    its last holder is gone, so a clear that fires after the insert manager went away still
    asks it safely. Message thread. */
class PedalWriteClock
{
public:
    void advance() noexcept { ++*count; }

    /** True, when called later, while no pedal was written since this was taken. */
    std::function<bool()> clearCheckForLatestWrite() const
    {
        return [held = count, at = *count] { return *held == at; };
    }

private:
    std::shared_ptr<std::uint64_t> count = std::make_shared<std::uint64_t> (0);
};
} // namespace quillmoor::hydration
