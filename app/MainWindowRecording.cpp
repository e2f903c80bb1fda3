// The main window's side of timeline recording: finalising a stopped take into regions over
// up to 21 attempts, the final waveform peaks of the new audio clips on a worker lane, the
// region-list push that carries the live takes, and the callbacks that finish a take first.
#include "app/MainWindow.h"

#include "foundation/Json.h"
#include "recording/RecordingCompletion.h"

namespace quillmoor
{
/** One stop's finalisation, shared by its attempts; it ends with the last one. */
struct MainWindow::RecordingFinalisation
{
    // The retry timer keeps this object alive through a shared pointer, not the window, so the
    // window is held by a safe pointer that turns null when it is deleted.
    juce::Component::SafePointer<MainWindow> window;
    std::vector<std::int64_t> armedTracks;
    bool wasWaitingForNote = false;
    audioengine::TimePosition recordStart, recordStop;
    double latencyAdjustmentMs = 0.0, peakIntervalMs = 20.0;
    std::map<std::int64_t, RecordingManager::LivePeaks> livePeaks;
    std::map<std::int64_t, juce::var> liveNotes;
    std::map<std::int64_t, std::set<std::uint64_t>> preExistingClips;
    MidiLoopRecording loopRecord;
    juce::StringArray trackIds;
    // The edit's generation when the take was stopped. Waveform peaks that the worker delivers
    // under another generation are dropped.
    int editGeneration = 0;
    // A track gets an entry only once its take is finished. Later attempts skip tracks with an
    // entry, and the number of entries against the armed tracks decides whether another attempt is
    // due.
    std::map<std::int64_t, juce::var> results;
    // Kept here and not in the attempt, so that each attempt hands the same set to
    // finishAudioTake.
    std::set<std::int64_t> shiftedClips;
};

void MainWindow::installRecordingCallbacks()
{
    // The shift of a stopped take's new clips: the residual latency the calibrator keeps.
    recordLatencyAdjustmentMs = [this] { return latencyCalibration.getRecordLatencyAdjustmentMs(); };

    // The device recovery and the seek report before they stop the transport: the take is
    // finished first, so nothing it recorded is lost.
    const auto finishTakeThen = [this] (void (MainWindow::*push)())
    {
        // The safe pointer is captured because the report may come, or its posted part may run,
        // after the window is gone.
        return [self = juce::Component::SafePointer<MainWindow> (this), push]
        {
            const auto finish = [self]
            {
                // The take is checked when this runs, not when the report came in, so a take that
                // was finished in between is not finished again.
                if (self != nullptr && ! self->isTeardownStarted() && self->recordingManager.isTakeActive())
                    self->finalizeRecordingStop();
            };

            // A report from another thread finishes the take on the message thread.
            if (juce::MessageManager::existsAndIsCurrentThread())
                finish();
            else
                juce::MessageManager::callAsync (finish);

            // The push is posted even when the report is already on the message thread. From
            // another thread the finish was posted first, so the queue still runs it before the
            // push.
            juce::MessageManager::callAsync ([self, push]
            {
                if (self != nullptr && ! self->isTeardownStarted())
                    (self.getComponent()->*push)();
            });
        };
    };

    engineManager.sampleRateBlockStopCallback = finishTakeThen (&MainWindow::pushTransportStateIfChanged);
    engineManager.inputStallStopCallback = finishTakeThen (&MainWindow::pushTransportStateIfChanged);
    // This one finishes the take directly on the calling thread, before the caller goes on. It
    // needs no push of its own, since finalizeRecordingStop pushes the transport state.
    engineManager.recordingStopCallback = [this]
    {
        if (recordingManager.isTakeActive())
            finalizeRecordingStop();
    };

    // A looping merge take puts each finished pass into the regions while it runs.
    recordingManager.setLoopPassTarget (&regions, [this]
    {
        if (! isTeardownStarted())
            pushRegionListWithLiveTakes();
    });
}

// Stops the take and collects in one shared object what finishing it needs, then makes the first
// attempt at once. Tracks whose clips are not ready are retried by timer, so this usually returns
// to the caller without blocking on them.
void MainWindow::finalizeRecordingStop()
{
    // The flag stays set across the timed retries, so a second stop report in that time does not
    // start a second finalisation of the same take.
    if (finalizingRecording)
        return;

    finalizingRecording = true;

    auto finalisation = std::make_shared<RecordingFinalisation>();
    finalisation->window = this;
    // These values are read before stopRecording, so they describe the take as it ran. The stop
    // position and the loop record are read after it.
    finalisation->armedTracks = recordingManager.getArmedTracks();
    finalisation->wasWaitingForNote = recordingManager.isWaitingForNote();
    finalisation->recordStart = recordingManager.getRecordStart();
    finalisation->preExistingClips = recordingManager.getPreExistingClips();
    finalisation->peakIntervalMs = recordingManager.getPeakIntervalMs();

    // The stop ends the keyboard's held notes; then the live notes are complete.
    recordingManager.stopRecording (false);
    // Read for each armed track, audio ones included; only the MIDI branch of an attempt uses
    // them.
    for (const auto key : finalisation->armedTracks)
        finalisation->liveNotes[key] = recordingManager.getLiveMidiNotes (key, true);

    finalisation->recordStop = recordingManager.getRecordStop();
    finalisation->loopRecord = recordingManager.getLoopRecord();
    // Read once here, so that all attempts shift by the same amount. Without an installed callback
    // the shift is 0.
    finalisation->latencyAdjustmentMs = recordLatencyAdjustmentMs ? recordLatencyAdjustmentMs() : 0.0;
    pushTransportStateIfChanged();

    // Nothing was armed, so no attempt follows and completeFinalisation never runs. The flag has
    // to be cleared here, or each later stop would return early.
    if (finalisation->armedTracks.empty())
    {
        pushRegionListIfChanged();
        finalizingRecording = false;
        return;
    }

    for (const auto key : finalisation->armedTracks)
    {
        // A track without a collector gets no entry, and its take then keeps the default live
        // peaks.
        if (recordingManager.findCollector (key) != nullptr)
            finalisation->livePeaks[key] = recordingManager.readLivePeaks (key);

        // Tracks that can no longer be found are left out, so this list can be shorter than the
        // armed tracks and must not be indexed in parallel with them.
        if (auto* track = engineManager.findTrackByNativeKey (juce::String (key)))
            finalisation->trackIds.add (engineManager.getTrackAppId (*track));
    }

    finalisation->editGeneration = engineManager.getEditGeneration();
    // With 20 attempts left after the first and 100 ms between them, the last one runs about two
    // seconds after the stop at the earliest.
    runFinalisationAttempt (finalisation, 20);
}

// Tries each armed track that has no result yet, then either schedules the next attempt or
// completes with what there is. Runs on the message thread, where the timer calls it back.
void MainWindow::runFinalisationAttempt (std::shared_ptr<RecordingFinalisation> finalisation, int attemptsLeft)
{
    if (isTeardownStarted())
    {
        finalizingRecording = false;
        return;
    }

    auto* edit = engineManager.getEdit();
    for (const auto key : finalisation->armedTracks)
    {
        // Finishing a track twice would process its clips again. Without an edit all tracks are
        // skipped, and the attempts simply run down.
        if (finalisation->results.count (key) > 0 || edit == nullptr)
            continue;

        auto* track = engineManager.findTrackByNativeKey (juce::String (key));
        // A track that is gone never gets a result, so the other tracks' completion waits for the
        // last attempt.
        if (track == nullptr)
            continue;

        if (EngineManager::isMidiTrack (*track))
        {
            const auto preexisting = finalisation->preExistingClips.find (key);
            // The second-to-last argument is true only on the last attempt, and only if the take
            // was still waiting for its first note when it was stopped.
            const auto result = regions.finalizeMidiTake (*track, finalisation->recordStart.inSeconds(), finalisation->recordStop.inSeconds(),
                                                          preexisting != finalisation->preExistingClips.end() ? preexisting->second : std::set<std::uint64_t>(),
                                                          finalisation->liveNotes[key], attemptsLeft <= 0 && finalisation->wasWaitingForNote,
                                                          finalisation->loopRecord);
            // Anything but an object leaves the track open for the next attempt.
            if (result.isObject())
                finalisation->results[key] = result;
            continue;
        }

        AudioTakeFinish take;
        take.recordStart = finalisation->recordStart;
        if (const auto found = finalisation->preExistingClips.find (key); found != finalisation->preExistingClips.end())
            take.preExistingClipIds = found->second;
        if (const auto found = finalisation->livePeaks.find (key); found != finalisation->livePeaks.end())
            take.livePeaks = found->second;
        take.peakIntervalMs = finalisation->peakIntervalMs;
        take.latencyAdjustmentMs = finalisation->latencyAdjustmentMs;

        if (auto result = finishAudioTake (engineManager, regions, *track, take, finalisation->shiftedClips); result.isObject())
            finalisation->results[key] = result;
    }

    // With three armed tracks and two results, the attempts go on until the third result arrives
    // or attemptsLeft reaches 0; then the two are reported alone.
    if (attemptsLeft > 0 && finalisation->results.size() != finalisation->armedTracks.size())
    {
        // The closure shares ownership of the finalisation, which keeps the collected data alive
        // between attempts.
        juce::Timer::callAfterDelay (100, [finalisation, attemptsLeft]
        {
            if (auto* window = finalisation->window.getComponent())
                window->runFinalisationAttempt (finalisation, attemptsLeft - 1);
        });
        return;
    }

    completeFinalisation (*finalisation);
}

// Reports the finished takes to the page, lets the next finalisation in, and hands the slow
// reading of the audio files to a worker. Tracks without a result are passed over.
void MainWindow::completeFinalisation (RecordingFinalisation& finalisation)
{
    if (isTeardownStarted())
        return;

    // Pushed before the completion events, so that the page has the new regions when it is told
    // about them.
    pushRegionListIfChanged();

    juce::Array<juce::var> results;
    for (const auto key : finalisation.armedTracks)
        if (const auto found = finalisation.results.find (key); found != finalisation.results.end())
            results.add (found->second);

    const auto events = recordingCompletionEvents (results, finalisation.trackIds);
    for (const auto& event : events)
        pushToJS ("recordingComplete", event);

    // Cleared before the peak job is queued: a new take may be stopped and finished while the
    // worker still reads the files of this one.
    finalizingRecording = false;

    // The final peaks of the new audio clips come from their files, on a worker.
    std::map<juce::String, juce::File> files;
    // Only audio results with a clip id and a file on disk qualify. Keying by clip id means that a
    // clip reported twice is read once, from the last file given.
    for (const auto& result : results)
    {
        const auto clipId = result["clipId"].toString();
        const juce::File file (result["filePath"].toString());
        if (static_cast<bool> (result["isAudio"]) && clipId.isNotEmpty() && file.existsAsFile())
            files[clipId] = file;
    }

    if (files.empty())
        return;

    // The job reads this flag from the worker thread by reference, so the teardown member has to
    // outlive the job.
    const auto& closing = teardown.startedFlagRef();
    bridgeWorkerPools.addJob (BridgeWorkerPools::laneFor ("recording.generateFinalPeaks"),
                              [files, interval = finalisation.peakIntervalMs, generation = finalisation.editGeneration, &closing,
                               self = juce::Component::SafePointer<MainWindow> (this)]
    {
        std::map<juce::String, juce::File> written;
        for (const auto& [clipId, file] : files)
        {
            // Checked between files and, through the callback below, during one, so closing the
            // window does not wait for long recordings.
            if (closing.load())
                return;

            const auto peaks = peakfiles::generatePeaksForFile (file, interval, [&closing] { return closing.load(); });
            if (const auto path = peakfiles::writePeaksSidecar (clipId, peaks); path.isNotEmpty())
                written[clipId] = juce::File (path);
        }

        // The table and the push belong to the message thread. The window and the edit may both
        // have changed while the worker ran, so everything is checked again before the files are
        // applied.
        juce::MessageManager::callAsync ([self, written, generation]
        {
            auto* window = self.getComponent();
            if (window == nullptr || window->isTeardownStarted() || written.empty()
                || window->engineManager.getEditGeneration() != generation)
                return;

            window->regions.getPeakFileTable().applyGeneratedPeakFiles (written);
            window->pushRegionListIfChanged();
        });
    });
}

//==============================================================================
void MainWindow::pushRegionListWithLiveTakes()
{
    // Nothing is sent while hydrating, and the peak counters stay as they are, so the next push
    // includes the peaks held back here.
    if (isHydrating())
        return;

    if (! recordingManager.isTakeActive())
        return pushRegionListIfChanged();

    recordingManager.attachLivePeakSources();
    juce::Array<juce::var> items;
    const auto start = recordingManager.getRecordStart();
    const auto startPosition = json::object ({ { "ticks", engineManager.timeToTicks (start) }, { "millis", start.inSeconds() * 1000.0 } });
    const auto interval = recordingManager.getPeakIntervalMs();

    for (const auto key : recordingManager.getArmedTracks())
    {
        const auto* collector = recordingManager.findCollector (key);
        // The first skip buckets are left out to align the waveform. With 50 published and 3
        // skipped, 47 count; while fewer than skip are published the count is held at 0.
        const auto skip = recordingManager.getPeakAlignmentSkipBuckets (key);
        const auto raw = collector != nullptr ? collector->getPublishedCount() : 0;
        const auto counted = std::max (0, raw - skip);
        // A reference, so the update below lasts until the next push: it is the number of counted
        // buckets already sent for this track.
        auto& sent = livePeaksSent[key];

        auto* track = engineManager.findTrackByNativeKey (juce::String (key));
        if (track == nullptr)
            continue;

        const auto appId = engineManager.getTrackAppId (*track);
        const bool midi = EngineManager::isMidiTrack (*track);
        // The audio region grows with its peaks: 150 buckets of 20 ms end it 3 s after the start.
        // A MIDI take has no such measure and follows the transport, once that has passed the
        // start.
        auto end = start + audioengine::TimeDuration::fromSeconds (counted * interval / 1000.0);
        if (midi)
            if (auto* edit = engineManager.getEdit(); edit != nullptr && edit->getTransport().getPosition() > start)
                end = edit->getTransport().getPosition();

        auto item = json::object ({ { "id", "rec_" + appId },
                                    { "trackId", appId.getLargeIntValue() },
                                    { "start", startPosition },
                                    { "end", json::object ({ { "ticks", engineManager.timeToTicks (end) }, { "millis", end.inSeconds() * 1000.0 } }) },
                                    { "isRecording", true } });
        auto* object = item.getDynamicObject();

        if (midi)
            object->setProperty ("midiNotes", recordingManager.getLiveMidiNotes (key, true));

        // Only the new buckets are sent. With raw 50, skip 3 and sent 40, the loop reads indices
        // 43 to 49, the offset is 40 and the total is 47, which becomes the new sent. Without new
        // buckets the item carries no peak properties.
        if (! midi && collector != nullptr && sent < counted)
        {
            juce::Array<juce::var> mins, maxes, minsRight, maxesRight;
            const bool stereo = collector->isStereo();
            for (int i = std::max (0, sent + skip); i < raw; ++i)
            {
                mins.add (static_cast<double> (collector->leftMin (i)));
                maxes.add (static_cast<double> (collector->leftMax (i)));
                if (stereo)
                {
                    minsRight.add (static_cast<double> (collector->rightMin (i)));
                    maxesRight.add (static_cast<double> (collector->rightMax (i)));
                }
            }

            object->setProperty ("peaksDelta", true);
            object->setProperty ("peaksDeltaOffset", sent);
            object->setProperty ("waveformPeakMins", mins);
            object->setProperty ("waveformPeakMaxes", maxes);
            if (stereo)
            {
                object->setProperty ("waveformPeakMinsRight", minsRight);
                object->setProperty ("waveformPeakMaxesRight", maxesRight);
            }
            object->setProperty ("waveformPeakIntervalMs", interval);
            object->setProperty ("totalPeakCount", counted);
            sent = counted;
        }

        items.add (item);
    }

    if (items.isEmpty())
        return pushRegionListIfChanged();

    // The live items are spliced into the region text to avoid parsing the whole list on each
    // push: "[a]" and "[b]" become "[a" + "," + "b]". An empty list is handled first, since
    // splicing it would leave a leading comma. Text with a line break after the bracket takes the
    // parsing route.
    const auto regionsText = regions.getAllRegionsJson();
    const auto liveText = json::toString (juce::var (items), json::Layout::compact);
    juce::String combined;

    if (regionsText == "[]")
        combined = liveText;
    else if (regionsText.length() > 2 && regionsText.startsWithChar ('[') && regionsText.endsWithChar (']') && regionsText[1] != '\n'
             && regionsText[1] != '\r')
        combined = regionsText.dropLastCharacters (1) + "," + liveText.substring (1);
    else
    {
        auto joined = *juce::JSON::parse (regionsText).getArray();
        joined.addArray (items);
        combined = json::toString (juce::var (joined), json::Layout::compact);
    }

    // Compared before a sequence number is taken, so an unchanged list uses none up.
    if (combined == lastLiveRegionListText)
        return;

    const auto seq = regions.takeFullRegionListSequence();
    pushToJS ("regionListV2", storeBridgeSnapshotJson ("{\"seq\":" + juce::String (seq) + ",\"full\":" + combined + "}"));
    lastLiveRegionListText = combined;
}

// The engine's state with isRecording replaced: a take that still waits for its first note is
// active but is reported as not recording.
juce::var MainWindow::getAuthoritativeTransportState() const
{
    auto state = engineManager.getTransportState();
    if (auto* object = state.getDynamicObject())
        object->setProperty ("isRecording", recordingManager.isTakeActive() && ! recordingManager.isWaitingForNote());
    return state;
}
} // namespace quillmoor
