#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace quillmoor
{
/** The machine and the build as one JSON object, read afresh on every call: "appVersion",
    "developmentBuild", "operatingSystem", "is64Bit", "cpuVendor", "cpuModel", "cpuSpeedMHz",
    "logicalCpuCount", "physicalCpuCount", "memoryMB", "deviceDescription", "userLanguage",
    "displayLanguage". Figures that cannot be read are 0, texts empty. */
juce::var machineEnvironment();

namespace machineenvironment
{
/** The parts read from files, apart for tests: the processor's top frequency in MHz from
    a cpufreq "cpuinfo_max_freq" text (kHz), the memory in MB from a /proc/meminfo text. */
int cpuSpeedMHzFromMaxFrequencyText (const juce::String& kiloHertzText);
int memoryMBFromMeminfoText (const juce::String& meminfoText);
} // namespace machineenvironment

/** Queues a dropout report of the audio dropout monitor as a "slow_audio_device" live
    report; the machine environment is added to its "summary" when the report is built on
    the report writer thread. `done` gets the diagnostics layer's outcome. The monitor
    installs this as its report sender. */
bool sendSlowAudioDeviceReport (const juce::var& dropoutReport, std::function<void (bool)> done);
} // namespace quillmoor
