/*
 * Keeps the newest samples in a ring and hands them back in time order. append and latest share
 * writePosition, the slot the next sample goes to, and filled, which stops at the capacity. With a
 * size of 0 both do nothing but empty the output.
 */
#include "plugins/SampleHistory.h"

#include <algorithm>

namespace quillmoor::telemetry
{
void SampleHistory::setSize (int size)
{
    samples.assign (static_cast<size_t> (std::max (0, size)), 0.0f);
    writePosition = 0;
    filled = 0;
}

void SampleHistory::append (const float* data, std::int32_t count)
{
    const auto size = static_cast<std::int32_t> (samples.size());
    if (size == 0 || count <= 0)
        return;

    // The last `kept` samples, in at most two runs around the ring's end.
    const auto kept = std::min (count, size);
    // When more arrives than the ring holds, the older part is skipped. With size 8, write
    // position 6 and 5 samples, two go to slots 6 and 7, three to 0..2, and the position becomes
    // 3.
    const auto* from = data + (count - kept);
    const auto first = std::min (kept, size - writePosition);
    std::copy (from, from + first, samples.begin() + writePosition);
    std::copy (from + first, from + kept, samples.begin());
    writePosition = (writePosition + kept) % size;

    // Summed in 64 bits, since filled + count could overflow 32.
    filled = static_cast<std::int32_t> (std::min<std::int64_t> (static_cast<std::int64_t> (filled) + count, size));
}

void SampleHistory::latest (std::int32_t count, std::vector<float>& out) const
{
    const auto size = static_cast<std::int32_t> (samples.size());
    const auto n = std::min (count, size);
    out.resize (static_cast<size_t> (std::max (0, n)));

    const auto m = std::max (0, std::min (filled, n));
    std::fill (out.begin(), out.begin() + (std::max (0, n) - m), 0.0f);
    // Also the way out for an empty ring, before the modulo by size.
    if (m == 0)
        return;

    // The newest `m` samples end just before the write position: at most two runs.
    const auto start = (writePosition + size - m) % size;
    const auto first = std::min (m, size - start);
    auto to = out.begin() + (n - m);
    to = std::copy (samples.begin() + start, samples.begin() + start + first, to);
    std::copy (samples.begin(), samples.begin() + (m - first), to);
}
} // namespace quillmoor::telemetry
