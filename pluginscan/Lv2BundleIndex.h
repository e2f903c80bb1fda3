#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <unordered_map>

namespace quillmoor::pluginscan
{
/** Which LV2 bundles name which plug-in URIs in their manifest.ttl, with the newest
    modification time (of the bundle folder, whole seconds) among the bundles naming each.

    An LV2 plug-in has no file of its own, so this is how the scan tells whether an LV2 type
    it knows is still installed and unchanged: the framework's LV2 format says every type
    needs rescanning. Built once per preparation (the manifests are read bounded, as any
    file another program wrote); the latest build is kept for the failure memory's
    fingerprints. Thread-safe once built. */
class Lv2BundleIndex
{
public:
    /** Reads the manifest of every bundle folder directly inside `folders` ("~" allowed). */
    static std::shared_ptr<const Lv2BundleIndex> build (const juce::StringArray& folders);

    bool names (const juce::String& uri) const { return newestMs.count (uri) > 0; }

    /** Milliseconds since 1970 of the newest bundle naming `uri`; 0 when none does. */
    juce::int64 newestBundleMs (const juce::String& uri) const;

    int getNumBundles() const noexcept { return bundles; }

private:
    std::unordered_map<juce::String, juce::int64> newestMs;
    int bundles = 0;
};

/** The folders the framework's LV2 format always reads ("~" kept). */
juce::StringArray standardLv2Folders();

/** The index of the latest preparation (an empty one before the first). Any thread. */
std::shared_ptr<const Lv2BundleIndex> currentLv2BundleIndex();
void setCurrentLv2BundleIndex (std::shared_ptr<const Lv2BundleIndex>);
} // namespace quillmoor::pluginscan
