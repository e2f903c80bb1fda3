/*
 * Runs a recording take from the record command to its stop. startRecording checks the reasons to
 * refuse, notes the armed tracks and their clips, and then either waits for a first note or starts
 * the transport through beginTransportRecording; stopRecording ends both kinds. While a take runs,
 * one timer watches the count-in, another writes loop passes, collectors gather live peaks, and
 * keyboard notes are kept in ticks counted from recordStart. takeActive decides which of these
 * paths are open. With no take running, MIDI played during playback goes into a buffer that
 * applyRetrospective can later compose into a track.
 */
#include "recording/RecordingManager.h"

#include "engine/EngineManager.h"
#include "foundation/Json.h"
#include "recording/MidiTakeComposer.h"
#include "regions/RegionManager.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <unordered_set>

namespace quillmoor
{
RecordingManager::RecordingManager (EngineManager& e, const Clock& c) : engine (e), clock (c), auxiliaryCapture (e.getAudioDeviceManager())
{
    // A seek during a count-in moves the take's start instead of the playhead.
    engine.recordingSeekCallback = [this] (audioengine::TimePosition t) { return onRecordStartSeek (t); };
}

RecordingManager::~RecordingManager()
{
    countInTimer.stop();
    loopPassTimer.stop();
    // The callback captures this object, so it must be gone before the object is.
    engine.recordingSeekCallback = nullptr;
    engine.clearTakeMidiRecordSettings();
    // The inputs hold plain pointers to the collectors, which are freed with trackPeakSources
    // right after this destructor's body.
    detachLivePeakSources();
}

// Leaves the sentence with the engine and returns false, so a check can refuse and leave in one
// statement.
bool RecordingManager::refuse (const juce::String& sentence)
{
    engine.setRecordStartProblem (sentence);
    return false;
}

// 1.5 is printed as "1.500000" and trimmed to "1.5", and 10 as "10.000000" and trimmed to "10".
// The zeros go first and stop at the decimal point, so the zero of 10 is kept.
juce::String RecordingManager::loopTooShortReason (audioengine::TimeDuration minimum)
{
    const auto seconds = minimum.inSeconds();
    const auto text = seconds == 1.0 ? juce::String ("1 second") : juce::String (seconds, 6).trimCharactersAtEnd ("0").trimCharactersAtEnd (".") + " seconds";
    return "The loop is shorter than " + text + ". Make the loop at least " + text + " long to loop record.";
}

//==============================================================================
bool RecordingManager::startRecording (double requestedIntervalMs)
{
    engine.setRecordStartProblem ({});
    // These flags tell the caller which kind of refusal happened, so they must describe this
    // attempt and not an earlier one.
    loopTooShort = engineBusy = inputUnavailable = false;

    if (takeActive)
        return refuse ("A recording take is already active");

    // Timeline recording and the auxiliary capture exclude each other; beginAuxiliaryInputCapture
    // makes the opposite check.
    if (auxiliaryCapture.isRunning())
        return refuse ("Finish the active Peltra input capture before recording to the timeline");

    auto* edit = engine.getEdit();
    if (edit == nullptr)
        return false;

    if (engine.isEngineBusy())
    {
        engineBusy = true;
        return refuse ("A bounce is still finishing. Try again in a moment.");
    }

    if (engine.getSampleRateBlock())
        return refuse ("Cannot record: " + engine.describeSampleRateBlock());

    if (engine.isDeviceChangeUnderWay())
        return refuse ("Cannot record while the audio device is being changed. Try again in a moment.");

    if (const auto refusal = engine.getInputHealth().recordingInputRefusal (engine.isHardwareInputWanted (false)))
        return refuse (*refusal);

    if (const auto refusal = engine.recordSourceRefusal())
    {
        inputUnavailable = true;
        return refuse (*refusal);
    }

    auto& transport = edit->getTransport();
    if (transport.isRecording())
        return false;

    if (transport.looping.get())
    {
        const auto minimum = audioengine::TimeDuration::fromSeconds (1.0);
        // A loop of exactly one second is accepted, since only a shorter one is refused.
        if (minimum > transport.getLoopRange().getLength())
        {
            loopTooShort = true;
            return refuse (loopTooShortReason (minimum));
        }
    }

    engine.syncTrackInputAssignments (true);
    engine.restorePendingDeviceTransportPosition();
    // The problem text was emptied at the top, so any text found here was set since then, without
    // a return value to show it.
    if (engine.getRecordStartProblem().isNotEmpty())
        return false;

    // Read after the pending transport position is restored, so the take starts from the restored
    // place.
    recordStart = transport.getPosition();
    resetPerTakeState();

    for (auto* track : audioengine::getAudioTracks (*edit))
    {
        const auto key = EngineManager::nativeTrackKey (*track);
        if (! engine.isTrackArmed (key))
            continue;

        const auto trackKey = key.getLargeIntValue();
        armedTracks.push_back (trackKey);
        // The clips already on the track are noted so that the take's own clip can be told apart
        // later. The lookup creates an entry even for a track without clips.
        auto& existing = preExistingClips[trackKey];
        for (auto* clip : track->getClips())
            existing.insert (static_cast<std::uint64_t> (clip->itemID.getRawID()));
    }

    // With no armed track the attempt ends without a sentence, as it does without an edit.
    takeActive = ! armedTracks.empty();
    if (! takeActive)
        return false;

    // The take counts as active from here on, although the transport has not been started. The
    // interval is kept for endWaitForNote, which starts the recording when a note arrives.
    if (engine.getMidiRecordSettings().waitForNote)
    {
        peakIntervalMs = requestedIntervalMs > 0 ? requestedIntervalMs : 20.0;
        waitingForNote = true;
        engine.setWaitingForNote (true);
        return true;
    }

    return beginTransportRecording (requestedIntervalMs, true);
}

void RecordingManager::resetPerTakeState()
{
    armedTracks.clear();
    preExistingClips.clear();
    finishedNotes.clear();
    heldNotes.clear();
    startNote = {};
    committedLoopPasses.clear();
    lastLoopPassWriteMs.clear();

    // The previous take's collectors were copied at its stop; a take waiting for its first
    // note must not show their buckets as its own.
    detachLivePeakSources();
    // Clearing frees the collectors, so they have to be off the inputs first.
    trackPeakSources.clear();
}

// Starts the transport for a take whose armed tracks and record start are already set. When the
// engine refuses, it ends the take itself by clearing takeActive and armedTracks, so callers only
// pass the result on.
bool RecordingManager::beginTransportRecording (double requestedIntervalMs, bool allowCountIn)
{
    auto* edit = engine.getEdit();
    if (edit == nullptr)
        return false;

    auto& transport = edit->getTransport();
    const auto countInMode = edit->getCountInMode();
    // A transport that is already playing gets no count-in, whatever the edit's setting.
    const bool countIn = allowCountIn && countInMode != audioengine::Edit::CountIn::none && edit->getNumCountInBeats() > 0
                         && ! transport.isPlaying();

    countInTimer.stop();
    clearCountInWatch();

    if (countIn)
    {
        // The display gets the position as it was before record() starts the pre-roll, and the
        // watch is running before the first pre-roll moment can pass.
        engine.beginCountInDisplay (transport.getPosition());
        countInWaiting = true;
        countInTimer.start (2);
    }

    engine.latchTakeMidiRecordSettings();
    // Throws away any older warning, so that one found after a failed start belongs to this
    // attempt.
    engine.takeLastEngineWarning();

    // A take started by a note or restarted at a sought start never counts in.
    if (! allowCountIn && countInMode != audioengine::Edit::CountIn::none)
    {
        // The count-in is a setting of the edit, so it is switched off just around record() and
        // put back at once.
        edit->setCountInMode (audioengine::Edit::CountIn::none);
        transport.record (false);
        edit->setCountInMode (countInMode);
    }
    else
    {
        transport.record (false);
    }

    if (! transport.isRecording())
    {
        takeActive = false;
        armedTracks.clear();
        countInTimer.stop();
        clearCountInWatch();
        engine.endCountInDisplay();

        const auto warning = engine.takeLastEngineWarning();
        // The engine's text is recognised by its opening words and replaced with advice the user
        // can follow. Any other warning is shown as it came.
        if (warning.startsWith ("Recording is only possible"))
        {
            inputUnavailable = true;
            return refuse ("No armed track has an input to record from. Choose an input for the armed track in I/O Settings, then press Record again.");
        }

        inputUnavailable = false;
        return refuse (warning.isNotEmpty() ? warning : juce::String ("The audio engine refused to start recording"));
    }

    engine.syncTrackInputAssignments (false);

    // One armed track recording from hardware is enough to make the whole take a hardware take.
    bool hardware = false;
    for (const auto key : armedTracks)
        if (auto* track = engine.findTrackByNativeKey (juce::String (key)))
            hardware = hardware || engine.recordsFromHardwareInput (*track);

    auto& health = engine.getInputHealth();
    health.recordingOverride = hardware;
    silentWatchArmed = true;
    silentWatchHardware = hardware;
    // The sample count at the start is the baseline for checkForSilentTake: only samples and
    // signal that arrive after it count for this take.
    silentWatchSamples = health.readProbe().totalSamples;
    silentWatchDevice = engine.getAudioDeviceManager().getCurrentAudioDevice() != nullptr
                            ? engine.getAudioDeviceManager().getAudioDeviceSetup().inputDeviceName
                            : juce::String();

    if (countIn)
    {
        // At a steady 120 beats per minute, a record start at 4.0 s is beat 8. Four count-in beats
        // and the extra half give beat 3.5, so the pre-roll starts at 1.75 s. Counting in beats
        // keeps this right across tempo changes.
        const auto map = edit->tempoSequence.getTempoMap();
        const auto beats = map->toBeats (recordStart.inSeconds()) - (edit->getNumCountInBeats() + 0.5);
        preRollStart = audioengine::TimePosition::fromSeconds (map->toSeconds (beats));
    }
    else
    {
        preRollStart = recordStart;
    }

    peakIntervalMs = requestedIntervalMs > 0 ? requestedIntervalMs : 20.0;

    // Input and output latency are added: 256 samples each at 48000 per second give 512 * 1000 /
    // 48000, about 10.7 ms. Without a device or a rate it stays 0.
    alignmentLatencyMs = 0.0;
    if (auto* device = engine.getAudioDeviceManager().getCurrentAudioDevice(); device != nullptr && device->getCurrentSampleRate() > 0)
        alignmentLatencyMs = std::max (0.0, (device->getInputLatencyInSamples() + device->getOutputLatencyInSamples()) * 1000.0
                                                / device->getCurrentSampleRate());

    // The order matters: rebuilding frees the old collectors, so they are detached first, and
    // attaching needs the new ones.
    detachLivePeakSources();
    rebuildTrackPeakSources();
    attachLivePeakSources();

    if (loopPassRegions != nullptr)
        loopPassTimer.start (10);
    return true;
}

//==============================================================================
void RecordingManager::stopRecording (bool discard)
{
    auto* edit = engine.getEdit();
    if (edit == nullptr)
        return;

    auto& transport = edit->getTransport();
    // Held keyboard notes are closed while the take is active and before the transport is stopped,
    // because their lengths come from the moving playhead.
    virtualMidiAllNotesOff();

    // A length below zero means the note that started the take is still held, so it ends at the
    // stop.
    if (! waitingForNote && startNote.present && startNote.lengthTicks < 0)
        startNote.lengthTicks = std::max (currentRelativeRecordingTicks(), 0.0);

    recordStop = transport.getPosition();
    loopRecord = {};

    // The unlooped position is read before the transport stops. With a loop from 4 to 8 s and an
    // unlooped position of 13 s, the take ran past the loop end and counts as a loop take; at 7 s
    // it does not, but the stop position is still kept.
    if (takeActive && transport.looping.get())
        if (auto* context = transport.getCurrentPlaybackContext())
        {
            const auto loop = transport.getLoopRange();
            const auto unlooped = context->getUnloopedPosition();
            loopRecord.loopTake = unlooped > loop.getEnd().inSeconds();
            loopRecord.unloopedStopSeconds = unlooped;
            loopRecord.loopStartTicks = engine.timeToTicks (loop.getStart());
            loopRecord.loopEndTicks = engine.timeToTicks (loop.getEnd());
        }

    countInTimer.stop();
    loopPassTimer.stop();
    clearCountInWatch();
    takeDiscarded = discard;

    // A take still waiting for its first note has recorded nothing, so it is dropped and the
    // transport is left as it is.
    if (waitingForNote)
    {
        waitingForNote = false;
        engine.setWaitingForNote (false);
        takeActive = false;
        armedTracks.clear();
        loopRecord = {};
        return;
    }

    if (transport.isRecording() || transport.isPlaying())
        transport.stop (discard, false, true);

    // This has to run before the armed tracks are cleared, since it looks them up.
    if (takeActive && silentWatchArmed)
        checkForSilentTake();

    silentWatchArmed = false;
    engine.getInputHealth().recordingOverride.reset();
    // Detaching switches the collectors off but keeps them, so readLivePeaks can still read this
    // take's peaks until the next take resets them.
    detachLivePeakSources();
    engine.syncTrackInputAssignments (false);
    takeActive = false;
    armedTracks.clear();

    // A stop during the count-in would leave the playhead in the pre-roll, so it goes to the
    // record start instead. That start is read before the display ends.
    if (engine.isCountingIn())
    {
        if (const auto start = engine.getCountInRecordStart())
            transport.setPosition (*start);
    }

    engine.endCountInDisplay();
}

// Reports a take in which a hardware input kept delivering samples but none of them carried
// signal. Each test rules out a case in which silence says nothing about the input.
void RecordingManager::checkForSilentTake()
{
    // A discarded take needs no warning, and one shorter than a quarter of a second is too brief
    // to judge.
    if (takeDiscarded || (recordStop - recordStart).inSeconds() < 0.25)
        return;

    bool hardware = false;
    for (const auto key : armedTracks)
        if (auto* track = engine.findTrackByNativeKey (juce::String (key)))
            hardware = hardware || engine.recordsFromHardwareInput (*track);

    auto& health = engine.getInputHealth();
    const auto reading = health.readProbe();
    // If the sample count has not grown since the start, the input delivered nothing at all, which
    // is not the same as delivering silence.
    if (! hardware || reading.numInputChannels < 1 || reading.totalSamples <= silentWatchSamples)
        return;

    if (health.isVirtualDevice && health.isVirtualDevice (silentWatchDevice))
        return;

    // Signal was last seen after the baseline, so the take is not silent.
    if (reading.lastSignalMark > silentWatchSamples)
        return;

    health.emit ("silent-take", "Silent recording", AudioInputHealth::silentTakeMessage (silentWatchDevice));
}

//==============================================================================
void RecordingManager::clearCountInWatch()
{
    countInWaiting = false;
    countInPreRollSeen = false;
    countInOverride.reset();
}

// Returns true when the seek was taken over as a new take start. Outside a count-in it returns
// false, and a second seek during the same count-in replaces the first.
bool RecordingManager::onRecordStartSeek (audioengine::TimePosition t)
{
    if (! takeActive || ! countInWaiting)
        return false;

    countInOverride = t;
    engine.holdCountInDisplayAt (t);
    return true;
}

// Follows the playhead through the pre-roll. It first waits to see it before the record start,
// then either restarts the take at a sought position or stops watching once the start is reached.
void RecordingManager::countInTick()
{
    auto* edit = engine.getEdit();
    const auto stopWatch = [this]
    {
        countInTimer.stop();
        clearCountInWatch();
    };

    if (edit == nullptr || ! takeActive || ! countInWaiting || ! edit->getTransport().isRecording())
        return stopWatch();

    auto& transport = edit->getTransport();
    const auto p = transport.getPosition().inSeconds();
    const auto s = recordStart.inSeconds();

    // Just after record() the position can still be the record start itself, which would look like
    // a finished count-in. The watch therefore counts nothing until the playhead has been more
    // than 1 ms before the start.
    if (! countInPreRollSeen)
    {
        if (p < s - 0.001)
            countInPreRollSeen = true;
        return;
    }

    if (countInOverride)
    {
        // The restart happens up to 12 ms before the old start: with a start at 4.0 s, the
        // count-in runs on until 3.988 s.
        if (p < s - 0.012)
            return;

        // The count-in ends: the take starts again at the sought position, without one.
        const auto target = *countInOverride;
        // The sought position was copied out first, because this clears countInOverride.
        stopWatch();
        transport.stop (true, false, true);
        silentWatchArmed = false;
        engine.getInputHealth().recordingOverride.reset();
        engine.endCountInDisplay();
        transport.setPosition (target);
        recordStart = target;
        // Notes played during the abandoned count-in are dropped, since their ticks were counted
        // from the old record start. The armed tracks and the clip snapshot still hold and are
        // kept.
        finishedNotes.clear();
        heldNotes.clear();
        startNote = {};
        beginTransportRecording (peakIntervalMs, false);
        return;
    }

    if (p >= s)
        stopWatch();
}

//==============================================================================
double RecordingManager::deviceSampleRate() const
{
    auto* device = engine.getAudioDeviceManager().getCurrentAudioDevice();
    // Without a device 44100 is used; a device that reports no rate counts as 48000.
    if (device == nullptr)
        return 44100.0;

    const auto rate = device->getCurrentSampleRate();
    return rate > 0 ? rate : 48000.0;
}

void RecordingManager::rebuildTrackPeakSources()
{
    trackPeakSources.clear();
    const auto rate = deviceSampleRate();
    // One bucket covers one peak interval: 20 ms at 48000 samples per second are 960 samples. The
    // clamp keeps at least one sample per bucket when the interval is very short.
    const auto samples = static_cast<std::int64_t> (peakIntervalMs / 1000.0 * rate);
    const auto perBucket = static_cast<int> (std::clamp<std::int64_t> (samples, 1, std::numeric_limits<int>::max()));

    for (const auto key : armedTracks)
    {
        auto* track = engine.findTrackByNativeKey (juce::String (key));
        // MIDI tracks get no collector, and a key that appears twice keeps its first one.
        if (track == nullptr || EngineManager::isMidiTrack (*track) || trackPeakSources.count (key) > 0)
            continue;

        TrackPeakSource source;
        source.collector = std::make_unique<LivePeakCollector>();
        source.collector->requestReset (perBucket);
        source.collector->setActive (true);
        // Only hardware inputs arrive late by the device latency; other sources need no such
        // trimming.
        source.alignmentLatencyMs = engine.recordsFromHardwareInput (*track) ? alignmentLatencyMs : 0.0;
        trackPeakSources.emplace (key, std::move (source));
    }
}

// Connects each collector to the first non-MIDI input of its track. It can be called again: a
// connection that still holds is left alone, and a changed one is moved.
void RecordingManager::attachLivePeakSources()
{
    auto* edit = engine.getEdit();
    if (edit == nullptr)
        return;

    auto* context = edit->getTransport().getCurrentPlaybackContext();

    for (auto& [key, source] : trackPeakSources)
    {
        auto* track = engine.findTrackByNativeKey (juce::String (key));
        if (track == nullptr)
            continue;

        audioengine::InputDeviceInstance* chosen = nullptr;
        for (auto* instance : edit->getEditInputDevices().getDevicesForTargetTrack (*track))
            if (! instance->getInputDevice().isMidi())
            {
                chosen = instance;
                break;
            }

        if (chosen == nullptr)
            continue;

        // An instance is the attached one only while it still holds the collector: a new
        // instance made at the address of a replaced one does not.
        auto* collector = source.collector.get();
        if (chosen == source.attached && chosen->hasConsumer (collector))
            continue;

        // The collector is taken off every other input first, or two inputs would write their
        // peaks into the same buckets.
        if (context != nullptr)
            for (auto* instance : context->getAllInputs())
                if (instance != chosen && instance->hasConsumer (collector))
                    instance->removeConsumer (collector);

        chosen->addConsumer (collector);
        // Kept just for the comparison above; it is not followed as a pointer, since the instance
        // may since have been replaced.
        source.attached = chosen;
    }
}

void RecordingManager::detachLivePeakSources()
{
    auto* edit = engine.getEdit();
    auto* context = edit != nullptr ? edit->getTransport().getCurrentPlaybackContext() : nullptr;

    // Looks through the playback context's inputs and the edit's input devices of each track
    // instead of relying on `attached`, which may name an instance that no longer exists.
    for (auto& [key, source] : trackPeakSources)
    {
        source.collector->setActive (false);

        if (context != nullptr)
            for (auto* instance : context->getAllInputs())
                if (instance->hasConsumer (source.collector.get()))
                    instance->removeConsumer (source.collector.get());

        if (edit != nullptr)
            for (auto* track : audioengine::getAudioTracks (*edit))
                for (auto* instance : edit->getEditInputDevices().getDevicesForTargetTrack (*track))
                    if (instance->hasConsumer (source.collector.get()))
                        instance->removeConsumer (source.collector.get());

        source.attached = nullptr;
    }
}

// The pointer holds until trackPeakSources is next cleared, at the start of a take or when the
// peak sources are rebuilt.
const LivePeakCollector* RecordingManager::findCollector (std::int64_t trackKey) const
{
    const auto found = trackPeakSources.find (trackKey);
    return found != trackPeakSources.end() ? found->second.collector.get() : nullptr;
}

// Counts the buckets recorded before the audio that belongs to the record start. A pre-roll of 2 s
// plus 10 ms of latency are 2010 ms, which at 20 ms per bucket is 100.5, so 100 whole buckets are
// skipped.
int RecordingManager::getPeakAlignmentSkipBuckets (std::int64_t trackKey) const
{
    const auto lead = std::max ((recordStart - preRollStart).inSeconds(), 0.0);
    const auto found = trackPeakSources.find (trackKey);
    const auto latency = found != trackPeakSources.end() ? found->second.alignmentLatencyMs : 0.0;
    const auto total = lead * 1000.0 + latency;

    if (total <= 0 || peakIntervalMs <= 0)
        return 0;

    return static_cast<int> (total / peakIntervalMs);
}

void RecordingManager::trimLeadingAlignmentPeaks (std::int64_t trackKey, juce::Array<juce::var>& minimums, juce::Array<juce::var>& maximums) const
{
    const auto n = getPeakAlignmentSkipBuckets (trackKey);
    if (n < 1 || minimums.isEmpty())
        return;

    // A short take can hold fewer buckets than should be skipped; then all of them go. Minimums
    // and maximums lose the same number, so they stay paired.
    const auto k = std::min (n, minimums.size());
    minimums.removeRange (0, k);
    maximums.removeRange (0, std::min (k, maximums.size()));
}

RecordingManager::LivePeaks RecordingManager::readLivePeaks (std::int64_t trackKey) const
{
    LivePeaks peaks;
    const auto* collector = findCollector (trackKey);
    if (collector == nullptr)
        return peaks;

    // The count is read once, so buckets published during the loop wait for the next call and both
    // arrays end at the same bucket.
    const auto count = collector->getPublishedCount();
    const bool stereo = collector->isStereo();
    for (int i = 0; i < count; ++i)
    {
        peaks.minimums.add (static_cast<double> (collector->leftMin (i)));
        peaks.maximums.add (static_cast<double> (collector->leftMax (i)));

        if (stereo)
        {
            peaks.minimumsRight.add (static_cast<double> (collector->rightMin (i)));
            peaks.maximumsRight.add (static_cast<double> (collector->rightMax (i)));
        }
    }

    // Both channels are trimmed by the same amount. For a mono input the right arrays are empty
    // and the second call does nothing.
    trimLeadingAlignmentPeaks (trackKey, peaks.minimums, peaks.maximums);
    trimLeadingAlignmentPeaks (trackKey, peaks.minimumsRight, peaks.maximumsRight);
    return peaks;
}

// Gives the playhead as ticks since the record start, smoothed by the steady clock. During a
// pre-roll the difference is negative and becomes 0.
double RecordingManager::currentRelativeRecordingTicks()
{
    auto* edit = engine.getEdit();
    if (edit == nullptr)
        return 0.0;

    auto& transport = edit->getTransport();
    const auto p = transport.getPosition().inSeconds();
    double t = p;

    if (transport.isPlaying())
    {
        // While playing, time runs on from a reference point by the clock and snaps to the
        // transport only when they differ by more than 75 ms. From a reference of 10.0 s, 500 ms
        // later the guess is 10.5 s: a transport at 10.46 s leaves it, one at 10.6 s resets it.
        const auto now = clock.steadyMillis();
        if (clockValid)
        {
            const auto predicted = clockPositionSeconds + static_cast<double> (now - clockReferenceMs) / 1000.0;
            if (std::abs (predicted - p) > 0.075)
            {
                clockPositionSeconds = p;
                clockReferenceMs = now;
            }
        }
        else
        {
            clockPositionSeconds = p;
            clockReferenceMs = now;
            clockValid = true;
        }

        t = clockPositionSeconds + static_cast<double> (now - clockReferenceMs) / 1000.0;
    }
    else
    {
        // When stopped, the transport's own position is used, and the next playback starts from a
        // new reference.
        clockValid = false;
    }

    return std::max (0.0, engine.timeToTicks (audioengine::TimePosition::fromSeconds (t)) - engine.timeToTicks (recordStart));
}

//==============================================================================
bool RecordingManager::beginAuxiliaryInputCapture (juce::String& error)
{
    if (takeActive)
    {
        error = "Stop timeline recording before capturing an Peltra sample";
        return false;
    }

    return auxiliaryCapture.begin (error);
}

//==============================================================================
void RecordingManager::setLoopPassTarget (RegionManager* regions, std::function<void()> regionsChanged)
{
    loopPassRegions = regions;
    loopPassRegionsChanged = std::move (regionsChanged);
    // Removing the target stops the timer. Setting one does not start it: that happens in
    // beginTransportRecording when a recording starts.
    if (regions == nullptr)
        loopPassTimer.stop();
}

// During a merging loop recording, hands each finished pass over once and rewrites the pass now
// playing as it grows. committedLoopPasses holds, per track, how many passes have been handed
// over.
void RecordingManager::loopPassTick()
{
    auto* edit = engine.getEdit();
    if (loopPassRegions == nullptr || edit == nullptr || ! takeActive || waitingForNote)
        return;

    auto& transport = edit->getTransport();
    auto* context = transport.getCurrentPlaybackContext();
    // The settings latched at the take's start win over the current ones, so switching merge
    // during a take does not change how its passes are written.
    const auto& latched = engine.getTakeMidiRecordSettings();
    if (context == nullptr || ! transport.isRecording() || ! transport.looping.get()
        || ! (latched ? *latched : engine.getMidiRecordSettings()).merge)
        return;

    const auto loop = transport.getLoopRange();
    const auto loopStart = loop.getStart().inSeconds(), loopEnd = loop.getEnd().inSeconds();
    const auto length = loopEnd - loopStart;
    // Written as a negation so that a length that is not a number is refused as well as zero or
    // less.
    if (! (length > 0))
        return;

    const auto unlooped = context->getUnloopedPosition();
    const auto now = clock.steadyMillis();
    const MidiLoopRecording record { true, engine.timeToTicks (loop.getStart()), engine.timeToTicks (loop.getEnd()), -1.0 };
    // With a loop from 4 to 8 s and an unlooped position of 13 s, (13 - 4) / 4 = 2.25, so pass 2,
    // the third, is playing. Before the loop start the result is negative.
    const auto playing = static_cast<int> (std::floor ((unlooped - loopStart) / length));
    bool changed = false;

    for (const auto key : armedTracks)
    {
        if (! isRecordingMidiTrack (key))
            continue;

        auto* track = engine.findTrackByNativeKey (juce::String (key));
        if (track == nullptr)
            continue;

        // The inputs recording this track; a late input holds the pass end back by its lag.
        std::vector<audioengine::InputDeviceInstance*> inputs;
        // A pass is closed at least 30 ms after its end. An input whose event times are adjusted
        // by -0.05 s raises that to 80 ms, and the slowest input decides for the track.
        auto margin = 0.03;
        for (auto* input : context->getAllInputs())
            if (input != nullptr && input->isRecording (track->itemID))
            {
                inputs.push_back (input);
                margin = std::max (margin, 0.03 - input->getRecordedEventTimeAdjustment());
            }

        auto& committed = committedLoopPasses[key];
        // The number of passes that are over, margin included. For the loop from 4 to 8 s, at
        // 12.02 s pass 2 is already playing, but 30 ms earlier is still inside pass 1, so only
        // pass 0 counts as finished.
        const auto finished = static_cast<int> (std::floor ((unlooped - margin - loopStart) / length));

        if (committed < finished)
        {
            audioengine::RecordedClips held;   // keeps the clips alive until they are consumed
            std::vector<audioengine::Clip*> clips;
            std::vector<int> passIndices;
            for (auto* input : inputs)
                for (auto& clip : input->commitLoopPasses (track->itemID, loop, finished, passIndices))
                {
                    held.add (clip);
                    clips.push_back (clip.get());
                }

            // The call stands before the "or", so it is made even when an earlier track already
            // reported a change. Held notes are included, because a note held across the loop end
            // also belongs to the finished pass.
            changed = loopPassRegions->commitLoopMergePasses (*track, recordStart.inSeconds(), record, committed, finished, clips, passIndices,
                                                              juce::var (getLiveMidiNotes (key, true)))
                      || changed;
            // This moves on even when nothing was written, so a pass is not handed over twice.
            committed = finished;
            lastLoopPassWriteMs[key] = now;
        }

        // Right after a loop end, the pass now playing is ahead of the committed count until the
        // margin has run out. Writing it waits until the pass before it has been handed over.
        if (playing >= 0 && playing == committed)
        {
            // A track's pass is rewritten at most every 250 ms. A commit sets the same time, so a
            // new pass is first written 250 ms after the previous one was handed over.
            if (const auto last = lastLoopPassWriteMs.find (key); last != lastLoopPassWriteMs.end() && now - last->second < 250)
                continue;

            std::vector<juce::MidiMessageSequence> sequences;
            for (auto* input : inputs)
                sequences.push_back (input->getRecordedLoopPass (track->itemID, loop, playing));

            // Held keyboard notes are left out here, as their end is not known yet; they appear
            // once released or when the pass is committed.
            if (loopPassRegions->writeLoopPassSoFar (*track, recordStart.inSeconds(), record, playing, sequences,
                                                     juce::var (getLiveMidiNotes (key, false))))
            {
                lastLoopPassWriteMs[key] = now;
                changed = true;
            }
            else
            {
                lastLoopPassWriteMs[key] = now - 250 + 50;   // look again in 50 ms
            }
        }
    }

    // Called once per tick after all tracks are done, not once per track.
    if (changed && loopPassRegionsChanged)
        loopPassRegionsChanged();
}

//==============================================================================
bool RecordingManager::isRecordingMidiTrack (std::int64_t trackKey) const
{
    auto* track = engine.findTrackByNativeKey (juce::String (trackKey));
    return track != nullptr && EngineManager::isMidiTrack (*track);
}

// The playhead as if the loop did not wrap, smoothed by the steady clock with its own reference
// point. It returns -1 when nothing plays, which note handling takes to mean that no unlooped time
// is known.
double RecordingManager::unloopedPlayheadSeconds()
{
    auto* edit = engine.getEdit();
    auto* context = edit != nullptr ? edit->getTransport().getCurrentPlaybackContext() : nullptr;
    if (context == nullptr || ! edit->getTransport().isPlaying())
    {
        playheadValid = false;
        return -1.0;
    }

    const auto fresh = context->getUnloopedPosition();
    const auto now = clock.steadyMillis();
    const auto predicted = playheadSeconds + static_cast<double> (now - playheadReferenceMs) / 1000.0;
    if (! playheadValid || std::abs (predicted - fresh) > 0.075)
    {
        playheadSeconds = fresh;
        playheadReferenceMs = now;
        playheadValid = true;
    }

    return playheadSeconds + static_cast<double> (now - playheadReferenceMs) / 1000.0;
}

// Ends the waiting and starts recording where the playhead is now, since it may have moved since
// the record command. It starts without a count-in, so the first note is not lost to one.
bool RecordingManager::endWaitForNote()
{
    waitingForNote = false;
    engine.setWaitingForNote (false);

    if (auto* edit = engine.getEdit())
    {
        recordStart = edit->getTransport().getPosition();
        return beginTransportRecording (peakIntervalMs, false);
    }

    takeActive = false;
    armedTracks.clear();
    return false;
}

// Returns true only when this note started a waiting take. A note added to a running take, or one
// played without a take, returns false.
bool RecordingManager::virtualMidiNoteOn (int pitch, int velocity)
{
    pitch = juce::jlimit (0, 127, pitch);
    velocity = juce::jlimit (1, 127, velocity);

    if (! takeActive)
    {
        if (isRetrospectiveListening())
            if (auto event = MidiInputTap::Event::fromMessage (juce::MidiMessage::noteOn (1, pitch, static_cast<juce::uint8> (velocity)), false, 0))
                bufferRetrospective (*event, retrospectivePositionTicks (0));
        return false;
    }

    bool started = false;
    double startTicks = 0.0;
    if (waitingForNote)
    {
        if (! endWaitForNote())
            return false;
        // The note that starts the take sits at its very beginning, so startTicks stays 0.
        started = true;
    }
    else
    {
        startTicks = currentRelativeRecordingTicks();
    }

    // Both times are read once before the loop, so the note gets the same start on every armed
    // MIDI track.
    const auto seconds = unloopedPlayheadSeconds();
    for (const auto key : armedTracks)
    {
        if (! isRecordingMidiTrack (key))
            continue;

        // Pressing a pitch that is still held ends the earlier note at this moment, so no held
        // note is overwritten and lost.
        if (heldNotes[key].count (pitch) > 0)
            finishHeldNote (key, pitch, startTicks, seconds);

        heldNotes[key][pitch] = HeldNote { startTicks, velocity, 0, seconds };
    }

    return started;
}

// In a loop the playhead jumps back, so ticks alone cannot measure a note. With a loop from 4 to 8
// s, a note pressed at 7.9 s and released at 4.1 s has a negative tick length, but its unlooped
// times 7.9 and 8.1 show that it sounded. It is kept with length 0 and those times.
void RecordingManager::finishHeldNote (std::int64_t trackKey, int pitch, double nowTicks, double nowSeconds)
{
    auto& held = heldNotes[trackKey];
    const auto found = held.find (pitch);
    if (found == held.end())
        return;

    const auto& note = found->second;
    // A note pressed and released at the same tick counts only when the transport moved.
    if (nowTicks - note.startTicks > 0 || (note.unloopedStartSeconds >= 0 && note.unloopedStartSeconds < nowSeconds))
        finishedNotes[trackKey].push_back (MidiNote { pitch, note.startTicks, std::max (nowTicks - note.startTicks, 0.0), note.velocity, note.channel,
                                                      note.unloopedStartSeconds, nowSeconds });
    // Erased last, because `note` refers to this entry.
    held.erase (found);
}

void RecordingManager::virtualMidiNoteOff (int pitch)
{
    pitch = juce::jlimit (0, 127, pitch);
    if (! takeActive)
    {
        if (isRetrospectiveListening())
            if (auto event = MidiInputTap::Event::fromMessage (juce::MidiMessage::noteOff (1, pitch, static_cast<juce::uint8> (0)), false, 0))
                bufferRetrospective (*event, retrospectivePositionTicks (0));
        return;
    }

    // While the take waits, no note is held: the first note-on ends the waiting before it is
    // stored.
    if (waitingForNote)
        return;

    const auto now = currentRelativeRecordingTicks();
    const auto seconds = unloopedPlayheadSeconds();
    // finishHeldNote changes only the inner map of a key that exists, so this loop over the tracks
    // stays valid.
    for (auto& [key, held] : heldNotes)
        if (held.count (pitch) > 0)
            finishHeldNote (key, pitch, now, seconds);
}

void RecordingManager::virtualMidiAllNotesOff()
{
    if (! takeActive)
        return;

    // The pitches are collected first, because each note-off erases entries from the maps being
    // read here.
    std::set<int> pitches;
    for (const auto& [key, held] : heldNotes)
        for (const auto& [pitch, note] : held)
            pitches.insert (pitch);

    for (const auto pitch : pitches)
        virtualMidiNoteOff (pitch);
}

// Starts a waiting take with a note that is kept apart from the keyboard's held notes. Its length
// of -1 means it is still sounding, and the velocity is at least 1 because a note-on with velocity
// 0 means note-off in MIDI.
bool RecordingManager::startWaitingTakeWithNote (int pitch, int velocity, int channel)
{
    if (! takeActive || ! waitingForNote || ! endWaitForNote())
        return false;

    startNote = StartNote { pitch, std::max (1, velocity), channel, -1.0, true };
    return true;
}

// Pitch and channel must both match, and only the first release counts, since the length is no
// longer negative afterwards.
void RecordingManager::releaseStartNote (int pitch, int channel)
{
    if (takeActive && startNote.present && startNote.lengthTicks < 0 && startNote.pitch == pitch && startNote.channel == channel)
        startNote.lengthTicks = std::max (currentRelativeRecordingTicks(), 0.0);
}

juce::Array<juce::var> RecordingManager::getLiveMidiNotes (std::int64_t trackKey, bool includeHeld)
{
    juce::Array<juce::var> notes;
    const auto noteJson = [] (const MidiNote& n)
    {
        auto object = json::object ({ { "pitch", n.pitch }, { "startTicks", n.startTicks }, { "durationTicks", n.durationTicks },
                                      { "velocity", n.velocity }, { "channel", n.channel } });
        // The unlooped times are added only when both are known and the note has some length in
        // them. A note played while nothing ran carries -1 and goes without.
        if (n.unloopedStartSeconds >= 0 && n.unloopedStartSeconds < n.unloopedEndSeconds)
        {
            object.getDynamicObject()->setProperty ("unloopedStartSeconds", n.unloopedStartSeconds);
            object.getDynamicObject()->setProperty ("unloopedEndSeconds", n.unloopedEndSeconds);
        }
        return object;
    };

    if (const auto found = finishedNotes.find (trackKey); found != finishedNotes.end())
        for (const auto& note : found->second)
            notes.add (noteJson (note));

    const auto now = currentRelativeRecordingTicks();
    if (includeHeld)
        if (const auto found = heldNotes.find (trackKey); found != heldNotes.end())
        {
            const auto seconds = unloopedPlayheadSeconds();
            for (const auto& [pitch, held] : found->second)
                notes.add (noteJson (MidiNote { pitch, held.startTicks, std::max (now - held.startTicks, 0.0), held.velocity, held.channel,
                                                held.unloopedStartSeconds, seconds }));
        }

    // The starting note is added for every MIDI track asked about, at tick 0 and with a length
    // that grows while it is held. At length 0 it is left out.
    if (startNote.present && isRecordingMidiTrack (trackKey))
    {
        const auto length = startNote.lengthTicks >= 0 ? startNote.lengthTicks : std::max (now, 0.0);
        if (length > 0)
            notes.add (json::object ({ { "pitch", startNote.pitch }, { "startTicks", 0.0 }, { "durationTicks", length },
                                       { "velocity", startNote.velocity }, { "channel", startNote.channel }, { "addToRecording", true } }));
    }

    return notes;
}

//==============================================================================
bool RecordingManager::isRetrospectiveListening() const
{
    auto* edit = engine.getEdit();
    if (edit == nullptr || takeActive)
        return false;

    const auto& transport = edit->getTransport();
    if (! transport.isPlaying() || transport.isRecording())
        return false;

    if (engine.getMidiThruTrackId().isNotEmpty())
        return true;

    for (auto* track : audioengine::getTracksOfType<audioengine::AudioTrack> (*edit, true))
        if (EngineManager::isMidiTrack (*track) && engine.isTrackArmed (EngineManager::nativeTrackKey (*track)))
            return true;

    return false;
}

namespace
{
/** The message type of an input event, as the input filter names them. */
midirec::MessageType messageTypeOf (const MidiInputTap::Event& event)
{
    switch (event.kind)
    {
        case MidiInputTap::Event::controller: return midirec::MessageType::controllers;
        case MidiInputTap::Event::pitchBend: return midirec::MessageType::pitchBend;
        case MidiInputTap::Event::channelPressure: return midirec::MessageType::channelPressure;
        case MidiInputTap::Event::polyPressure: return midirec::MessageType::polyPressure;
        case MidiInputTap::Event::programChange: return midirec::MessageType::programChange;
        default: return midirec::MessageType::notes;
    }
}
} // namespace

void RecordingManager::bufferRetrospective (const MidiInputTap::Event& event, double ticks)
{
    // This relies on the order of the event kinds: those after programChange are not buffered.
    if (event.kind > MidiInputTap::Event::programChange)
        return;

    const auto& settings = engine.getMidiRecordSettings();
    const auto& listed = settings.inputFilterTypes;
    const bool isListed = std::find (listed.begin(), listed.end(), messageTypeOf (event)) != listed.end();
    // The filter is applied as events arrive, so changing it later does not bring back events left
    // out or remove those already buffered.
    if (settings.inputFilterMode == 1 ? ! isListed : settings.inputFilterMode == 2 && isListed)
        return;

    // A changed generation means the buffer belongs to another state of the edit, whose tick
    // positions no longer apply.
    if (engine.getEditGeneration() != retrospectiveGeneration)
    {
        retrospective.clear();
        retrospectiveGeneration = engine.getEditGeneration();
    }

    const auto now = clock.steadyMillis();
    retrospective.push_back (RetrospectiveEvent { event, ticks, now });

    // A flooding controller cannot grow the buffer without bound.
    while (retrospective.size() > maxRetrospectiveEvents || (! retrospective.empty() && now - retrospective.front().bufferedAtMs > retrospectiveWindowMs))
        retrospective.pop_front();
}

// Gives the timeline ticks at which an event that is ageMs old was played. With the playhead at
// 10.0 s and an age of 20 ms that is 9.98 s; a negative age counts as 0 and the result does not go
// below 0.
double RecordingManager::retrospectivePositionTicks (double ageMs)
{
    auto* edit = engine.getEdit();
    if (edit == nullptr)
        return 0.0;

    const auto& transport = edit->getTransport();
    auto seconds = transport.getPosition().inSeconds();

    if (transport.isPlaying())
    {
        const auto now = clock.steadyMillis();
        const auto predicted = retroSeconds + static_cast<double> (now - retroReferenceMs) / 1000.0;
        if (! retroValid || std::abs (predicted - seconds) > 0.075)
        {
            retroSeconds = seconds;
            retroReferenceMs = now;
            retroValid = true;
        }
        seconds = retroSeconds + static_cast<double> (now - retroReferenceMs) / 1000.0;
    }
    else
    {
        retroValid = false;
    }

    return std::max (0.0, engine.timeToTicks (audioengine::TimePosition::fromSeconds (std::max (0.0, seconds - std::max (0.0, ageMs) / 1000.0))));
}

// Turns the buffered events into a take and composes it into the track's regions. It replies
// {"empty": true} when the buffer gives no events, and with empty id lists when the track is not
// found or is no MIDI track.
juce::var RecordingManager::applyRetrospective (const juce::String& trackId, RegionManager& regions)
{
    if (engine.getEditGeneration() != retrospectiveGeneration)
        retrospective.clear();

    const auto now = clock.steadyMillis();
    // Old events are otherwise dropped only when a new one arrives, so after a pause the buffer
    // may still hold events outside the window.
    while (! retrospective.empty() && now - retrospective.front().bufferedAtMs > retrospectiveWindowMs)
        retrospective.pop_front();

    // The buffer is emptied here, before the track is checked, so the same events cannot be
    // applied twice.
    const auto events = std::exchange (retrospective, {});

    midirec::Take take;
    std::map<std::pair<int, int>, std::pair<double, int>> open;   // (channel, note) to (start, velocity)
    const auto close = [&take] (int channel, int pitch, double start, int velocity, double end)
    {
        if (end - start <= 0)
            return;
        midirec::Note note;
        note.pitch = pitch;
        note.startTicks = start;
        note.durationTicks = end - start;
        note.velocity = velocity;
        note.channel = channel;
        take.notes.push_back (note);
    };

    for (const auto& [event, ticks, bufferedAt] : events)
    {
        const auto key = std::pair<int, int> (event.channel, event.number);
        if (event.kind == MidiInputTap::Event::noteOn)
        {
            // A second note-on for a sounding note ends the first at that tick. A note-off without
            // a note-on is ignored, and a note-on without an end adds no note.
            if (const auto found = open.find (key); found != open.end())
                close (event.channel, event.number, found->second.first, found->second.second, ticks);
            open[key] = { ticks, event.value };
            continue;
        }

        if (event.kind == MidiInputTap::Event::noteOff)
        {
            if (const auto found = open.find (key); found != open.end())
            {
                close (event.channel, event.number, found->second.first, found->second.second, ticks);
                open.erase (found);
            }
            continue;
        }

        midirec::Controller controller;
        controller.ticks = ticks;
        controller.channel = event.channel;
        // Notes were handled above and later kinds were not buffered, so only program changes
        // reach the default case.
        switch (event.kind)
        {
            case MidiInputTap::Event::controller: controller.type = "cc"; controller.controller = event.number; controller.value = event.value; break;
            case MidiInputTap::Event::pitchBend: controller.type = "pitchBend"; controller.value = event.bend; break;
            case MidiInputTap::Event::channelPressure: controller.type = "channelPressure"; controller.value = event.value; break;
            case MidiInputTap::Event::polyPressure: controller.type = "polyPressure"; controller.controller = event.number; controller.value = event.value; break;
            default: controller.type = "programChange"; controller.value = event.value; break;
        }
        take.controllers.push_back (controller);
    }

    if (take.notes.empty() && take.controllers.empty())
        return json::object ({ { "empty", true } });

    // The range: whole bars around what was played, at least one bar.
    const auto state = engine.getTransportState();
    const auto numerator = std::max (1, static_cast<int> (state["timeSignature"].getProperty ("numerator", 4)));
    const auto denominator = std::max (1, static_cast<int> (state["timeSignature"].getProperty ("denominator", 4)));
    // Bar length in ticks: 4/4 gives 4 / 4 * 4 * 960 = 3840 and 6/8 gives 4 / 8 * 6 * 960 = 2880.
    // Both parts of the signature are at least 1, which rules out dividing by zero.
    const auto bar = 4.0 / denominator * numerator * 960.0;
    double earliest = std::numeric_limits<double>::max(), latest = 0;
    for (const auto& note : take.notes)
    {
        earliest = std::min (earliest, note.startTicks);
        latest = std::max (latest, note.startTicks + note.durationTicks);
    }
    for (const auto& controller : take.controllers)
    {
        earliest = std::min (earliest, controller.ticks);
        latest = std::max (latest, controller.ticks);
    }
    // In 4/4, events from tick 5000 to 9000 give a range from 3840 to 11520.
    take.recordStartTicks = std::floor (earliest / bar) * bar;
    take.recordEndTicks = std::max (std::ceil (latest / bar) * bar, take.recordStartTicks + bar);

    const auto emptyReply = json::object ({ { "createdRegionIds", juce::Array<juce::var>() }, { "changedRegionIds", juce::Array<juce::var>() } });
    auto* track = engine.findTrackById (trackId);
    if (track == nullptr || ! EngineManager::isMidiTrack (*track))
        return emptyReply;

    // Merging keeps the notes already there. With release mode 0, each controller lane that was
    // played clears its old events from its first new event to the end of the range, pedals
    // included.
    midirec::Settings settings;
    settings.merge = true;
    settings.mergeReleaseMode = 0;
    const auto existing = regions.composerRegionsOn (*track);
    std::unordered_set<std::uint64_t> created;
    return regions.writeComposedTake (*track, midirec::compose (existing, take, settings), existing, created);
}
} // namespace quillmoor
