/*
 * Stores plug-in state in files named after their own SHA-256 digest, and lets bytes back in only
 * after checking them against a reference. Reading goes from a JSON value through a strict check
 * of its form to a path inside the project folder, then to a size and digest test. Copying joins
 * that reading path to the writing one for each reference in a list. No state is shared between
 * calls; what links the functions is the exact file name, which is built in one place.
 */
#include "inserts/PluginStateSidecars.h"

#include "foundation/FileReplacement.h"
#include "foundation/Folders.h"
#include "foundation/Json.h"
#include "foundation/UntrustedFile.h"
#include "services/FileWriting.h"

namespace quillmoor::plugin_state
{
namespace
{
// Part of every saved reference as well as of the disk layout: `checkReference` compares the whole
// path, so another name here would refuse the references already saved.
const juce::String folderName ("plugin-state");

juce::String sidecarPath (const juce::String& digest)
{
    return folderName + "/sha256-" + digest + ".qms-plugin-state";
}

// Must give lower-case hexadecimal, because `readExactly` compares it, case included, with a
// digest that `checkReference` has lower-cased.
juce::String digestOf (const void* data, size_t size)
{
    return services::filewriting::sha256OfBytes (data, size);
}

/** The file a checked reference names, when it lies inside the folder once links are
    resolved (a "plugin-state" that is a link out of the project does not count). */
std::optional<juce::File> fileInside (const juce::File& folder, const Reference& reference)
{
    // An empty file object stands for no project folder, so nothing can lie inside it.
    if (folder.getFullPathName().isEmpty())
        return std::nullopt;

    const auto file = folder.getChildFile (reference.path);
    if (! folders::isInside (file, folder))
        return std::nullopt;

    return file;
}

/** The bytes of a regular file of exactly `size` bytes whose digest is `digest`. The
    result says which of the two checks failed. */
enum class Verified
{
    ok,
    missing,
    mismatch
};

// `size` must not be negative, since it is cast to an unsigned type; `checkReference` refuses such
// sizes beforehand. A file of another length counts as missing, while an unreadable one counts as
// a mismatch, which decides the sentence `copySidecars` reports. `out` changes only on success.
Verified readExactly (const juce::File& file, juce::int64 size, const juce::String& digest, juce::MemoryBlock& out)
{
    const auto read = untrusted::readFile (file, static_cast<size_t> (size));
    if (! read.ok())
        return read.status == untrusted::FileStatus::unreadable ? Verified::mismatch : Verified::missing;

    if (static_cast<juce::int64> (read.bytes.size()) != size)
        return Verified::missing;

    if (digestOf (read.bytes.data(), read.bytes.size()) != digest)
        return Verified::mismatch;

    out.replaceAll (read.bytes.data(), read.bytes.size());
    return Verified::ok;
}
} // namespace

// The digest appears both in the path and on its own, and `checkReference` accepts the pair only
// when they agree.
juce::var makeReference (const juce::MemoryBlock& bytes)
{
    const auto digest = digestOf (bytes.getData(), bytes.getSize());
    return json::object ({ { "version", 1 },
                           { "path", sidecarPath (digest) },
                           { "sha256", digest },
                           { "size", static_cast<juce::int64> (bytes.getSize()) } });
}

std::optional<Reference> checkReference (const juce::var& value)
{
    if (! value.isObject())
        return std::nullopt;

    // The defaults 0 and -1 fail the tests below, so an absent "version" or "size" is refused like
    // a wrong one.
    const auto version = value.getProperty ("version", 0);
    const auto size = value.getProperty ("size", -1);
    // The type is tested before the cast, because a `var` holding the text "1" or the value true
    // would also convert to 1. Doubles are let in so that a number parsed as 1.0 still passes.
    if (! (version.isInt() || version.isInt64() || version.isDouble()) || static_cast<juce::int64> (version) != 1)
        return std::nullopt;

    if (! (size.isInt() || size.isInt64() || size.isDouble()) || static_cast<juce::int64> (size) < 0)
        return std::nullopt;

    const auto digest = value.getProperty ("sha256", {}).toString().toLowerCase();
    if (digest.length() != 64 || ! digest.containsOnly ("0123456789abcdef"))
        return std::nullopt;

    const auto path = value.getProperty ("path", {}).toString();
    // Comparing the whole text, instead of taking the path apart, leaves no room for "..", another
    // folder or another extension.
    if (path != sidecarPath (digest))
        return std::nullopt;

    return Reference { path, digest, static_cast<juce::int64> (size) };
}

bool writeSidecar (const juce::MemoryBlock& bytes, const juce::File& projectFolder, juce::String& error)
{
    const auto digest = digestOf (bytes.getData(), bytes.getSize());
    const auto target = projectFolder.getChildFile (sidecarPath (digest));

    // Content-addressed: the same state is stored once.
    if (target.existsAsFile() && target.getSize() == static_cast<juce::int64> (bytes.getSize()))
    {
        juce::MemoryBlock existing;
        // The cheap size test comes first, so only a file of the right length is read and hashed.
        // A file with the right name but other contents falls through and is replaced.
        if (readExactly (target, static_cast<juce::int64> (bytes.getSize()), digest, existing) == Verified::ok)
            return true;
    }

    // Succeeds too when the folder already exists.
    if (! target.getParentDirectory().createDirectory())
    {
        error = "Could not create external plugin state directory.";
        return false;
    }

    if (! files::replaceFileContent (target, { static_cast<const char*> (bytes.getData()), bytes.getSize() }, false))
    {
        error = "Could not atomically write external plugin state sidecar.";
        return false;
    }

    return true;
}

std::optional<juce::MemoryBlock> readVerifiedSidecar (const juce::File& projectFolder, const juce::var& value)
{
    // The raw value is used only through the checked copy; each step that fails ends in the same
    // empty result, so a caller cannot tell a bad reference from a damaged file.
    const auto reference = checkReference (value);
    if (! reference)
        return std::nullopt;

    const auto file = fileInside (projectFolder, *reference);
    if (! file)
        return std::nullopt;

    juce::MemoryBlock bytes;
    if (readExactly (*file, reference->size, reference->digest, bytes) != Verified::ok)
        return std::nullopt;

    return bytes;
}

bool copySidecars (const juce::File& sourceFolder, const juce::File& destinationFolder, const juce::var& references, juce::String& error)
{
    const auto* list = references.getArray();
    if (list == nullptr)
        return true;

    // Tested before the loop, so even an empty array fails when a root is empty, whereas a value
    // that is no array has already succeeded.
    if (sourceFolder.getFullPathName().isEmpty() || destinationFolder.getFullPathName().isEmpty())
    {
        error = "External plugin state copy requires source and destination roots.";
        return false;
    }

    // Sidecars copied before a failure stay in the destination. A reference listed twice is
    // harmless to the result: the second write finds the file already there and keeps it.
    for (const auto& value : *list)
    {
        const auto reference = checkReference (value);
        if (! reference)
        {
            error = "Invalid external plugin state reference.";
            return false;
        }

        juce::MemoryBlock bytes;
        const auto file = fileInside (sourceFolder, *reference);
        // A path that leads out of the source folder through a link is reported as missing, not as
        // a failed hash.
        const auto verified = file ? readExactly (*file, reference->size, reference->digest, bytes) : Verified::missing;

        if (verified == Verified::missing)
        {
            error = "External plugin state sidecar is missing: " + reference->path;
            return false;
        }

        if (verified == Verified::mismatch)
        {
            error = "External plugin state sidecar failed hash verification: " + reference->path;
            return false;
        }

        // The name is derived again from the bytes just verified, so the copy lands under the same
        // path the reference holds, and the reference stays valid in the new folder.
        if (! writeSidecar (bytes, destinationFolder, error))
            return false;
    }

    return true;
}
} // namespace quillmoor::plugin_state
