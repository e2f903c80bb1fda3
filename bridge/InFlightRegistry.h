#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace quillmoor::bridge
{
/** The operating system whose permission prompts can hold a file access. */
enum class Platform
{
    macOS,
    other
};

/** The protected user folder a path lies in: {"place"} or {"place": "volume", "volume"};
    void when none. Comparisons are exact and case-sensitive. */
juce::var protectedFolderOf (const juce::String& path, const juce::String& home);

/** The file paths named by a request's parameters, in a fixed member order, then the
    elements of "paths". */
juce::StringArray pathsOf (const juce::var& params);

/** Every main-view bridge request from intake to reply, with the lane job that runs it,
    and the protected folders its parameters name. The slow-request reports are built
    from it. Message thread only, except the small per-job state written by lane
    threads. */
class InFlightRegistry
{
public:
    using TimeSource = std::function<double()>;
    using Reply = std::function<void (const juce::var&)>;
    using Update = std::function<void (InFlightRegistry&)>;
    using Post = std::function<void (Update)>;

    struct JobState
    {
        std::atomic<double> startedAt { -1.0 };
        std::atomic<bool> finished { false };
    };

    struct Folder
    {
        juce::var descriptor;
        juce::String key;
    };

    struct Entry
    {
        juce::String method;
        juce::String lane;
        std::shared_ptr<JobState> job;
        double startedAt = 0.0;
        juce::int64 sequence = 0;
        juce::int64 generation = 0;
        std::vector<Folder> folders;
    };

    struct Report
    {
        juce::Array<juce::var> pushes;
        bool busy = false;
    };

    /** `timeSource` gives milliseconds; lane job wrappers stamp their start with it. */
    InFlightRegistry (juce::String home, Platform platform, TimeSource timeSource);

    /** Records a request and returns the function to call instead of `reply`. Requests
        without an id are not recorded and get `reply` back unchanged. */
    Reply track (const juce::String& id, const juce::String& method, const juce::var& params, double startedAt, Reply reply,
                 Post post);

    /** Attaches a lane job to a recorded request; returns the function to queue instead. */
    std::function<void()> laneJob (const juce::String& id, const juce::String& lane, std::function<void()> job);

    /** A new page begins: the old page's requests are forgotten. */
    void resetForNewPage();

    /** What the oldest slow requests wait for, or void. */
    juce::var waitingOn (double now, bool microphonePending) const;

    /** The entries oldest first. */
    std::vector<std::pair<juce::String, const Entry*>> ordered() const;

    /** The "bridgePending" payloads of one report. */
    juce::Array<juce::var> pendingPushes (double now, bool microphonePending) const;

    /** Decides whether a report is due now. */
    Report nextReport (double now, bool microphonePending);

    /** Whether a reply value (usually the reply text) reports success. */
    static bool replySucceeded (const juce::var& reply);

    bool isEmpty() const noexcept { return entries.empty(); }
    size_t size() const noexcept { return entries.size(); }
    const Entry* find (const juce::String& id) const;
    const std::set<juce::String>& grantedFolders() const noexcept { return granted; }
    juce::int64 currentGeneration() const noexcept { return generation; }

private:
    void complete (const juce::String& id, juce::int64 entryGeneration, const juce::var& reply);

    const juce::String home;
    const Platform platform;
    const TimeSource clock;
    std::map<juce::String, Entry> entries;
    juce::int64 nextSequence = 0;
    juce::int64 generation = 0;
    std::set<juce::String> granted;
    double lastWaitSeenAt = -1.0;
    double lastReportAt = 0.0;
    juce::String lastWaitingText;
    /** A report went out since the registry was last empty: the empty one must follow. */
    bool reportedSinceIdle = false;
};
} // namespace quillmoor::bridge
