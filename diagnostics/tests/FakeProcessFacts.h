/*
 * Stands in for the real machine with fixed, plausible values, so tests get the same answers on
 * every computer. Each override returns a public field or a constant, and a test changes the
 * machine by assigning to the fields.
 */
#pragma once

#include "diagnostics/ProcessFacts.h"

#include <map>

namespace quillmoor::testing
{
/** Process facts set by hand: a made-up machine with a few processes. */
class FakeProcessFacts final : public ProcessFacts
{
public:
    std::int64_t bootTimeUnixMs() const override { return bootTime; }

    std::int64_t processStartedAtUnixMs (int pid) const override
    {
        // A pid without an entry reports 0, which stands for a process that is not running or not
        // known.
        const auto found = startTimes.find (pid);
        return found != startTimes.end() ? found->second : 0;
    }

    int currentProcessId() const override { return pid; }
    std::int64_t residentBytes() const override { return rssBytes; }
    int threadCount() const override { return threads; }
    juce::String cpuBrand() const override { return "Test CPU"; }
    juce::String processName (int) const override { return {}; }
    juce::String operatingSystem() const override { return "Linux test"; }

    static std::map<int, std::int64_t> ownStartTime()
    {
        std::map<int, std::int64_t> times;
        times[4242] = 1'699'999'000'000;
        return times;
    }

    // Boot lies 9,000,000 ms, or 2.5 hours, before the start of process 4242.
    std::int64_t bootTime = 1'699'990'000'000;
    // Must have an entry in startTimes, or this process itself reports a start time of 0.
    int pid = 4242;
    std::map<int, std::int64_t> startTimes = ownStartTime();
    std::int64_t rssBytes = 150 * 1048576;
    int threads = 12;
};
} // namespace quillmoor::testing
