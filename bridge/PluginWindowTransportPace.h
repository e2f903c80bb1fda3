#pragma once

#include <juce_core/juce_core.h>

namespace quillmoor::bridge
{
/** Decides when the plug-in editor and MIDI editor windows get the smaller transport
    state. They get every change of tempo, meter or play state at once; while the
    transport moves they extrapolate the position themselves, so it is resent about once
    a second, or within 100 ms after a jump of more than 50 ms; while it stands, a move
    of more than 0.5 ms is sent at most every 100 ms. Message thread. */
class PluginWindowTransportPace
{
public:
    static constexpr double jumpToleranceMs = 50.0;
    static constexpr double minIntervalMs = 100.0;
    static constexpr double steadyIntervalMs = 1000.0;
    static constexpr double stoppedToleranceMs = 0.5;

    /** Whether the windows get an update now. `subsetText` is the smaller state's text
        without the position; `moving` is playing or recording and not counting in. */
    bool shouldSend (const juce::String& subsetText, double positionMs, bool moving, double nowMs) const;

    /** Remembers what was sent. */
    void noteSent (const juce::String& subsetText, double positionMs, double nowMs);

private:
    bool sentOnce = false;
    juce::String lastSubsetText;
    double lastPositionMs = 0.0;
    double lastSendMs = 0.0;
};
} // namespace quillmoor::bridge
