/*
 * Stages replacement content in a temporary file beside the target, checks its size and digest,
 * then renames it over the target. For a chunked write, begin puts a State into the map, append
 * fills its file in order, and commit or abort takes the State out again. Each State owns its
 * temporary file, so dropping one on any path also deletes an unfinished file. One mutex guards
 * the map: append keeps it during disk work, while begin prepares its file and commit verifies and
 * renames outside it. The one-shot form uses neither map nor mutex.
 */
#include "services/AtomicWrites.h"

#include "foundation/Base64.h"
#include "foundation/Json.h"
#include "services/FileWriting.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace quillmoor::services
{
namespace fw = filewriting;

namespace
{
juce::String newWriteId()
{
    // A random UUID as 32 hexadecimal digits, used as the key of the map.
    return juce::Uuid().toString().removeCharacters ("-");
}

// Reads errno, so call it straight after the failed call, before anything else can change the
// value.
juce::String systemReason()
{
    return juce::String::fromUTF8 (std::strerror (errno)).trim();
}

/** Size and digest of the temporary file match the announcement. */
bool verifies (const juce::File& file, juce::int64 expectedBytes, const juce::String& expectedSha256)
{
    // The cheap size test comes first, so a file of the wrong length is never hashed. The digest
    // is compared as exact text, so callers pass the normalised form.
    return file.getSize() == expectedBytes && fw::sha256OfFile (file) == expectedSha256;
}

juce::String replaceError (const juce::File& target, const juce::String& reason)
{
    return "Failed to atomically replace target file " + target.getFullPathName() + ": " + reason;
}
} // namespace

struct AtomicWrites::State
{
    explicit State (const juce::File& target) : targetPath (target.getFullPathName()) {}

    // Must stay declared before temporaryFile: members are built in declaration order and that
    // initialiser reads this path.
    juce::String targetPath;

    // Beside the target, so the final rename stays on one file system.
    juce::TemporaryFile temporaryFile { fw::temporaryBeside (juce::File (targetPath)) };
    juce::int64 expectedBytes = 0;
    // Doubles as the only offset the next chunk may have.
    juce::int64 bytesWritten = 0;
    juce::String expectedSha256;
    juce::int64 lastActivityMs = 0;
};

AtomicWrites::AtomicWrites (const Clock& c) : clock (c)
{
}

AtomicWrites::~AtomicWrites()
{
    // Destroying the entries deletes their temporary files.
    const std::lock_guard guard (lock);
    writes.clear();
}

juce::var AtomicWrites::failure (const juce::String& error)
{
    return json::object ({ { "success", false }, { "error", error } });
}

juce::String AtomicWrites::normalisedDigest (const juce::String& sha256)
{
    const auto digest = sha256.trim().toLowerCase();
    return digest.length() == 64 && digest.containsOnly ("0123456789abcdef") ? digest : juce::String();
}

int AtomicWrites::openWriteCount() const
{
    // Idle writes still count here until the next begin sweeps them out.
    const std::lock_guard guard (lock);
    return static_cast<int> (writes.size());
}

juce::var AtomicWrites::begin (const juce::File& target, juce::int64 expectedBytes, const juce::String& sha256)
{
    const auto digest = normalisedDigest (sha256);
    if (expectedBytes < 0 || expectedBytes > maxWriteBytes || digest.isEmpty())
        return failure ("Invalid atomic write size or SHA-256");

    // A folder created here stays, even if the write is refused further down.
    if (const auto created = target.getParentDirectory().createDirectory(); created.failed())
        return failure ("Failed to create atomic write directory: " + created.getErrorMessage());

    auto state = std::make_unique<State> (target);
    // Created empty now because append opens the file without O_CREAT. It also lets a write of 0
    // bytes be committed with no append at all.
    if (const auto created = state->temporaryFile.getFile().create(); created.failed())
        return failure ("Failed to create atomic write temporary file: " + created.getErrorMessage());

    state->expectedBytes = expectedBytes;
    state->expectedSha256 = digest;

    const auto writeId = newWriteId();
    {
        const std::lock_guard guard (lock);
        const auto now = clock.wallMillis();

        // Expiry happens only here, so an idle write stays usable until some begin runs. An entry
        // idle for exactly 120000 ms is kept; one more millisecond drops it. An older write to the
        // same target is dropped too, even if the new one is then refused for capacity.
        std::erase_if (writes, [&] (const auto& entry)
        {
            return now - entry.second->lastActivityMs > idleExpiryMs || entry.second->targetPath == state->targetPath;
        });

        // Counts announced sizes, not bytes received, so accepted writes can always grow to their
        // full size. Two writes of 268435456 bytes reach the limit of 536870912 exactly; a third
        // of even 1 byte is refused.
        juce::int64 openBytes = expectedBytes;
        for (const auto& entry : writes)
            openBytes += entry.second->expectedBytes;

        if (static_cast<int> (writes.size()) >= maxOpenWrites || openBytes > maxOpenBytes)
            return failure ("Atomic write capacity is busy");

        state->lastActivityMs = now;
        writes.emplace (writeId, std::move (state));
    }

    return json::object ({ { "success", true }, { "writeId", writeId }, { "maxChunkBytes", maxChunkBytes } });
}

juce::var AtomicWrites::append (const juce::String& writeId, juce::int64 offset, const juce::String& base64)
{
    const auto chunk = base64::decode (base64);
    // The limit applies to the decoded bytes, not to the longer base64 text.
    if (! chunk || chunk->getSize() > static_cast<size_t> (maxChunkBytes))
        return failure ("Invalid or oversized atomic write chunk");

    const auto chunkBytes = static_cast<juce::int64> (chunk->getSize());

    // Held for the file work too, so that two chunks of one write never interleave.
    const std::lock_guard guard (lock);
    const auto found = writes.find (writeId);
    if (found == writes.end())
        return failure ("Atomic write transaction not found");

    auto& state = *found->second;
    // With 10000 bytes announced, 8192 bytes at offset 0 and then 1808 at offset 8192 pass;
    // repeating offset 0 or sending 1809 bytes fails. Testing the offset for equality first also
    // bounds it, so the sum cannot overflow.
    if (offset != state.bytesWritten || offset + chunkBytes > state.expectedBytes)
        return failure ("Atomic write chunk offset or size mismatch");

    // No O_TRUNC, which would wipe the chunks already written.
    const int fd = ::open (state.temporaryFile.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return failure ("Failed to open atomic write temporary file: " + systemReason());

    const bool written = fw::writeAt (fd, chunk->getData(), chunk->getSize(), offset);
    // Closed before either result is looked at, so a failed write does not leak the descriptor.
    const bool closed = ::close (fd) == 0;

    if (! written)
        return failure ("Failed to append atomic write chunk");

    if (! closed)
        return failure ("Failed to flush atomic write chunk");

    // Moves on only after both write and close succeeded, so a failed chunk can be sent again at
    // the same offset.
    state.bytesWritten += chunkBytes;
    state.lastActivityMs = clock.wallMillis();
    return json::object ({ { "success", true }, { "nextOffset", state.bytesWritten } });
}

juce::var AtomicWrites::commit (const juce::String& writeId)
{
    std::unique_ptr<State> state;
    {
        const std::lock_guard guard (lock);
        const auto found = writes.find (writeId);
        if (found == writes.end())
            return failure ("Atomic write transaction not found");

        // Taking the State out under the lock makes this call its sole owner, and hashing a large
        // file then blocks no other write. It also uses up the id: after a failed commit the
        // caller has to start again with begin.
        state = std::move (found->second);
        writes.erase (found);
    }

    const auto& temporary = state->temporaryFile.getFile();
    if (state->bytesWritten != state->expectedBytes || ! verifies (temporary, state->expectedBytes, state->expectedSha256))
        return failure ("Atomic write size or SHA-256 verification failed");

    // The chunks were written without a flush to disk each; make them durable once,
    // before the move makes them the target.
    if (const int fd = ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC); fd >= 0)
    {
        ::fdatasync (fd);
        ::close (fd);
    }

    const juce::File target (state->targetPath);
    if (const auto reason = fw::renameOver (temporary, target); reason.isNotEmpty())
        return failure (replaceError (target, reason));

    return json::object ({ { "success", true }, { "path", state->targetPath }, { "size", state->expectedBytes } });
}

juce::var AtomicWrites::abort (const juce::String& writeId)
{
    const std::lock_guard guard (lock);
    // An unknown or already finished id answers success false without an error text.
    return json::object ({ { "success", writes.erase (writeId) > 0 } });
}

juce::var AtomicWrites::writeOnce (const juce::File& target, const juce::MemoryBlock& bytes, const juce::String& sha256)
{
    const auto digest = normalisedDigest (sha256);
    if (static_cast<juce::int64> (bytes.getSize()) > maxWriteBytes || digest.isEmpty())
        return failure ("Invalid atomic write size or SHA-256");

    // A wrong digest costs no disk work and leaves nothing behind.
    if (fw::sha256OfBytes (bytes.getData(), bytes.getSize()) != digest)
        return failure ("Atomic write SHA-256 verification failed");

    if (const auto created = target.getParentDirectory().createDirectory(); created.failed())
        return failure ("Failed to create atomic write directory: " + created.getErrorMessage());

    // Deletes the temporary file on every early return below.
    const auto temporary = fw::temporaryBeside (target);
    if (const auto reason = fw::writeWholeFile (temporary.getFile(), bytes.getData(), bytes.getSize()); reason.isNotEmpty())
        return failure ("Failed to write atomic write temporary file: " + reason);

    // Reads the file back, since the earlier digest check covered only the bytes in memory.
    if (! verifies (temporary.getFile(), static_cast<juce::int64> (bytes.getSize()), digest))
        return failure ("Atomic write size or SHA-256 verification failed");

    if (const auto reason = fw::renameOver (temporary.getFile(), target); reason.isNotEmpty())
        return failure (replaceError (target, reason));

    return json::object ({ { "success", true }, { "path", target.getFullPathName() }, { "size", static_cast<juce::int64> (bytes.getSize()) } });
}
} // namespace quillmoor::services
