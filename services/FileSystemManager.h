#pragma once

#include "foundation/Clock.h"
#include "services/AtomicWrites.h"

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

    Threads: the bridge runs every operation on its "Quillmoor IO" lane; the save dialog's
    job calls writeFileBase64 on the "QM Long Jobs" lane; registerAllowedWriteRoot runs on
    the message thread. The plain operations share no state; the root list and the atomic
    write table each have their own mutex. */
class FileSystemManager
{
public:
    /** Creates the three folders (a failure shows later, in the operations). `clock` gives
        the wall clock of the atomic writes' idle expiry. */
    explicit FileSystemManager (const Clock& clock = Clock::system());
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

    /** The open chunked writes (for tests and diagnostics). */
    int openAtomicWriteCount() const { return atomicWrites.openWriteCount(); }

    //==============================================================================
    /** A path from the page made absolute: "~" expands to home, "." and ".." resolve by
        text, a relative path is taken against the current folder. Invalid for "". */
    static juce::File absoluteFile (const juce::String& path);

private:
    const juce::File appData, appSupport, sessions;

    mutable std::mutex allowedRootsLock;
    juce::StringArray allowedWriteRoots;

    AtomicWrites atomicWrites;

    JUCE_DECLARE_NON_COPYABLE (FileSystemManager)
};
} // namespace quillmoor::services
