/*
 * Packs a project and its breadcrumbs into two files for upload and deletes such files again
 * later. prepare() checks its input, removes earlier output with the same stem, streams the
 * project through gzip with a running size check, and writes the breadcrumbs last. It reports each
 * outcome as a small object whose "status" tells the caller what to read next. discard() works
 * purely from the paths it is given, because nothing is remembered between calls.
 */
#include "diagnostics/CaseUpload.h"

#include <juce_events/juce_events.h>

namespace quillmoor::caseupload
{
namespace
{
constexpr int maxIdChars = 128;
constexpr int maxStemChars = 160;
constexpr int copyBufferBytes = 65536;

bool isSafeText (const juce::String& text)
{
    return text.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-");
}

std::int64_t sizeOf (const juce::File& file)
{
    return file.existsAsFile() ? file.getSize() : 0;
}

// Why compress() stopped. prepare() turns each value except finished into its own result.
enum class Copy
{
    finished,
    tooLarge,
    readFailed,
    writeFailed
};

/** Streams the project through the compressor, stopping soon after maxBytes are passed. */
Copy compress (juce::FileInputStream& in, juce::GZIPCompressorOutputStream& gzip, juce::FileOutputStream& file, std::int64_t maxBytes)
{
    juce::HeapBlock<char> buffer (copyBufferBytes);
    // The loop ends once the position reaches this length, so an empty project skips it and yields
    // an archive of nothing.
    const auto total = in.getTotalLength();

    while (in.getPosition() < total)
    {
        const auto read = in.read (buffer, copyBufferBytes);

        // A read that stops before the end would leave a truncated project that looks whole.
        if (read <= 0)
            return Copy::readFailed;

        if (! gzip.write (buffer, static_cast<size_t> (read)))
            return Copy::writeFailed;

        // The position counts compressed bytes that have left the compressor. Some are still held
        // back inside it, so this check lags and prepare() measures the finished file again.
        if (file.getPosition() > maxBytes)
            return Copy::tooLarge;
    }

    return Copy::finished;
}
} // namespace

bool isSafeId (const juce::String& id)
{
    // The test for emptiness is needed because containsOnly() is true for an empty string.
    return id.isNotEmpty() && id.length() <= maxIdChars && isSafeText (id);
}

juce::var errorResult (const juce::String& code)
{
    auto* result = new juce::DynamicObject();
    result->setProperty ("status", "error");
    result->setProperty ("error", code);
    return juce::var (result);
}

juce::var tooLargeResult (std::int64_t qmsBytes)
{
    auto* result = new juce::DynamicObject();
    result->setProperty ("status", "too_large");
    // The cast picks the 64-bit constructor of var, which is declared for juce::int64 and not for
    // a std::int64_t that is a long.
    result->setProperty ("qmsBytes", static_cast<juce::int64> (qmsBytes));
    return juce::var (result);
}

juce::var prepare (const juce::File& projectFile, const juce::File& outputFolder, const juce::String& stem, std::int64_t maxBytes,
                   const juce::var& breadcrumbs)
{
    // Asking without creating lets a process that has no message manager pass this check.
    if (auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
        messageManager != nullptr && messageManager->isThisTheMessageThread())
        return errorResult ("message_thread");

    // The stem becomes part of two file names. The allowed characters include neither a slash nor
    // a dot, so both files land directly in outputFolder.
    if (stem.isEmpty() || stem.length() > maxStemChars || ! isSafeText (stem))
        return errorResult ("invalid_stem");

    if (maxBytes <= 0)
        return errorResult ("invalid_max_bytes");

    if (projectFile == juce::File() || ! projectFile.existsAsFile())
        return errorResult ("project_not_found");

    if (outputFolder == juce::File() || ! outputFolder.createDirectory())
        return errorResult ("out_dir_unavailable");

    const auto qmsFile = outputFolder.getChildFile (stem + ".qms.gz");
    const auto breadcrumbsFile = outputFolder.getChildFile (stem + ".breadcrumbs.json");
    // FileOutputStream opens an existing file at its end, so an archive left by an earlier call
    // would be appended to instead of replaced.
    qmsFile.deleteFile();
    breadcrumbsFile.deleteFile();

    juce::FileInputStream in (projectFile);

    if (! in.openedOk())
        return errorResult ("project_unreadable");

    auto out = std::make_unique<juce::FileOutputStream> (qmsFile);

    if (! out->openedOk())
        return errorResult ("qms_unwritable");

    // The compressor takes ownership of the stream below, so this pointer serves the size check
    // and is valid only until the inner block ends.
    auto* file = out.get();
    Copy outcome = Copy::finished;

    {
        // Leaving this block destroys the compressor and with it the file stream, which closes the
        // file. The size must be measured after that.
        juce::GZIPCompressorOutputStream gzip (out.release(), 9, true, juce::GZIPCompressorOutputStream::windowBitsGZIP);
        outcome = compress (in, gzip, *file, maxBytes);
        gzip.flush();
    }

    if (outcome == Copy::writeFailed)
        return errorResult ("qms_write_failed");

    if (outcome == Copy::readFailed)
    {
        qmsFile.deleteFile();
        return errorResult ("project_unreadable");
    }

    const auto size = sizeOf (qmsFile);

    // With maxBytes at 1000, an archive of 1200 bytes can get through the loop while its last
    // bytes sit in the compressor; the size test catches it here. After an early stop, the size
    // covers just the part compressed so far.
    if (outcome == Copy::tooLarge || size > maxBytes)
    {
        qmsFile.deleteFile();
        return tooLargeResult (size);
    }

    // A failure here removes the archive too, so the caller is not left with half a bundle.
    if (! breadcrumbsFile.replaceWithText (juce::JSON::toString (breadcrumbs, false, 15), false, false, "\n"))
    {
        qmsFile.deleteFile();
        return errorResult ("breadcrumbs_unwritable");
    }

    auto* result = new juce::DynamicObject();
    result->setProperty ("status", "ready");
    result->setProperty ("qmsPath", qmsFile.getFullPathName());
    result->setProperty ("breadcrumbsPath", breadcrumbsFile.getFullPathName());
    result->setProperty ("qmsBytes", static_cast<juce::int64> (size));
    result->setProperty ("breadcrumbsBytes", static_cast<juce::int64> (sizeOf (breadcrumbsFile)));
    return juce::var (result);
}

int discard (const juce::File& folder, const juce::StringArray& paths)
{
    int deleted = 0;

    // An empty folder has an empty path, which is also the parent that "/x" yields below, so
    // without this test files in the root folder would match.
    if (folder == juce::File())
        return deleted;

    for (const auto& path : paths)
    {
        if (! path.startsWith ("/") && ! path.startsWith ("~"))
            continue;

        // "~" stands for the home folder. Only files directly inside the folder qualify,
        // compared exactly, as every path on this system.
        const auto expanded = path.startsWith ("~") ? juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName() + path.substring (1)
                                                    : path;

        // For the folder "/home/u/cases", "/home/u/cases/a.json" matches, while
        // "/home/u/cases/sub/a.json" and "/home/u/cases/../a.json" have a different parent text
        // and are skipped.
        if (expanded.upToLastOccurrenceOf ("/", false, false) != folder.getFullPathName())
            continue;

        const juce::File file (expanded);

        if (! file.existsAsFile())
            continue;

        if (file.deleteFile())
            ++deleted;
    }

    return deleted;
}
} // namespace quillmoor::caseupload
