/*
 * Takes a measurement request through admission, preparation, rendering and reaping. start checks
 * the request, builds a session copy with taps in it and hands that to the engine, whose callback
 * posts renderCompleted to the message thread. beginReap then gives the job to a worker thread,
 * which posts finishReap, where the result is delivered and a waiting request launched. The
 * generation counter tells the current render from one already given up, and a job's completion is
 * taken out of it before being called, so it cannot be called twice. Cancelled jobs go through the
 * same reaping, but have their answer already.
 */
#include "render/LoudnessRenderer.h"

#include "audioengine/model/VolumeFaderLaw.h"
#include "engine/EngineManager.h"
#include "foundation/Folders.h"
#include "foundation/Json.h"
#include "render/LoudnessTapPlugin.h"
#include "render/MeasuredTracks.h"
#include "render/MeasurementJob.h"
#include "render/MeasurementPlugins.h"
#include "pluginscan/MeasurementPluginGuard.h"

#include <iostream>
#include <optional>

namespace quillmoor
{
namespace
{
namespace ae = audioengine;

constexpr auto cancelledText = "error: Loudness measurement cancelled";
} // namespace

//==============================================================================
struct LoudnessRenderer::Queued
{
    // Calls start again with the stored arguments. The completion is kept apart from it, so the
    // request can still be answered if it is replaced, expires or is cancelled before launch.
    std::function<void (Completion)> launch;
    Completion onComplete;
    std::int64_t deadlineMs = 0;
};

// A job whose render is over or given up, together with the worker that winds it down. The worker
// holds a plain pointer to this object, so it may be freed only after the thread has been joined.
struct LoudnessRenderer::Reap
{
    std::unique_ptr<Job> job;
    std::thread thread;
    // Written by the worker and read on the message thread. Once it is true the worker no longer
    // reads this object or its job.
    std::atomic<bool> done { false };
    bool rendered = false;
    juce::String renderError;
    // Set when the request has already been answered by cancel or by the time-out; finishReap then
    // drops the job without reporting anything.
    bool cancelled = false;
};

//==============================================================================
LoudnessRenderer::LoudnessRenderer (EngineManager& e, const Clock& c, measurementguard::MeasurementPluginGuard* guard)
    : engineManager (e), clock (c), measurementGuard (guard)
{
}

LoudnessRenderer::~LoudnessRenderer()
{
    // Answers whatever is still owed and marks the reaps as cancelled, so the finishReap calls
    // dispatched by the loop below only free their jobs.
    cancel (true);

    const auto waitStart = clock.steadyMillis();
    // finishReap arrives as a posted message, so the queue must be pumped here, in slices of 5 ms,
    // for the list to empty. Without a message manager nothing could be delivered and the wait is
    // skipped.
    while (! reaps.empty() && static_cast<double> (clock.steadyMillis() - waitStart) < reaperWaitMs
           && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    for (auto& reap : reaps)
    {
        // The worker has finished but its finishReap message was not dispatched in time. Joining
        // is short here, and the job is freed with the list.
        if (reap->done.load())
        {
            reap->thread.join();
            continue;
        }

        std::cerr << "[LoudnessRenderer] render worker still running after " << static_cast<std::int64_t> (reaperWaitMs)
                  << " ms; its render copy is abandoned" << std::endl;
        // Both the job and the Reap are released from their owners because the worker still uses
        // them. Destroying a joinable std::thread would end the process, hence the detach first.
        reap->thread.detach();
        reap->job.release(); // the thread still reads it; it is never freed
        reap.release();
    }

    // A grace still pending for the last released copy ends with the renderer.
    if (measurementGuard != nullptr)
        measurementGuard->clearIfGraceStillArmed();

    // Comes after the message loop above, which needs live weak references for finishReap to run.
    // From here on, messages still in the queue find a null renderer and do nothing.
    masterReference.clear();
    stopTimer();
}

bool LoudnessRenderer::isPending() const noexcept
{
    // Cancelled reaps do not count, as their requests are already answered. After a cancel this
    // can therefore be false while isIdle is false too.
    return job != nullptr || queued != nullptr || std::any_of (reaps.begin(), reaps.end(), [] (const auto& r) { return ! r->cancelled; });
}

juce::Array<juce::File> LoudnessRenderer::getListeningFiles() const
{
    juce::Array<juce::File> files;
    for (const auto& [file, registered] : listeningFiles)
        files.add (file);
    return files;
}

//==============================================================================
void LoudnessRenderer::measureAsync (const juce::StringArray& trackIds, double startSeconds, double endSeconds, double intervalMs,
                                     Completion onComplete, Progress onProgress, bool listening)
{
    start (trackIds, startSeconds, endSeconds, intervalMs, std::move (onComplete), std::move (onProgress), listening, false);
}

void LoudnessRenderer::measureSpectrumAsync (const juce::StringArray& trackIds, double startSeconds, double endSeconds, Completion onComplete,
                                             Progress onProgress)
{
    if (trackIds.size() > maxSpectrumTracks)
    {
        onComplete ("error: At most " + juce::String (maxSpectrumTracks) + " tracks can be measured in one spectrum call");
        return;
    }

    // The interval of 100 ms equals the length of one tap bin.
    start (trackIds, startSeconds, endSeconds, 100.0, std::move (onComplete), std::move (onProgress), false, true);
}

// Each way out either answers the request, hands its completion to `queued`, or leaves it in the
// published job. `job` is assigned only after the last refusal, so a refused request leaves no
// running state behind.
void LoudnessRenderer::start (const juce::StringArray& trackIds, double startSeconds, double endSeconds, double intervalMs,
                              Completion onComplete, Progress onProgress, bool listening, bool spectrum)
{
    // Admission: run, wait behind cancelled jobs being reaped, or refuse.
    if (job != nullptr || std::any_of (reaps.begin(), reaps.end(), [] (const auto& r) { return ! r->cancelled; }))
    {
        onComplete ("error: A loudness measurement is already running");
        return;
    }

    // Only cancelled reaps can be left at this point. The request is stored unchecked: its range,
    // tracks and session are looked at when it is launched, so it measures the session as it is
    // then.
    if (! reaps.empty())
    {
        if (queued != nullptr && queued->onComplete != nullptr)
            queued->onComplete ("error: A newer loudness measurement replaced this one");

        queued = std::make_unique<Queued>();
        queued->launch = [this, trackIds, startSeconds, endSeconds, intervalMs, onProgress, listening, spectrum] (Completion c)
        {
            start (trackIds, startSeconds, endSeconds, intervalMs, std::move (c), onProgress, listening, spectrum);
        };
        queued->onComplete = std::move (onComplete);
        queued->deadlineMs = clock.steadyMillis() + static_cast<std::int64_t> (queueWaitMs);

        // A timer already running for the kept captures is left at its own interval; its callback
        // checks the deadline as well.
        if (! isTimerRunning())
            startTimer (200);
        return;
    }

    auto* live = engineManager.getEdit();
    if (live == nullptr)
    {
        onComplete ("error: No edit loaded");
        return;
    }

    pruneListeningFiles (false);

    // With the limit of 30 s, a capture holds at most 30 * 44100 = 1323000 frames per channel.
    if (listening && (trackIds.size() != 1 || ! std::isfinite (startSeconds) || startSeconds < 0.0 || ! std::isfinite (endSeconds)
                      || endSeconds - startSeconds > maxListeningSeconds))
    {
        onComplete ("error: Listening captures require one track and a finite range of at most 30 seconds");
        return;
    }

    // A range the page sent must be finite and bounded before anything is sized by it.
    if (! std::isfinite (startSeconds) || ! std::isfinite (endSeconds) || endSeconds - startSeconds > maxRangeSeconds)
    {
        onComplete ("error: A measurement range must be finite and at most one hour long");
        return;
    }

    // Tested after the finiteness check, since a comparison with NaN is false and would let such a
    // range through.
    if (startSeconds >= endSeconds)
    {
        onComplete ("error: There is no session content in that range to measure");
        return;
    }

    auto newJob = std::make_unique<Job>();
    newJob->startSeconds = startSeconds;
    newJob->endSeconds = endSeconds;
    newJob->intervalMs = intervalMs > 0.0 ? intervalMs : 500.0;
    // Rounds up so that a partial last bin is kept: 1.25 s gives 12.5 and so 13 bins. The small
    // subtraction stops a quotient a hair above a whole number, such as 3.0000000000000004, from
    // adding an empty bin.
    newJob->binCount = static_cast<std::int64_t> (std::ceil ((endSeconds - startSeconds) / LoudnessTapPlugin::binSeconds - 0.000001));
    newJob->renderFile = folders::temporaryFolder().getNonexistentChildFile ("quillmoor_measure", ".wav", false);
    newJob->listening = listening;
    newJob->spectrum = spectrum;
    newJob->onComplete = std::move (onComplete);

    // Destroys the half-built job, and any copy in it, before answering. The completion has to be
    // moved out first because the job owns it.
    const auto refuse = [&newJob] (const juce::String& text)
    {
        auto completion = std::exchange (newJob->onComplete, nullptr);
        newJob.reset();
        completion (text);
    };

    // The tracks asked for, on the live Edit.
    bool masterRequested = false;
    juce::Array<ae::Track*> resolved;
    for (const auto& id : trackIds)
    {
        if (id == "999")
            masterRequested = true;
        else
            for (auto* track : ae::getAudioTracks (*live))
                if (engineManager.getTrackAppId (*track) == id)
                    resolved.addIfNotAlreadyThere (track);
    }

    // The copy: pruned to what the measured tracks depend on when that can be told.
    const auto liveMask = masterRequested || resolved.isEmpty() ? juce::BigInteger() : loudness::dependencyMask (*live, resolved);
    juce::ValueTree copiedState;
    // The mask is zero when the master is wanted, when no id matched a track, or when no
    // dependency could be told; the whole session is copied then. flushState runs before
    // createCopy so that what it writes to the state is in the copy.
    if (liveMask.isZero())
    {
        live->flushState();
        copiedState = live->state.createCopy();
    }
    else
    {
        copiedState = loudness::prunedCopyState (*live, liveMask);
    }

    // Taken from the whole live state, even when the copy to be rendered was pruned.
    if (listening)
        newJob->stateSnapshot = live->state.createCopy();

    // External plug-ins a crash has blocked from measurements are not loaded again.
    const auto external = loudness::externalPluginsIn (copiedState);
    // Has to precede createEdit, which is where the copy's plug-ins are loaded.
    if (measurementGuard != nullptr)
        if (const auto refusal = loudness::blocklistRefusal (*measurementGuard, external); refusal.isNotEmpty())
            return refuse (refusal);
    loudness::noteCopyBreadcrumb (external, spectrum);

    // The marker names what the copy loads: the plug-in being created when its creation can
    // be watched, else the whole list.
    auto& plugins = engineManager.getEngine().getPluginManager();
    const auto marked = measurementGuard != nullptr && ! external.empty();
    const auto perPlugin = marked && ! loudness::marksWholeListWhileLoading (plugins, external);
    std::optional<loudness::ScopedPluginCreationWatch> creationWatch;
    // The watch rewrites the marker as each plug-in is about to be created, so that it names one
    // entry. Where that is not possible, the marker holds the whole list for the length of the
    // load.
    if (perPlugin)
    {
        measurementGuard->beginPerPluginMarker (external);
        creationWatch.emplace (plugins, [guard = measurementGuard, &external] (const juce::PluginDescription& description)
        {
            guard->writeMarkerFile (true, loudness::plannedEntryFor (description, external), "load");
        });
    }
    else if (marked)
    {
        measurementGuard->writeMarker (external);
    }

    newJob->copy = ae::Edit::createEdit ({ engineManager.getEngine(), copiedState, ae::ProjectItemID::createNewID (0), ae::Edit::forRendering, 0,
                                           live->editFileRetriever, nullptr, nullptr });
    // Limits the watch to the createEdit call; its callback also refers to the local `external`
    // and must not outlive it.
    creationWatch.reset();

    // Loading is over, so the marker moves on to the render stage with no single plug-in named. If
    // there is no copy, nothing will be rendered and the marker is removed.
    if (marked)
    {
        if (newJob->copy != nullptr)
            measurementGuard->writeMarkerFile (false, std::nullopt, "render");
        else
            measurementGuard->clearMarker();
    }

    if (newJob->copy == nullptr)
        return refuse ("error: Could not prepare a copy of the session to measure");

    if (marked)
    {
        newJob->guard = measurementGuard;
        newJob->pluginManager = &plugins;
        newJob->plannedPlugins = external;
        newJob->perPluginMarkers = perPlugin;
        newJob->graceMs = graceMs;
    }

    auto& copy = *newJob->copy;
    // Must run before the solo query here and the audibility queries below, which depend on those
    // statuses in the copy.
    copy.updateMuteSoloStatuses();
    const auto anySolo = copy.areAnyTracksSolo();
    // Cannot overflow an int: the longest range allowed, 3600 s, gives 158760000 frames.
    const auto frames = static_cast<int> (std::llround ((endSeconds - startSeconds) * LoudnessTapPlugin::captureRate));

    juce::Array<ae::Track*> measured;
    // Adds one tap entry per requested id, in request order, including ids that match no track;
    // those keep `found` unset. An id given twice gets two entries, while `measured` holds its
    // track once.
    for (const auto& id : trackIds)
    {
        Job::Tap tap;
        tap.trackId = id;

        ae::Track* track = nullptr;
        float gain = 1.0f;
        if (id == "999")
        {
            track = copy.getMasterTrack();
            // The master's recording is scaled by its fader gain through the tap; other tracks are
            // recorded at a gain of 1.
            if (auto master = copy.getMasterVolumePlugin())
                gain = ae::volumeFaderPositionToGain (master->getSliderPos());
        }
        else
        {
            for (auto* candidate : ae::getAudioTracks (copy))
                if (engineManager.getTrackAppId (*candidate) == id)
                    track = candidate;
        }

        if (track != nullptr)
        {
            measured.addIfNotAlreadyThere (track);
            tap.found = true;
            tap.audible = track->isMasterTrack() || track->isTrackAudible (anySolo);

            // Collected before the tap is inserted, so the reported chain does not contain the tap
            // itself.
            if (listening)
                for (auto* plugin : track->pluginList.getPlugins())
                    newJob->listeningChain.add (json::object ({ { "id", plugin->state["qmAppInsertId"].toString() },
                                                                { "type", plugin->getPluginType() },
                                                                { "enabled", plugin->isEnabled() } }));

            auto plugin = copy.getPluginCache().createNewPlugin (LoudnessTapPlugin::xmlTypeName, {});
            if (plugin != nullptr)
                plugin = track->pluginList.insertPlugin (plugin, -1, nullptr);

            // The cast gives null if the plug-in could not be created or inserted; the entry then
            // says the track was found but has no tap to read.
            if (auto* tapPlugin = dynamic_cast<LoudnessTapPlugin*> (plugin.get()))
            {
                tapPlugin->startSeconds = startSeconds;
                tapPlugin->gain = gain;
                tapPlugin->bins.assign (static_cast<size_t> (std::max<std::int64_t> (0, newJob->binCount)), {});
                if (listening)
                {
                    tapPlugin->capture.setSize (2, frames);
                    // setSize does not clear new memory by default, so frames that the render
                    // never delivers would otherwise hold arbitrary values.
                    tapPlugin->capture.clear();
                }
                if (spectrum)
                    tapPlugin->accumulator = std::make_unique<spectrum::SpectrumAccumulator> (LoudnessTapPlugin::captureRate, frames);
                tap.plugin = plugin;
            }
        }

        newJob->taps.push_back (std::move (tap));
    }

    // Only a listening capture is refused for a missing track. Loudness and spectrum jobs go on
    // and carry the missing id in their taps.
    if (listening && (newJob->taps.empty() || ! newJob->taps.front().found))
        return refuse ("error: Requested listening track does not exist");

    // The render of the copy: only what the measured tracks depend on, at 44.1 kHz.
    auto* masterOfCopy = copy.getMasterTrack();
    const auto masterMeasured = measured.contains (masterOfCopy);
    juce::Array<ae::Track*> measuredAudio;
    for (auto* track : measured)
        if (! track->isMasterTrack())
            measuredAudio.add (track);

    ae::Renderer::Parameters parameters (copy);
    parameters.tracksToDo = masterMeasured ? juce::BigInteger() : loudness::dependencyMask (copy, measuredAudio);
    parameters.time = { ae::TimePosition::fromSeconds (startSeconds), ae::TimePosition::fromSeconds (endSeconds) };
    parameters.sampleRateForAudio = LoudnessTapPlugin::captureRate;
    parameters.bitDepth = 32;
    parameters.audioFormat = &newJob->wavFormat;
    // A file is written only for a loudness or listening job that includes the master. Otherwise
    // the destination is an empty File and the taps alone record.
    newJob->rendersMasterFile = ! spectrum && masterMeasured;
    parameters.destFile = newJob->rendersMasterFile ? newJob->renderFile : juce::File();
    parameters.usePlugins = true;
    parameters.useMasterPlugins = masterMeasured;
    const auto& transport = live->getTransport();
    // Decided once, from the live transport at this moment; playback started later does not change
    // a render under way.
    parameters.realTimeRenderThread = ! transport.isPlaying() && ! transport.isRecording();
    parameters.checkNodesForAudio = false;

    newJob->onProgress = std::move (onProgress);
    // The new number makes completions of earlier renders stale. The time-out clock starts here,
    // so the time spent preparing the copy is not counted.
    const auto jobGeneration = ++generation;
    job = std::move (newJob);
    jobStartMs = clock.steadyMillis();
    startTimer (200);

    // Touches no renderer state itself; it only posts to the message thread. The weak reference
    // covers a renderer destroyed before the message is dispatched, and the number covers a job
    // cancelled meanwhile.
    auto completion = [self = juce::WeakReference<LoudnessRenderer> (this), jobGeneration] (const ae::EditRenderer::Result& result)
    {
        auto* messages = juce::MessageManager::getInstanceWithoutCreating();
        if (messages == nullptr || messages->hasStopMessageBeenSent())
            return;

        juce::MessageManager::callAsync ([self, jobGeneration, rendered = result.succeeded(), error = result.error]
        {
            if (auto* renderer = self.get())
                renderer->renderCompleted (jobGeneration, rendered, error);
        });
    };

    auto handle = ae::EditRenderer::render (std::move (parameters), std::move (completion));
    // If the job is no longer the current one, the handle is not stored and is dropped when this
    // method returns.
    if (job != nullptr && generation == jobGeneration)
        job->renderHandle = std::move (handle);
}

//==============================================================================
void LoudnessRenderer::reportProgress()
{
    if (job == nullptr || job->renderHandle == nullptr || job->onProgress == nullptr)
        return;

    // Clamped and reported only when it grows, so the caller never sees progress go backwards or
    // repeat.
    const auto fraction = juce::jlimit (0.0, 1.0, static_cast<double> (job->renderHandle->getProgress()));
    if (fraction > job->lastProgress)
    {
        job->lastProgress = fraction;
        job->onProgress (fraction);
    }
}

void LoudnessRenderer::timerCallback()
{
    const auto now = clock.steadyMillis();

    if (job != nullptr)
    {
        reportProgress();

        if (static_cast<double> (now - jobStartMs) / 1000.0 >= timeoutSeconds)
        {
            stopTimer();
            // Taken out before cancel, which would otherwise answer with the cancellation text.
            // The time-out text is sent last, once the job is already being reaped.
            auto completion = std::exchange (job->onComplete, nullptr);
            cancel (false);
            if (completion != nullptr)
                completion ("error: Loudness measurement timed out after " + juce::String (static_cast<int> (timeoutSeconds))
                            + " s; the session could not be rendered");
        }
        // Pruning and queue expiry are left until no job runs.
        return;
    }

    pruneListeningFiles (false);

    if (queued != nullptr && now >= queued->deadlineMs)
    {
        // Moved out of `queued` before the call, so the completion may make a new request without
        // it being overwritten or cleared here.
        auto expired = std::move (queued);
        if (expired->onComplete != nullptr)
            expired->onComplete ("error: The previous loudness measurement is still stopping; try again in a moment");
    }

    if (listeningFiles.empty() && queued == nullptr)
        stopTimer();
}

void LoudnessRenderer::renderCompleted (int renderGeneration, bool rendered, const juce::String& error)
{
    // cancel raises the generation, so a message posted by a render that has since been cancelled
    // ends here.
    if (job == nullptr || renderGeneration != generation)
        return;

    stopTimer();
    // Needs the render handle, which beginReap takes away from the job; hence the call before it.
    if (rendered)
        reportProgress();

    beginReap (std::move (job), rendered, error, false);
}

void LoudnessRenderer::cancel (bool deleteListeningFiles)
{
    if (deleteListeningFiles)
        pruneListeningFiles (true);

    // Completions are gathered and called only at the end, when `job` and `queued` are empty and
    // the reaps are marked. A callback that asks for a new measurement then finds settled state
    // and is put in the queue if a reap is left.
    std::vector<Completion> answers;

    if (job != nullptr)
    {
        ++generation;
        stopTimer();
        if (job->onComplete != nullptr)
            answers.push_back (std::exchange (job->onComplete, nullptr));
        job->cancelled = true;
        if (job->renderHandle != nullptr)
            job->renderHandle->cancel();
        beginReap (std::move (job), false, {}, true);
    }

    // Covers jobs whose render had ended and whose analysis was still awaited. Their workers run
    // on, but the results are dropped. The job handed over just above is already marked and is
    // passed over.
    for (auto& reap : reaps)
        if (! reap->cancelled)
        {
            reap->cancelled = true;
            reap->job->cancelled = true;
            if (reap->job->onComplete != nullptr)
                answers.push_back (std::exchange (reap->job->onComplete, nullptr));
        }

    if (queued != nullptr)
    {
        if (queued->onComplete != nullptr)
            answers.push_back (std::move (queued->onComplete));
        queued.reset();
    }

    for (auto& answer : answers)
        answer (cancelledText);
}

//==============================================================================
void LoudnessRenderer::beginReap (std::unique_ptr<Job> finished, bool rendered, const juce::String& error, bool cancelled)
{
    auto reap = std::make_unique<Reap>();
    reap->job = std::move (finished);
    reap->rendered = rendered;
    reap->renderError = error;
    reap->cancelled = cancelled;

    auto handle = std::move (reap->job->renderHandle);
    // The address stays valid when `reap` moves into the list, because only the owning pointer
    // moves. All fields the worker reads are set before the thread starts.
    auto* item = reap.get();

    reap->thread = std::thread ([handle = std::move (handle), item, self = juce::WeakReference<LoudnessRenderer> (this)]() mutable
    {
        juce::Thread::setCurrentThreadName ("QM Measure Reap");

        // Dropping the handle waits for the engine's render thread to end.
        handle.reset();

        // Follows the release of the handle, so the render thread has stopped writing to the taps
        // before they are read.
        if (item->rendered)
            item->job->analyse();

        // From here on `item` is only passed along as an address, never read by this thread.
        item->done = true;

        auto* messages = juce::MessageManager::getInstanceWithoutCreating();
        if (messages == nullptr || messages->hasStopMessageBeenSent())
            return;

        juce::MessageManager::callAsync ([self, item]
        {
            if (auto* renderer = self.get())
                renderer->finishReap (item);
        });
    });

    // Adding it after the thread has started is fine: finishReap runs on the message thread, which
    // is still busy in this method.
    reaps.push_back (std::move (reap));
}

void LoudnessRenderer::finishReap (Reap* item)
{
    // Searches by address first, so `item` is read only if the list still owns it.
    const auto found = std::find_if (reaps.begin(), reaps.end(), [item] (const auto& r) { return r.get() == item; });
    if (found == reaps.end() || ! item->done.load())
        return;

    auto reap = std::move (*found);
    // Removed from the list before any answer is given, so a completion that asks for another
    // measurement is not refused on account of this one.
    reaps.erase (found);
    reap->thread.join();
    auto finished = std::move (reap->job);

    if (reap->cancelled || finished->onComplete == nullptr)
    {
        finished.reset();
        startQueuedIfIdle();
        return;
    }

    juce::var result;
    if (! reap->rendered)
        result = "error: " + (reap->renderError.isNotEmpty() ? reap->renderError : juce::String ("Rendering failed"));
    else if (finished->listening)
        result = finished->listeningResult;
    else if (finished->spectrum)
        result = finished->spectrumResult;
    else
        result = finished->loudnessResult();

    // A listening result that is not an object names no file and is passed on as it is. The
    // capture's age counts from now, and the timer is set to one second to watch it.
    if (reap->rendered && finished->listening && result.isObject())
    {
        finished->listeningFileKept = true;
        listeningFiles.emplace_back (juce::File (result["filePath"].toString()), clock.steadyMillis());
        pruneListeningFiles (false);
        startTimer (1000);
    }

    auto completion = std::exchange (finished->onComplete, nullptr);
    finished.reset();
    completion (result);
    // The completion may itself have started a job; startQueuedIfIdle checks for that again.
    startQueuedIfIdle();
}

void LoudnessRenderer::startQueuedIfIdle()
{
    if (queued == nullptr || job != nullptr || ! reaps.empty())
        return;

    // Emptied before launching, because start may fill `queued` again. The local owner keeps the
    // launch function alive while it runs.
    auto waiting = std::move (queued);
    waiting->launch (std::move (waiting->onComplete));
}

void LoudnessRenderer::pruneListeningFiles (bool deleteAll)
{
    const auto now = clock.steadyMillis();

    // Entries are appended in time order, so looking at the front is enough. Both limits are
    // exclusive: 16 files stay and a 17th removes the oldest; one aged exactly 900000 ms stays
    // until the next check.
    while (! listeningFiles.empty()
           && (deleteAll || static_cast<int> (listeningFiles.size()) > maxListeningFiles
               || static_cast<double> (now - listeningFiles.front().second) > listeningFileAgeMs))
    {
        listeningFiles.front().first.deleteFile();
        listeningFiles.erase (listeningFiles.begin());
    }
}
} // namespace quillmoor
