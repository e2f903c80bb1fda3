/*
 * Forwards a session load's phases, notes, context and timed items to the process-wide
 * PerformanceProfiler, and its log lines to logLine. The forwarding object has no fields of its
 * own, so all callers can share one instance.
 */
#include "hydration/HydrationDiagnostics.h"

#include "diagnostics/ProgramLog.h"
#include "profiling/PerformanceProfiler.h"

namespace quillmoor::hydration
{
namespace
{
class ProcessHydrationDiagnostics final : public HydrationDiagnostics
{
public:
    void recordPhase (const juce::String& name, double durationMs) override
    {
        PerformanceProfiler::instance().recordCompletedPhase (name, durationMs, {});
    }

    void note (const juce::String& text) override { PerformanceProfiler::instance().note (text); }

    void addContext (const juce::String& key, const juce::var& value) override
    {
        PerformanceProfiler::instance().addContext (key, value);
    }

    void item (const juce::String& kind, const juce::String& name, double durationMs, const juce::String& status) override
    {
        PerformanceProfiler::item (kind, name, durationMs, status);
    }

    void log (const juce::String& line) override { logLine (line); }
};
} // namespace

HydrationDiagnostics& HydrationDiagnostics::process()
{
    // Built on the first call and kept until static destruction, so a reference stored by a caller
    // stays valid for the life of the program.
    static ProcessHydrationDiagnostics diagnostics;
    return diagnostics;
}
} // namespace quillmoor::hydration
