#include "audioengine/live/EditPlaybackContext.h"

#include "audioengine/engine/Engine.h"
#include "audioengine/live/EngineDeviceCallback.h"
#include "audioengine/live/LiveGraph.h"
#include "audioengine/model/Edit.h"
#include "audioengine/model/Track.h"

#include <cmath>

namespace audioengine
{
namespace
{
    juce::int64 toSamples (double seconds, double rate) noexcept
    {
        return (juce::int64) std::llround (seconds * rate);
    }

    /** The loop in whole samples, active only for a run that starts before its end. */
    struct LoopSamples
    {
        juce::int64 start = 0, end = 0;
        bool active = false;

        LoopSamples (const LoopSettings& loop, double rate, juce::int64 runStart) noexcept
            : start (toSamples (loop.startSeconds, rate)), end (toSamples (loop.endSeconds, rate)),
              active (loop.enabled && end - start >= 1 && runStart < end)
        {
        }

        /** The timeline sample of an unlooped position of the run. */
        juce::int64 wrap (juce::int64 unlooped) const noexcept
        {
            return active && unlooped >= end ? start + (unlooped - end) % (end - start) : unlooped;
        }
    };
}

EditPlaybackContext::EditPlaybackContext (TransportControl& t, GraphBuilder& b)
    : edit (t.edit), transport (t), builder (b), clickSettings (t.edit), tempoSequence (t.edit.tempoSequence)
{
    unloopedPosition.write (transport.getPosition().inSeconds());
    run.publishedPosition = transport.getPosition().inSeconds();
    updateInputs();
    edit.engine.getDeviceManager().getEngineCallback().registerContext (*this);
    startTimer (200);
}

EditPlaybackContext::~EditPlaybackContext()
{
    // After this the device thread never enters the context again; the graphs go with the
    // hand-over, on this (the message) thread.
    edit.engine.getDeviceManager().getEngineCallback().unregisterContext (*this);
    releaseAllInputs();
}

//==============================================================================
void EditPlaybackContext::updateInputs()
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto& devices = edit.engine.getDeviceManager();
    std::vector<std::shared_ptr<InputDevice>> wanted;

    for (int i = 0; i < devices.getNumWaveInDevices(); ++i)
        wanted.push_back (devices.getWaveInDevice (i));

    for (int i = 0; i < devices.getNumMidiInDevices(); ++i)
        wanted.push_back (devices.getMidiInDevice (i));

    for (auto* track : getAudioTracks (edit))
    {
        wanted.push_back (track->getWaveInputDevice());
        wanted.push_back (track->getMidiInputDevice());
    }

    wanted.erase (std::remove_if (wanted.begin(), wanted.end(), [] (auto& d) { return d == nullptr || ! d->isEnabled(); }),
                  wanted.end());

    auto& editInputs = edit.getEditInputDevices();

    // Inputs that went away (or were disabled) are let go first: recording ends as if stopped.
    for (auto held = heldDevices; auto& device : held)
        if (std::find (wanted.begin(), wanted.end(), device) == wanted.end())
            editInputs.releaseInputInstance (*device);

    // A larger block than the buffers were made for: every capture buffer is made again,
    // each while the device callback does not use it.
    const auto blockSize = std::max ({ 1024, options.blockSize, captureBlockSize });
    const bool resize = blockSize != captureBlockSize;
    captureBlockSize = blockSize;

    for (auto& device : wanted)
    {
        auto& instance = editInputs.getInputInstance (*device);

        if (auto* wave = dynamic_cast<WaveInputDeviceInstance*> (&instance))
        {
            if (resize || ! capturedInputs.contains (wave))
            {
                capturedInputs.remove (wave);
                wave->prepareCapture (captureBlockSize);
                capturedInputs.add (wave);
            }
        }

        if (! allInputs.contains (&instance))
            allInputs.add (&instance);
    }

    heldDevices = std::move (wanted);
}

void EditPlaybackContext::releaseInput (InputDeviceInstance& instance)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (auto* wave = dynamic_cast<WaveInputDeviceInstance*> (&instance))
    {
        capturedInputs.remove (wave);
        wave->stopCapture();
    }

    allInputs.removeFirstMatchingValue (&instance);

    // The device goes with its instance (the Edit's state keeps its assignments).
    auto& device = instance.getInputDevice();
    heldDevices.erase (std::remove_if (heldDevices.begin(), heldDevices.end(), [&] (auto& d) { return d.get() == &device; }),
                       heldDevices.end());
}

void EditPlaybackContext::releaseAllInputs()
{
    // The instances refer to devices this context keeps alive: they go first.
    auto& editInputs = edit.getEditInputDevices();

    for (auto held = heldDevices; auto& device : held)
        editInputs.releaseInputInstance (*device);

    heldDevices.clear();
    allInputs.clear();
}

juce::Array<InputDeviceInstance*> EditPlaybackContext::getAudioInputs() const
{
    juce::Array<InputDeviceInstance*> result;

    for (auto* i : allInputs)
        if (! i->getInputDevice().isMidi())
            result.add (i);

    return result;
}

juce::Array<InputDeviceInstance*> EditPlaybackContext::getMidiInputs() const
{
    juce::Array<InputDeviceInstance*> result;

    for (auto* i : allInputs)
        if (i->getInputDevice().isMidi())
            result.add (i);

    return result;
}

TakeWriterThread& EditPlaybackContext::getTakeWriterThread()
{
    if (takeWriterThread == nullptr)
        takeWriterThread = std::make_unique<TakeWriterThread>();

    return *takeWriterThread;
}

RecordedClips EditPlaybackContext::stopRecordings (const StopRecordingParameters& parameters)
{
    JUCE_ASSERT_MESSAGE_THREAD

    RecordedClips clips;

    for (auto* instance : allInputs)
    {
        if (! instance->isRecording())
            continue;

        if (parameters.discardRecordings)
            instance->discardConsumerRecordings();

        clips.addArray (instance->stopRecording (parameters));
    }

    return clips;
}

bool EditPlaybackContext::setSampleRateAndBlockSize (double sampleRate, int blockSize)
{
    if (sampleRate <= 0.0 || blockSize <= 0 || (options.sampleRate == sampleRate && options.blockSize == blockSize))
        return false;

    options.sampleRate = sampleRate;
    options.blockSize = blockSize;
    return true;
}

void EditPlaybackContext::rebuildGraph()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (auto newGraph = builder.buildGraph (edit, options))
    {
        latestGraph = newGraph.get();
        updateInputs();
        monitoringSignature = describeMonitoring();
        auto clicks = clickLoader.load (edit, newGraph->getSampleRate() > 0.0 ? newGraph->getSampleRate() : options.sampleRate);
        handOver.publish (std::make_unique<LiveGraph> (std::move (newGraph), std::move (clicks)));
    }

    ++rebuildCount;
}

void EditPlaybackContext::checkPluginLatencies()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Requests coalesce: until the rebuild runs, asking again changes nothing.
    if (latestGraph != nullptr && latestGraph->hasPluginLatencyChanged())
        transport.editHasChanged();
}

juce::String EditPlaybackContext::describeMonitoring() const
{
    juce::String signature;

    for (auto* track : getAudioTracks (edit))
        for (auto* instance : edit.getEditInputDevices().getDevicesForTargetTrack (*track))
            if (instance->isMonitoredBy (track->itemID))
                signature << track->itemID.toString() << ':' << instance->getInputDevice().getDeviceID()
                          << (instance->isInputOnlyMonitoring (track->itemID) ? "!" : "") << ';';

    return signature;
}

void EditPlaybackContext::checkInputMonitoring()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (latestGraph != nullptr && describeMonitoring() != monitoringSignature)
        transport.editHasChanged();
}

void EditPlaybackContext::updateContentMuting()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Without a recording nothing is muted, and no track's inputs need looking up (which
    // made every track deletion cost the square of the track count).
    auto& inputs = edit.getEditInputDevices();
    const bool allowed = edit.engine.getEngineBehaviour().muteTrackContentsWhilstRecording() && inputs.isAnyInstanceRecording();

    for (auto* track : getAudioTracks (edit))
    {
        bool muted = false;

        // Every live instance of the Edit counts, listed here or not.
        if (allowed)
            for (auto* instance : inputs.getDevicesForTargetTrack (*track))
                muted = muted || (instance->isRecording (track->itemID) && instance->shouldTrackContentsBeMuted (*track));

        track->contentsMutedWhileRecording = muted;
    }
}

void EditPlaybackContext::releaseGraph()
{
    JUCE_ASSERT_MESSAGE_THREAD

    std::vector<std::unique_ptr<PlaybackGraph>> taken;
    edit.engine.getDeviceManager().getEngineCallback().runWithCallbackStopped ([&] { taken = handOver.takeBackAll(); });
    latestGraph = nullptr;
    // `taken` frees the graphs here, outside the callback lock.
}

//==============================================================================
void EditPlaybackContext::processLiveBlock (juce::AudioBuffer<float>& output, int numSamples, double deviceRate,
                                            const DeviceInputBlock& inputs, graph::GraphThreadPool* threadPool) noexcept
{
    blockThreadPool = threadPool;
    auto* graph = static_cast<LiveGraph*> (handOver.acquire());

    if (graph == nullptr || graph->getSampleRate() != deviceRate || graph->getBlockSize() <= 0)
    {
        // No graph at the device's rate yet (a rate change is being rebuilt): silence, and the
        // transport waits.
        captureInputs (inputs, numSamples, false, 0);
        output.clear (0, numSamples);
        transport.blockTimeline.publishBlockStart (0.0, false);
        return;
    }

    const auto isPlaying = transport.playing.load (std::memory_order_acquire);
    const auto seek = transport.seekCount.load (std::memory_order_acquire);
    const auto loop = transport.loopSettings.read();

    // A stop and a start between two blocks: a fresh start where the transport now stands,
    // not a seek of the run before (whose last block would count as played and recorded).
    if (const auto starts = transport.startCount.load (std::memory_order_acquire); starts != run.seenStart)
    {
        run.seenStart = starts;
        run.playing = false;
        run.awaitingReadAhead = false;
    }

    // A seek while playing: this block plays on at the old position, fading out; then the
    // transport rests at the new one until every clip's read-ahead is ready there (bounded), and
    // all of them start together on the same sample, as a stop and a start would.
    if (isPlaying && run.playing && seek != run.seenSeek && run.rate == deviceRate && ! run.awaitingReadAhead)
    {
        run.seenSeek = seek;
        run.awaitingReadAhead = true;
        run.waitedSamples = 0;
        transport.blockTimeline.publishBlockStart ((double) (run.start + run.elapsed) / deviceRate, true);
        captureInputs (inputs, numSamples, true, graph->getLatencySamples());
        const auto elapsedAtStart = run.elapsed;
        processRolling (graph->getGraph(), output, numSamples, loop, deviceRate);
        captureTrackOutputs (numSamples, true, run.start + elapsedAtStart);
        addClicks (output, numSamples, elapsedAtStart, graph->getLatencySamples(), loop, graph->getClickSounds(), deviceRate);

        for (int ch = 0; ch < output.getNumChannels(); ++ch)
            output.applyGainRamp (ch, 0, numSamples, 1.0f, 0.0f);

        run.fadedTailSamples = graph->getLatencySamples();
        return;
    }

    // The faded block's last samples still come out of the graph's delays: they stay silent.
    const auto silenceFadedTail = [&]
    {
        const auto count = std::min (run.fadedTailSamples, numSamples);

        if (count > 0)
            output.clear (0, count);

        run.fadedTailSamples -= count;
    };

    if (run.awaitingReadAhead)
    {
        run.seenSeek = seek;   // a further seek meanwhile only moves the target
        const auto target = toSamples (transport.position.load (std::memory_order_acquire), deviceRate);
        const LoopSamples targetLoop (loop, deviceRate, target);
        const PlaybackGraph::ProcessContext at { target, numSamples, true, false, targetLoop.active ? targetLoop.start : 0,
                                                 targetLoop.active ? targetLoop.end : 0, nullptr, target };

        if (! isPlaying || graph->isReadyToPlayFrom (at) || run.waitedSamples >= toSamples (seekWaitLimitSeconds, deviceRate))
        {
            run.awaitingReadAhead = false;

            if (isPlaying)
            {
                startRun (deviceRate);
                run.playing = true;
            }
        }
        else
        {
            run.waitedSamples += numSamples;
            unloopedPosition.write ((double) target / deviceRate);   // where the run will start
            transport.blockTimeline.publishBlockStart (0.0, false);
            captureInputs (inputs, numSamples, false, graph->getLatencySamples());
            metronome.reset();
            processStopped (graph->getGraph(), output, numSamples, loop, deviceRate);
            silenceFadedTail();
            return;
        }
    }

    // A new run on a start, a seek, or a graph at another rate (its counters are in samples).
    if (isPlaying && (! run.playing || seek != run.seenSeek || run.rate != deviceRate))
        startRun (deviceRate);

    run.playing = isPlaying;
    run.seenSeek = seek;
    transport.blockTimeline.publishBlockStart (isPlaying ? (double) (run.start + run.elapsed) / deviceRate : 0.0, isPlaying);

    captureInputs (inputs, numSamples, isPlaying, graph->getLatencySamples());

    if (isPlaying)
    {
        const auto elapsedAtStart = run.elapsed;
        processRolling (graph->getGraph(), output, numSamples, loop, deviceRate);
        captureTrackOutputs (numSamples, true, run.start + elapsedAtStart);
        addClicks (output, numSamples, elapsedAtStart, graph->getLatencySamples(), loop, graph->getClickSounds(), deviceRate);
        publishPositions (graph->getLatencySamples(), loop, deviceRate);
    }
    else
    {
        metronome.reset();
        processStopped (graph->getGraph(), output, numSamples, loop, deviceRate);
    }

    silenceFadedTail();
}

void EditPlaybackContext::captureInputs (const DeviceInputBlock& inputs, int numSamples, bool rolling, int latency) noexcept
{
    // Input sample i of this block was played against the timeline at p - L - R + i: p the
    // players' unlooped position, L the graph's latency, R the device's round trip. The
    // running counter gives p (the published positions hold still during a lead-in).
    const auto timeline = run.start + run.elapsed - latency - inputs.roundTripLatency;
    capturedInputs.forEach ([&] (WaveInputDeviceInstance& i)
    {
        if (! i.getInputDevice().isTrackDevice())
            i.captureBlock (inputs, numSamples, rolling, timeline);
    });
}

void EditPlaybackContext::captureTrackOutputs (int numSamples, bool rolling, juce::int64 playerStart) noexcept
{
    // Track inputs: the graph has just left each track's output in its tap.
    capturedInputs.forEach ([&] (WaveInputDeviceInstance& i)
    {
        if (i.getInputDevice().isTrackDevice())
            i.captureTrackOutput (numSamples, rolling, playerStart);
    });
}

void EditPlaybackContext::startRun (double rate) noexcept
{
    run.rate = rate;
    run.publishedPosition = transport.position.load (std::memory_order_acquire);
    run.start = toSamples (run.publishedPosition, rate);
    run.elapsed = 0;
    run.player = run.start;
}

void EditPlaybackContext::processRolling (PlaybackGraph& graph, juce::AudioBuffer<float>& output, int numSamples,
                                          const LoopSettings& loopSettings, double rate) noexcept
{
    const LoopSamples loop (loopSettings, rate, run.start);
    const auto maxBlock = graph.getBlockSize();

    for (int done = 0; done < numSamples;)
    {
        auto count = std::min (numSamples - done, maxBlock);

        // The players wrap at the loop end: the block is split there so that the first sample
        // of every pass is exact.
        if (loop.active && run.player < loop.end)
            count = (int) std::min<juce::int64> (count, loop.end - run.player);

        graph.process ({ run.player, count, true, false, loop.active ? loop.start : 0, loop.active ? loop.end : 0, blockThreadPool,
                         run.start + run.elapsed },
                       output, done);

        done += count;
        run.elapsed += count;
        run.player += count;

        if (loop.active && run.player == loop.end)
            run.player = loop.start;
    }
}

void EditPlaybackContext::processStopped (PlaybackGraph& graph, juce::AudioBuffer<float>& output, int numSamples,
                                          const LoopSettings& loopSettings, double rate) noexcept
{
    // At rest the graph still runs: live MIDI, tails and meters go on at the playhead, and the
    // clip reader waits there with the loop a start would follow.
    const auto playhead = toSamples (transport.position.load (std::memory_order_relaxed), rate);
    const LoopSamples loop (loopSettings, rate, playhead);
    const auto maxBlock = graph.getBlockSize();

    for (int done = 0; done < numSamples;)
    {
        const auto count = std::min (numSamples - done, maxBlock);
        graph.process ({ playhead, count, false, false, loop.active ? loop.start : 0, loop.active ? loop.end : 0, blockThreadPool,
                         playhead },
                       output, done);
        done += count;
    }
}

void EditPlaybackContext::addClicks (juce::AudioBuffer<float>& output, int numSamples, juce::int64 elapsedAtStart, int latency,
                                     const LoopSettings& loopSettings, const ClickSounds& sounds, double rate) noexcept
{
    auto settings = clickSettings.read();
    const auto* tempoMap = tempoSequence.getPublishedTempoMap();

    // A count-in clicks up to its punch-in even with the metronome off.
    const auto countInEnd = transport.countInEnd.load (std::memory_order_acquire);
    const bool countInOnly = ! settings.enabled && countInEnd > TransportControl::noCountIn;
    const auto countInEndSample = countInOnly ? toSamples (countInEnd, rate) : juce::int64 {};

    if (! (settings.enabled || countInOnly) || tempoMap == nullptr || sounds.sampleRate != rate)
    {
        metronome.reset();
        return;
    }

    // The click sits on the output-aligned timeline: output sample i of the run plays the
    // timeline at start + i - L, through the loop. Nothing clicks during the lead-in.
    const LoopSamples loop (loopSettings, rate, run.start);

    for (int done = 0; done < numSamples;)
    {
        const auto elapsed = elapsedAtStart + done;

        if (elapsed < latency)
        {
            done += (int) std::min<juce::int64> (numSamples - done, latency - elapsed);
            continue;
        }

        const auto timeline = loop.wrap (run.start + elapsed - latency);
        auto count = numSamples - done;

        if (loop.active)
            count = (int) std::min<juce::int64> (count, loop.end - timeline);

        if (countInOnly)
        {
            if (timeline >= countInEndSample)
            {
                metronome.reset();
                break;
            }

            count = (int) std::min<juce::int64> (count, countInEndSample - timeline);
            settings.enabled = settings.emphasiseBars = true;
        }

        metronome.addTo (output, done, count, timeline, *tempoMap, sounds, settings);
        done += count;
    }
}

void EditPlaybackContext::publishPositions (int latency, const LoopSettings& loopSettings, double rate) noexcept
{
    // Output-aligned: the device plays the players' timeline L samples late, and holds at the
    // start for the first L samples.
    const LoopSamples loop (loopSettings, rate, run.start);
    const auto unlooped = run.start + std::max<juce::int64> (0, run.elapsed - latency);

    unloopedPosition.write ((double) unlooped / rate);

    // A seek made on the message thread meanwhile wins: the write only lands over the value
    // this thread published last.
    const auto position = (double) loop.wrap (unlooped) / rate;
    auto expected = run.publishedPosition;

    if (transport.position.compare_exchange_strong (expected, position, std::memory_order_acq_rel))
        run.publishedPosition = position;
}
} // namespace audioengine
