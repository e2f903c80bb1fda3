#pragma once

#include "foundation/Clock.h"

#include <juce_core/juce_core.h>

#include <map>
#include <memory>
#include <mutex>

namespace quillmoor::services
{
/** The open chunked atomic writes of the file service, and the one-shot form.

    A chunked write announces its target, size and SHA-256, receives a write id, sends
    its content in chunks of at most 8192 bytes strictly in order into a temporary file
    beside the target, and is committed only when the temporary file holds exactly the
    announced size and digest; then the temporary file is moved over the target in one
    step. Anything else (a lost or repeated chunk, a wrong digest, a failed write, a
    killed process) leaves the target as it was.

    Targets are checked by the caller (FileSystemManager). Every operation answers the
    bridge's operation result {"success", ...}; nothing throws. Any thread: the table is
    guarded by one mutex. */
class AtomicWrites
{
public:
    static constexpr juce::int64 maxWriteBytes = 268435456;
    static constexpr juce::int64 maxOpenBytes = 536870912;
    static constexpr int maxOpenWrites = 16;
    static constexpr int maxChunkBytes = 8192;
    static constexpr juce::int64 idleExpiryMs = 120000;

    /** The wall clock of the idle expiry. */
    explicit AtomicWrites (const Clock& clock);

    /** Drops every open write (their temporary files are deleted). */
    ~AtomicWrites();

    /** `target` must already be an allowed absolute target. */
    juce::var begin (const juce::File& target, juce::int64 expectedBytes, const juce::String& sha256);
    juce::var append (const juce::String& writeId, juce::int64 offset, const juce::String& base64);
    juce::var commit (const juce::String& writeId);
    juce::var abort (const juce::String& writeId);

    /** The one-shot form: no table entry, no limits on open writes. */
    static juce::var writeOnce (const juce::File& target, const juce::MemoryBlock& bytes, const juce::String& sha256);

    /** The announced digest normalised (trimmed, lower case); empty when it is not 64
        hexadecimal digits. */
    static juce::String normalisedDigest (const juce::String& sha256);

    static juce::var failure (const juce::String& error);

    int openWriteCount() const;

private:
    struct State;

    const Clock& clock;
    mutable std::mutex lock;
    std::map<juce::String, std::unique_ptr<State>> writes;
};
} // namespace quillmoor::services
