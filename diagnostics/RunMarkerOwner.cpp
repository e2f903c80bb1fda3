#include "diagnostics/RunMarkerOwner.h"

#include "diagnostics/DiagnosticFiles.h"

namespace quillmoor::diagnostics
{
bool anotherLiveProcessOwnsRunMarker (const juce::File& folder, std::int64_t nowMs, const ProcessFacts& facts)
{
    if (existsAsFile (folder.getChildFile ("native-crash.txt")) || existsAsFile (folder.getChildFile ("termination-signal.txt")))
        return false;

    const auto marker = readJsonFile (folder.getChildFile ("current-run.json"));

    if (marker.getDynamicObject() == nullptr)
        return false;

    if (static_cast<bool> (marker.getProperty ("cleanShutdown", false)))
        return false;

    const auto pid = static_cast<int> (marker.getProperty ("processId", 0));
    const auto recordedStart = static_cast<juce::int64> (marker.getProperty ("processStartedAtUnixMs", 0));

    if (pid < 1 || pid == facts.currentProcessId() || recordedStart < 1)
        return false;

    const auto lastSeen = std::max (parseTimeText (marker.getProperty ("lastHeartbeatAt", {}).toString()),
                                    parseTimeText (marker.getProperty ("lastUpdatedAt", {}).toString()));

    if (lastSeen < 1 || std::abs (nowMs - lastSeen) > runMarkerStaleAfterMs)
        return false;

    const auto actualStart = facts.processStartedAtUnixMs (pid);
    return actualStart > 0 && std::abs (actualStart - recordedStart) <= processStartToleranceMs;
}
} // namespace quillmoor::diagnostics
