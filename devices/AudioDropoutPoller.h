#pragma once

#include "devices/AudioDropoutMonitor.h"
#include "foundation/Clock.h"

#include <juce_events/juce_events.h>

#include <functional>

namespace juce
{
class AudioDeviceManager;
class AudioIODevice;
} // namespace juce

namespace audioengine
{
class Edit;
class Engine;
} // namespace audioengine

namespace quillmoor
{
/** Looks at the audio path once a second and feeds the dropout monitor: the device that
    plays, its own xrun count and the callbacks the framework measured as overloaded, the
    load, the engine's callback timing since the previous tick and the transport. A gap of
    more than 10 s on the wall clock between two ticks is a wake of the machine. It also
    gives the monitor the session and machine context that reports carry.

    The engine manager owns it and starts it; ticks follow the injected clock (a juce::Timer
    only looks at the clock), so tests move a manual clock instead of waiting.

    Message thread only. */
class AudioDropoutPoller final : private juce::Timer
{
public:
    using EditGetter = std::function<audioengine::Edit*()>;

    static constexpr int tickPeriodMs = 1000;
    static constexpr std::int64_t wakeGapMs = 10000;

    AudioDropoutPoller (audioengine::Engine&, EditGetter, const Clock&, AudioDropoutMonitor& = AudioDropoutMonitor::instance());
    ~AudioDropoutPoller() override;

    /** Ticks every `periodMs` of the clock from now on. */
    void start (int periodMs = tickPeriodMs);
    void stop();
    bool isRunning() const noexcept { return nextTickMs >= 0; }

    /** What the timer calls: one tick when the clock has reached the next one. */
    void poll();

    /** One look at the audio path. */
    void tick();

    /** The session and machine as a report describes them. */
    AudioDropoutMonitor::ReportContext buildContext() const;

    int getNumTicks() const noexcept { return numTicks; }

    /** The device's own xruns and the callbacks the framework measured as overloaded, read
        as a consistent pair (the framework's count includes the device's). */
    struct XrunReading
    {
        std::int64_t deviceXruns = 0, callbackOverruns = 0;
        bool deviceCountsXruns = false;
        bool stable = false;
    };
    static XrunReading readXruns (const std::function<int()>& deviceCount, const std::function<int()>& managerCount,
                                  std::int64_t lastStableOverruns);

private:
    audioengine::Engine& engine;
    EditGetter getEdit;
    const Clock& clock;
    AudioDropoutMonitor& monitor;

    std::int64_t nextTickMs = -1;
    int periodMs = tickPeriodMs;
    int numTicks = 0;
    const juce::AudioIODevice* lastDevice = nullptr;   // identity only
    int lastStartSerial = -1;
    std::int64_t lastCallbackOverruns = 0;
    std::int64_t lastWallClockMs = 0;

    void timerCallback() override { poll(); }
    juce::AudioDeviceManager& deviceManager() const;

    JUCE_DECLARE_NON_COPYABLE (AudioDropoutPoller)
};
} // namespace quillmoor
