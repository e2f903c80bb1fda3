#pragma once

#include "diagnostics/RecursivePriorityMutex.h"
#include "profiling/ProcessCounters.h"

#include <juce_core/juce_core.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

/** The process-wide recorder of one timed run at a time: the application start ("app_boot")
    and every session load ("session_hydration"), or a profile the page opens.

    While a profile runs it records phases (wall and process CPU time), timed items, context
    facts, notes and a bounded journal of every console line printed meanwhile. Ending it
    freezes it into a Snapshot, judges it against the thresholds of its type, and hands the
    summary, the profile file and, when it was slow, a "slow_<type>" report to the report
    writer thread: the caller of end() never waits for any of that.

    Every call is safe on any thread; calls while no profile runs change nothing (note()
    still prints). The profiler drives the diagnostics service's application state. */
class PerformanceProfiler
{
public:
    using Counters = quillmoor::launchprobe::Counters;

    struct Phase
    {
        juce::String name, parent;
        double startMs = 0.0, endMs = -1.0;
        double cpuStartMs = -1.0, cpuEndMs = -1.0;
        juce::var details;
    };

    /** Where the running profile is: the phase the program is in and since when (the last
        phase boundary). Read by the stack sampler's thread. */
    struct Stretch
    {
        bool active = false;
        juce::String type;
        std::uint64_t boundaryCount = 0;
        double atMs = 0.0, boundaryAtMs = 0.0;
        juce::String phase, parent, topLevelPhase;
    };

    struct Item
    {
        juce::String kind, name;
        double durationMs = 0.0;
        juce::String status;
    };

    /** Evidence collected while a profile runs; shared between the profiler and its creator. */
    class BackgroundCollection
    {
    public:
        virtual ~BackgroundCollection() = default;

        /** Told once when the profile it is attached to ends; returns quickly. */
        virtual void profileEnded() = 0;

        /** What it collected; called on the report writer thread. */
        virtual juce::var results() const = 0;
    };

    struct Thresholds
    {
        double totalMs = 0.0, phaseMs = 0.0, itemMs = 0.0;
    };

    /** A profile frozen at its end; never changed afterwards. */
    struct Snapshot
    {
        juce::String type, outcome, detail, startedAt;
        double totalMs = 0.0;
        juce::var context;
        std::vector<Phase> phases;
        std::vector<Item> items;
        juce::String journal;
        int journalLinesDropped = 0;
        std::shared_ptr<const Counters> startCounters, endCounters;
        std::vector<std::pair<juce::String, std::shared_ptr<BackgroundCollection>>> collections;
    };

    static PerformanceProfiler& instance();

    PerformanceProfiler() = default;

    //==============================================================================
    /** Starts a profile (ending a running one as "superseded"). The type names the profile's
        files and becomes the application state: it must be 1 to 64 characters from
        A-Z a-z 0-9 _ - and no application state's name; others start nothing. */
    void begin (const juce::String& type, const juce::var& context);

    /** Ends the running profile: judged here, written and reported on the writer thread. */
    void end (const juce::String& outcome, const juce::String& detail);

    bool isActive() const;

    /** The current stretch: the newest open phase, else the time after the phase that
        ended last, else the time before the first phase. Inactive when no profile runs. */
    Stretch currentStretch() const;

    void phaseBegin (const juce::String& name, const juce::String& parent);
    void phaseEnd (const juce::String& name, const juce::var& details);
    void recordCompletedPhase (const juce::String& name, double durationMs, const juce::var& details);

    /** Records a timed item of the running profile (on the process-wide instance). */
    static void item (const juce::String& kind, const juce::String& name, double durationMs, const juce::String& status);

    /** Prints "[profile] <text>" and notes the event "profile <text>", profile or not. */
    void note (const juce::String& text);

    void addContext (const juce::String& key, const juce::var& value);
    void attachBackgroundCollection (std::shared_ptr<BackgroundCollection> collection, const juce::String& name);

    //==============================================================================
    /** Whether a profile type may name files and an application state. */
    static bool isAcceptableType (const juce::String& type);

    /** The thresholds of a type, or every one the override when
        QUILLMOOR_PROFILE_UPLOAD_THRESHOLD_MS holds a value of 0 or more. */
    static Thresholds thresholdsFor (const juce::String& type);
    static double splashScanThresholdMs();

    /** Judges a snapshot: the profile's judged total (the splash scan of an "app_boot"
        profile left out) and the list of what tripped, total first. */
    /** How long the process ran before an application start's profile began; -1 when unknown
        and for every other type. */
    static double beforeProfileMs (const Snapshot& snapshot);
    static constexpr const char* beforeProfilingPhase = "before profiling";

    static juce::StringArray judge (const Snapshot& snapshot, const Thresholds& thresholds, double splashScanMs, double& judgedMs);

    /** The summary written into the profile file and the slow-profile report. */
    static juce::var buildSummary (const Snapshot& snapshot, const Thresholds& thresholds, double judgedMs, const juce::StringArray& trippedBy);

    /** Writes "<diagnostics>/profiles/<type>-<epoch ms>-<sequence>.log", keeping at most three
        files of the type; the file, or none when the folder could not be made. */
    static juce::File writeLocalJournal (const juce::File& diagnosticsFolder, const Snapshot& snapshot, const juce::var& summary);

    /** Slow-profile reports allowed per process. */
    static constexpr int maxUploadsPerRun = 5;

private:
    static void logSinkTrampoline (const std::string& line);
    void appendJournalLine (const std::string& line);
    double nowMs() const { return juce::Time::getMillisecondCounterHiRes() - startMs; }
    juce::String journalTextLocked() const;

    mutable quillmoor::RecursivePriorityMutex lock;
    bool active = false;
    juce::String type, startedAt;
    double startMs = 0.0;
    juce::var context;
    std::vector<Phase> phases;
    std::vector<Item> items;
    std::shared_ptr<const Counters> startCounters;
    std::vector<std::pair<juce::String, std::shared_ptr<BackgroundCollection>>> collections;
    std::uint64_t boundaryCount = 0;
    double boundaryAtMs = 0.0;
    std::vector<std::string> journalHead;
    std::deque<std::string> journalTail;
    std::size_t headBytes = 0, tailBytes = 0;
    int droppedLines = 0;
    int uploadsThisRun = 0;

    JUCE_DECLARE_NON_COPYABLE (PerformanceProfiler)
};
