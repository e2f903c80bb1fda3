#pragma once

#include "profiling/LaunchCollection.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace quillmoor::launchprobe
{
/** One process of the program other than this one. */
struct ProcessRecord
{
    juce::String name;
    juce::String commandLine;
    bool commandLineKnown = false;
    int pid = 0, parentPid = 0;
    double ageSeconds = -1.0;
};

/** What is known of the volume that holds one folder of interest. */
struct VolumeInfo
{
    bool statOk = false;
    juce::String volumeId;
    bool startupVolume = false;
    juce::String solidState { "unknown" };
    juce::String model, busType;
    std::int64_t freeBytes = -1, totalBytes = -1;
};

/** Labelled folders whose volumes the start reports. */
using FolderList = std::vector<std::pair<juce::String, juce::File>>;

/** The machine probes of a launch collection, read from /proc, /sys and statfs: other
    processes of the program, the power supply, the volumes of `folders` (called once, on
    the collection thread) and security products (none are known on Linux). The collection
    thread runs at the lowest scheduling priority. */
Probes realProbes (std::function<FolderList()> folders, int antivirusTimeoutMs);

/** "scan_helper" for the scan worker, "pro" for another copy of the program, else empty.
    A process of the program is a scan worker when its command line (if known) holds
    "--PluginScan:", or, when the command line is unknown, when the program started it. */
juce::String classifyQuillmoorProcess (const juce::String& name, const juce::String& ownName, const juce::String& commandLine,
                                       bool commandLineKnown, bool spawnedByProgram);

/** The "otherProcesses" result: counts by role, the oldest age, and the 16 oldest listed. */
juce::var shapeOtherProcesses (const std::vector<ProcessRecord>& records, const juce::String& ownName);

/** The "disks" result: one entry per volume (8 listed), with the labels of its folders. */
juce::var shapeVolumes (const std::vector<std::pair<juce::String, VolumeInfo>>& entries);

/** The "antivirus" result: none is known on this platform. */
juce::var antivirusResult();

/** One process from its /proc texts ("stat" and the NUL-separated "cmdline"), its start
    placed with the system's uptime in seconds and clock ticks per second; nothing when
    the stat text cannot be read. */
std::optional<ProcessRecord> processFromProcTexts (int pid, const juce::String& statText, const juce::MemoryBlock& commandLine,
                                                   double uptimeSeconds, long ticksPerSecond);

/** "yes" when the machine runs from a battery (a battery discharging and no mains online),
    "no" when mains power is online, else "unknown"; `supplies` is /sys/class/power_supply. */
juce::String onBatteryFrom (const juce::File& supplies);
} // namespace quillmoor::launchprobe
