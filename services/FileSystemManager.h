#pragma once

#include "foundation/Clock.h"
#include "services/AtomicWrites.h"
#include "services/NetworkTransferOperations.h"
#include "services/NetworkTransfers.h"

#include <juce_core/juce_core.h>

#include <mutex>

namespace quillmoor::services
{
/** The native file service of the web interface: the program's three data folders, plain
    file operations on any path the user may access, the guarded delete, and the atomic
    writes with the list of folders they may target.

    Every operation answers a JSON value (usually {"success", "error", ...}) and never
    throws; the bridge sends it back unchanged. Operations that replace a file write a
    temporary file beside it and move it over the target only when it is complete.

    It also runs the program's HTTP downloads and uploads, each watched by the transfer
    registry it owns (stalls, cancels, the quit).

    Threads: the bridge runs every operation on its "Quillmoor IO" lane (transfers on "QM
    Network"); the save dialog's job calls writeFileBase64 on the "QM Long Jobs" lane;
    registerAllowedWriteRoot runs on the message thread. The plain operations share no
    state; the root list, the atomic write table and the transfer registry each have their
    own lock. */
class FileSystemManager
{
public:
    /** Creates the three folders (a failure shows later, in the operations). `clock` gives
        the wall clock of the atomic writes' idle expiry and the time of the transfers'
        stall watch. */
    explicit FileSystemManager (const Clock& clock = Clock::system(), NetworkTransfers::Limits transferLimits = {});
    ~FileSystemManager();

    //==============================================================================
    /** The Documents product folder, where the page keeps its older session list and its
        "Library". */
    const juce::File& appDataDir() const noexcept { return appData; }

    /** The application-data product folder: the current session list, "Hydration",
        "BridgeRequests" and the peaks cache. */
    const juce::File& appSupportDir() const noexcept { return appSupport; }

    /** appDataDir / "Sessions". */
    const juce::File& sessionsDir() const noexcept { return sessions; }

    juce::var getAppDataDir() const;
    juce::var getAppSupportDir() const;
    juce::var getSessionsDir() const;

    //==============================================================================
    // Plain operations on any path the caller gives. A path the page names is checked by
    // the caller first: written files with isAllowedAtomicWriteTarget, made folders with
    // isAllowedFolderTarget (FileCommands does so for the "fs." methods).
    juce::var ensureDir (const juce::String& path) const;
    juce::var readFile (const juce::String& path) const;
    juce::var writeFile (const juce::String& path, const juce::String& contents) const;
    juce::var deleteFileOrDir (const juce::String& path) const;
    juce::var listDir (const juce::String& path) const;
    juce::var fileExists (const juce::String& path) const;
    juce::var copyFile (const juce::String& sourcePath, const juce::String& destPath) const;
    juce::var renameFile (const juce::String& sourcePath, const juce::String& destPath) const;
    juce::var copyFileIfDifferent (const juce::String& sourcePath, const juce::String& destPath) const;
    juce::var readFileBase64 (const juce::String& path) const;
    juce::var writeFileBase64 (const juce::String& path, const juce::String& base64) const;

    //==============================================================================
    // Atomic writes: only to targets inside an allowed folder.

    juce::var beginAtomicWrite (const juce::String& path, juce::int64 expectedBytes, const juce::String& sha256);
    juce::var appendAtomicWriteChunk (const juce::String& writeId, juce::int64 offset, const juce::String& base64);
    juce::var commitAtomicWrite (const juce::String& writeId);
    juce::var abortAtomicWrite (const juce::String& writeId);
    juce::var writeFileAtomic (const juce::String& path, const juce::MemoryBlock& bytes, const juce::String& sha256);

    /** A folder the user picked becomes a target of atomic writes for the rest of the run.
        Relative paths are ignored. Message thread. */
    void registerAllowedWriteRoot (const juce::String& path);

    /** True when `file` lies below the Documents product folder, the application-data
        product folder, the private temporary folder or a registered root. Links are
        resolved first, so a link inside those folders that points outside is refused; a
        folder itself is not a target. */
    bool isAllowedAtomicWriteTarget (const juce::File& file) const;

    /** As isAllowedAtomicWriteTarget, for a folder to be made: one of those folders itself
        counts too. */
    bool isAllowedFolderTarget (const juce::File& folder) const;

    /** The answer to a page-named plain write (a file, a copy, a folder) outside the
        folders the page may write: {"success": false, "error": "Write target is outside
        Quillmoor data directories: " + the path as given}. */
    static juce::var refusedPageWrite (const juce::String& path);

    /** The answer to a page-named write whose target isAllowedAtomicWriteTarget refuses:
        {"success": false, "error": "Atomic write target is outside Quillmoor data
        directories"}. */
    static juce::var refusedWriteTarget();

    /** The open chunked writes (for tests and diagnostics). */
    int openAtomicWriteCount() const { return atomicWrites.openWriteCount(); }

    //==============================================================================
    // Network transfers. Both block the calling thread until the transfer ends, never
    // throw, and answer {"success", "error", ...}. Requests follow the rules of
    // net::HttpRequest (http and https only, no downgrading redirect, verified TLS).

    /** An HTTP(S) GET of `url` into the file at `destPath` (an absolute path), through a
        temporary file beside it that replaces it only when the download is complete: an
        interrupted, refused or cancelled download leaves the previous file as it was and
        no temporary file behind.

        Answers {"success": true, "path", "size", "statusCode"}, or "success" false with
        "error" one of: "Failed to connect to URL" (with libcurl's "detail"), "Download
        failed with status <code>", "Failed to open destination file", "Download stream
        failed" (a body shorter than announced; "detail"), "Failed to write destination
        file", "Failed to finalize destination file", "Not enough disk space for the
        download: 10.0 GB needed, 3.2 GB free" (an announced length above the free space
        less 256 MiB, refused before a byte is written), "Disk is full" (free space fell
        below 256 MiB while a download without a length grew), the byte limit's refusal,
        or a stalled or cancelled transfer's answer (NetworkTransfers::Transfer::
        stoppedResult). A connection that drops in the body is resumed from the bytes
        already written (at most 3 times) when the server offered byte ranges and a
        validator (ETag or Last-Modified).

        The caller chooses the destination: a path named by the page must pass
        isAllowedAtomicWriteTarget first. Any thread but the message thread. */
    juce::var downloadFile (const juce::String& url, const juce::String& destPath, const DownloadOptions& options = {}) const;

    /** An HTTP(S) PUT of the bytes of the regular file at `sourcePath` to `url`, streamed
        from the file (never held whole), with "Content-Type: " + contentType.

        Answers {"success": true, "size", "statusCode"}, or "success" false with "error"
        one of: "Source file not found: <path>" (missing, or a folder), "Source is not a
        regular file: <path>" (a FIFO, device or socket; no connection is made), "Failed to
        connect to upload URL", "Upload stream failed", "Upload failed with status <code>",
        or a stalled or cancelled transfer's answer. */
    juce::var uploadFile (const juce::String& sourcePath, const juce::String& url, const juce::String& contentType,
                          const UploadOptions& options = {}) const;

    /** Every running transfer; the quit cancels them through it. */
    NetworkTransfers& transfers() const noexcept { return networkTransfers; }

    /** Where downloads learn the free space of a folder (tests give their own). Set before
        any transfer runs. */
    void setFreeSpaceProbe (FreeSpaceProbe probe) { freeSpace = std::move (probe); }

    //==============================================================================
    /** A path from the page made absolute: "~" expands to home, "." and ".." resolve by
        text, a relative path is taken against the current folder. Invalid for "". */
    static juce::File absoluteFile (const juce::String& path);

private:
    bool liesInWritableFolder (const juce::File& file, bool folderItselfCounts) const;

    const juce::File appData, appSupport, sessions;

    mutable std::mutex allowedRootsLock;
    juce::StringArray allowedWriteRoots;

    AtomicWrites atomicWrites;

    FreeSpaceProbe freeSpace = systemFreeSpace;
    mutable NetworkTransfers networkTransfers;

    JUCE_DECLARE_NON_COPYABLE (FileSystemManager)
};
} // namespace quillmoor::services
