#pragma once

#include <cstdint>
#include <vector>

namespace quillmoor::telemetry
{
/** The most recent samples of one signal, in a ring whose size the owner sets. Message
    thread (the telemetry hub). */
class SampleHistory
{
public:
    /** Sets the capacity and forgets what was recorded. */
    void setSize (int size);
    int getSize() const noexcept { return static_cast<int> (samples.size()); }
    int getNumFilled() const noexcept { return filled; }

    /** Records `count` samples; only the newest `getSize()` of them are kept. */
    void append (const float* data, std::int32_t count);

    /** Fills `out` with min(count, size) values: the newest recorded samples, newest last,
        behind zeros where fewer were ever recorded. */
    void latest (std::int32_t count, std::vector<float>& out) const;

private:
    std::vector<float> samples;
    std::int32_t writePosition = 0;
    std::int32_t filled = 0;
};
} // namespace quillmoor::telemetry
