#pragma once

#include <juce_core/juce_core.h>

namespace quillmoor
{
/** How hot the machine runs and whether it saves power, as a dropout report or a slow-start
    probe describes it. */
struct PowerState
{
    /** "nominal", "fair", "serious" or "critical"; empty when no thermal zone is readable. */
    juce::String thermalState;

    /** 1 on, 0 off, -1 unknown. */
    int lowPowerMode = -1;
};

/** Reads the power state under `root` (the machine's "/" unless a test gives a folder of
    its own): the hottest of /sys/class/thermal/thermal_zone* against each zone's "passive",
    "hot" and "critical" trip points ("fair", "serious", "critical", else "nominal"), and
    /sys/firmware/acpi/platform_profile ("low-power" is 1, any other value 0, none -1).
    Regular files only, a few KiB each: anything else reads as absent at once. Never fails;
    any thread. */
PowerState readPowerState (const juce::File& root = juce::File ("/"));
} // namespace quillmoor
