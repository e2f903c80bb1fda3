#pragma once

#include "profiling/PerformanceProfiler.h"
#include "profiling/StackCapture.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

/** Explains a slow start: while the "app_boot" profile stays in one stretch for longer than
    a threshold, the message thread's stack is taken once per interval, printed at once, and
    summarised into the profile ("stackSamples"). */
namespace quillmoor::stacksampler
{
struct Config
{
    double thresholdMs = 2000.0;
    double intervalMs = 1000.0;
    int maxSamplesPerPhase = 15;
    int maxSamplesPerProfile = 40;
};

/** The defaults, with the threshold from QUILLMOOR_STACK_SAMPLE_THRESHOLD_MS's text when it
    holds only digits and full stops: its leading number, at least 50. */
Config configFromThresholdSetting (const juce::String& setting);

struct Tally
{
    int failedCount = 0, discardedCount = 0, skippedByPhaseCap = 0, skippedByProfileCap = 0;
};

struct Sample
{
    int number = 0;
    double atMs = 0.0, stretchMs = 0.0;
    juce::String phase, parent, topLevelPhase;
    juce::String status;
    double stoppedUs = -1.0;
    std::vector<stackcapture::Frame> frames;
};

/** The summary of the kept samples: by phase and by top-level phase, with their dominant
    frames, modules and stacks. */
juce::var summarise (const std::vector<Sample>& samples, const std::map<juce::String, stackcapture::Module>& modules,
                     const Config& config, const Tally& tally, const juce::String& status);

class StackSampler final : public PerformanceProfiler::BackgroundCollection
{
public:
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable wake;
        bool ended = false;
        std::atomic<bool> stopRequested { false }, finished { false };
        juce::String status { "watching" };
        std::vector<Sample> samples;
        std::map<juce::String, stackcapture::Module> modules;
        Tally tally;
    };

    /** What the sampling thread reads and where it writes; tests replace them. */
    struct Sources
    {
        std::function<PerformanceProfiler::Stretch()> stretch;
        std::function<stackcapture::RawStack()> capture;
        std::function<void (const juce::String& line)> print;

        /** Waits up to `ms` on the shared condition, ending early once ended or stopped. */
        std::function<void (Shared&, double ms)> wait;
    };

    /** Samples the calling thread against the process-wide profiler. */
    static std::unique_ptr<StackSampler> startForCurrentThread (const Config& config);

    /** Samples with the given sources (the empty ones take the real ones). */
    static std::unique_ptr<StackSampler> start (const Config& config, Sources sources);

    ~StackSampler() override;

    void profileEnded() override;
    juce::var results() const override;

    /** True once the thread has finished (joined); false when it was left running. */
    bool stop (int timeoutMs);

    /** The sampling thread has returned (or never started). */
    bool hasFinished() const noexcept { return shared->finished.load(); }

private:
    explicit StackSampler (const Config& c);
    static void run (std::shared_ptr<Shared> shared, Config config, Sources sources);

    const Config config;
    std::shared_ptr<Shared> shared;
    std::thread thread;
    std::mutex stopMutex;
};
} // namespace quillmoor::stacksampler
