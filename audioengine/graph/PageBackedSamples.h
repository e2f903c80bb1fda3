#pragma once

#include <cstddef>

namespace audioengine::graph
{
/** Sample memory of channels of equal length in pages of its own, outside the allocator's
    heaps: freeing it gives its pages back to the system at once, whatever the heaps around
    it hold. For the read-ahead rings the reader thread takes and gives back all the time;
    in a heap their freed space stays resident among the small blocks made in between.
    Pages are zero until written and resident only once touched. Throws std::bad_alloc when
    the system has no room. */
class PageBackedSamples
{
public:
    PageBackedSamples() = default;
    PageBackedSamples (int numChannels, int samplesPerChannel);
    ~PageBackedSamples();

    PageBackedSamples (PageBackedSamples&&) noexcept;
    PageBackedSamples& operator= (PageBackedSamples&&) noexcept;
    PageBackedSamples (const PageBackedSamples&) = delete;
    PageBackedSamples& operator= (const PageBackedSamples&) = delete;

    float* channel (int index) const noexcept { return data + (std::size_t) index * (std::size_t) perChannel; }
    bool isEmpty() const noexcept { return data == nullptr; }

private:
    float* data = nullptr;
    std::size_t bytes = 0;
    int perChannel = 0;

    void release() noexcept;
};
} // namespace audioengine::graph
