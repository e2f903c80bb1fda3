#pragma once

#include "pluginscan/PluginScanFailures.h"

namespace quillmoor::pluginscan::benchmarks
{
/** Writes `file`: a failure file in which each of `count` bundle folders (made below
    `bundles`) failed, unchanged, in two runs. */
inline void writeTwiceFailedBundles (const juce::File& bundles, int count, const juce::File& file)
{
    juce::XmlElement root ("PLUGIN_SCAN_FAILURES");
    root.setAttribute ("version", "1");
    root.setAttribute ("host", currentHostIdentity());

    for (int i = 0; i < count; ++i)
    {
        const auto bundle = bundles.getChildFile ("Plugin " + juce::String (i) + ".vst3");
        bundle.createDirectory();

        auto* failed = root.createNewChildElement ("FAILED");
        failed->setAttribute ("format", "VST3");
        failed->setAttribute ("file", bundle.getFullPathName());
        failed->setAttribute ("reason", "crashed");
        failed->setAttribute ("failedAt", "2026-01-01T00:00:00.000Z");
        failed->setAttribute ("failedRuns", 2);
        failed->setAttribute ("lastFailedRunId", "run");
        failed->addChildElement (fingerprintFor ("VST3", bundle.getFullPathName()).createXml().release());
    }

    root.writeTo (file);
}
} // namespace quillmoor::pluginscan::benchmarks
