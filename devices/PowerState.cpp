/*
 * Derives a thermal level and a low-power flag from small Linux sysfs files. Each zone's
 * temperature is compared with its own trip points, and readPowerState() keeps the worst zone.
 * Unreadable files become empty optionals or -1, which leave the defaults in PowerState standing.
 */
#include "devices/PowerState.h"

#include "foundation/UntrustedFile.h"

#include <optional>

namespace quillmoor
{
namespace
{
constexpr size_t sysfsReadLimit = 4096;

std::optional<juce::String> readSmallFile (const juce::File& file)
{
    const auto read = untrusted::readFile (file, sysfsReadLimit);
    if (! read.ok())
        return std::nullopt;

    // Trimming drops the newline that sysfs values end with, which would otherwise defeat the
    // comparisons with "passive" or "low-power".
    return juce::String::fromUTF8 (read.bytes.data(), static_cast<int> (read.bytes.size())).trim();
}

/** A decimal number of millidegrees, or nothing. */
std::optional<juce::int64> readMillidegrees (const juce::File& file)
{
    const auto text = readSmallFile (file);
    if (! text.has_value() || text->isEmpty() || ! text->trimCharactersAtStart ("-").containsOnly ("0123456789"))
        return std::nullopt;

    return text->getLargeIntValue();
}

/** 0 nominal, 1 fair, 2 serious, 3 critical; -1 when the zone's temperature is unreadable. */
int zoneLevel (const juce::File& zone)
{
    const auto temperature = readMillidegrees (zone.getChildFile ("temp"));
    if (! temperature.has_value())
        return -1;

    int level = 0;
    for (int trip = 0; trip < 64; ++trip)
    {
        const auto type = readSmallFile (zone.getChildFile ("trip_point_" + juce::String (trip) + "_type"));
        // Trip points are numbered from 0, so the first missing type file ends the list.
        if (! type.has_value())
            break;

        const int tripLevel = *type == "passive" ? 1 : *type == "hot" ? 2 : *type == "critical" ? 3 : 0;
        if (tripLevel == 0)
            continue;

        const auto limit = readMillidegrees (zone.getChildFile ("trip_point_" + juce::String (trip) + "_temp"));
        // Reaching a limit is enough, and limits of 0 or less are ignored. At 85000 with passive
        // 80000 and hot 90000, the level is 1.
        if (limit.has_value() && *limit > 0 && *temperature >= *limit)
            level = std::max (level, tripLevel);
    }

    return level;
}
} // namespace

PowerState readPowerState (const juce::File& root)
{
    static const char* const levelNames[] { "nominal", "fair", "serious", "critical" };
    PowerState state;

    int worst = -1;
    const auto thermal = root.getChildFile ("sys/class/thermal");
    for (const auto& zone : thermal.findChildFiles (juce::File::findDirectories, false, "thermal_zone*"))
        worst = std::max (worst, zoneLevel (zone));

    // A worst level of -1 means no zone was readable; it must not be used as an index.
    if (worst >= 0)
        state.thermalState = levelNames[worst];

    if (const auto profile = readSmallFile (root.getChildFile ("sys/firmware/acpi/platform_profile")))
        state.lowPowerMode = *profile == "low-power" ? 1 : 0;

    return state;
}
} // namespace quillmoor
