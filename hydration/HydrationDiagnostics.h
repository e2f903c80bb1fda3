#pragma once

#include <juce_core/juce_core.h>

namespace quillmoor::hydration
{
/** Where a session load records what it did: the running profile's phases, notes, context
    and timed items, and the program log. Message thread. */
class HydrationDiagnostics
{
public:
    virtual ~HydrationDiagnostics() = default;

    /** A completed profiler phase with its full name ("native replace edit"). */
    virtual void recordPhase (const juce::String& name, double durationMs) = 0;

    /** A note line of the running profile. */
    virtual void note (const juce::String& text) = 0;

    virtual void addContext (const juce::String& key, const juce::var& value) = 0;

    /** A timed item of the running profile ("plug-in instantiate", ..., "failed"). */
    virtual void item (const juce::String& kind, const juce::String& name, double durationMs, const juce::String& status) = 0;

    /** A line of the program log ("[session.hydrate] ..."). */
    virtual void log (const juce::String& line) = 0;

    /** The process-wide profiler and the program log. */
    static HydrationDiagnostics& process();
};
} // namespace quillmoor::hydration
