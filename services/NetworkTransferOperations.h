#pragma once

#include "services/NetworkTransfers.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

namespace quillmoor::services
{
/** Progress of a transfer: bytes moved so far and the total (-1 while unknown). Called on
    the transfer's own thread, after every piece of data. */
using TransferProgress = std::function<void (juce::int64 bytesMoved, juce::int64 totalBytes)>;

/** Free bytes on the file system that holds `folder`; nothing when it cannot be told. */
using FreeSpaceProbe = std::function<std::optional<juce::int64> (const juce::File& folder)>;

/** statvfs of the folder (or its nearest existing parent): the bytes an unprivileged
    writer may still use. */
std::optional<juce::int64> systemFreeSpace (const juce::File& folder);

/** What a download keeps free on the destination's file system: 256 MiB. */
inline constexpr juce::int64 downloadFreeSpaceMarginBytes = 256LL << 20;

/** What a download may be asked beyond its address and destination. */
struct DownloadOptions
{
    /** Called after every piece written (bytes written, the announced length or -1). */
    TransferProgress progress;

    /** The most bytes the download may have (-1: no limit). An announced length above it
        is refused before a byte is written; a body that grows past it stops the download.
        Either way nothing is kept and the answer says the file is larger than the limit
        ("limitBytes" names it). */
    juce::int64 byteLimit = -1;

    /** The name under which NetworkTransfers::cancel finds the transfer (may be empty). */
    juce::String progressId;
};

/** What an upload may be asked beyond its source, address and content type. */
struct UploadOptions
{
    /** Called at least once a second while the body goes out (bytes sent, body length). */
    TransferProgress progress;
    juce::String progressId;
};

/** Bytes as people read them: "3.2 GB", "80.0 MB", "512 bytes" (powers of ten). */
juce::String byteSizeText (juce::int64 bytes);

/** An HTTP(S) GET of `url` into `destination` (see FileSystemManager::downloadFile). */
juce::var downloadToFile (NetworkTransfers& transfers, const juce::String& url, const juce::File& destination,
                          const DownloadOptions& options, const FreeSpaceProbe& freeSpace);

/** An HTTP(S) PUT of a file's bytes (see FileSystemManager::uploadFile). `sourcePath` is
    the path as the caller passed it, for the answers. */
juce::var uploadFromFile (NetworkTransfers& transfers, const juce::String& sourcePath, const juce::File& source,
                          const juce::String& url, const juce::String& contentType, const UploadOptions& options);
} // namespace quillmoor::services
