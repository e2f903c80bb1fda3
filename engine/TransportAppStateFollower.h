#pragma once

#include <juce_events/juce_events.h>

namespace audioengine
{
class TransportControl;
}

class DiagnosticManager;

namespace quillmoor
{
/** Keeps the diagnostics application state at "playing" or "recording" while the followed
    transport plays or records, and at "idle" when it stops, without overwriting the other
    states the application sets (start-up, scanning, hydrating, quitting). The transport's
    change notices give starts and stops; a 1000 ms timer runs only while it plays or
    records to catch what falls in between. Message thread only. */
class TransportAppStateFollower final : private juce::ChangeListener,
                                        private juce::Timer
{
public:
    explicit TransportAppStateFollower (DiagnosticManager& diagnostics);
    ~TransportAppStateFollower() override;

    /** Detaches, then follows `transport` and reports its state at once. */
    void follow (audioengine::TransportControl& transport);

    /** Stops the timer; when a transport was followed, forgets it and reports "idle". */
    void detach();

    bool isFollowing() const noexcept { return transport != nullptr; }
    bool isTimerRunning() const noexcept { return juce::Timer::isTimerRunning(); }

    /** Maps the transport's flags onto the application state: only "idle", "playing" and
        "recording" are replaced. */
    static void apply (DiagnosticManager& diagnostics, bool playing, bool recording);

private:
    DiagnosticManager& diagnostics;
    audioengine::TransportControl* transport = nullptr;

    void update();
    void changeListenerCallback (juce::ChangeBroadcaster*) override { update(); }
    void timerCallback() override { update(); }

    JUCE_DECLARE_NON_COPYABLE (TransportAppStateFollower)
};
} // namespace quillmoor
