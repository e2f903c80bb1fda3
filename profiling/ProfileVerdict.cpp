// Judging a finished profile against the thresholds of its type.
#include "profiling/PerformanceProfiler.h"

#include <cmath>

namespace
{
constexpr double defaultSplashScanThresholdMs = 30000.0;

/** The value of QUILLMOOR_PROFILE_UPLOAD_THRESHOLD_MS when it holds one of 0 or more. */
bool thresholdOverride (double& value)
{
    const auto text = juce::SystemStats::getEnvironmentVariable ("QUILLMOOR_PROFILE_UPLOAD_THRESHOLD_MS", {}).trim();

    if (text.isEmpty())
        return false;

    auto characters = text.getCharPointer();
    value = juce::CharacterFunctions::readDoubleValue (characters);
    return value >= 0.0;
}

juce::String quoted (const juce::String& text)
{
    return "\"" + text + "\"";
}

juce::String over (double value, double threshold)
{
    return juce::String (value) + "ms > " + juce::String (threshold) + "ms";
}
} // namespace

PerformanceProfiler::Thresholds PerformanceProfiler::thresholdsFor (const juce::String& profileType)
{
    if (double value = 0.0; thresholdOverride (value))
        return { value, value, value };

    if (profileType == "session_hydration")
        return { 10000.0, 5000.0, 5000.0 };

    return { 8000.0, 3000.0, 5000.0 };
}

double PerformanceProfiler::splashScanThresholdMs()
{
    double value = 0.0;
    return thresholdOverride (value) ? value : defaultSplashScanThresholdMs;
}

double PerformanceProfiler::beforeProfileMs (const Snapshot& snapshot)
{
    if (snapshot.type != "app_boot" || snapshot.startCounters == nullptr || snapshot.startCounters->processAgeMs < 0.0)
        return -1.0;

    return std::round (snapshot.startCounters->processAgeMs);
}

juce::StringArray PerformanceProfiler::judge (const Snapshot& snapshot, const Thresholds& thresholds, double splashScanMs, double& judgedMs)
{
    juce::StringArray tripped;
    const bool appBoot = snapshot.type == "app_boot";
    judgedMs = snapshot.totalMs;

    // A start is slow from the user's launch, not from the moment the profile could begin: the
    // time before it counts like a first top-level phase.
    if (const auto before = beforeProfileMs (snapshot); before >= 0.0)
    {
        judgedMs += before;

        if (before > thresholds.phaseMs)
            tripped.add ("phase " + quoted (beforeProfilingPhase) + " " + over (before, thresholds.phaseMs));
    }

    for (const auto& phase : snapshot.phases)
    {
        if (phase.parent.isNotEmpty())
            continue;

        const auto duration = phase.endMs - phase.startMs;

        // The splash scan waits for the user's plug-ins, not for the program.
        const bool splashScan = appBoot && phase.name == "plug-in scan (splash)";
        const auto threshold = splashScan ? splashScanMs : thresholds.phaseMs;

        if (splashScan)
            judgedMs -= duration;

        if (duration > threshold)
            tripped.add ("phase " + quoted (phase.name) + " " + over (duration, threshold));
    }

    if (judgedMs > thresholds.totalMs)
        tripped.insert (0, "total " + over (judgedMs, thresholds.totalMs));

    for (const auto& entry : snapshot.items)
        if (entry.durationMs > thresholds.itemMs && ! (appBoot && entry.kind == "plug-in scan"))
            tripped.add (entry.kind + " " + quoted (entry.name) + " " + over (entry.durationMs, thresholds.itemMs));

    if (snapshot.outcome != "completed")
        tripped.add ("outcome " + snapshot.outcome + (snapshot.detail.isNotEmpty() ? " (" + snapshot.detail + ")" : juce::String()));

    return tripped;
}
