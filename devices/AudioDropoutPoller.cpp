/*
 * Samples the audio path on the message thread and passes each sample to the dropout monitor. The
 * timer calls poll, which runs tick once the injected clock has reached the next tick time. A tick
 * looks for a wake, offers waiting reports again, notices a device start, then fills a sample from
 * the device, its optional telemetry, the engine's callback timing and the transport, and ends
 * with observe. The last device, start serial, stable overrun count and wall time carry over
 * between ticks. The monitor also holds a context provider that calls back into this object, from
 * construction to destruction.
 */
#include "devices/AudioDropoutPoller.h"

#include "devices/AudioDropoutTelemetrySource.h"
#include "devices/PowerState.h"
#include "diagnostics/DiagnosticManager.h"
#include "inserts/InsertHost.h"

#include "audioengine/engine/Engine.h"
#include "audioengine/model/Edit.h"
#include "audioengine/model/Track.h"
#include "audioengine/plugins/ExternalPlugin.h"

#include <algorithm>
#include <utility>

namespace quillmoor
{
AudioDropoutPoller::AudioDropoutPoller (audioengine::Engine& e, EditGetter editGetter, const Clock& c, AudioDropoutMonitor& m)
    : engine (e), getEdit (std::move (editGetter)), clock (c), monitor (m)
{
    monitor.setContextProvider ([this] { return buildContext(); });
}

AudioDropoutPoller::~AudioDropoutPoller()
{
    stop();
    // The provider captured this object, and the monitor can outlive it, so an empty function
    // takes its place here.
    monitor.setContextProvider ({});
}

void AudioDropoutPoller::start (int period)
{
    // A period of zero or less becomes 1 ms. The timer interval set below is a tenth of the
    // period, held between 10 and 100 ms: 1000 gives 100 ms, 50 gives 10 ms rather than 5.
    periodMs = std::max (1, period);
    nextTickMs = clock.steadyMillis() + periodMs;

    // The timer only looks at the clock; a tenth of the period keeps ticks close to it.
    startTimer (std::clamp (periodMs / 10, 10, 100));
}

void AudioDropoutPoller::stop()
{
    stopTimer();
    // A negative tick time is the stopped state that isRunning and poll test for.
    nextTickMs = -1;
}

void AudioDropoutPoller::poll()
{
    if (nextTickMs < 0 || clock.steadyMillis() < nextTickMs)
        return;

    // After a stall of the message thread the next tick is a period from now, not a burst.
    nextTickMs = clock.steadyMillis() + periodMs;
    tick();
}

juce::AudioDeviceManager& AudioDropoutPoller::deviceManager() const
{
    return engine.getDeviceManager().deviceManager;
}

AudioDropoutPoller::XrunReading AudioDropoutPoller::readXruns (const std::function<int()>& deviceCount,
                                                               const std::function<int()>& managerCount,
                                                               std::int64_t lastStableOverruns)
{
    // The two counts move independently: a pair is stable when the device's count did not
    // change around the framework's read.
    XrunReading reading;
    auto device = deviceCount();
    int manager = 0;

    for (int attempt = 0; attempt < 4 && ! reading.stable; ++attempt)
    {
        // With a device count of 3 before and after a framework count of 10, the pair is stable
        // and gives 3 xruns and 7 overruns. If the device's count moves, its newer value becomes
        // the baseline of the next attempt, up to four attempts.
        manager = managerCount();
        const auto again = deviceCount();
        reading.stable = again == device;
        device = again;
    }

    reading.deviceXruns = std::max (0, device);
    // An unstable pair repeats the last stable overrun count, so the monitor sees no false jump
    // between ticks. A device count below zero means the device keeps no count: it reads as 0
    // xruns with deviceCountsXruns false.
    reading.callbackOverruns = reading.stable ? std::max<std::int64_t> (0, manager - reading.deviceXruns) : lastStableOverruns;
    reading.deviceCountsXruns = device >= 0;
    return reading;
}

void AudioDropoutPoller::tick()
{
    ++numTicks;
    const auto nowMs = static_cast<double> (clock.steadyMillis());
    const auto wallMs = clock.wallMillis();

    // The monotonic clock stands still while the machine sleeps; the wall clock does not.
    const auto previousWallMs = std::exchange (lastWallClockMs, wallMs);
    // The first tick has no earlier wall time and can't report a wake. A step of 10000 ms is still
    // no wake, 10001 ms is.
    if (previousWallMs > 0 && wallMs - previousWallMs > wakeGapMs)
        monitor.noteWake ("poll_gap", nowMs);

    // Placed before the device check, so refused reports come up again even while no device plays.
    monitor.offerPendingReports (nowMs);

    auto& manager = deviceManager();
    auto* device = manager.getCurrentAudioDevice();
    if (device == nullptr || ! device->isPlaying())
    {
        // Forgetting the device makes the next playing one count as a start, even when it is the
        // same object with the same serial.
        lastDevice = nullptr;
        lastStartSerial = -1;
        return;
    }

    // A device with telemetry of its own says how its audio travels and when it started;
    // any other is a "stock" path whose start serial never changes, so a new device object
    // is what makes a start.
    const auto* telemetry = dynamic_cast<const AudioDropoutTelemetrySource*> (device);
    const auto reading = telemetry != nullptr ? telemetry->readDropoutTelemetry() : AudioDropoutTelemetrySource::Reading {};
    const int serial = reading.startSerial;
    if (device != lastDevice || serial != lastStartSerial)
    {
        monitor.noteDeviceStart (nowMs);
        // The fallback for an unstable reading must not come from the device's run before this
        // start.
        lastCallbackOverruns = 0;
    }
    lastDevice = device;
    lastStartSerial = serial;

    AudioDropoutMonitor::Sample sample;
    sample.deviceType = manager.getCurrentAudioDeviceType();
    const auto setup = manager.getAudioDeviceSetup();
    sample.inputDeviceName = setup.inputDeviceName;
    sample.outputDeviceName = setup.outputDeviceName;
    sample.sampleRate = device->getCurrentSampleRate();
    sample.inputBufferSize = sample.outputBufferSize = sample.callbackBufferSize = device->getCurrentBufferSizeSamples();

    if (telemetry != nullptr)
    {
        sample.path = reading.path;
        sample.usesFifo = reading.usesFifo;
        sample.fifoUnderruns = reading.underrunEvents;
        sample.overflowFrames = reading.overflowFrames;
        sample.fifoFillEma = reading.fifoFillEma;
        sample.fifoFill = reading.fifoFill;
        sample.inputBufferSize = reading.inputBufferSize;
        sample.outputBufferSize = reading.outputBufferSize;
        sample.inputTransport = reading.inputTransport;
        sample.inputManufacturer = reading.inputManufacturer;
        sample.inputModel = reading.inputModel;
        sample.outputTransport = reading.outputTransport;
        sample.outputManufacturer = reading.outputManufacturer;
        sample.outputModel = reading.outputModel;
    }

    const auto xruns = readXruns ([device] { return device->getXRunCount(); }, [&manager] { return manager.getXRunCount(); },
                                  lastCallbackOverruns);
    sample.deviceXruns = xruns.deviceXruns;
    sample.callbackOverruns = xruns.callbackOverruns;
    sample.deviceCountsXruns = xruns.deviceCountsXruns;
    if (xruns.stable)
        lastCallbackOverruns = xruns.callbackOverruns;

    sample.load = std::clamp (manager.getCpuUsage(), 0.0, 1.0);

    // Each tick sees the callbacks since the previous one.
    auto& engineDevices = engine.getDeviceManager();
    const auto timing = engineDevices.readCallbackTiming();
    sample.callbackMeanMs = timing.meanSeconds * 1000.0;
    sample.callbackMaxMs = timing.maxSeconds * 1000.0;
    // Asked for after the read, so the figures just taken are not lost.
    engineDevices.requestCallbackTimingReset();

    if (auto* edit = getEdit ? getEdit() : nullptr)
    {
        auto& transport = edit->getTransport();
        sample.transport = transport.isRecording() ? AudioDropoutMonitor::Transport::Recording
                         : transport.isPlaying()   ? AudioDropoutMonitor::Transport::Playing
                                                   : AudioDropoutMonitor::Transport::Stopped;
    }

    monitor.offerPendingReports (nowMs);
    monitor.observe (sample, nowMs);
}

AudioDropoutMonitor::ReportContext AudioDropoutPoller::buildContext() const
{
    AudioDropoutMonitor::ReportContext context;

    // Without an edit sessionKnown stays false, which tells a session that can't be read from one
    // with no tracks.
    if (auto* edit = getEdit ? getEdit() : nullptr)
    {
        auto& shape = context.shape;
        shape.sessionKnown = true;

        for (auto* track : audioengine::getAudioTracks (*edit))
        {
            // A track with no type property, or with an unlisted type, counts as an audio track.
            const auto type = track->state["qmTrackType"].toString().toLowerCase();
            if (type == "midi" || type == "instrument")
                ++shape.instrumentTrackCount;
            else if (type == "aux")
                ++shape.auxTrackCount;
            else if (type == "bus")
                ++shape.busTrackCount;
            else
                ++shape.audioTrackCount;
        }

        for (auto* host : InsertHost::allHosts (*edit))
            for (auto* plugin : host->pluginList)
            {
                if (plugin == nullptr || ! InsertHost::isInsertPlugin (*plugin))
                    continue;

                ++shape.insertCount;
                if (auto* external = dynamic_cast<audioengine::ExternalPlugin*> (plugin))
                {
                    ++shape.thirdPartyPluginCount;
                    const auto text = (external->desc.pluginFormatName + " " + external->getName()).trim();
                    // The names stop at 10 while the count above goes on: 12 different external
                    // plugins give a count of 12 and 10 names.
                    if (shape.thirdPartyPlugins.size() <= 9)
                        shape.thirdPartyPlugins.addIfNotAlreadyThere (text);
                }
            }
    }

    if (auto* device = deviceManager().getCurrentAudioDevice())
    {
        // Both rates start from the device's current rate, which stands when the device has no
        // telemetry.
        context.inputNominalRate = context.outputNominalRate = device->getCurrentSampleRate();
        if (const auto* telemetry = dynamic_cast<const AudioDropoutTelemetrySource*> (device))
            telemetry->readNominalSampleRates (context.inputNominalRate, context.outputNominalRate);
    }

    const auto power = readPowerState();
    context.thermalState = power.thermalState;
    context.lowPowerMode = power.lowPowerMode;

    const auto memory = DiagnosticManager::instance().memorySamplesSnapshot();
    if (! memory.empty())
    {
        context.lastRssMb = memory.back().rssMb;
        context.threadCount = memory.back().threads;
    }

    return context;
}
} // namespace quillmoor
