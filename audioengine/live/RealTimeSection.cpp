/*
 * Keeps a flag per thread; each section restores the value it found, so leaving a nested one keeps
 * the outer mark.
 */
#include "audioengine/live/RealTimeSection.h"

namespace audioengine::realtime
{
namespace
{
    thread_local bool inside = false;
}

ScopedSection::ScopedSection() noexcept : wasInside (inside) { inside = true; }
ScopedSection::~ScopedSection() noexcept { inside = wasInside; }

bool isInsideSection() noexcept { return inside; }
} // namespace audioengine::realtime
