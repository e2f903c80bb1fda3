#pragma once

#include "audioengine/live/RealTimeSection.h"

#include <juce_core/juce_core.h>

namespace audioengine::testing
{
/** What code inside a real-time section (audioengine::realtime::ScopedSection) did that
    the real-time rules forbid. */
struct RealTimeViolations
{
    int allocations = 0, frees = 0, mutexLocks = 0, logLines = 0;

    bool isClean() const noexcept { return allocations == 0 && frees == 0 && mutexLocks == 0 && logLines == 0; }
};

/** The real-time checker of the test programs. While one lives, it counts, on every thread
    inside a marked section: calls to malloc, calloc, realloc, free and operator new and
    delete; pthread_mutex_lock and trylock and every pthread_rwlock lock; lines written
    through juce::Logger. The counting interposers are linked into every program that uses
    this class; outside a marked section they only forward to the C library.

    Under ThreadSanitizer (which interposes the same functions itself) only the log lines
    are counted. */
class RealTimeChecker : private juce::Logger
{
public:
    RealTimeChecker();
    ~RealTimeChecker() override;

    RealTimeViolations getViolations() const noexcept;
    void reset() noexcept;

    /** True when the allocation and lock interposers are active in this build. */
    static bool interposersAreActive() noexcept;

private:
    juce::Logger* previousLogger = nullptr;

    void logMessage (const juce::String&) override;

    JUCE_DECLARE_NON_COPYABLE (RealTimeChecker)
};
} // namespace audioengine::testing
