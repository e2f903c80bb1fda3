#pragma once

#include "pluginscan/PluginBinaryArchitecture.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

/** The memory of plug-in files whose scan failed, across runs of the program.

    A file counts as a known failure once it failed, unchanged, in two different runs.
    Known failures are skipped by later scans and listed as blocked. A file that changed
    since (new modification time) is tried again; all of it is forgotten when the host
    identity (version and architecture) changes. */
namespace quillmoor::pluginscan
{
inline constexpr const char* failureFileName = "plugin-scan-failures.xml";

/** One remembered failure. */
struct FailedFile
{
    juce::String format;                  ///< "VST3", "LV2", "VST", "AudioUnit" ...
    juce::String file;                    ///< the path or identifier; the entry's key, exact
    FailureReason reason = FailureReason::timeout;
    juce::PluginDescription fingerprint;  ///< format, file, lastFileModTime, version when it failed
    juce::String stamp;                   ///< unused so far: always empty
    juce::String failedAt;                ///< ISO 8601 time of the latest failure
    int failedRuns = 1;                   ///< different runs in which the unchanged file failed
    juce::String lastFailedRunId;
    juce::String reasonCode;              ///< see blockedReasonCode
    juce::String name;                    ///< readable plug-in name, may be empty
};

/** The file's state now: format and file, and its modification time in whole milliseconds
    as the framework reports it (0 when it cannot be examined); for an LV2 URI the newest
    time of the bundles naming it (currentLv2BundleIndex). Audio Units, which do not exist
    here, get no version, so they always count as changed. */
juce::PluginDescription fingerprintFor (const juce::String& format, const juce::String& file);

/** True when a fresh fingerprint matches the stored one. */
bool unchangedSinceFailure (const FailedFile& entry);

/** "<version>|x64": remembered failures belong to one version of the program. */
juce::String currentHostIdentity();

/** A random id made once per process (32 hexadecimal digits). */
juce::String currentRunId();

//==============================================================================
/** The failures in memory and in "plugin-scan-failures.xml". Thread-safe: one lock guards
    the entries (held only for work in memory), another serialises saving. */
class FailureMemory
{
public:
    /** Loads `file` when it is there. */
    explicit FailureMemory (juce::File file);

    /** Records a failure of `file` now. Counts a new run when the file is unchanged since
        its last failure and that was in another run; restarts at 1 when it changed. The
        count is raised to `atLeastRuns` (a file that crashed the program itself counts as a
        known failure at once). */
    void remember (const juce::String& format, const juce::String& file, FailureReason reason, const juce::String& name,
                   int atLeastRuns = 1);

    /** Drops the entry of `file`; true when there was one. */
    bool forget (const juce::String& file);

    /** A copy of every entry, in the order first remembered. */
    juce::Array<FailedFile> entries() const;

    /** Calls `visit` for every entry in order, under the memory's lock, without copying
        them; `visit` must not call back into the memory. */
    void forEachEntry (const std::function<void (const FailedFile&)>& visit) const;

    /** A copy of the entry of `file`, if any. */
    std::optional<FailedFile> entryFor (const juce::String& file) const;

    /** Writes the file when the memory changed since the last write. A failed write keeps
        the change for the next call and leaves the old file as it was. */
    void saveIfChanged();

    const juce::File& getFile() const noexcept { return file; }

private:
    void load();
    void rebuildIndex();
    std::unique_ptr<juce::XmlElement> createXml() const;

    const juce::File file;
    juce::CriticalSection lock, saveLock;
    juce::Array<FailedFile> entryList;
    std::unordered_map<juce::String, int> indexByFile;
    bool dirty = false;

    JUCE_DECLARE_NON_COPYABLE (FailureMemory)
};

//==============================================================================
/** The answer of the latest check, per remembered file, to whether it is unchanged since
    it failed, so that the message thread can ask without touching the file system. A
    background thread refreshes it. Thread-safe. */
class FailureCheckSnapshot
{
public:
    struct Checked
    {
        juce::String version;          ///< versionOf the entry when it was checked
        bool unchanged = true;
        std::uint64_t generation = 0;  ///< the refresh that produced it

        /** True when `entry` is in the state this record was made for; compares the parts
            of the version without building its text (the message thread asks this often). */
        bool isFor (const FailedFile& entry) const;

        juce::String failedAt, lastFailedRunId;
        int failedRuns = 0;
    };

    FailureCheckSnapshot();

    /** failedAt|failedRuns|lastFailedRunId: every new failure changes it. */
    static juce::String versionOf (const FailedFile& entry);

    /** Checks every entry that failed in two runs or more now, stores the answers and
        returns the entries that are unchanged. Any thread; touches the files. */
    juce::Array<FailedFile> refreshNow (const FailureMemory& memory);

    /** Starts a refresh on a background thread, or asks the running one for one more pass. */
    static void refreshInBackground (std::shared_ptr<FailureCheckSnapshot> snapshot, std::shared_ptr<const FailureMemory> memory);

    /** The last check's answer for exactly this state of the entry; true when none was made. */
    bool unchangedAsLastChecked (const FailedFile& entry) const;

    /** True while a background refresh thread is alive. */
    bool isRefreshRunning() const;

    /** Test hook: called on the background thread at the start of every pass. */
    std::function<void()> beforeBackgroundPass;

private:
    static void runBackgroundPasses (std::shared_ptr<FailureCheckSnapshot> snapshot, std::shared_ptr<const FailureMemory> memory);

    juce::CriticalSection lock;
    std::unordered_map<juce::String, Checked> checked;
    std::uint64_t generation = 0;
    bool refreshRunning = false;
    bool refreshAgain = false;

    JUCE_DECLARE_NON_COPYABLE (FailureCheckSnapshot)
};
} // namespace quillmoor::pluginscan
