#pragma once

#include "foundation/Clock.h"
#include "pluginscan/BoundedScanLog.h"
#include "pluginscan/PluginCompatibility.h"
#include "pluginscan/PluginScanFailures.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

namespace audioengine
{
class Engine;
}

/** Owns everything the program knows about installed external plug-ins: the engine's
    known plug-in list and the lock around it, the snapshots of that list that other
    threads read, the memory of failed scans, and the crash blocklists fed by the evidence
    a crashed run leaves behind. The main window owns exactly one, made on the message
    thread after the engine.

    Locks, outermost first: `pluginListLock`, `pendingUnblocksLock`; `blocklistLock`;
    `snapshotLock` is always innermost and held only to copy or swap a pointer. Code on the
    message thread never waits for `pluginListLock` while a scan may hold it.

    The static rules (plug-ins the host refuses, which files are examined in the scan
    worker, the program's own FX Designer installed as a separate plug-in) are pure and
    may run on any thread. */
class PluginScanner
{
public:
    /** Progress: the plug-in's name, the file's index and the total. */
    using ProgressCallback = std::function<void (const juce::String&, int, int)>;
    /** One examined file: its name (the file when it has none), the file, milliseconds, outcome. */
    using AttemptFinishedCallback = std::function<void (const juce::String&, const juce::String&, double, const juce::String&)>;

    /** What tests replace. The program's constructor uses the defaults. */
    struct Options
    {
        /** Steady milliseconds for throttles and stop times; wall time for time texts. */
        quillmoor::Clock* clock = &quillmoor::Clock::system();

        /** Whether the previous run ended cleanly: true, false, or nothing when no record
            of it exists (then leftover evidence is trusted). */
        std::function<std::optional<bool>()> previousRunEndedCleanly;

        /** Queues a diagnostic report of `kind` whose body `buildBody` answers; `onDone` gets
            whether it was stored. The default answers "not stored" at once. */
        std::function<void (const juce::String& kind, std::function<juce::var()> buildBody, std::function<void (bool)> onDone)>
            reportSink;

        /** How long the destructor waits for a scan or preparation thread to end. */
        int destructorWaitMs = 30000;

        /** The formats every preparation scans with, in order: the framework's VST3 format,
            then an LV2 format that names plug-ins from their Turtle data (makeScanFormats).
            Tests may give formats whose folders are theirs. */
        std::function<std::vector<std::unique_ptr<juce::AudioPluginFormat>>()> formatFactory;
    };

    /** One format's part of a prepared scan. */
    struct PreparedScanner
    {
        std::unique_ptr<juce::PluginDirectoryScanner> directoryScanner;
        juce::StringArray files;   ///< what the skip rules left, in scan-list order
        int remaining = 0;         ///< counts down as the directory scanner takes files from the end
    };

    /** The program's formats for a scan: VST3, then LV2. */
    static std::vector<std::unique_ptr<juce::AudioPluginFormat>> makeScanFormats();

    class ScanThread;

    /** The answer to the page's cancel. */
    enum class UserCancelResult
    {
        cancelling = 0,       ///< the scan was asked to stop
        noScan = 1,           ///< none under way, or past its last file
        notCancellable = 2    ///< a scan the application started
    };

    explicit PluginScanner (audioengine::Engine&);
    PluginScanner (audioengine::Engine&, Options);
    ~PluginScanner();

    //==============================================================================
    // Snapshots (any thread)

    /** A copy of the published descriptions; empty before the first publication. */
    juce::Array<juce::PluginDescription> getPluginTypesSnapshot() const;

    /** A copy of the published files the list refuses; empty before the first publication. */
    juce::StringArray getBlockedFilesSnapshot() const;

    /** Publishes the list (with carried-over descriptions) and its refused files. */
    void publishPluginSnapshot();

    /** Publishes a copy of the compatibility cache's map. Constructor and preparation only. */
    void publishDeclaredReplacements();

    std::shared_ptr<const std::unordered_map<juce::String, juce::StringArray>> getDeclaredReplacements() const;

    /** Asks for a background refresh of the failure check snapshot. */
    void refreshBlockedSnapshot() const;

    /** Raised by one on every save of the crash blocklist. Any thread. */
    int getBlocklistGeneration() const noexcept { return blocklistGeneration.load(); }

    /** Raised by one on every publication of the description snapshot, so that what is
        built from it can tell a new list of the same length from the old one. Any thread. */
    int getSnapshotPublicationCount() const noexcept { return snapshotPublications.load(); }

    /** The user's extra plug-in folders, as absolute paths. Any thread. */
    juce::StringArray getCustomSearchFolders() const;

    //==============================================================================
    // Crash blocklists (message thread unless stated)

    bool isInstantiationBlocked (const juce::PluginDescription&) const;
    juce::String instantiationBlockDetail (const juce::PluginDescription&) const;
    juce::String instantiationBlockDetail (const juce::String& id) const;

    /** The blocked ids, grouped so that each group holds one product's copies. */
    std::vector<juce::StringArray> instantiationBlockedGroups() const;

    /** The copy group keys of an id: its remembered ones, else those of its published descriptions. */
    juce::StringArray copyKeysOf (const juce::String& id) const;

    /** Lifts the block of an id and of every blocked copy of the same product. */
    void unblockInstantiationPlugin (const juce::String& id);

    /** The notices collected at construction; the next call answers none. */
    juce::Array<juce::var> takeStartupNotices();

    /** Copies of the blocklist and of its playback part, read under their lock. Any thread. */
    juce::StringArray getInstantiationBlocklist() const;
    juce::StringArray getPlaybackCrashedIds() const;

    /** Writes the blocklist, refreshes the copy keys and raises the generation. */
    void saveInstantiationBlocklist();

    /** Brings the copy keys and their file up to date. Any thread. */
    void refreshBlockedCopyKeys();

    //==============================================================================
    // Blocked plug-in files and search folders

    /** One file the program refuses, as the settings page lists it. */
    struct BlockedPluginRow
    {
        juce::String id;           ///< path, or an identifier beginning "AudioUnit:"
        juce::String reasonText;   ///< the reason code's text for the user; may be empty
        juce::String reasonCode;   ///< "32_bit", "timeout", "crashed" ...; may be empty
        juce::String name;         ///< readable plug-in name

        bool operator== (const BlockedPluginRow&) const = default;
    };

    using BlockedPluginRows = std::vector<BlockedPluginRow>;

    /** The name for messages: the trimmed name, else the identifier's last path element
        without its extension; "AudioUnit:" identifiers and texts without slashes as they are. */
    static juce::String readablePluginName (const juce::String& name, const juce::String& fileOrIdentifier);

    /** Every row, computed here: checks the failed files on disk. Prefer the request. */
    BlockedPluginRows getBlockedPluginRows() const;

    /** The same rows computed on a background thread and handed to `onRows` on the message
        thread, unless the scanner is gone by then. */
    void requestBlockedPluginRows (std::function<void (BlockedPluginRows)> onRows) const;

    /** The rows of files the last preparation refused for their architecture. */
    BlockedPluginRows thirtyTwoBitRows() const;

    /** The files the list refuses and the known failures, without touching the disk. */
    juce::StringArray getBlockedPluginsFromSnapshot() const;

    /** The user text of a file's remembered scan failure, when it failed unchanged in two
        runs or more; empty otherwise. */
    juce::String knownScanFailureDetail (const juce::String& file) const;

    /** File to the user text of its failure in the last scan. */
    juce::StringPairArray getFilesFailedInLastScan() const;

    /** Forgets the file's failures and lifts the list's refusal, at once when no scan holds
        the list, else by a retry on the message thread. Never waits for the list lock. */
    void unblockPlugin (const juce::String& id);

    /** Hands the pending unblocks to the engine's list. The caller holds `pluginListLock`. */
    void applyPendingUnblocksLocked();

    /** Replaces the user's folders; a dropped folder counts as removed until it is added back. */
    void setCustomSearchFolders (const juce::StringArray& folders);

    /** The folders taken out of the user's list since the last preparation. */
    juce::StringArray getRemovedSearchFolders() const;

    /** The standard VST3 folders, then the LV2 ones, as their search paths hold them ("~" kept). */
    static juce::StringArray standardSearchFolders();

    /** The lock a scan holds for the whole examination of one file. */
    juce::CriticalSection& getPluginListLock() noexcept { return pluginListLock; }

    //==============================================================================
    // Skip records of a preparation (any thread; under the scan state lock)

    void clearSkipRecords();
    void addKnownFailureSkip (const juce::String& file, const juce::String& readableName);
    void addThirtyTwoBitSkip (const juce::String& file, const juce::String& readableName, const juce::String& reasonCode);

    //==============================================================================
    // Scan logs and the manual rescan journal

    /** Adds a line to the current scan's log and echoes it to standard output. Any thread. */
    void appendScanDebugLine (const juce::String& line);

    /** Keeps the current log as the newest previous one (at most three) and empties it. */
    void startNewScanLog();

    /** Adds a header line of a new scan's log, without an echo. */
    void addScanLogHeaderLine (const juce::String& line);

    /** Begins journalling a manual rescan: a new id and start time, state "requested". */
    void beginManualRescanJournal();

    /** Rewrites the journal while a manual rescan is journalled. */
    void writeManualRescanJournal (const juce::String& state, const juce::String& format, const juce::String& file,
                                   const juce::String& at, const juce::String& detail);

    /** Records a problem of the manual rescan in the log and the journal. */
    void markManualRescanAbnormal (const juce::String& reason);

    /** Ends the journal: deletes it after a healthy rescan, else reports it. Message thread. */
    void finishManualRescanJournal();

    /** The report body of a troubled manual rescan. */
    static juce::var manualRescanReportBody (const juce::String& journalText, bool recoveredAfterRestart, const juce::String& journalFileName);

    /** The scan log, live state, blocked and remembered files, blocklist, known plug-ins and
        previous logs as one text. Message thread. */
    juce::String getRescanDebugLog() const;

    //==============================================================================
    // What the scan thread records about the scan (any thread)

    void setScanCounts (int total, int done);
    void setCurrentPlugin (const juce::String& format, const juce::String& file, const juce::String& readableName);
    void clearCurrentPlugin();
    void setScanPhase (const juce::String& phase);
    bool isScanInProgress() const noexcept { return scanInProgress.load(); }

    //==============================================================================
    // Preparing and running scans

    /** Prepares a scan: starts its log, acts on a pedal left by an interrupted scan, readies
        the known list, finds each format's candidates, applies the skip rules and leaves one
        prepared scanner per format. The number of files the scan thread will examine. Runs
        on "PluginScanPrep" or "PluginScan" while `scanInProgress` keeps others out. */
    int doPrepare (bool forceFullRescan, bool retryKnownFailures);

    /** The start-up's preparation on the thread "PluginScanPrep", calling `pump` (the
        message loop) until it has ended; the number of files to scan, 0 at once when a scan
        or preparation already runs. The prepared scan waits for runPreparedScan. Message
        thread. */
    int prepareIncrementalScanOffMessageThread (bool forceFullRescan, const std::function<void()>& pump);

    /** Starts the prepared scan on the thread "PluginScan". Ignored while a scan runs; with
        nothing to scan the completion runs before it returns. Message thread. */
    void runPreparedScan (ProgressCallback progress, std::function<void()> completion, AttemptFinishedCallback attemptFinished);

    /** A scan the page asked for: prepares and scans on "PluginScan". Ignored (the callbacks
        dropped) while a scan runs. Message thread. */
    void startIncrementalScanAsync (ProgressCallback progress, std::function<void()> completion, bool forceFullRescan,
                                    bool retryKnownFailures);

    /** Gives the running scan new progress and completion callbacks (the per-file one
        stays) and logs "handedOverToBackground"; false, changing nothing, when no scan runs.
        Message thread. */
    bool handOverScan (ProgressCallback progress, std::function<void()> completion);

    /** Posts progress to the message thread, where the progress callback gets it while the
        scanner lives. Any thread. */
    void postProgress (const juce::String& name, int index, int total);

    /** {"pluginName", "current", "total", "cancellable"}: the payload of "pluginScanProgress". */
    juce::var makeUserScanProgressPush (const juce::String& name, int current, int total) const;

    /** {"scanning", "cancellable", "progress" {"pluginName", "current", "total"} while scanning}. */
    juce::var getScanStatus() const;

    /** The published descriptions as the page lists them. Any thread. */
    juce::var getScannedPlugins() const;

    //==============================================================================
    // The plug-in cache file

    /** A cache file exists and no first scan was left unfinished. */
    bool hasPluginCache() const;

    /** Preparation's part: whether the scan is a forced full rescan (no part-way saves) and
        a first scan; the throttle starts now. */
    void prepareProgressSaving (bool forcedFullRescan, bool firstScan);

    /** Saves the list at most every 10 s (always when forced), unless a forced full rescan
        runs. Scan thread. */
    void saveScanProgressIfDue (bool force);

    /** Writes the list to the cache file; true when it was written. Any thread. */
    bool saveCache();

    /** Steady milliseconds of the last progress save. */
    double getLastProgressSaveMs() const noexcept { return lastProgressSaveMs.load(); }

    //==============================================================================
    // Stopping, cancelling and the rescan carry-over

    void setCallbacks (ProgressCallback progress, std::function<void()> completion, AttemptFinishedCallback attemptFinished);

    /** Starts a stop without waiting: silences the callbacks, asks the scan thread to exit
        and aborts the examination in progress. Message thread. */
    void beginStopScan();

    /** True once the scan (or preparation) is over or abandoned; false while it still runs
        within `timeoutMs` of the stop's beginning. Never kills a thread. Message thread. */
    bool pollStopScan (int timeoutMs);

    /** True after a poll gave up on a scan or preparation thread that still ran. */
    bool hasAbandonedScanThread() const noexcept { return abandonedScanThread.load() != nullptr || preparationAbandoned.load(); }

    UserCancelResult cancelScanForUser();
    static juce::String userCancelResultName (UserCancelResult);

    /** {"cancelled", "filesDone", "filesTotal"} of the current or last scan. */
    juce::var getLastScanResult() const;

    /** Hands each file the last preparation skipped as a known failure to `reporter`. */
    void reportFilesSkippedAsKnownFailures (const AttemptFinishedCallback& reporter) const;

    /** Preparation of a forced full rescan: restores an earlier carry-over's leftovers, then
        moves the list's descriptions and refused files aside and empties the list. */
    void startRescanCarryover();

    /** A file was examined again: it no longer waits for the carry-over. Scan thread. */
    void dropAwaitingRescan (const juce::String& file);

    /** Restores what a cancelled rescan did not reach (nothing after a completed one), then
        republishes. */
    void finishRescanCarryover (bool scanCompleted);


    //==============================================================================
    // Files, all in the application data folder. They touch nothing on disk.

    juce::File getCacheFile() const;
    juce::File getFirstScanIncompleteFile() const;
    juce::File getInstantiationBlocklistFile() const;
    juce::File getBlockedCopiesFile() const;
    juce::File getPlaybackCrashBlocklistFile() const;
    juce::File getInstantiationPedalFile() const;
    juce::File getEditorPedalFile() const;
    juce::File getDeadMansPedalFile() const;
    juce::File getManualRescanJournalFile() const;

    //==============================================================================
    /** True for plug-ins this host never scans, offers or creates: two listed Audio Unit
        identifiers and every Audio Unit of the manufacturer "ksWV", and every WaveShell
        bundle (VST3 by its versioned file name, VST by its name). Format names are exact. */
    static bool isRefusedByHost (const juce::String& formatName, const juce::String& fileOrIdentifier);

    /** True when the plug-in file is examined in the separate scan worker: files ending in
        ".vst3", ".dll", ".vst" or ".so", and every Audio Unit identifier. */
    static bool isScannedOutOfProcess (const juce::String& fileOrIdentifier);

    /** A VST3 file named "Quillmoor FX Designer" (any case): a stand-alone copy of the FX
        Designer the program carries built in. */
    static bool isStandaloneQuillmoorFxDesignerFile (const juce::String& formatName, const juce::String& fileOrIdentifier);

    /** A VST3 description of such a copy, by its name or its file. */
    static bool isStandaloneQuillmoorFxDesigner (const juce::PluginDescription& description);

private:
    using ReplacementMap = std::unordered_map<juce::String, juce::StringArray>;

    void readCustomSearchFolders();

    /** Hands the user's folders to the engine's LV2 format (after construction and every scan). */
    void handLv2FoldersToEngine();
    void loadPluginCache();
    void evaluateStartupEvidence();
    void loadBlocklistFiles();
    /** Blocks the plug-in a crashed run's instantiation pedal names; true when the pedal
        accounted for the crash (blocked, or the plug-in's editor was opening). */
    bool actOnInstantiationPedal();
    bool editorPedalNames (const juce::String& fileOrIdentifier) const;
    void actOnPreviousRun (bool pedalNamedPlugin);
    void writePlaybackCrashList() const;
    juce::String blockDetailLocked (const juce::String& id) const;
    juce::String nowText() const;
    std::optional<int> writeCacheFile();   ///< the number of types written
    bool isScanThreadRunning() const;
    void abortExamination();
    void abandonScanThread();
    void releaseScanFormats();
    void restoreCarryoverLocked (int& restoredCount);

    // The scan run (PluginScannerPreparation.cpp, PluginScannerRun.cpp)
    class PrepareThread;
    struct Candidates;
    juce::StringArray readDeadMansPedalLines() const;
    void writeDeadMansPedalLines (const juce::StringArray&) const;
    bool skipCandidate (juce::AudioPluginFormat&, const juce::String& candidate, const Candidates&);
    void startScanThread (bool prepareFirst, bool forceFullRescan, bool retryKnownFailures);
    void runScanThread (ScanThread&);
    void attemptOneFile();
    void finishScanThread (bool toldToExit);
    void completeScan (bool cancelled, int generation);
    std::shared_ptr<const juce::StringArray> blockedFilesPointer() const;
    void scheduleUnblockRetry();
    void applyPendingUnblocksOrRetry();

    audioengine::Engine& engine;
    const Options options;
    std::atomic<bool> scanInProgress { false };
    std::shared_ptr<std::atomic<bool>> aliveToken = std::make_shared<std::atomic<bool>> (true);

    juce::CriticalSection snapshotLock;
    std::shared_ptr<const juce::Array<juce::PluginDescription>> typesSnapshot;
    std::shared_ptr<const juce::StringArray> blockedFilesSnapshot;
    std::shared_ptr<const ReplacementMap> declaredReplacements;
    std::unique_ptr<quillmoor::pluginscan::CompatibilityCache> compatibilityCache;

    juce::CriticalSection callbacksLock;
    ProgressCallback progressCallback;
    std::function<void()> completionCallback;
    AttemptFinishedCallback attemptFinishedCallback;

    juce::StringArray thirtyTwoBitFiles, thirtyTwoBitNames, thirtyTwoBitReasonCodes;

    juce::CriticalSection searchFoldersLock;
    juce::StringArray customSearchFolders, removedSearchFolders;
    juce::StringArray filesSkippedAsKnownFailures, readableNamesOfKnownFailures;
    juce::StringPairArray failureTextById;

    std::atomic<int> filesDone { 0 }, filesTotal { 0 }, currentScannerIndex { 0 };

    /** Counts scan threads started and stops finished: a completion that arrives after its
        scan was stopped and another began leaves the new one alone. */
    std::atomic<int> scanGeneration { 0 };
    int currentFileIndex = 0;   // under scanStateLock
    juce::String lastReportedPluginName, currentPluginIdentifier, currentPluginFormat, currentPluginStartedAt;
    std::int64_t currentPluginStartedMs = 0;
    juce::String currentScanPhase, currentScanPhaseStartedAt;
    std::int64_t currentScanPhaseStartedMs = 0;

    std::vector<std::unique_ptr<juce::AudioPluginFormat>> scanFormats;
    std::vector<std::unique_ptr<PreparedScanner>> preparedScanners;
    std::unique_ptr<ScanThread> scanThread;
    double stopRequestedAtMs = 0;
    std::atomic<bool> stopRequested { false };

    /** Set while the preparation thread runs; it counts like a running scan thread. */
    std::atomic<bool> preparationRunning { false }, preparationAbandoned { false };

    /** A scan thread a poll gave up on, and the format objects it may still use; destroyed
        only by the destructor once the thread has ended. */
    std::atomic<ScanThread*> abandonedScanThread { nullptr };
    std::vector<std::unique_ptr<PreparedScanner>> abandonedPreparedScanners;
    std::vector<std::unique_ptr<juce::AudioPluginFormat>> abandonedScanFormats;

    juce::CriticalSection scanStateLock;

    juce::CriticalSection pluginListLock;

    juce::CriticalSection scanDebugLogLock;
    quillmoor::pluginscan::BoundedScanLog scanLog { 500, 1500, 500, 1024 };
    std::vector<juce::StringArray> previousScanLogs;

    /** Shared with a report's completion, which may outlive the scanner. */
    const std::shared_ptr<std::atomic<bool>> manualRescanActive = std::make_shared<std::atomic<bool>> (false);
    std::atomic<bool> manualRescanAbnormal { false };
    juce::CriticalSection manualRescanLock;
    juce::String manualRescanId, manualRescanStartedAt;
    juce::StringArray manualRescanLines;

    juce::Array<juce::PluginDescription> carriedOverTypes;

    juce::StringArray awaitingRescanFiles;
    std::atomic<bool> scanUserCancellable { false }, lastScanCancelled { false }, scanCompleted { false };

    juce::CriticalSection pendingUnblocksLock;
    juce::StringArray pendingUnblocks;
    std::atomic<bool> unblockRetryScheduled { false };
    std::atomic<bool> progressSaveSuppressed { false }, firstScanInProgress { false };
    std::atomic<bool> scanPassActive { false };
    std::atomic<double> lastProgressSaveMs { 0.0 };

    /** Guards the blocklist, its playback part, the copy keys and the copies file's writes.
        Only `snapshotLock` may be taken inside it. */
    juce::CriticalSection blocklistLock;
    juce::StringArray instantiationBlocklist;
    juce::StringArray playbackCrashedIds;
    std::map<juce::String, juce::StringArray> blockedCopyKeys;
    std::atomic<int> blocklistGeneration { 0 };
    std::atomic<int> snapshotPublications { 0 };
    juce::Array<juce::var> startupNotices;

    std::shared_ptr<quillmoor::pluginscan::FailureMemory> failureMemory;
    std::shared_ptr<quillmoor::pluginscan::FailureCheckSnapshot> failureCheckSnapshot;

    JUCE_DECLARE_NON_COPYABLE (PluginScanner)
};

/** The "PluginScan" thread: prepares first when asked (scans the page started), then works
    through the prepared files one at a time, holding `pluginListLock` for each examination,
    and posts the completion. */
class PluginScanner::ScanThread final : public juce::Thread
{
public:
    ScanThread (PluginScanner&, bool prepareFirst, bool forceFullRescan, bool retryKnownFailures);
    ~ScanThread() override;

    void run() override;

    PluginScanner& scanner;
    const bool prepareFirst, forceFullRescan, retryKnownFailures;
};

namespace quillmoor::pluginscan
{
/** The shell name and version read from a WaveShell VST3 bundle's file name
    ("WaveShell1-VST3 14.12.vst3" is {"WaveShell1-VST3", 14, 12}). */
struct WaveShellVersion
{
    juce::String name;
    int major = -1;
    int minor = -1;

    bool isValid() const { return name.isNotEmpty() && major >= 0; }
};

/** The version of an absolute path to a WaveShell VST3 bundle; invalid for anything else. */
WaveShellVersion parseWaveShellVersion (const juce::String& path);

/** Bundles of one shell and one major version share this key ("waveshell1-vst3#14"). */
juce::String waveShellKey (const WaveShellVersion& version);

/** Keeps, per shell and major version, only the types of the newest bundle (the first met
    among equal versions). Call with the list's lock held. */
void pruneOlderWaveShellTypes (juce::KnownPluginList& list);

/** Removes stand-alone copies of the FX Designer. Call with the list's lock held. */
void pruneStandaloneQuillmoorFxDesigner (juce::KnownPluginList& list);
} // namespace quillmoor::pluginscan
