#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <optional>

namespace quillmoor::bridge
{
/** Large JSON texts (list replies and list pushes) kept under fresh resource paths, so
    that the page reads them through the resource provider instead of the bridge. Keeps
    the newest snapshots within a count and a byte limit; safe to use from any thread. */
class BridgeSnapshotStore
{
public:
    static constexpr const char* folderPrefix = "quillmoor/bridge-snapshots/";
    static constexpr int defaultMaxSnapshots = 128;
    static constexpr juce::int64 defaultMaxBytes = 268435456;

    explicit BridgeSnapshotStore (int maxSnapshots = defaultMaxSnapshots, juce::int64 maxBytes = defaultMaxBytes);

    /** Stores the text unchanged and returns {"resourcePath", "byteSize", "sequence"}.
        Older snapshots are evicted to make room; a single text over the byte limit is
        still stored, alone. */
    juce::var store (const juce::String& json);

    /** The text stored under a whole resource path. */
    std::optional<juce::String> find (const juce::String& resourcePath) const;

    /** Drops every snapshot; the sequence keeps counting. */
    void clear();

    int size() const;
    juce::int64 storedBytes() const;

private:
    const int maxSnapshots;
    const juce::int64 maxBytes;

    juce::CriticalSection lock;
    std::map<juce::String, juce::String> snapshots;
    juce::StringArray order;
    juce::int64 bytes = 0;
    juce::int64 nextSequence = 1;
};

/** True for an object that already is a snapshot reference (has "resourcePath"). */
bool isSnapshotReference (const juce::var& value);
} // namespace quillmoor::bridge
