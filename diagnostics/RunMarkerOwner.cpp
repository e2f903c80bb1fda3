#include "diagnostics/RunMarkerOwner.h"

#include "diagnostics/DiagnosticFiles.h"

#include <limits>

namespace quillmoor::diagnostics
{
namespace
{
/** An integer member as written (int or 64-bit int); anything else reads as 0. */
std::int64_t integerOf (const juce::var& value)
{
    return value.isInt() || value.isInt64() ? static_cast<juce::int64> (value) : 0;
}
} // namespace

bool anotherLiveProcessOwnsRunMarker (const juce::File& folder, std::int64_t nowMs, const ProcessFacts& facts)
{
    if (existsAsFile (folder.getChildFile ("native-crash.txt")) || existsAsFile (folder.getChildFile ("termination-signal.txt")))
        return false;

    const auto marker = readJsonFile (folder.getChildFile ("current-run.json"));

    if (marker.getDynamicObject() == nullptr)
        return false;

    if (static_cast<bool> (marker.getProperty ("cleanShutdown", false)))
        return false;

    // Only whole numbers as the marker writes them: a pid with a fraction, or one past
    // the range of process ids, never reads as some live process's id.
    const auto pid = integerOf (marker.getProperty ("processId", 0));
    const auto recordedStart = integerOf (marker.getProperty ("processStartedAtUnixMs", 0));

    if (pid < 1 || pid > std::numeric_limits<int>::max() || pid == facts.currentProcessId() || recordedStart < 1)
        return false;

    const auto lastSeen = std::max (parseTimeText (marker.getProperty ("lastHeartbeatAt", {}).toString()),
                                    parseTimeText (marker.getProperty ("lastUpdatedAt", {}).toString()));

    if (lastSeen < 1 || std::abs (nowMs - lastSeen) > runMarkerStaleAfterMs)
        return false;

    const auto actualStart = facts.processStartedAtUnixMs (static_cast<int> (pid));
    return actualStart > 0 && std::abs (actualStart - recordedStart) <= processStartToleranceMs;
}
} // namespace quillmoor::diagnostics
