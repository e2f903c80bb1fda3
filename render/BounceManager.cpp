/*
 * Bounces the session to WAV files: a whole mix, one file per track, or a range of one track, with
 * one render at a time. A request passes admission, fills in the engine's parameters and goes to
 * startRender, which writes to a partial file and renames it when complete. The engine's
 * completion is posted to the message thread, a helper thread then joins the render thread
 * ("reaping"), and after that the request's own continuation sends the reply. Requests that arrive
 * while a cancelled render is still stopping wait in a queue of one. Cancelling raises
 * renderGeneration, and callbacks that carry an older number drop out.
 */
#include "render/BounceManager.h"

#include "audioengine/model/Edit.h"
#include "engine/AudioFormats.h"
#include "engine/EngineManager.h"
#include "foundation/Json.h"
#include "render/PeakNormaliser.h"
#include "render/TailRules.h"
#include "render/TemporaryRenders.h"

#include <iostream>

namespace quillmoor
{
namespace
{
namespace ae = audioengine;

constexpr auto cancelledText = "Bounce cancelled";
constexpr auto replacingText = "The session is being replaced; try again in a moment";
constexpr auto stillStoppingText = "The cancelled bounce is still stopping; try again in a moment";
constexpr auto inProgressText = "A bounce is already in progress";

// Zero or a negative rate or depth means "not given" and becomes 44100 Hz or 24 bits.
int effectiveRate (int rate) { return rate > 0 ? rate : 44100; }
int effectiveDepth (int depth) { return depth > 0 ? depth : 24; }

/** The file's length in seconds when a reader opens it, else `fallback`. */
double writtenSeconds (const juce::File& file, double fallback)
{
    juce::AudioFormatManager formats;
    registerQuillmoorAudioFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    // The rate is checked as well, since a length cannot be divided by a rate of zero.
    return reader != nullptr && reader->sampleRate > 0.0 ? static_cast<double> (reader->lengthInSamples) / reader->sampleRate : fallback;
}

// exists() follows symbolic links and reports false for one whose target is gone. Checking for the
// link itself makes such a name count as taken.
bool existsWithoutFollowing (const juce::File& file)
{
    return file.exists() || file.isSymbolicLink();
}
} // namespace

//==============================================================================
struct BounceManager::TracksBounceJob
{
    // Ticks; if both are zero or less, the whole edit is rendered.
    double startTicks = 0, endTicks = 0;
    int sampleRate = 44100, bitDepth = 24;
    double tailSeconds = 0;
    bool normalize = false, includeMasterEffects = true, bakeInAuxSends = false, includeTrackEffects = true;
    juce::String format = "wav";
    juce::File outputDirectory;
    juce::StringArray targetTrackIds;
    // nextTrackIndex walks over all audio tracks, including skipped ones, while completedTracks
    // counts finished stems, failed ones included. If the second of three tracks is skipped, the
    // third renders with nextTrackIndex at 3 and completedTracks at 1.
    int nextTrackIndex = 0, completedTracks = 0, totalTracks = 0;
    juce::String currentTrackName;
    juce::Array<juce::var> results;
    // Emptied when it is called, so that finishing and cancelling cannot both answer.
    Reply reply;
    StemProgress progress;

    // An empty list means every track.
    bool isTarget (const juce::String& appId) const { return targetTrackIds.isEmpty() || targetTrackIds.contains (appId); }
};

//==============================================================================
BounceManager::BounceManager (EngineManager& e, const Clock& c, Folders f, WriteRule rule)
    : engineManager (e), clock (c), folders (std::move (f)), mayWrite (std::move (rule)), deadlines (c)
{
}

BounceManager::~BounceManager()
{
    // Answers the open requests with "cancelled" and hands a running render to the reaper thread.
    cancelActiveRenderAsync();

    // Destroying a std::thread that is still joinable ends the program, so a worker that outlasts
    // the wait is detached. It works on its own ReapItem and reaches the manager through a weak
    // reference.
    if (! waitForHandleReaper (workerWaitLimitMs) && reaperThread.joinable())
        reaperThread.detach();

    // Weak references read as null from here on, so messages still in the loop do not touch a
    // destroyed manager.
    masterReference.clear();
}

juce::var BounceManager::makeError (const juce::String& message)
{
    return json::object ({ { "success", false }, { "error", message } });
}

// Returns the error text, or an empty string if the format is accepted. Case and outer spaces do
// not matter, and no format at all means WAV.
juce::String BounceManager::validateFormat (const juce::String& format)
{
    const auto normalised = format.trim().toLowerCase();
    if (normalised.isNotEmpty() && normalised != "wav")
        return "Unsupported export format '" + format + "' \u2014 this engine can only encode WAV (see supportedExportFormats)";
    return {};
}

bool BounceManager::isHeldForSessionReplacement() const
{
    // The hold runs out by itself once the time has passed. The steady clock keeps it independent
    // of changes to the system time.
    return holdUntilMs > clock.steadyMillis();
}

void BounceManager::holdForSessionReplacement()
{
    holdUntilMs = clock.steadyMillis() + static_cast<std::int64_t> (sessionReplacementHoldMs);
}

//==============================================================================
std::optional<juce::var> BounceManager::admissionRefusal (std::function<void (Reply)> reissue, Reply& reply)
{
    // There are three outcomes. No value means the bounce may start; an error object must be sent
    // to the caller; a void value together with an emptied reply means the queue has taken the
    // request. Callers use the edit unchecked after admission, which relies on this first test.
    auto* edit = engineManager.getEdit();
    if (edit == nullptr)
        return makeError ("No edit loaded");

    if (isHeldForSessionReplacement())
        return makeError (replacingText);

    // A bounce stops the transport; a take in progress must not be thrown away by it.
    if (edit->getTransport().isRecording())
        return makeError ("Stop recording before you bounce");

    if (activeRender != nullptr || reaping || tracksJob != nullptr)
    {
        // The reply is passed as a copy, so it is still there to carry the refusal if the queue
        // does not accept the request.
        if (queueBehindCancelledReap (std::move (reissue), reply))
        {
            reply = nullptr; // taken over by the queue
            return juce::var();
        }

        // "Still stopping" is used for a cancelled render; a render that is finishing normally
        // counts as a bounce in progress.
        return makeError (reaping && reapAfterCancel ? stillStoppingText : inProgressText);
    }

    return std::nullopt;
}

// When this returns false the caller must simply return: the request has been answered or queued.
bool BounceManager::admit (std::function<void (Reply)> reissue, Reply& reply)
{
    const auto refusal = admissionRefusal (std::move (reissue), reply);
    if (! refusal.has_value())
        return true;

    // An empty reply here means the queue owns it and will answer later.
    if (reply != nullptr)
        reply (*refusal);
    return false;
}

bool BounceManager::queueBehindCancelledReap (std::function<void (Reply)> start, Reply reply)
{
    // Waiting makes sense if the one thing in the way is a cancelled render being joined. While
    // waitForHandleReaper pumps messages, waitDepth is above zero and new requests are refused
    // instead of queued.
    if (! reaping || ! reapAfterCancel || activeRender != nullptr || tracksJob != nullptr || waitDepth > 0)
        return false;

    // The queue holds one request. A newer one takes the place, and the older is answered at once
    // so its caller is not left waiting.
    if (auto replaced = std::exchange (queuedReply, nullptr))
        replaced (makeError ("A newer bounce replaced this one"));

    queuedStart = std::move (start);
    queuedReply = std::move (reply);
    // Ties the deadline below to this entry. Replacing or starting the entry raises the number,
    // and the old deadline then does nothing.
    const auto generation = ++queueGeneration;

    deadlines.callAfter (static_cast<std::int64_t> (workerWaitLimitMs), [self = juce::WeakReference<BounceManager> (this), generation]
    {
        if (self == nullptr || self->queueGeneration != generation || self->queuedReply == nullptr)
            return;

        self->queuedStart = nullptr;
        // The reply is taken out of the member before it is called, so a handler that asks for
        // another bounce finds the slot empty. The text is chosen now because the state may have
        // changed since queuing.
        std::exchange (self->queuedReply, nullptr) (makeError (self->reaping && self->reapAfterCancel ? stillStoppingText : inProgressText));
    });

    return true;
}

//==============================================================================
void BounceManager::setRenderParameters (ae::Renderer::Parameters& p, double startSeconds, double endSeconds, int sampleRate, int bitDepth,
                                         bool trackPlugins, bool masterPlugins, double tailSeconds) const
{
    // The parameters want a non-const pointer, while this method is const and the format is a
    // member, which must therefore outlive the render.
    p.audioFormat = const_cast<juce::WavAudioFormat*> (&wavFormat);
    p.time = { ae::TimePosition::fromSeconds (startSeconds), ae::TimePosition::fromSeconds (endSeconds) };
    p.sampleRateForAudio = effectiveRate (sampleRate);
    p.bitDepth = effectiveDepth (bitDepth);
    p.usePlugins = trackPlugins;
    p.useMasterPlugins = masterPlugins;
    p.endAllowance = tailSeconds;
    // Needs p.edit to be set and comes last, when range and tail are filled in. Callers read
    // endAllowance back from p afterwards instead of reusing the tail they passed in.
    tailrules::holdThroughRepeatGaps (*p.edit, p);
}

void BounceManager::startRender (ae::Renderer::Parameters parameters, bool normalize, RenderDone onDone)
{
    ae::TransportControl::stopAllTransports (engineManager.getEngine(), false, false);
    // Stays set until endRenderHold clears it, after the render thread has been joined.
    engineManager.graphHold = true;
    const auto generation = ++renderGeneration;

    // The engine writes a hidden sibling; only a complete, normalised file gets the name.
    const auto destination = parameters.destFile;
    parameters.destFile = temprender::partialFileFor (destination);
    const auto partial = parameters.destFile;
    // Shared with the completion below, which may run on another thread; hence an atomic that both
    // sides own.
    auto cancelled = std::make_shared<std::atomic<bool>> (false);

    auto completion = [self = juce::WeakReference<BounceManager> (this), generation, onDone = std::move (onDone), normalize, partial,
                       destination, cancelled] (const ae::EditRenderer::Result& result)
    {
        auto success = result.succeeded();
        auto error = success ? juce::String() : result.error;

        // Kept apart from success: if normalising fails, the file is still moved to its final name
        // although the request is reported as failed.
        const auto rendered = success;
        if (success && normalize && partial.existsAsFile() && ! normaliser::normaliseToPeak (partial))
        {
            // The render stays, unnormalised; the request is told it failed.
            success = false;
            error = "Failed to normalize rendered file";
        }

        // A render cancelled just as it finished must not appear under the final name.
        if (rendered && ! cancelled->load() && ! partial.moveFileTo (destination))
        {
            success = false;
            error = "Could not write the file " + destination.getFullPathName();
        }

        // Clears up after a failed, cancelled or unmovable render. After a successful move there
        // is nothing left under this name.
        partial.deleteFile();

        // During shutdown no message would be delivered, so nothing is posted.
        auto* messages = juce::MessageManager::getInstanceWithoutCreating();
        if (messages == nullptr || messages->hasStopMessageBeenSent())
            return;

        // The manager's state belongs to the message thread, so the rest continues there.
        juce::MessageManager::callAsync ([self, generation, onDone, success, error]
        {
            // The number differs if the render was cancelled or followed by another in the
            // meantime; the cancel has then already answered the request.
            if (self == nullptr || generation != self->renderGeneration)
                return;

            // The render thread is joined before onDone runs, because onDone may start the next
            // stem and the old handle must be gone by then.
            self->reapActiveHandleAsync (generation, [self, generation, onDone, success, error]
            {
                // Checked again, as a cancel can arrive while the join is under way.
                if (self == nullptr || generation != self->renderGeneration)
                    return;

                self->engineManager.allocatePlaybackContextUnlessRendering();
                onDone (success, error);
            });
        });
    };

    activeCancelFlag = cancelled;
    // A quick render may complete before this assignment, but its work on the manager is posted as
    // a message and so finds activeRender set.
    activeRender = ae::EditRenderer::render (std::move (parameters), std::move (completion));
}

//==============================================================================
struct BounceManager::ReapItem
{
    // The item holds all the reaper thread uses, by value or shared, so the thread can outlive the
    // manager if it is detached.
    std::shared_ptr<ae::EditRenderer::Handle> handle;
    std::shared_ptr<std::atomic<bool>> finished;
    juce::WeakReference<BounceManager> manager;
    int generation;
};

// Joins the render thread on a thread of its own, so the message loop is not blocked by a slow
// stop. It must not be called during another reap: assigning to a reaperThread that is still
// joinable would end the program. Admission keeps to this by refusing new renders while reaping is
// set.
void BounceManager::reapActiveHandleAsync (int generation, std::function<void()> after)
{
    ReapItem item { std::move (activeRender), std::make_shared<std::atomic<bool>> (false), this, generation };
    activeRender = nullptr;
    activeCancelFlag = nullptr;
    reaping = true;
    // Cleared here for both kinds of reap; a cancel sets it again after this call.
    reapAfterCancel = false;
    reapGeneration = generation;
    afterReap = std::move (after);
    reapFinished = item.finished;

    reaperThread = std::thread ([item = std::move (item)]() mutable
    {
        juce::Thread::setCurrentThreadName ("QM Bounce Reap");

        // Releasing the last reference joins the engine's render thread.
        item.handle.reset();
        // Set after the join, so whoever reads true can join the reaper thread with almost no
        // wait.
        item.finished->store (true);

        auto* messages = juce::MessageManager::getInstanceWithoutCreating();
        if (messages == nullptr || messages->hasStopMessageBeenSent())
            return;

        juce::MessageManager::callAsync ([manager = item.manager, finished = item.finished, generation = item.generation]
        {
            // waitForHandleReaper may have completed this reap already, and a newer one may be
            // running. The flag and the generation keep this message from ending the wrong one.
            if (manager != nullptr && manager->reaping && manager->reapGeneration == generation && finished->load())
                manager->completeHandleReap();
        });
    });
}

// Runs once per reap, from the posted message or from waitForHandleReaper. The order matters:
// state is reset first, then waiters are told, the hold is lifted, a queued bounce gets its turn,
// and last the render's own continuation runs.
void BounceManager::completeHandleReap()
{
    if (reaperThread.joinable())
        reaperThread.join();

    // Copied, because the callbacks below may start a render and with it another reap.
    const auto generation = reapGeneration;
    reaping = false;
    reapAfterCancel = false;
    auto after = std::exchange (afterReap, nullptr);

    // The list is swapped out first, so a waiter that registers a new one does not change the list
    // being walked.
    for (auto& [id, waiter] : std::exchange (workerGoneWaiters, {}))
        waiter (true);

    endRenderHold();

    // The session hold can begin after a bounce was queued, so it is tested again before the
    // bounce starts.
    if (queuedReply != nullptr && isHeldForSessionReplacement())
    {
        ++queueGeneration;
        queuedStart = nullptr;
        std::exchange (queuedReply, nullptr) (makeError (replacingText));
    }

    // A queued bounce is not started from inside the wait's message loop, where the waiting caller
    // expects rendering to stop.
    if (queuedReply != nullptr && waitDepth <= 0)
    {
        // Disarms the queue's deadline before the request goes back through admission.
        ++queueGeneration;
        auto start = std::exchange (queuedStart, nullptr);
        auto reply = std::exchange (queuedReply, nullptr);
        start (std::move (reply));
    }

    // If the queued bounce has just started a render, the generation has moved on and the old
    // continuation is dropped.
    if (generation == renderGeneration && after != nullptr)
        after();
}

void BounceManager::endRenderHold()
{
    engineManager.graphHold = false;

    auto* edit = engineManager.getEdit();
    // The context is left alone while there is no edit or the edit is still rendering.
    if (edit == nullptr || edit->isRendering())
        return;

    edit->getTransport().ensureContextAllocated (false);

    // Set when playback work was put off during the hold. The exchange makes sure that it is
    // caught up on once.
    if (std::exchange (engineManager.playbackContextPending, false))
    {
        engineManager.syncTrackInputAssignments (false);
        engineManager.updateLowLatencyMonitoringState();
    }
}

//==============================================================================
void BounceManager::cancelActiveRenderAsync()
{
    // Invalidates every callback of the current render before anything else happens.
    ++renderGeneration;
    mixProgressActive = false;
    mixTotalSeconds = 0.0;

    if (activeRender != nullptr)
    {
        activeRender->cancel();
        // Covers a render that completes in spite of the cancel: its completion sees the flag and
        // discards the file.
        if (activeCancelFlag != nullptr)
            activeCancelFlag->store (true);
        reapActiveHandleAsync (renderGeneration, nullptr);
        // Has to follow the call above, which clears the flag. It lets a new bounce queue behind
        // this one.
        reapAfterCancel = true;
    }
    else if (reaping)
    {
        // The render is done and its thread is being joined. The continuation is dropped, and the
        // reap now counts as a cancelled one.
        afterReap = nullptr;
        reapAfterCancel = true;
    }
    else
    {
        engineManager.allocatePlaybackContextUnlessRendering();
    }

    // Replies come last, when the state is settled, and each is emptied before it is called so
    // that a handler can start a new request.
    if (auto job = std::exchange (tracksJob, nullptr); job != nullptr && job->reply != nullptr)
        std::exchange (job->reply, nullptr) (makeError (cancelledText));

    if (auto reply = std::exchange (pendingReply, nullptr))
        reply (makeError (cancelledText));

    queuedStart = nullptr;
    if (auto reply = std::exchange (queuedReply, nullptr))
        reply (makeError (cancelledText));
}

// The blocking form: true once the worker is gone, false if it is still running at the time limit.
bool BounceManager::cancelActiveRender()
{
    cancelActiveRenderAsync();
    return waitForHandleReaper (workerWaitLimitMs);
}

bool BounceManager::waitForHandleReaper (double limitMs)
{
    // Messages handled in the loop below can bring in new bounces. The count stops them from being
    // queued or started in the middle of the wait.
    ++waitDepth;
    const auto deadline = clock.steadyMillis() + static_cast<std::int64_t> (limitMs);

    // Runs the message loop in 5 ms slices, so posted messages, among them the reap's own, are
    // still handled during the wait.
    while (reaping && ! reapFinished->load() && clock.steadyMillis() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    --waitDepth;

    if (! reaping)
        return true;

    // The worker is done but its message has not been handled yet, so the reap is completed here.
    // The late message then finds reaping cleared and does nothing.
    if (reapFinished->load())
    {
        completeHandleReap();
        return true;
    }

    std::cerr << "[BounceManager] render worker still running after " << static_cast<std::int64_t> (limitMs)
              << " ms; the cancelled bounce is still stopping" << std::endl;
    return false;
}

// Calls back with true when no worker is left, at once if none is running, or with false when the
// time limit passes first.
void BounceManager::whenRenderWorkerGone (std::function<void (bool)> callback)
{
    if (activeRender == nullptr && ! reaping)
    {
        callback (true);
        return;
    }

    const auto id = ++nextWaiterId;
    workerGoneWaiters.emplace_back (id, std::move (callback));

    deadlines.callAfter (static_cast<std::int64_t> (workerWaitLimitMs), [self = juce::WeakReference<BounceManager> (this), id]
    {
        if (self == nullptr)
            return;

        auto& waiters = self->workerGoneWaiters;
        // Looked up by id, since other waiters may have come or gone; if it is missing, the reap
        // has already answered it.
        const auto found = std::find_if (waiters.begin(), waiters.end(), [id] (const auto& w) { return w.first == id; });
        if (found == waiters.end())
            return;

        // Moved out and erased before the call, because the callback may add a waiter and so
        // invalidate the iterator.
        auto waiter = std::move (found->second);
        waiters.erase (found);
        waiter (false);
    });
}

//==============================================================================
juce::var BounceManager::mixProgressEvent() const
{
    // Written as "not greater than zero" so that a NaN length is rejected too. A void result means
    // there is nothing to report.
    if (! mixProgressActive || activeRender == nullptr || ! (mixTotalSeconds > 0.0))
        return {};

    // Capped at 0.99, so completion is signalled by the reply and not by the progress.
    const auto p = juce::jlimit (0.0, 0.99, static_cast<double> (activeRender->getProgress()));
    return json::object ({ { "currentSeconds", p * mixTotalSeconds }, { "totalSeconds", mixTotalSeconds } });
}

juce::var BounceManager::stemProgressEvent() const
{
    if (mixProgressActive || tracksJob == nullptr || activeRender == nullptr)
        return {};

    const auto p = juce::jlimit (0.0, 0.99, static_cast<double> (activeRender->getProgress()));
    const auto total = std::max (1, tracksJob->totalTracks);
    // Finished stems plus the fraction of the running one: one of four done and the second half
    // way gives (1 + 0.5) / 4 = 0.375.
    return json::object ({ { "currentTrackIndex", tracksJob->completedTracks },
                           { "totalTracks", total },
                           { "currentTrackName", tracksJob->currentTrackName },
                           { "overallProgress", juce::jlimit (0.0, 0.99, (tracksJob->completedTracks + p) / total) } });
}

//==============================================================================
juce::File BounceManager::usableFolder (const juce::String& path) const
{
    // Checked first, because juce::File expects an absolute path. An empty File is the answer for
    // any folder that cannot be used.
    if (! juce::File::isAbsolutePath (path))
        return {};

    const juce::File folder (path);
    if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
        return {};

    // The write rule judges files, so it is asked about a sample file name inside the folder.
    if (! folder.hasWriteAccess() || (mayWrite != nullptr && ! mayWrite (folder.getChildFile ("quillmoor_bounce_mix_0.wav"))))
        return {};

    return folder;
}

void BounceManager::bounceMixAsync (double startTicks, double endTicks, int sampleRate, int bitDepth, const juce::String& format, bool normalize,
                                    double tailSeconds, const juce::String& outputDirectory, Reply reply)
{
    // Holds copies of all arguments, so a queued request can later run from the beginning,
    // admission included, with its reply handed back in.
    auto reissue = [this, startTicks, endTicks, sampleRate, bitDepth, format, normalize, tailSeconds, outputDirectory] (Reply r)
    {
        bounceMixAsync (startTicks, endTicks, sampleRate, bitDepth, format, normalize, tailSeconds, outputDirectory, std::move (r));
    };

    if (! admit (std::move (reissue), reply))
        return;

    if (const auto error = validateFormat (format); error.isNotEmpty())
        return reply (makeError (error));

    auto& edit = *engineManager.getEdit();
    // Start and end fall back separately: an unset start is 0, an unset end is the length of the
    // edit.
    const auto start = startTicks > 0 ? engineManager.ticksToTime (startTicks).inSeconds() : 0.0;
    const auto end = endTicks > 0 ? engineManager.ticksToTime (endTicks).inSeconds() : edit.getLength().inSeconds();

    temprender::pendingDeletes().retry (folders.renders);

    // A requested folder that cannot be used is not an error. The renders folder takes over, and
    // the reply's filePath tells where the mix went.
    auto folder = outputDirectory.isNotEmpty() ? usableFolder (outputDirectory) : juce::File();
    if (folder == juce::File())
        folder = usableFolder (folders.renders.getFullPathName());
    if (folder == juce::File())
        return reply (makeError ("No writable folder is available for the bounced audio"));

    // Two mixes in one millisecond must not share a file: the page may still hold the first.
    auto millis = clock.wallMillis();
    while (existsWithoutFollowing (temprender::mixRenderFile (folder, millis)))
        ++millis;
    const auto file = temprender::mixRenderFile (folder, millis);
    ae::Renderer::Parameters parameters (edit);
    parameters.destFile = file;
    setRenderParameters (parameters, start, end, sampleRate, bitDepth, true, true, tailrules::resolveTailSeconds (edit, tailSeconds));

    // Progress is measured against range plus tail: 10 s with an allowance of 2 s gives 12 s. The
    // lower bound of zero covers an end before the start.
    const auto expected = std::max (0.0, end - start) + parameters.endAllowance;
    // Kept in a member so that a cancel can answer it while the render runs.
    pendingReply = std::move (reply);
    mixProgressActive = true;
    mixTotalSeconds = expected;

    const auto rate = effectiveRate (sampleRate), depth = effectiveDepth (bitDepth);
    startRender (std::move (parameters), normalize, [this, file, rate, depth, expected] (bool rendered, const juce::String& error)
    {
        mixProgressActive = false;
        mixTotalSeconds = 0.0;

        // Empty if the request has been answered already.
        auto r = std::exchange (pendingReply, nullptr);
        if (r == nullptr)
            return;

        // The engine's word is not enough; the file must be there under its final name.
        const auto success = rendered && file.existsAsFile();
        auto result = json::object ({ { "success", success },
                                      { "filePath", file.getFullPathName() },
                                      { "sampleRate", static_cast<double> (rate) },
                                      { "bitDepth", depth },
                                      { "durationSec", success ? writtenSeconds (file, expected) : expected } });
        if (success)
            result.getDynamicObject()->setProperty ("fileSizeBytes", std::max<juce::int64> (0, file.getSize()));
        else
            result.getDynamicObject()->setProperty ("error", error.isNotEmpty() ? error : juce::String ("Rendering failed"));

        r (result);
    });
}

//==============================================================================
void BounceManager::bounceTracksAsync (double startTicks, double endTicks, int sampleRate, int bitDepth, const juce::String& format, bool normalize,
                                       double tailSeconds, bool includeMasterEffects, bool bakeInAuxSends, bool includeTrackEffects,
                                       const juce::String& targetTrackIds, const juce::String& outputDirectory, Reply reply, StemProgress progress)
{
    auto reissue = [=, this] (Reply r)
    {
        bounceTracksAsync (startTicks, endTicks, sampleRate, bitDepth, format, normalize, tailSeconds, includeMasterEffects, bakeInAuxSends,
                           includeTrackEffects, targetTrackIds, outputDirectory, std::move (r), progress);
    };

    if (! admit (std::move (reissue), reply))
        return;

    if (const auto error = validateFormat (format); error.isNotEmpty())
        return reply (makeError (error));

    auto& edit = *engineManager.getEdit();
    auto job = std::make_shared<TracksBounceJob>();
    job->startTicks = startTicks;
    job->endTicks = endTicks;
    job->sampleRate = effectiveRate (sampleRate);
    job->bitDepth = effectiveDepth (bitDepth);
    job->tailSeconds = tailrules::resolveTailSeconds (edit, tailSeconds);
    job->normalize = normalize;
    job->includeMasterEffects = includeMasterEffects;
    job->bakeInAuxSends = bakeInAuxSends;
    job->includeTrackEffects = includeTrackEffects;

    // A folder the page names must be one it may write; anything else goes to the private
    // temporary folder, never a shared one.
    job->outputDirectory = outputDirectory.isNotEmpty() ? usableFolder (outputDirectory) : juce::File();
    // Unlike the mix, stems fall back to the temporary folder without asking usableFolder again.
    if (job->outputDirectory == juce::File())
        job->outputDirectory = folders.temporary;
    job->outputDirectory.createDirectory();

    job->reply = std::move (reply);
    job->progress = std::move (progress);

    // Ids are separated by commas and trimmed, so "a, b" gives two. An empty text leaves the list
    // empty, which selects all tracks.
    if (targetTrackIds.isNotEmpty())
        for (const auto& id : juce::StringArray::fromTokens (targetTrackIds, ",", ""))
            job->targetTrackIds.add (id.trim());

    // Uses the same test as startNextTrackRender, so the total in the progress agrees with the
    // stems that will be rendered.
    for (auto* track : ae::getAudioTracks (edit))
        if (job->isTarget (engineManager.getTrackAppId (*track)) && stemQualifies (edit, *track, job->bakeInAuxSends))
            ++job->totalTracks;

    // Must be set before the next call, which returns at once for a job that is not the current
    // one.
    tracksJob = job;
    startNextTrackRender (job);
}

// Renders the next qualifying track and is called again from that render's completion, so stems
// are made one after another until no track is left.
void BounceManager::startNextTrackRender (std::shared_ptr<TracksBounceJob> job)
{
    if (job != tracksJob)
        return;

    // Fetched anew for each stem, since the edit may have gone between two renders; the job then
    // finishes with the results it has.
    auto* edit = engineManager.getEdit();
    if (edit == nullptr)
        return finishTracksJob (job);

    const auto audioTracks = ae::getAudioTracks (*edit);
    ae::AudioTrack* track = nullptr;
    int position = 0;

    while (job->nextTrackIndex < audioTracks.size())
    {
        // Moves past the track as it is taken, so the next call goes on behind it.
        position = job->nextTrackIndex++;
        auto* candidate = audioTracks[position];
        if (job->isTarget (engineManager.getTrackAppId (*candidate)) && stemQualifies (*edit, *candidate, job->bakeInAuxSends))
        {
            track = candidate;
            break;
        }
    }

    if (track == nullptr)
        return finishTracksJob (job);

    // The whole edit is used if both ends are unset. If either is set, both are converted as
    // given, unlike the mix, where each end has its own fallback.
    const auto bothUnset = job->startTicks <= 0 && job->endTicks <= 0;
    const auto start = bothUnset ? 0.0 : engineManager.ticksToTime (job->startTicks).inSeconds();
    const auto end = bothUnset ? edit->getLength().inSeconds() : engineManager.ticksToTime (job->endTicks).inSeconds();

    const auto name = track->getName();
    auto base = juce::File::createLegalFileName (name).trim();
    // A name can be empty once illegal characters and spaces are gone. The third track then
    // becomes "Track 3".
    if (base.isEmpty())
        base = "Track " + juce::String (position + 1);

    const auto extension = "." + job->format;
    auto file = job->outputDirectory.getChildFile (base + extension);
    // Tracks may share a name: with "Bass.wav" there, the next is "Bass (1).wav". This works
    // within a job because each stem has its final name before the next one starts.
    for (int n = 1; existsWithoutFollowing (file); ++n)
        file = job->outputDirectory.getChildFile (base + " (" + juce::String (n) + ")" + extension);

    const auto appId = engineManager.getTrackAppId (*track);

    // Recorded as a failed entry, and the job moves on to the next track.
    if (stems::trackIndex (*edit, *track) < 0)
    {
        job->results.add (json::object ({ { "trackId", appId }, { "name", name }, { "success", false }, { "error", "Track is not in the Edit's track list" } }));
        ++job->completedTracks;
        return startNextTrackRender (job);
    }

    ae::Renderer::Parameters parameters (*edit);
    parameters.destFile = file;
    setRenderParameters (parameters, start, end, job->sampleRate, job->bitDepth, job->includeTrackEffects, job->includeMasterEffects,
                         job->tailSeconds);
    parameters.tracksToDo = stems::stemTrackMask (*edit, *track, job->bakeInAuxSends);

    // A track without clips qualifies through the tracks that feed it. Those have to be part of
    // the render, and are also entered in silentTracks.
    if (track->getClips().isEmpty())
        for (auto* source : stems::auxReturnSources (*edit, *track))
            if (const auto index = stems::trackIndex (*edit, *source); index >= 0)
            {
                parameters.tracksToDo.setBit (index);
                parameters.silentTracks.setBit (index);
            }

    stems::addSilentKeySources (*edit, parameters);

    job->currentTrackName = name;
    // Called before the render with the number of stems already done, so the first call reports 0.
    if (job->progress != nullptr)
        job->progress (job->completedTracks, std::max (1, job->totalTracks), name);

    startRender (std::move (parameters), job->normalize, [this, job, file, appId, name] (bool rendered, const juce::String& error)
    {
        // A cancelled job has already been answered and must not start another stem.
        if (job != tracksJob)
            return;

        const auto success = rendered && file.existsAsFile();
        // Failures count as well, so the progress still reaches its total.
        ++job->completedTracks;

        if (success)
        {
            job->results.add (json::object ({ { "trackId", appId },
                                              { "name", name },
                                              { "success", true },
                                              { "filePath", file.getFullPathName() },
                                              { "fileName", file.getFileName() },
                                              { "fileSizeBytes", std::max<juce::int64> (0, file.getSize()) },
                                              { "contentType", "audio/wav" },
                                              { "durationSec", writtenSeconds (file, 0.0) } }));
        }
        else
        {
            // One failed stem does not end the job: it is logged, noted in the results, and the
            // next track follows.
            std::cerr << "[BounceManager] bounce.tracks: '" << name << "' failed: " << (error.isNotEmpty() ? error : juce::String ("no file produced"))
                      << std::endl;
            job->results.add (json::object ({ { "trackId", appId },
                                              { "name", name },
                                              { "success", false },
                                              { "error", error.isNotEmpty() ? error : "Rendering failed for track " + name } }));
        }

        startNextTrackRender (job);
    });
}

void BounceManager::finishTracksJob (std::shared_ptr<TracksBounceJob> job)
{
    if (job != tracksJob)
        return;

    // Cleared before the reply, so its handler can start another bounce straight away.
    tracksJob = nullptr;

    // There is no overall success flag: each entry in tracks carries its own. If no track
    // qualified, the list is empty.
    if (auto reply = std::exchange (job->reply, nullptr))
        reply (json::object ({ { "tracks", job->results },
                               { "outputDirectory", job->outputDirectory.getFullPathName() },
                               { "sampleRate", job->sampleRate },
                               { "bitDepth", job->bitDepth } }));
}

// A track with clips gets a stem. One without clips gets a stem if sends are not baked in and at
// least one track feeding it has clips.
bool BounceManager::stemQualifies (const ae::Edit& edit, ae::AudioTrack& track, bool bakeInAuxSends)
{
    if (! track.getClips().isEmpty())
        return true;

    if (bakeInAuxSends)
        return false;

    for (auto* source : stems::auxReturnSources (edit, track))
        if (! source->getClips().isEmpty())
            return true;

    return false;
}

//==============================================================================
void BounceManager::bounceTrackRegionAsync (double startTicks, double endTicks, int sampleRate, int bitDepth, bool normalize,
                                            bool includeTrackEffects, bool includeMasterEffects, const juce::String& trackId, Reply reply)
{
    auto reissue = [=, this] (Reply r)
    {
        bounceTrackRegionAsync (startTicks, endTicks, sampleRate, bitDepth, normalize, includeTrackEffects, includeMasterEffects, trackId,
                                std::move (r));
    };

    if (! admit (std::move (reissue), reply))
        return;

    auto& edit = *engineManager.getEdit();
    const auto start = engineManager.ticksToTime (startTicks).inSeconds();
    const auto end = engineManager.ticksToTime (endTicks).inSeconds();
    // Rejects an empty or reversed range, and NaN as well, since any comparison with NaN is false.
    if (! (start < end))
        return reply (makeError ("Invalid bounce range"));

    auto* found = engineManager.findTrackById (trackId);
    ae::AudioTrack* track = nullptr;
    int position = -1;
    const auto audioTracks = ae::getAudioTracks (edit);

    // Matches the track found by id or, failing that, the engine's own item id written as text. A
    // null result matches no entry of the list.
    for (int i = 0; i < audioTracks.size(); ++i)
        if (audioTracks[i] == found || juce::String (audioTracks[i]->itemID.getRawID()) == trackId)
        {
            track = audioTracks[i];
            position = i;
            break;
        }

    if (track == nullptr)
        return reply (makeError ("Track not found: " + trackId));

    if (! folders.renders.isDirectory() && ! folders.renders.createDirectory().wasOk())
        return reply (makeError ("No writable folder is available for the rendered region"));

    auto millis = clock.wallMillis();
    // Reads millis by reference, so each call after an increment gives the next name.
    const auto regionFile = [&] { return folders.renders.getChildFile ("quillmoor_bounce_region_" + juce::String (position) + "_" + juce::String (millis) + ".wav"); };
    while (existsWithoutFollowing (regionFile()))
        ++millis;
    const auto file = regionFile();

    ae::Renderer::Parameters parameters (edit);
    parameters.destFile = file;
    setRenderParameters (parameters, start, end, sampleRate, bitDepth, includeTrackEffects, includeMasterEffects,
                         tailrules::resolveTailSeconds (edit, 5.0));

    // Tested before the track masks are built from the track's place in the edit.
    if (stems::trackIndex (edit, *track) < 0)
        return reply (makeError ("Track not found: " + trackId));

    parameters.tracksToDo = stems::stemTrackMask (edit, *track, false);
    stems::addSilentKeySources (edit, parameters);

    // The reply reports this computed length, while a mix reads the length from the finished file.
    const auto expected = (end - start) + parameters.endAllowance;
    const auto name = track->getName();
    // The mix progress flag is not set and there is no tracks job, so neither progress event
    // reports anything for this kind of bounce.
    pendingReply = std::move (reply);

    startRender (std::move (parameters), normalize, [this, file, name, expected] (bool rendered, const juce::String& error)
    {
        auto r = std::exchange (pendingReply, nullptr);
        if (r == nullptr)
            return;

        if (rendered && file.existsAsFile())
            r (json::object ({ { "success", true },
                               { "filePath", file.getFullPathName() },
                               { "fileSizeBytes", std::max<juce::int64> (0, file.getSize()) },
                               { "contentType", "audio/wav" },
                               { "durationSec", expected } }));
        else
            r (makeError (error.isNotEmpty() ? error : "Rendering failed for track " + name));
    });
}
} // namespace quillmoor
