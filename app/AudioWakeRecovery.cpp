/*
 * Implements the wake recovery as a state machine that moves only when step is called, apart from
 * the sleep, wake and finish calls that set the state directly. Each state is timed from the stamp
 * that enter stores, and step compares the elapsed time with that state's limit. Health is tested
 * before the limit, so output that returns at the last moment still avoids a restart. Success, a
 * reopen error and a playback timeout all end in finish, which tells the page.
 */
#include "app/AudioWakeRecovery.h"

#include "foundation/Json.h"

namespace quillmoor
{
AudioWakeRecovery::AudioWakeRecovery (Devices& d, const Clock& c, Push p, Log l)
    : devices (d), clock (c), push (std::move (p)), log (std::move (l))
{
}

double AudioWakeRecovery::now() const
{
    return static_cast<double> (clock.steadyMillis());
}

void AudioWakeRecovery::enter (State next, double when)
{
    state = next;
    stateTimeMs = when;
}

void AudioWakeRecovery::systemWillSleep()
{
    log ("[wake-recovery] System will sleep");
    enter (idle, now());
    uiReady = false;
}

void AudioWakeRecovery::systemDidWake (bool sessionAudioWatched)
{
    log ("[wake-recovery] System did wake; starting conditional output health check");
    enter (sessionAudioWatched ? grace : idle, now());
    uiReady = false;
}

bool AudioWakeRecovery::blocksPublishing() const noexcept
{
    // Reads the atomic once so both comparisons see the same state. The range test relies on the
    // enum order: pageNotified, reopening and awaitingPlayback must stay consecutive.
    const auto current = state.load();
    return current >= pageNotified && current <= awaitingPlayback;
}

void AudioWakeRecovery::markUiReady()
{
    if (getState() == pageNotified)
        uiReady = true;
}

void AudioWakeRecovery::step()
{
    const auto stepTime = now();
    const auto elapsed = stepTime - stateTimeMs;

    switch (getState())
    {
        case grace:
            if (devices.isOutputHealthy())
            {
                log ("[wake-recovery] Output callback resumed normally; no restart needed");
                enter (idle, stepTime);
            }
            else if (elapsed >= graceMs)
            {
                enter (confirming, stepTime);
            }
            break;

        case confirming:
            if (devices.isOutputHealthy())
            {
                log ("[wake-recovery] Output callback resumed during confirmation; no restart needed");
                enter (idle, stepTime);
            }
            else if (elapsed >= confirmMs)
            {
                log ("[wake-recovery] Output IOProc remained stalled after grace and confirmation windows");
                enter (pageNotified, now());
                // Cleared before the push, so a markUiReady call made in answer to the notice is
                // not wiped out.
                uiReady = false;
                push ("audioDeviceRecoveryState",
                      json::object ({ { "active", true }, { "message", "Restarting device and rebuilding playback context" } }));
            }
            break;

        case pageNotified:
            if (uiReady || elapsed >= pageNoticeMs)
                enter (reopening, stepTime);
            break;

        case reopening:
            if (const auto error = devices.reopen(); error.isNotEmpty())
                finish (error);
            else
                enter (awaitingPlayback, stepTime);
            break;

        case awaitingPlayback:
            if (devices.areInputsReady() && devices.isOutputHealthy())
                finish ({});
            else if (elapsed >= playbackWaitMs)
                finish ("Timed out waiting for the reopened audio device and playback context");
            break;

        case idle:
            break;
    }
}

void AudioWakeRecovery::finish (const juce::String& error)
{
    auto data = json::object ({ { "active", false } });
    if (error.isNotEmpty())
        data.getDynamicObject()->setProperty ("error", error);
    push ("audioDeviceRecoveryState", data);

    log (error.isNotEmpty() ? "[wake-recovery] Recovery failed: " + error
                            : juce::String ("[wake-recovery] Device reopen and playback-context rebuild completed"));

    // Keeps the old stamp, since idle never looks at the elapsed time. The state changes after the
    // push, so blocksPublishing still holds while the page is told.
    enter (idle, stateTimeMs);
    uiReady = false;
}
} // namespace quillmoor
