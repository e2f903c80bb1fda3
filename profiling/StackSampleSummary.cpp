// The stack sampler's summary: the kept samples grouped by phase and by top-level phase,
// with the frames, modules and stacks that dominated each group.

#include "profiling/StackSampler.h"

#include "foundation/Json.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace quillmoor::stacksampler
{
namespace
{
constexpr int maxGroups = 8;
constexpr int maxTopFrames = 8;
constexpr int maxModules = 32;
constexpr int stackTopDepth = 8;

juce::String cutKey (const juce::String& key)
{
    return key.length() > 160 ? key.substring (0, 160) + "[trimmed]" : key;
}

bool isSystemModule (const juce::String& name)
{
    static const juce::StringArray names { "libsystem_kernel.dylib", "libsystem_pthread.dylib", "libsystem_platform.dylib",
                                           "libc++.1.dylib", "libc++abi.dylib", "ntdll.dll", "kernelbase.dll", "kernel32.dll",
                                           "win32u.dll", "libc.so.6", "libpthread.so.0", "linux-vdso.so.1", "libstdc++.so.6" };

    if (names.contains (name, true))
        return true;

    const auto lower = name.toLowerCase();
    return lower.endsWith (".dll")
        && (lower.startsWith ("msvcp140") || lower.startsWith ("vcruntime140") || lower.startsWith ("concrt140") || lower.startsWith ("ucrtbase"));
}

double rounded (double value)
{
    return std::round (value);
}

/** The `n` entries with the most hits, key order among equal hits. */
std::vector<std::pair<juce::String, int>> topByHits (const std::map<juce::String, int>& counts, size_t n)
{
    std::vector<std::pair<juce::String, int>> entries (counts.begin(), counts.end());
    std::stable_sort (entries.begin(), entries.end(), [] (const auto& a, const auto& b) { return a.second > b.second; });
    if (entries.size() > n)
        entries.resize (n);
    return entries;
}

struct Aggregate
{
    juce::String phase, parent, topLevelPhase;
    int sampleCount = 0, failedCount = 0;
    double firstSampleAtMs = -1.0, lastSampleAtMs = -1.0;
    std::set<juce::String> distinctStacks;
    std::map<juce::String, int> stackCounts;
    std::map<juce::String, juce::StringArray> stackFrameKeys;
    std::map<juce::String, int> frameCounts;
    std::map<juce::String, double> frameDepthSums;
    std::map<juce::String, int> dominantFrameCounts, dominantModuleCounts, leafFrameCounts;

    void add (const Sample& sample)
    {
        ++sampleCount;
        if (firstSampleAtMs < 0)
            firstSampleAtMs = sample.atMs;
        lastSampleAtMs = sample.atMs;

        if (sample.status != "ok" || sample.frames.empty())
        {
            ++failedCount;
            return;
        }

        juce::String fullStack;
        for (const auto& frame : sample.frames)
            fullStack << stackcapture::frameKey (frame) << "\n";
        distinctStacks.insert (fullStack);

        juce::StringArray topKeys;
        juce::String topText;
        for (size_t i = 0; i < std::min<size_t> (stackTopDepth, sample.frames.size()); ++i)
        {
            const auto key = cutKey (stackcapture::frameKey (sample.frames[i]));
            if (! topKeys.contains (key))
            {
                ++frameCounts[key];
                frameDepthSums[key] += static_cast<double> (i);
            }
            topKeys.add (key);
            topText << key << "\n";
        }

        ++stackCounts[topText];
        stackFrameKeys[topText] = topKeys;

        const auto own = std::find_if (sample.frames.begin(), sample.frames.end(),
                                       [] (const stackcapture::Frame& f) { return f.module.isNotEmpty() && ! isSystemModule (f.module); });
        const auto& dominant = own != sample.frames.end() ? *own : sample.frames.front();
        ++dominantFrameCounts[cutKey (stackcapture::frameKey (dominant))];
        ++dominantModuleCounts[dominant.module.isNotEmpty() ? dominant.module : juce::String ("?")];
        ++leafFrameCounts[cutKey (stackcapture::frameKey (sample.frames.front()))];
    }

    juce::var describe (bool detailed) const
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("phase", phase);
        if (parent.isNotEmpty())
            object->setProperty ("parent", parent);
        object->setProperty ("topLevelPhase", topLevelPhase);
        object->setProperty ("sampleCount", sampleCount);
        object->setProperty ("failedCount", failedCount);
        object->setProperty ("firstSampleAtMs", rounded (firstSampleAtMs));
        object->setProperty ("lastSampleAtMs", rounded (lastSampleAtMs));
        object->setProperty ("distinctStacks", static_cast<int> (distinctStacks.size()));

        const auto top = [&] (const char* name, const char* hitsName, const std::map<juce::String, int>& counts)
        {
            const auto best = topByHits (counts, 1);
            object->setProperty (name, best.empty() ? juce::String() : best[0].first);
            object->setProperty (hitsName, best.empty() ? 0 : best[0].second);
        };
        top ("dominantFrame", "dominantFrameHits", dominantFrameCounts);
        top ("dominantModule", "dominantModuleHits", dominantModuleCounts);
        top ("leafFrame", "leafFrameHits", leafFrameCounts);

        juce::Array<juce::var> stacks;
        for (const auto& [text, hits] : topByHits (stackCounts, detailed ? 3 : 1))
        {
            juce::Array<juce::var> frames;
            for (const auto& key : stackFrameKeys.at (text))
                frames.add (key);
            stacks.add (json::object ({ { "hits", hits }, { "frames", frames } }));
        }
        object->setProperty ("topStacks", stacks);

        if (detailed)
        {
            std::vector<std::pair<juce::String, int>> frames (frameCounts.begin(), frameCounts.end());
            std::stable_sort (frames.begin(), frames.end(), [this] (const auto& a, const auto& b)
            {
                if (a.second != b.second)
                    return a.second > b.second;
                return frameDepthSums.at (a.first) / a.second < frameDepthSums.at (b.first) / b.second;
            });

            juce::Array<juce::var> listed;
            for (size_t i = 0; i < std::min<size_t> (maxTopFrames, frames.size()); ++i)
                listed.add (json::object ({ { "frame", frames[i].first }, { "hits", frames[i].second } }));
            object->setProperty ("topFrames", listed);
        }

        return juce::var (object);
    }
};

juce::Array<juce::var> describeGroups (const std::map<juce::String, Aggregate>& groups, bool detailed, int& notListed)
{
    std::vector<const Aggregate*> ordered;
    for (const auto& entry : groups)
        ordered.push_back (&entry.second);

    std::stable_sort (ordered.begin(), ordered.end(), [] (const Aggregate* a, const Aggregate* b)
    {
        if (a->sampleCount != b->sampleCount)
            return a->sampleCount > b->sampleCount;
        return a->firstSampleAtMs < b->firstSampleAtMs;
    });

    juce::Array<juce::var> described;
    for (size_t i = 0; i < std::min<size_t> (maxGroups, ordered.size()); ++i)
        described.add (ordered[i]->describe (detailed));

    notListed = std::max (0, static_cast<int> (ordered.size()) - maxGroups);
    return described;
}
} // namespace

juce::var summarise (const std::vector<Sample>& samples, const std::map<juce::String, stackcapture::Module>& modules,
                     const Config& config, const Tally& tally, const juce::String& status)
{
    double stoppedSum = 0.0, stoppedMax = -1.0;
    int stoppedCount = 0;
    std::map<juce::String, Aggregate> phases, topLevels;
    std::set<juce::String> moduleNames;

    for (const auto& sample : samples)
    {
        if (sample.stoppedUs >= 0)
        {
            stoppedSum += sample.stoppedUs;
            stoppedMax = std::max (stoppedMax, sample.stoppedUs);
            ++stoppedCount;
        }

        auto& phase = phases[sample.phase];
        phase.phase = sample.phase;
        phase.parent = sample.parent;
        phase.topLevelPhase = sample.topLevelPhase;
        phase.add (sample);

        auto& top = topLevels[sample.topLevelPhase];
        top.phase = top.topLevelPhase = sample.topLevelPhase;
        top.add (sample);

        for (const auto& frame : sample.frames)
            if (frame.module.isNotEmpty())
                moduleNames.insert (frame.module);
    }

    int phasesNotListed = 0, topLevelNotListed = 0;
    const auto phaseGroups = describeGroups (phases, true, phasesNotListed);
    const auto topLevelGroups = describeGroups (topLevels, false, topLevelNotListed);

    juce::Array<juce::var> listedModules;
    for (const auto& name : moduleNames)
    {
        if (listedModules.size() == maxModules)
            break;

        auto* object = new juce::DynamicObject();
        object->setProperty ("name", name);
        const auto known = modules.find (name);
        object->setProperty ("buildId", known != modules.end() ? known->second.buildId : juce::String());
        if (known != modules.end() && known->second.debugFile.isNotEmpty())
            object->setProperty ("debugFile", known->second.debugFile);
        listedModules.add (juce::var (object));
    }

    return json::object ({ { "status", status },
                           { "thresholdMs", config.thresholdMs },
                           { "intervalMs", config.intervalMs },
                           { "maxSamplesPerPhase", config.maxSamplesPerPhase },
                           { "maxSamplesPerProfile", config.maxSamplesPerProfile },
                           { "sampleCount", static_cast<int> (samples.size()) },
                           { "failedCount", tally.failedCount },
                           { "discardedCount", tally.discardedCount },
                           { "skippedByPhaseCap", tally.skippedByPhaseCap },
                           { "skippedByProfileCap", tally.skippedByProfileCap },
                           { "stoppedUsMax", stoppedCount > 0 ? rounded (stoppedMax) : -1.0 },
                           { "stoppedUsMean", stoppedCount > 0 ? rounded (stoppedSum / stoppedCount) : -1.0 },
                           { "phases", phaseGroups },
                           { "phasesNotListed", phasesNotListed },
                           { "topLevelPhases", topLevelGroups },
                           { "topLevelPhasesNotListed", topLevelNotListed },
                           { "modules", listedModules },
                           { "modulesNotListed", std::max (0, static_cast<int> (moduleNames.size()) - maxModules) } });
}
} // namespace quillmoor::stacksampler
