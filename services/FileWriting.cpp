/*
 * Replaces files so that readers see either the old content or the complete new one, and reads and
 * hashes files in bounded blocks. A replacement fills a temporary sibling, flushes it to disk and
 * renames it over the target; a failure before the rename leaves the target as it was. Writers
 * report success as an empty string and failure as the system's text, while the reading side uses
 * bool, optional or an empty hash. Temporaries left by a process that died are recognised by their
 * name pattern and removed by the sweep.
 */
#include "services/FileWriting.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <unistd.h>

namespace quillmoor::services::filewriting
{
namespace
{
// 1 MiB per read, so copying or hashing a large file needs only this much buffer.
constexpr size_t ioBlockBytes = 1 << 20;

// Call straight after the failing system call, since a later call may overwrite errno.
juce::String lastError()
{
    return juce::String::fromUTF8 (std::strerror (errno)).trim();
}

/** A file descriptor closed when it goes out of scope. */
struct Descriptor
{
    explicit Descriptor (int f) : fd (f) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close (fd);
    }

    /** Closes now and reports a failure of the close itself (a late write error). */
    bool close()
    {
        const int result = ::close (fd);
        // Cleared even when the close failed, so the destructor cannot close a number that may by
        // then belong to another file.
        fd = -1;
        return result == 0;
    }

    int fd;
};

/** Reads a whole file block by block; false when it cannot be opened or read. */
bool readBlocks (const juce::File& file, const std::function<bool (const char* data, size_t numBytes)>& consume)
{
    Descriptor in (::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0)
        return false;

    std::vector<char> buffer (ioBlockBytes);
    for (;;)
    {
        const auto count = ::read (in.fd, buffer.data(), buffer.size());
        if (count < 0)
        {
            // A signal interrupted the read before any data arrived; the same read is repeated.
            if (errno == EINTR)
                continue;
            return false;
        }

        if (count == 0)
            return true;

        // A consumer that returns false ends the read, and the caller sees the same false as for a
        // read error. An empty file succeeds without consume being called.
        if (! consume (buffer.data(), static_cast<size_t> (count)))
            return false;
    }
}

// Truncates an existing file at once, so open a target directly only if its old content may be
// lost. The process umask reduces the 0666 mode.
int openForWriting (const juce::File& file)
{
    return ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

juce::String finish (Descriptor& out)
{
    // Data must reach the disk before the rename, or a power cut could leave the target's name on
    // incomplete content. EINVAL means the descriptor does not support syncing, which is not a
    // write failure.
    if (::fdatasync (out.fd) != 0 && errno != EINVAL)
        return lastError();

    if (! out.close())
        return lastError();

    return {};
}

// Runs fill on the temporary, then renames it. The prefix of the error tells which step failed. On
// an early return the TemporaryFile destructor deletes the partial file; after a successful rename
// nothing is left under that name.
template <typename Fill>
juce::String replaceWith (const juce::File& target, Fill&& fill)
{
    const auto temporary = temporaryBeside (target);

    if (auto reason = fill (temporary.getFile()); reason.isNotEmpty())
        return "write: " + reason;

    if (auto reason = renameOver (temporary.getFile(), target); reason.isNotEmpty())
        return "replace: " + reason;

    return {};
}
} // namespace

// A sibling stays in the target's folder, which normally keeps the rename within one file system,
// where it is atomic. The random part separates concurrent writes to the same target.
// isTemporaryWriteName must match any change to this pattern.
juce::TemporaryFile temporaryBeside (const juce::File& target)
{
    const auto name = "." + target.getFileName() + "." + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + ".tmp";
    return juce::TemporaryFile (target, target.getSiblingFile (name));
}

bool isTemporaryWriteName (const juce::String& name)
{
    if (! name.startsWithChar ('.') || ! name.endsWith (".tmp"))
        return false;

    // "." + the target's name (not empty) + "." + hex + ".tmp"
    const auto stem = name.dropLastCharacters (4);
    // For ".song.json.1f3a.tmp" the stem is ".song.json.1f3a", the last dot is at 10 and the hex
    // is "1f3a". A dot at 1 would mean an empty target name. A 64-bit number has at most 16 hex
    // digits.
    const auto dot = stem.lastIndexOfChar ('.');
    const auto hex = stem.substring (dot + 1);
    return dot > 1 && hex.isNotEmpty() && hex.length() <= 16 && hex.containsOnly ("0123456789abcdef");
}

// Deletes matching files last written before cutoff and returns how many; a depth of 0 stays in
// the folder itself. Links are neither entered nor deleted, because symlink_status reports the
// link and not its target. An entry that fails is skipped, while a listing error ends that
// folder's loop with the count so far.
int sweepStaleTemporaryWrites (const juce::File& folder, std::filesystem::file_time_type cutoff, int depth)
{
    namespace stdfs = std::filesystem;
    std::error_code error;
    const stdfs::path root (folder.getFullPathName().toStdString());

    // The folder itself is no link: a sweep never reaches outside the program's folders.
    if (folder == juce::File() || ! stdfs::is_directory (stdfs::symlink_status (root, error)))
        return 0;

    int swept = 0;
    for (stdfs::directory_iterator it (root, error), end; ! error && it != end; it.increment (error))
    {
        std::error_code entryError;
        const auto status = it->symlink_status (entryError);
        const auto name = juce::String (it->path().filename().string());

        if (stdfs::is_directory (status) && depth > 0)
            swept += sweepStaleTemporaryWrites (juce::File (juce::String (it->path().string())), cutoff, depth - 1);
        else if (stdfs::is_regular_file (status) && isTemporaryWriteName (name)
                 && stdfs::last_write_time (it->path(), entryError) < cutoff && ! entryError && stdfs::remove (it->path(), entryError))
            ++swept;
    }

    return swept;
}

juce::String osErrorText (int errorNumber)
{
    return juce::String::fromUTF8 (std::strerror (errorNumber)).trim() + " (OS error " + juce::String (errorNumber) + ")";
}

// An empty file gives an empty block; nullopt means it could not be opened or read to the end.
std::optional<juce::MemoryBlock> readWholeFile (const juce::File& file)
{
    juce::MemoryBlock content;
    const bool read = readBlocks (file, [&content] (const char* data, size_t numBytes)
    {
        content.append (data, numBytes);
        return true;
    });

    return read ? std::optional (std::move (content)) : std::nullopt;
}

// pwrite may take fewer bytes than asked, so the loop advances through the rest: 1000 bytes at
// offset 0 with 600 written continues with 400 at 600. On false, errno still holds the reason.
bool writeAt (int fd, const void* data, size_t numBytes, std::int64_t offset)
{
    const auto* bytes = static_cast<const char*> (data);
    while (numBytes > 0)
    {
        const auto written = ::pwrite (fd, bytes, numBytes, static_cast<off_t> (offset));
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }

        bytes += written;
        numBytes -= static_cast<size_t> (written);
        offset += written;
    }

    return true;
}

juce::String writeWholeFile (const juce::File& file, const void* data, size_t numBytes)
{
    Descriptor out (openForWriting (file));
    if (out.fd < 0 || ! writeAt (out.fd, data, numBytes, 0))
        return lastError();

    return finish (out);
}

juce::String copyWholeFile (const juce::File& source, const juce::File& destination)
{
    // Checked before the destination is opened, because that open would already empty it.
    if (::access (source.getFullPathName().toRawUTF8(), R_OK) != 0)
        return lastError();

    Descriptor out (openForWriting (destination));
    if (out.fd < 0)
        return lastError();

    std::int64_t offset = 0;
    int failure = 0;
    const bool copied = readBlocks (source, [&] (const char* data, size_t numBytes)
    {
        if (! writeAt (out.fd, data, numBytes, offset))
        {
            // Saved here because closing the source on the way out of readBlocks could change
            // errno. Zero afterwards means the reading side failed.
            failure = errno;
            return false;
        }

        offset += static_cast<std::int64_t> (numBytes);
        return true;
    });

    if (! copied)
        return failure != 0 ? juce::String::fromUTF8 (std::strerror (failure)).trim() : lastError();

    return finish (out);
}

// Replaces an existing file at the destination in one step.
juce::String renameOver (const juce::File& from, const juce::File& to)
{
    std::error_code error;
    std::filesystem::rename (from.getFullPathName().toStdString(), to.getFullPathName().toStdString(), error);
    return error ? osErrorText (error.value()) : juce::String();
}

juce::String replaceWithBytes (const juce::File& target, const void* data, size_t numBytes)
{
    return replaceWith (target, [&] (const juce::File& temporary) { return writeWholeFile (temporary, data, numBytes); });
}

juce::String replaceWithCopyOf (const juce::File& source, const juce::File& target)
{
    return replaceWith (target, [&] (const juce::File& temporary) { return copyWholeFile (source, temporary); });
}

namespace
{
/** SHA-256 through OpenSSL, which uses the processor's SHA instructions where present. */
class Sha256
{
public:
    Sha256() : context (EVP_MD_CTX_new()) { EVP_DigestInit_ex (context, EVP_sha256(), nullptr); }
    ~Sha256() { EVP_MD_CTX_free (context); }

    void add (const void* data, size_t numBytes) { EVP_DigestUpdate (context, data, numBytes); }

    // Finishes the digest, so call it once and add nothing afterwards. Group size 0 gives 64
    // digits without spaces.
    juce::String hex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex (context, digest, &length);
        return juce::String::toHexString (digest, static_cast<int> (length), 0);
    }

private:
    EVP_MD_CTX* context;
    JUCE_DECLARE_NON_COPYABLE (Sha256)
};
} // namespace

// Returns an empty string when the file cannot be read or shouldStop answers true. It is asked
// before each block is hashed, so a stop waits for at most one read.
juce::String sha256OfFile (const juce::File& file, const std::function<bool()>& shouldStop)
{
    Sha256 hash;
    const bool read = readBlocks (file, [&hash, &shouldStop] (const char* data, size_t numBytes)
    {
        if (shouldStop != nullptr && shouldStop())
            return false;

        hash.add (data, numBytes);
        return true;
    });

    return read ? hash.hex() : juce::String();
}

juce::String sha256OfBytes (const void* data, size_t numBytes)
{
    Sha256 hash;
    hash.add (data, numBytes);
    return hash.hex();
}
} // namespace quillmoor::services::filewriting
