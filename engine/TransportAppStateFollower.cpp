/*
 * Mirrors a transport's play and record flags into the diagnostics application state. Change
 * notices and the timer both end in update(), which reads the flags, passes them to apply() and
 * runs or stops the timer to match. Only a raw pointer to the transport is kept, so detach() has
 * to run before the transport is destroyed.
 */
#include "engine/TransportAppStateFollower.h"

#include "audioengine/model/TransportControl.h"
#include "diagnostics/DiagnosticManager.h"

namespace quillmoor
{
TransportAppStateFollower::TransportAppStateFollower (DiagnosticManager& d) : diagnostics (d) {}

TransportAppStateFollower::~TransportAppStateFollower()
{
    detach();
}

void TransportAppStateFollower::follow (audioengine::TransportControl& t)
{
    detach();
    transport = &t;
    transport->addChangeListener (this);
    update();
}

void TransportAppStateFollower::detach()
{
    stopTimer();

    if (transport == nullptr)
        return;

    transport->removeChangeListener (this);
    transport = nullptr;
    apply (diagnostics, false, false);
}

void TransportAppStateFollower::apply (DiagnosticManager& diagnostics, bool playing, bool recording)
{
    const auto current = diagnostics.getAppState();
    const bool followsTransport = current == "idle" || current == "playing" || current == "recording";
    if (! followsTransport)
        return;

    diagnostics.setAppState (recording ? "recording" : (playing ? "playing" : "idle"), false);
}

void TransportAppStateFollower::update()
{
    if (transport == nullptr)
        return;

    const bool recording = transport->isRecording();
    const bool playing = transport->isPlaying();
    apply (diagnostics, playing, recording);

    // The timer is started only when idle, because startTimer on a running timer resets its
    // countdown and frequent notices would keep postponing the next tick.
    if (! playing && ! recording)
        stopTimer();
    else if (! isTimerRunning())
        startTimer (1000);
}
} // namespace quillmoor
