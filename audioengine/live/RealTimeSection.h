#pragma once

namespace audioengine::realtime
{
/** Marks the code that runs on the audio thread under the real-time rules (no allocation,
    lock, log, wait or file access). The engine marks only the body of its device callback;
    tests mark the processing they drive themselves. A checker in the test programs looks at
    the mark: nothing in the engine depends on it. */
class ScopedSection
{
public:
    ScopedSection() noexcept;
    ~ScopedSection() noexcept;

    ScopedSection (const ScopedSection&) = delete;
    ScopedSection& operator= (const ScopedSection&) = delete;

private:
    bool wasInside;
};

/** True while the calling thread is inside a marked section. */
bool isInsideSection() noexcept;
} // namespace audioengine::realtime
