#pragma once

#include "audioengine/render/EditRenderer.h"
#include "foundation/Clock.h"
#include "foundation/ClockDeadlines.h"
#include "render/StemTrackSets.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace audioengine
{
class AudioTrack;
class Edit;
}

namespace quillmoor
{
class EngineManager;

/** Renders the live Edit offline to WAV files: the whole mix, one stem per audio track, or
    one track's range. One engine render at a time (the render slot).

    A render is written to a hidden sibling of its file and renamed into place once it and
    its optional peak normalisation have succeeded. Its completion comes back to the message
    thread by a posted message carrying a generation number (stale ones are dropped), and the
    render handle is then released on a reaper thread of its own, so that the message thread
    never waits for the engine's render thread. From the start of a render until its worker
    has been reaped the engine manager's render hold is set (no play, record or audition).

    A cancel answers every outstanding request "Bounce cancelled" at once; one request may
    then wait behind the cancelled render's reap and starts when it completes. While a
    session is being replaced, new requests are refused for 60000 ms.

    Every request gets exactly one reply: {"success": false, "error": text} for a refusal or
    failure, the request's own result otherwise. Times come from the given clock.

    Message thread only, except where a member says otherwise. */
class BounceManager
{
public:
    using Reply = std::function<void (const juce::var&)>;

    /** Told as each stem's render starts: its index, the stem count (at least 1) and the
        track's name. */
    using StemProgress = std::function<void (int index, int total, const juce::String& name)>;

    /** Whether a file may be written at `target` (a page-named output folder must pass it). */
    using WriteRule = std::function<bool (const juce::File& target)>;

    /** Where temporary renders go when no folder is given, and the folder stems fall back to. */
    struct Folders
    {
        juce::File renders;    ///< the temporary render folder
        juce::File temporary;  ///< the private temporary folder
    };

    BounceManager (EngineManager&, const Clock&, Folders, WriteRule mayWrite);
    ~BounceManager();

    //==============================================================================
    // Requests

    /** "bounce.mix": the range (0 ticks or less: the Edit's bounds) plus tail to one file. */
    void bounceMixAsync (double startTicks, double endTicks, int sampleRate, int bitDepth, const juce::String& format, bool normalize,
                         double tailSeconds, const juce::String& outputDirectory, Reply reply);

    /** "bounce.tracks": one stem per qualifying audio track, one render after the other. */
    void bounceTracksAsync (double startTicks, double endTicks, int sampleRate, int bitDepth, const juce::String& format, bool normalize,
                            double tailSeconds, bool includeMasterEffects, bool bakeInAuxSends, bool includeTrackEffects,
                            const juce::String& targetTrackIds, const juce::String& outputDirectory, Reply reply, StemProgress progress);

    /** "bounce.trackRegion": one track's range (plus a 5 s tail) into the render folder. */
    void bounceTrackRegionAsync (double startTicks, double endTicks, int sampleRate, int bitDepth, bool normalize, bool includeTrackEffects,
                                 bool includeMasterEffects, const juce::String& trackId, Reply reply);

    //==============================================================================
    // Cancelling, waiting and the session-replacement hold

    /** Cancels whatever runs and answers every pending reply "Bounce cancelled"; never
        blocks. */
    void cancelActiveRenderAsync();

    /** cancelActiveRenderAsync, then waitForHandleReaper (workerWaitLimitMs). */
    bool cancelActiveRender();

    /** Runs the message loop in 5 ms slices until the reap in progress ends or `limitMs`
        pass on the clock. True when no render worker is left. */
    bool waitForHandleReaper (double limitMs);

    /** Calls back with true once no render and no reap remain (at once when idle), or with
        false after workerWaitLimitMs. */
    void whenRenderWorkerGone (std::function<void (bool gone)> callback);

    /** New requests are refused for the next 60000 ms. */
    void holdForSessionReplacement();
    void endSessionReplacementHold() noexcept { holdUntilMs = 0; }
    bool isHeldForSessionReplacement() const;

    /** No active render, no reap in progress and no stems job. */
    bool isIdle() const noexcept { return activeRender == nullptr && ! reaping && tracksJob == nullptr; }

    //==============================================================================
    // What the publishing loop reads

    /** The data of "bounceMixProgress" while a mix renders, or void. */
    juce::var mixProgressEvent() const;

    /** The data of "bounceProgress" with "overallProgress" while a stem renders, or void. */
    juce::var stemProgressEvent() const;

    /** Runs due time-outs; its own timer calls it, tests may call it after moving the clock. */
    void runDueTimeouts() { deadlines.runDueCalls(); }

    static juce::var makeError (const juce::String& message);

    /** Empty when `format` is acceptable ("wav" in any case, with blanks, or empty). */
    static juce::String validateFormat (const juce::String& format);

    /** A track gets a stem when it has clips, or (without "bakeInAuxSends") when a track
        feeding it through outputs or sends has clips. */
    static bool stemQualifies (const audioengine::Edit&, audioengine::AudioTrack&, bool bakeInAuxSends);

    static constexpr double workerWaitLimitMs = 30000.0;
    static constexpr double sessionReplacementHoldMs = 60000.0;

private:
    struct TracksBounceJob;
    using RenderDone = std::function<void (bool success, const juce::String& error)>;

    /** One render handle on its way out, released on the reaper thread. */
    struct ReapItem;

    std::optional<juce::var> admissionRefusal (std::function<void (Reply)> reissue, Reply& reply);
    /** True when a bounce may start now; otherwise the refusal has been answered (or the request queued). */
    bool admit (std::function<void (Reply)> reissue, Reply& reply);
    bool queueBehindCancelledReap (std::function<void (Reply)> start, Reply reply);
    void startRender (audioengine::Renderer::Parameters, bool normalize, RenderDone onDone);
    void reapActiveHandleAsync (int generation, std::function<void()> after);
    void completeHandleReap();
    void endRenderHold();
    void startNextTrackRender (std::shared_ptr<TracksBounceJob>);
    void finishTracksJob (std::shared_ptr<TracksBounceJob>);
    void setRenderParameters (audioengine::Renderer::Parameters&, double startSeconds, double endSeconds, int sampleRate, int bitDepth,
                              bool trackPlugins, bool masterPlugins, double tailSeconds) const;

    /** `folder` when it is absolute, exists as a folder (or can be made) and the write rule
        lets files be written in it; otherwise none. */
    juce::File usableFolder (const juce::String& folder) const;

    EngineManager& engineManager;
    const Clock& clock;
    const Folders folders;
    const WriteRule mayWrite;
    juce::WavAudioFormat wavFormat;

    std::shared_ptr<audioengine::EditRenderer::Handle> activeRender;
    std::shared_ptr<std::atomic<bool>> activeCancelFlag; ///< keeps a cancelled render's file from its final name
    std::thread reaperThread;
    std::shared_ptr<std::atomic<bool>> reapFinished = std::make_shared<std::atomic<bool>> (true);
    bool reaping = false;
    bool reapAfterCancel = false;

    std::function<void (Reply)> queuedStart;
    Reply queuedReply;
    int queueGeneration = 0;
    int waitDepth = 0;

    std::vector<std::pair<int, std::function<void (bool)>>> workerGoneWaiters;
    int nextWaiterId = 0;

    std::int64_t holdUntilMs = 0;
    int reapGeneration = 0;
    std::function<void()> afterReap;
    std::shared_ptr<TracksBounceJob> tracksJob;
    int renderGeneration = 0;
    Reply pendingReply;
    bool mixProgressActive = false;
    double mixTotalSeconds = 0.0;

    ClockDeadlines deadlines;

    JUCE_DECLARE_WEAK_REFERENCEABLE (BounceManager)
    JUCE_DECLARE_NON_COPYABLE (BounceManager)
};
} // namespace quillmoor
