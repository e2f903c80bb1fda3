/*
 * Gives channels one anonymous private mapping, laid out one after another, and unmaps it on
 * destruction or when another object is moved in.
 */
#include "audioengine/graph/PageBackedSamples.h"

#include <new>
#include <utility>

#include <sys/mman.h>

namespace audioengine::graph
{
PageBackedSamples::PageBackedSamples (int numChannels, int samplesPerChannel)
    : bytes ((std::size_t) (numChannels > 0 ? numChannels : 0) * (std::size_t) (samplesPerChannel > 0 ? samplesPerChannel : 0) * sizeof (float)),
      perChannel (samplesPerChannel)
{
    // mmap refuses a length of zero, so an empty size keeps `data` null and isEmpty() true.
    if (bytes == 0)
        return;

    auto* mapped = ::mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

    if (mapped == MAP_FAILED)
        throw std::bad_alloc();

    data = static_cast<float*> (mapped);
}

PageBackedSamples::~PageBackedSamples()
{
    release();
}

PageBackedSamples::PageBackedSamples (PageBackedSamples&& other) noexcept
    : data (std::exchange (other.data, nullptr)), bytes (std::exchange (other.bytes, 0)), perChannel (std::exchange (other.perChannel, 0))
{
}

PageBackedSamples& PageBackedSamples::operator= (PageBackedSamples&& other) noexcept
{
    if (this != &other)
    {
        // The old mapping must go before its pointer is overwritten, or it would leak; the
        // self-check above stops an object from unmapping the pages it is about to keep.
        release();
        data = std::exchange (other.data, nullptr);
        bytes = std::exchange (other.bytes, 0);
        perChannel = std::exchange (other.perChannel, 0);
    }
    return *this;
}

void PageBackedSamples::release() noexcept
{
    if (data != nullptr)
        ::munmap (data, bytes);

    data = nullptr;
    bytes = 0;
}
} // namespace audioengine::graph
