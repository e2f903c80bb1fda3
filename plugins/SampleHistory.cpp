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

    const auto kept = std::min (count, size);

    for (auto i = count - kept; i < count; ++i)
    {
        samples[static_cast<size_t> (writePosition)] = data[i];
        writePosition = (writePosition + 1) % size;
    }

    filled = static_cast<std::int32_t> (std::min<std::int64_t> (static_cast<std::int64_t> (filled) + count, size));
}

void SampleHistory::latest (std::int32_t count, std::vector<float>& out) const
{
    const auto size = static_cast<std::int32_t> (samples.size());
    const auto n = std::min (count, size);
    out.assign (static_cast<size_t> (std::max (0, n)), 0.0f);

    const auto m = std::min (filled, n);

    for (std::int32_t j = 0; j < m; ++j)
        out[static_cast<size_t> (n - m + j)] = samples[static_cast<size_t> ((writePosition + size - m + j) % size)];
}
} // namespace quillmoor::telemetry
