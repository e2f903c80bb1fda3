#include "profiling/StackSampler.h"

#include "profiling/CollectionThread.h"

#include <chrono>
#include <iostream>
#include <optional>
#include <set>

namespace quillmoor::stacksampler
{
namespace
{
void waitOnWake (StackSampler::Shared& shared, double ms)
{
    const auto micros = static_cast<std::int64_t> (std::max (ms, 0.0) * 1000.0) + 1;
    std::unique_lock<std::mutex> lock (shared.mutex);
    shared.wake.wait_for (lock, std::chrono::microseconds (micros), [&] { return shared.ended || shared.stopRequested.load(); });
}

void printLine (const juce::String& line)
{
    std::cout << line << std::endl;
}

juce::String sampleLine (const Sample& sample, std::optional<int> repeatOf)
{
    juce::String line;
    line << "[profile][stack] sample " << sample.number << " phase=\"" << sample.phase << "\"";
    if (sample.parent.isNotEmpty())
        line << " parent=\"" << sample.parent << "\"";
    line << " at=+" << juce::String (sample.atMs) << "ms stretch=" << juce::String (sample.stretchMs) << "ms";
    if (sample.stoppedUs >= 0)
        line << " stoppedUs=" << juce::String (sample.stoppedUs);

    if (sample.status != "ok")
        return line << " status=" << sample.status << " (no frames)";

    if (repeatOf.has_value())
        return line << " same stack as sample " << *repeatOf;

    constexpr int shownFrames = 48;
    const auto count = static_cast<int> (sample.frames.size());
    line << " frames=" << count << " (innermost first";
    if (count > shownFrames)
        line << ", first " << shownFrames;
    line << "):";

    for (int i = 0; i < std::min (count, shownFrames); ++i)
        line << (i == 0 ? " " : " | ") << stackcapture::frameText (sample.frames[(size_t) i]);

    return line;
}
} // namespace

Config configFromThresholdSetting (const juce::String& setting)
{
    Config config;
    const auto text = setting.trim();

    if (text.isNotEmpty() && text.containsOnly ("0123456789."))
    {
        // The leading number: digits with at most one full stop.
        const auto secondStop = text.indexOfChar (text.indexOfChar ('.') + 1, '.');
        const auto leading = secondStop >= 0 && text.indexOfChar ('.') >= 0 ? text.substring (0, secondStop) : text;
        config.thresholdMs = std::max (50.0, leading.getDoubleValue());
    }

    return config;
}

//==============================================================================
StackSampler::StackSampler (const Config& c) : config (c), shared (std::make_shared<Shared>()) {}

StackSampler::~StackSampler()
{
    stop (0);
}

std::unique_ptr<StackSampler> StackSampler::startForCurrentThread (const Config& config)
{
    return start (config, {});
}

std::unique_ptr<StackSampler> StackSampler::start (const Config& config, Sources sources)
{
    if (! sources.stretch)
        sources.stretch = [] { return PerformanceProfiler::instance().currentStretch(); };
    if (! sources.capture)
        sources.capture = [target = stackcapture::targetForCurrentThread()] { return stackcapture::capture (target); };
    if (! sources.print)
        sources.print = printLine;
    if (! sources.wait)
        sources.wait = waitOnWake;

    std::unique_ptr<StackSampler> sampler (new StackSampler (config));

    if (! collectionthread::start (sampler->thread, [shared = sampler->shared, config, s = std::move (sources)]() mutable
                                   { run (std::move (shared), config, std::move (s)); }))
    {
        const std::lock_guard<std::mutex> lock (sampler->shared->mutex);
        sampler->shared->status = "not_started";
        sampler->shared->finished = true;
    }

    return sampler;
}

void StackSampler::run (std::shared_ptr<Shared> s, Config config, Sources sources)
{
    auto& shared = *s;

    try
    {
        std::optional<std::uint64_t> lastBoundary;
        double lastSampledAtMs = 0.0;
        int kept = 0;
        std::map<juce::String, int> keptPerPhase;
        std::map<juce::String, std::pair<int, std::vector<std::uint64_t>>> lastOkStack;
        std::set<juce::String> printedModules;
        bool capLinePrinted = false;
        stackcapture::FrameResolver resolver;

        const auto stopping = [&]
        {
            const std::lock_guard<std::mutex> lock (shared.mutex);
            return shared.ended || shared.stopRequested.load();
        };

        for (;;)
        {
            if (stopping())
                break;

            const auto stretch = sources.stretch();
            if (! stretch.active)
                break;

            const auto age = stretch.atMs - stretch.boundaryAtMs;
            if (age < config.thresholdMs)
            {
                sources.wait (shared, config.thresholdMs - age);
                continue;
            }

            if (lastBoundary == stretch.boundaryCount && stretch.atMs < lastSampledAtMs + config.intervalMs)
            {
                sources.wait (shared, std::min (config.thresholdMs, lastSampledAtMs + config.intervalMs - stretch.atMs));
                continue;
            }

            if (kept >= config.maxSamplesPerProfile)
            {
                const std::lock_guard<std::mutex> lock (shared.mutex);
                ++shared.tally.skippedByProfileCap;
                if (! std::exchange (capLinePrinted, true))
                    sources.print ("[profile][stack] per-profile cap of " + juce::String (config.maxSamplesPerProfile)
                                   + " samples reached; no more samples");
            }
            else if (keptPerPhase[stretch.phase] >= config.maxSamplesPerPhase)
            {
                const std::lock_guard<std::mutex> lock (shared.mutex);
                ++shared.tally.skippedByPhaseCap;
            }
            else
            {
                const auto raw = sources.capture();
                const auto after = sources.stretch();

                if (! after.active || after.boundaryCount != stretch.boundaryCount)
                {
                    {
                        const std::lock_guard<std::mutex> lock (shared.mutex);
                        ++shared.tally.discardedCount;
                    }
                    lastBoundary = stretch.boundaryCount;
                    lastSampledAtMs = stretch.atMs;
                    continue;
                }

                Sample sample;
                sample.atMs = stretch.atMs;
                sample.stretchMs = age;
                sample.phase = stretch.phase;
                sample.parent = stretch.parent;
                sample.topLevelPhase = stretch.topLevelPhase;
                sample.status = raw.status;
                sample.stoppedUs = raw.stoppedUs;

                const bool good = sample.status == "ok" && raw.count > 0;
                if (good)
                    for (int i = 0; i < raw.count; ++i)
                        sample.frames.push_back (resolver.resolve (raw.addresses[(size_t) i], i));

                {
                    const std::lock_guard<std::mutex> lock (shared.mutex);
                    if (shared.ended || shared.stopRequested.load())
                        break;

                    sample.number = ++kept;
                    ++keptPerPhase[sample.phase];
                    if (! good)
                        ++shared.tally.failedCount;
                    shared.samples.push_back (sample);
                    shared.modules = resolver.modulesByName();
                }

                std::optional<int> repeatOf;
                if (good)
                {
                    std::vector<std::uint64_t> addresses (raw.addresses.begin(), raw.addresses.begin() + raw.count);
                    if (const auto last = lastOkStack.find (sample.phase); last != lastOkStack.end() && last->second.second == addresses)
                        repeatOf = last->second.first;
                    lastOkStack[sample.phase] = { sample.number, std::move (addresses) };
                }

                for (const auto& [name, module] : resolver.modulesByName())
                {
                    if (! printedModules.insert (name).second)
                        continue;

                    auto line = "[profile][stack] module \"" + name + "\" buildId=" + module.buildId;
                    if (module.debugFile.isNotEmpty())
                        line << " debugFile=" << module.debugFile;
                    sources.print (line);
                }

                sources.print (sampleLine (sample, repeatOf));
            }

            sources.wait (shared, std::min (config.thresholdMs, config.intervalMs));
            lastBoundary = stretch.boundaryCount;
            lastSampledAtMs = stretch.atMs;
        }
    }
    catch (...)
    {
        const std::lock_guard<std::mutex> lock (shared.mutex);
        shared.status = "failed";
    }

    shared.finished = true;
}

void StackSampler::profileEnded()
{
    {
        const std::lock_guard<std::mutex> lock (shared->mutex);
        shared->ended = true;
    }
    shared->wake.notify_all();
}

juce::var StackSampler::results() const
{
    const std::lock_guard<std::mutex> lock (shared->mutex);
    auto status = shared->status;

    if (status == "watching")
    {
        if (shared->samples.empty())
            status = shared->ended ? "no_overrun" : "watching";
        else
            status = shared->tally.skippedByProfileCap > 0 ? "capped" : "sampled";
    }

    return summarise (shared->samples, shared->modules, config, shared->tally, status);
}

bool StackSampler::stop (int timeoutMs)
{
    shared->stopRequested = true;
    {
        const std::lock_guard<std::mutex> lock (shared->mutex);
        shared->ended = true;
    }
    shared->wake.notify_all();

    const std::lock_guard<std::mutex> stopLock (stopMutex);
    return collectionthread::joinOrDetach (thread, shared->finished, timeoutMs, 2);
}
} // namespace quillmoor::stacksampler
