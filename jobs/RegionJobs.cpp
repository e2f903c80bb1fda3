// The region jobs of the router: the peaks of a part of a region ("regions.getWaveformPeaks"),
// phase invert and time stretch, waveform and export, loudness, and the tempo and key
// estimate. The region model checks and snapshots on the message thread, a lane's worker
// reads the files, and the completion re-checks the region before it answers.
#include "foundation/Json.h"
#include "jobs/AsyncRouter.h"
#include "regions/RegionAnalysis.h"
#include "regions/RegionLoudness.h"
#include "regions/RegionManager.h"
#include "regions/RegionProcess.h"
#include "regions/RegionRead.h"
#include "regions/RegionWaveformPeaks.h"

#include <cmath>
#include <optional>

namespace quillmoor::jobs
{
namespace
{
/** A number from the page, or `fallback` when it is missing or not finite. */
double finiteOr (const juce::var& params, const char* name, double fallback)
{
    // The fallback covers a missing property, NaN and infinity. Any other value goes through
    // juce::var's own conversion, so a text without digits becomes 0.0 and not the fallback.
    const auto value = params.getProperty (name, fallback);
    const auto number = static_cast<double> (value);
    return std::isfinite (number) ? number : fallback;
}

// A missing property gives an empty string, and a number gives its text form. Callers therefore
// need no type check, but they must handle the empty case.
juce::String textOf (const juce::var& params, const char* name)
{
    return params.getProperty (name, {}).toString();
}

/** Progress of one job to the page, at most one "progress" every 100 ms of `clock`; a
    fraction of 1 always goes out. Called on the job's worker only. */
class ProgressThrottle
{
public:
    // The clock is held by reference and must outlive the throttle; the router is held weakly, so
    // a running job does not keep it alive.
    ProgressThrottle (juce::WeakReference<AsyncRouter> r, juce::String id, const Clock& c) : router (std::move (r)), jobId (std::move (id)), clock (c) {}

    void operator() (double fraction)
    {
        const auto now = clock.steadyMillis();
        // The gap is counted from the last report sent, because a dropped one leaves `last` alone.
        // With reports at 0, 40 and 100 ms, the first goes out since `last` is empty, the second
        // is dropped (40 < 100) and the third goes out (100 is not below 100).
        if (fraction < 1.0 && last.has_value() && now - *last < 100)
            return;

        last = now;
        AsyncRouter::pushRegionJobProgressFromWorker (router, jobId, "progress", fraction);
    }

private:
    juce::WeakReference<AsyncRouter> router;
    juce::String jobId;
    const Clock& clock;
    std::optional<std::int64_t> last;
};
} // namespace

// The first character is tested before a juce::File is built, since a relative or empty path names
// no fixed place. Such a path is refused without asking the host, which decides about the rest.
bool AsyncRouter::isAllowedOutputPath (const juce::String& path) const
{
    return (path.startsWithChar ('/') || path.startsWithChar ('~')) && host.isAllowedPageOutput (juce::File (path));
}

void AsyncRouter::sweepStaleJobFilesOnce()
{
    // The exchange returns the previous value, so exactly one caller gets past this line, even if
    // two arrive together.
    if (staleJobFilesSwept.exchange (true))
        return;

    // Partial files of a run that was killed mid-job; one written in the last two seconds
    // may belong to a job of this run. File times are the system's, so is the cut-off.
    const auto cutoff = juce::Time::currentTimeMillis() - 2000;
    // The cut-off is captured as a value taken before queueing. If the sweep waits behind other
    // work in the lane, files written in the meantime are still newer than the cut-off.
    host.poolForLane ("localIo").addJob ([cutoff] (const std::atomic<bool>&)
    {
        for (const auto* folder : { "quillmoor_phase_invert", "quillmoor_time_stretch" })
            sweepStaleJobPartials (processedAudioFolder().getChildFile (folder), cutoff);
    });
}

//==============================================================================
void AsyncRouter::getRegionWaveformPeaks (const Request& request)
{
    // The source is resolved here, before queueing, and the worker gets its own copy, so it never
    // touches the region model.
    const auto source = host.regionManager()->resolveWaveformSource (textOf (request.params, "regionId"));
    if (! source.has_value())
    {
        request.reply ("error: region has no audio source");
        return;
    }

    const auto outputPath = textOf (request.params, "outputPath");
    if (! isAllowedOutputPath (outputPath))
    {
        request.reply ("error: failed to write waveform sidecar");
        return;
    }

    const auto startMs = finiteOr (request.params, "startOffsetMs", 0.0);
    const auto durationMs = finiteOr (request.params, "durationMs", 0.0);
    // Clamping happens while the value is still a double, because converting one outside the
    // integer's range is undefined. A count of -5 or 0 becomes 1, 2.9 is cut to 2, and a huge one
    // stops at maxBucketCount.
    const auto count = static_cast<std::int64_t> (std::clamp (finiteOr (request.params, "targetPeakCount", 1.0), 1.0,
                                                               static_cast<double> (peakfiles::maxBucketCount)));

    queueJob (laneNameOf (request.method), [source = *source, startMs, durationMs, count, output = juce::File (outputPath),
                                            reply = request.reply] (const StopTest&) -> Continuation
    {
        auto result = regionpeaks::generateRegionWaveformPeaks (source, startMs, durationMs, count, output);
        return [result = std::move (result), reply] { reply (result); };
    });
}

// Serves both phase invert and time stretch: the two differ in the prepare call and the lane, then
// share the worker and completion. `job` carries the prepared state through all three stages.
void AsyncRouter::processRegion (const Request& request)
{
    auto& regions = *host.regionManager();
    const bool invert = request.method == "regions.invertPhase";
    sweepStaleJobFilesOnce();

    const auto& params = request.params;
    const auto regionId = textOf (params, "regionId");
    const auto jobId = textOf (params, "jobId");
    const auto peakIntervalMs = finiteOr (params, "peakIntervalMs", 20.0);

    RegionProcessRequest job;
    juce::var error;
    // Exactly one prepare call runs. On success it has filled `job`; on failure `error` is the
    // whole reply and nothing is queued. A missing stretch factor counts as 1.0 and a missing
    // pitch as 0.0, which is no change.
    const bool prepared = invert ? regions.prepareInvertPhase (regionId, peakIntervalMs, job, error, jobId)
                                 : regions.prepareTimeStretch (regionId, static_cast<double> (params.getProperty ("stretchFactor", 1.0)),
                                                               static_cast<double> (params.getProperty ("pitchSemitones", 0.0)), peakIntervalMs, job,
                                                               error, jobId, textOf (params, "quality"));
    if (! prepared)
    {
        request.reply (error);
        return;
    }

    const auto lane = invert ? juce::String ("analysis") : laneNameOf (request.method);
    queueJob (lane, [this, job, reply = request.reply] (const StopTest& shouldStop) -> Continuation
    {
        const juce::WeakReference<AsyncRouter> router (this);
        pushRegionJobProgressFromWorker (router, job.job.jobId, "started", -1.0);

        // The throttle lives on the worker's stack and is passed on by reference, so copies of the
        // callback share one `last`. The callback must not be used after runRegionProcess returns.
        ProgressThrottle throttle (router, job.job.jobId, host.wallClock());
        auto outcome = regionprocess::runRegionProcess (job, shouldStop, [&throttle] (double fraction) { throttle (fraction); });

        // During teardown no completion is returned, so finishRegionProcess will not take over the
        // outcome and it has to be discarded here.
        if (host.isTeardownStarted())
        {
            discardRegionProcess (job, outcome);
            return {};
        }

        return [this, job, outcome, reply]
        {
            // The model takes the outcome first, so the list pushed next already reflects it. The
            // page is sent the list and the "finished" event before the reply.
            const auto result = host.regionManager()->finishRegionProcess (job, outcome);
            host.pushRegionListIfChanged();
            pushRegionJobProgress (job.job.jobId, "finished", -1.0);
            reply (result);
        };
    }, job.job.cancelled);
}

// Waveform and export share this path. An export must name an allowed output file, while a
// waveform request may leave the path empty; a path it does give is checked the same way.
void AsyncRouter::readRegion (const Request& request)
{
    auto& regions = *host.regionManager();
    const bool waveform = request.method == "regions.getWaveform";
    const auto& params = request.params;
    const auto outputPath = textOf (params, "outputPath");
    const auto regionId = textOf (params, "regionId");
    const auto jobId = textOf (params, "jobId");

    // Only where the page may write, and never against the working folder.
    if ((! waveform || outputPath.isNotEmpty()) && ! isAllowedOutputPath (outputPath))
    {
        request.reply (waveform ? "error: failed to write waveform file: " + outputPath : juce::String ("error: failed to create output file"));
        return;
    }

    RegionReadRequest job;
    juce::var error;
    const bool prepared = waveform ? regions.prepareWaveform (regionId, finiteOr (params, "peakIntervalMs", 50.0),
                                                              params.getProperty ("channel", "mono").toString(), outputPath, job, error, jobId)
                                   : regions.prepareExportAudio (regionId, outputPath, job, error, jobId);
    if (! prepared)
    {
        request.reply (error);
        return;
    }

    // `job` is copied into the worker and again into the completion, because finishRegionRead
    // needs the prepared request along with the result.
    queueJob ("localIo", [this, job, reply = request.reply] (const StopTest& shouldStop) -> Continuation
    {
        pushRegionJobProgressFromWorker (juce::WeakReference<AsyncRouter> (this), job.job.jobId, "started", -1.0);
        auto result = regionread::runRegionRead (job, shouldStop);

        return [this, job, result = std::move (result), reply]
        {
            const auto answer = host.regionManager()->finishRegionRead (job, result);
            pushRegionJobProgress (job.job.jobId, "finished", -1.0);
            reply (answer);
        };
    }, job.job.cancelled);
}

void AsyncRouter::measureRegionLoudness (const Request& request)
{
    const auto& params = request.params;
    // Unlike the other prepare calls, this one reports no failure, so there is no early error
    // reply and the job is queued whatever ids were given.
    auto job = host.regionManager()->prepareLoudness (params.getProperty ("regionIds", {}), finiteOr (params, "intervalMs", 250.0),
                                                      textOf (params, "jobId"));

    queueJob ("analysis", [this, job, reply = request.reply] (const StopTest& shouldStop) -> Continuation
    {
        pushRegionJobProgressFromWorker (juce::WeakReference<AsyncRouter> (this), job.job.jobId, "started", -1.0);
        auto measures = regionloudness::measureRegions (job, shouldStop);

        return [this, job, measures = std::move (measures), reply]
        {
            const auto result = host.regionManager()->finishRegionLoudness (job, measures);
            pushRegionJobProgress (job.job.jobId, "finished", -1.0);
            reply (result);
        };
    });
}

void AsyncRouter::analyzeRegionAudio (const Request& request)
{
    const auto source = host.regionManager()->resolveWaveformSource (textOf (request.params, "regionId"));
    if (! source.has_value())
    {
        // A region without a source is answered with an empty var, not with an "error:" text as in
        // getRegionWaveformPeaks.
        request.reply (juce::var());
        return;
    }

    queueJob ("analysis", [source = *source, type = textOf (request.params, "type"), reply = request.reply] (const StopTest& shouldStop) -> Continuation
    {
        // This job has no id and pushes no progress; the reply is its one sign of completion.
        auto result = regionanalysis::analyzeAudioSource (source, type, shouldStop);
        return [result = std::move (result), reply] { reply (result); };
    });
}
} // namespace quillmoor::jobs
