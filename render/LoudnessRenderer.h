#pragma once

#include "audioengine/model/Plugin.h"
#include "audioengine/render/EditRenderer.h"
#include "foundation/Clock.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <thread>

namespace audioengine
{
class Edit;
}

namespace quillmoor
{
class EngineManager;

namespace measurementguard
{
class MeasurementPluginGuard;
}

/** The offline measurements of tracks: loudness over time, spectrum with the masking
    between tracks, and listening captures. Each measurement is one job that renders a
    private copy of the session (pruned to what the measured tracks depend on) with a
    loudness tap on every measured track, while the live session keeps playing.

    One job at a time. A request that comes while a cancelled job is still being wound down
    waits (one at most, for 10000 ms); one that comes while a job runs is refused. A running
    job reports its progress every 200 ms and times out after 120 s. The finished or
    cancelled job is reaped on a thread of its own, which releases the render and analyses
    what the taps recorded, so the message thread never waits for either.

    Every request gets exactly one answer: a result object or a text beginning "error: ".
    Times come from the given clock. Message thread only, except where a member says
    otherwise. */
class LoudnessRenderer final : private juce::Timer
{
public:
    using Completion = std::function<void (const juce::var&)>;
    using Progress = std::function<void (double fraction)>;

    struct Job;

    /** `guard` may be null (no blocklist, no markers). */
    LoudnessRenderer (EngineManager&, const Clock&, measurementguard::MeasurementPluginGuard* guard);
    ~LoudnessRenderer() override;

    /** Loudness over time of tracks ("999": the master), or one track's listening capture. */
    void measureAsync (const juce::StringArray& trackIds, double startSeconds, double endSeconds, double intervalMs, Completion, Progress,
                       bool listening);

    /** Spectrum reports of at most four tracks and the masking between every two. */
    void measureSpectrumAsync (const juce::StringArray& trackIds, double startSeconds, double endSeconds, Completion, Progress);

    /** Answers every pending request "error: Loudness measurement cancelled" and winds the
        running job down; with `deleteListeningFiles` also deletes the kept captures. */
    void cancel (bool deleteListeningFiles);

    /** A request still owes its answer: a job runs, a finished one is being reaped for its
        result, or a request waits. */
    bool isPending() const noexcept;

    /** No running job and no job being reaped. */
    bool isIdle() const noexcept { return job == nullptr && reaps.empty(); }

    /** The captures handed to the page and still kept, oldest first. */
    juce::Array<juce::File> getListeningFiles() const;

    /** Progress, time-out, the waiting request's expiry and the captures' pruning. Its own
        timer calls it; tests may call it after moving the clock. */
    void timerCallback() override;

    static constexpr double queueWaitMs = 10000.0;
    static constexpr double timeoutSeconds = 120.0;
    static constexpr double reaperWaitMs = 10000.0;
    static constexpr double graceMs = 5000.0;
    static constexpr int maxSpectrumTracks = 4;
    static constexpr double maxListeningSeconds = 30.0;
    static constexpr double maxRangeSeconds = 3600.0;
    static constexpr int maxListeningFiles = 16;
    static constexpr double listeningFileAgeMs = 900000.0;

private:
    struct Queued;
    struct Reap;

    void start (const juce::StringArray& trackIds, double startSeconds, double endSeconds, double intervalMs, Completion, Progress,
                bool listening, bool spectrum);
    void renderCompleted (int generation, bool rendered, const juce::String& error);
    void beginReap (std::unique_ptr<Job>, bool rendered, const juce::String& error, bool cancelled);
    void finishReap (Reap*);
    void startQueuedIfIdle();
    void pruneListeningFiles (bool deleteAll);
    void reportProgress();

    EngineManager& engineManager;
    const Clock& clock;
    measurementguard::MeasurementPluginGuard* measurementGuard;

    std::unique_ptr<Queued> queued;
    std::unique_ptr<Job> job;
    int generation = 0;
    std::int64_t jobStartMs = 0;
    std::vector<std::pair<juce::File, std::int64_t>> listeningFiles;
    std::list<std::unique_ptr<Reap>> reaps;

    JUCE_DECLARE_WEAK_REFERENCEABLE (LoudnessRenderer)
    JUCE_DECLARE_NON_COPYABLE (LoudnessRenderer)
};
} // namespace quillmoor
