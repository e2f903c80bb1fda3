/*
 * Keeps JSON texts in memory under unique paths and hands out small references to them in their
 * place. `snapshots` holds the texts, `order` their age and `bytes` their total size; the three
 * change together under one lock, which is what keeps the limits exact.
 */
#include "bridge/BridgeSnapshotStore.h"

namespace quillmoor::bridge
{
BridgeSnapshotStore::BridgeSnapshotStore (int maxCount, juce::int64 maxTotalBytes)
    : maxSnapshots (maxCount), maxBytes (maxTotalBytes)
{
}

juce::var BridgeSnapshotStore::store (const juce::String& json)
{
    const auto textBytes = static_cast<juce::int64> (json.getNumBytesAsUTF8());
    juce::int64 sequence = 0;
    juce::String path;

    {
        const juce::ScopedLock sl (lock);
        sequence = nextSequence++;
        path = folderPrefix + juce::String ("snapshot-") + juce::String (sequence) + "-" + juce::Uuid().toString() + ".json";

        // Room is made before the insertion, hence >= for the count: with 128 stored and a limit
        // of 128, one goes and the new text makes 128 again.
        while (! order.isEmpty() && (order.size() >= maxSnapshots || bytes + textBytes > maxBytes))
        {
            const auto oldest = order[0];
            order.remove (0);

            if (auto it = snapshots.find (oldest); it != snapshots.end())
            {
                // The size is subtracted before the erase, which destroys the text it is measured
                // from.
                bytes -= static_cast<juce::int64> (it->second.getNumBytesAsUTF8());
                snapshots.erase (it);
            }
        }

        snapshots[path] = json;
        order.add (path);
        bytes += textBytes;
    }

    auto* reference = new juce::DynamicObject();
    reference->setProperty ("resourcePath", path);
    reference->setProperty ("byteSize", textBytes);
    reference->setProperty ("sequence", sequence);
    return juce::var (reference);
}

// Returns a copy, so the caller's text survives an eviction that happens after the lock is
// released.
std::optional<juce::String> BridgeSnapshotStore::find (const juce::String& resourcePath) const
{
    const juce::ScopedLock sl (lock);
    if (auto it = snapshots.find (resourcePath); it != snapshots.end())
        return it->second;

    return std::nullopt;
}

void BridgeSnapshotStore::clear()
{
    const juce::ScopedLock sl (lock);
    snapshots.clear();
    order.clear();
    bytes = 0;
}

int BridgeSnapshotStore::size() const
{
    const juce::ScopedLock sl (lock);
    return static_cast<int> (snapshots.size());
}

juce::int64 BridgeSnapshotStore::storedBytes() const
{
    const juce::ScopedLock sl (lock);
    return bytes;
}

bool isSnapshotReference (const juce::var& value)
{
    auto* object = value.getDynamicObject();
    return object != nullptr && object->hasProperty ("resourcePath");
}
} // namespace quillmoor::bridge
