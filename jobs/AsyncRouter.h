#pragma once

#include "bridge/BridgeIntake.h"
#include "foundation/Json.h"
#include "hydration/DocumentCheck.h"
#include "jobs/RouterHost.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace quillmoor::jobs
{
/** Where an import's file dialog opens: the home folder's "Music" when it exists, else the
    folder of the last import when it still exists, else the home folder. */
juce::File importStartFolder (const juce::File& home, const juce::File& lastImportFolder);

/** The router of the bridge commands whose answer comes later: worker jobs on the main
    window's one-thread pools, native dialogs and the operations of managers that finish
    on their own threads.

    The bridge intake offers every command that is not a lane method to tryDispatch first.
    A command of the table whose family is built is taken (true): its reply follows
    exactly once, now or later on the message thread, unless the window goes, teardown
    begins or a later dialog replaces an open one. Everything else answers false and the
    synchronous dispatch runs.

    Every pool job follows one pattern (queueJob): a closure with copied values only,
    registered with the in-flight request under its lane, a teardown test before the work
    starts, a stop test during it, and a continuation posted to the message thread that
    is dropped when the router is gone or teardown has begun.

    Message thread, except where a member says otherwise. */
class AsyncRouter
{
public:
    using Reply = bridge::Completion;
    using StopTest = std::function<bool()>;
    using Continuation = std::function<void()>;

    /** Work on a pool thread: returns what to run on the message thread afterwards (or
        nothing). */
    using Work = std::function<Continuation (const StopTest& shouldStop)>;

    /** A session document for the hydration: inline as the request carried it, or read
        from a request file and already checked as a whole (the verdict). */
    struct HydrationDocument
    {
        juce::var document;
        std::optional<hydration::DocumentVerdict> verdict;
    };

    /** Starts a session hydration with a document; the hydration replies. */
    using SessionHydrate = std::function<void (HydrationDocument document, Reply reply)>;

    /** The bounds a request file's document is parsed and checked against, read on the
        message thread when its read is queued. */
    using HydrationLimits = std::function<hydration::DocumentLimits()>;

    /** Bounds of a stored file, request or hydration resource. */
    static constexpr juce::int64 maxStoredFileBytes = 268435456;

    explicit AsyncRouter (RouterHost& host);
    ~AsyncRouter();

    /** True when the command was taken (its reply comes through `reply`). */
    bool tryDispatch (const juce::String& method, const juce::var& params, Reply reply, const juce::String& source);

    /** The methods of the router's table, in order, with the lane of their pool job ("" for
        none) and whether their family is built. */
    struct Row
    {
        const char* method;
        const char* lane;
        bool taken;
    };
    static std::vector<Row> table();

    //==============================================================================
    /** Queues one job of the shared pattern on the pool of `lane`. The job is registered
        under the current in-flight request; `cancel`, when given, joins the stop test. */
    void queueJob (const juce::String& lane, Work work, std::shared_ptr<const std::atomic<bool>> cancel = {});

    /** The lane name of a method's worker lane: "network", "longJobs" or "localIo". */
    static juce::String laneNameOf (const juce::String& method);

    /** Pushes "regionJobProgress" {"jobId", "state", "fraction"}; nothing for an empty id;
        "fraction" only when it is 0 or more, capped at 1. */
    void pushRegionJobProgress (const juce::String& jobId, const juce::String& state, double fraction);

    /** The same from any thread: posted to the message thread, dropped when the router is
        gone or teardown has begun. */
    static void pushRegionJobProgressFromWorker (juce::WeakReference<AsyncRouter> router, const juce::String& jobId,
                                                 const char* state, double fraction);

    //==============================================================================
    /** Hands hydration documents to the session hydration; until it is set,
        "session.hydrate" is not taken. Without `limits` the documents are held to the
        default bounds. */
    void setSessionHydrate (SessionHydrate hydrate, HydrationLimits limits = {});

    /** The stored methods a request resource may carry. */
    static bool isResourceBackedRequestMethod (const juce::String& method);

private:
    struct Request
    {
        juce::String method;
        juce::var params;
        Reply reply;
        juce::String source;
    };

    using Handler = void (AsyncRouter::*) (const Request&);
    Handler handlerFor (const juce::String& method) const;

    void runPrologue (const juce::String& method);
    juce::String registrationId() const;

    // Stored requests and hydration resources.
    void dispatchResource (const Request&);
    void hydrate (const Request&);
    void dispatchStoredRequest (const juce::var& stored, const Reply& reply, const juce::String& source);

    // File choosers.
    void chooseFiles (const Request&);

    // Session audio device changes, run by the engine's device action queue.
    void changeSessionAudio (const Request&);

    // The page's device changes, run by the same queue through the device service.
    void changeDevices (const Request&);

    // The round-trip latency measurement: a device action that holds the queue until the
    // measurement ends.
    void calibrateLatency (const Request&);

    // The tempo lane's file analyses.
    void analyzeTempo (const Request&);

    // The audition of a timeline range.
    void startAudition (const Request&);

    // The peaks sidecars of every clip file.
    void generateAllWaveformPeaks (const Request&);

    // The plug-in scanner's blocked files, computed off the message thread, and the user's
    // extra plug-in folder chosen in the folder dialog.
    void blockedPlugins (const Request&);
    void addPluginSearchFolder (const Request&);

    // The region jobs: peaks of a window, invert and stretch, waveform and export,
    // loudness, tempo and key.
    void getRegionWaveformPeaks (const Request&);
    void processRegion (const Request&);
    void readRegion (const Request&);
    void measureRegionLoudness (const Request&);
    void analyzeRegionAudio (const Request&);
    void sweepStaleJobFilesOnce();

    /** Whether a path from the page names a file a job may write: absolute ("/" or "~")
        and inside the folders the page may write. */
    bool isAllowedOutputPath (const juce::String& path) const;

    // External plug-in state written beside the project when the page saves, and the
    // project path that says where.
    void saveExternalState (const Request&);
    void setProjectPath (const Request&);

    // The bounces, their cancel and the session replacement's hold.
    void bounce (const Request&);

    // The loudness analysis of a stored file.
    void analyzeFile (const Request&);

    // Track loudness, spectrum and listening captures through the loudness renderer.
    void measureTracks (const Request&);

    RouterHost& host;
    SessionHydrate sessionHydrate;
    HydrationLimits hydrationLimits;
    bool redispatching = false;
    std::atomic<bool> staleJobFilesSwept { false };

    // The folder of the files last picked for an import, for the next import's dialog.
    juce::File lastImportFolder;

    JUCE_DECLARE_WEAK_REFERENCEABLE (AsyncRouter)
    JUCE_DECLARE_NON_COPYABLE (AsyncRouter)
};
} // namespace quillmoor::jobs
