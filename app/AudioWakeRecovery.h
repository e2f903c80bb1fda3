#pragma once

#include "foundation/Clock.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

namespace quillmoor
{
/** Watches the audio output after the system wakes and restarts a stalled device.

    A device may come back from sleep looking open while no audio flows. After a wake the
    output gets 1500 ms to resume by itself and 500 ms more to confirm a stall; only then
    is the page told ("audioDeviceRecoveryState" active), the devices are reopened once the
    page has shown its notice (or after 1000 ms), and playback is awaited for at most
    10000 ms. A device that recovers within about two seconds never causes a notice or a
    reopen. One `step` runs per tick of the main window's publishing loop; everything runs
    on the message thread, except that the state is also read by commands on the worker
    lanes. */
class AudioWakeRecovery
{
public:
    enum State
    {
        idle = 0,
        grace = 1,
        confirming = 2,
        pageNotified = 3,
        reopening = 4,
        awaitingPlayback = 5
    };

    static constexpr double graceMs = 1500.0;
    static constexpr double confirmMs = 500.0;
    static constexpr double pageNoticeMs = 1000.0;
    static constexpr double playbackWaitMs = 10000.0;

    /** The session's audio devices as the recovery sees them. */
    struct Devices
    {
        virtual ~Devices() = default;

        /** The output (and input) callbacks ran recently. */
        virtual bool isOutputHealthy() = 0;

        /** Closes and reopens the session's devices; an error text, empty on success. */
        virtual juce::String reopen() = 0;

        /** The reopened devices' inputs are ready again. */
        virtual bool areInputsReady() = 0;
    };

    using Push = std::function<void (const juce::String& event, const juce::var& data)>;
    using Log = std::function<void (const juce::String& line)>;

    AudioWakeRecovery (Devices&, const Clock&, Push, Log);

    /** The system is about to sleep: any recovery is dropped. */
    void systemWillSleep();

    /** The system woke. The watch starts only when `sessionAudioWatched` (session mode, not
        hydrating, session audio open); a recovery under way starts again. */
    void systemDidWake (bool sessionAudioWatched);

    /** One step of the state machine. */
    void step();

    /** Ends a recovery; an empty error means it succeeded. */
    void finish (const juce::String& error);

    /** The page shows the recovery notice; counts only while the page is being told. */
    void markUiReady();

    State getState() const noexcept { return static_cast<State> (state.load()); }

    /** While the page is told, the device reopens or playback is awaited, the page's
        commands are refused and the loop publishes nothing else. */
    bool blocksPublishing() const noexcept;

    bool isUiReady() const noexcept { return uiReady; }

private:
    void enter (State, double now);
    double now() const;

    Devices& devices;
    const Clock& clock;
    Push push;
    Log log;

    std::atomic<int> state { idle };
    double stateTimeMs = 0.0;
    bool uiReady = false;
};
} // namespace quillmoor
