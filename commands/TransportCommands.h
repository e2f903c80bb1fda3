#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace quillmoor
{
class EngineManager;
}

namespace quillmoor::commands
{
class CommandHost;

/** The "transport." family: play, pause, stop and seek, tempo and time signature, the loop
    range and its switch, the selection range, metronome and count-in, and the state. Every
    command that can change the transport pushes the state (when it changed) before it
    answers; an unknown method answers "error: unknown transport method: " + method.
    "transport.cancelAuditionRange" cancels a running audition and answers the state; every
    other method except "transport.getState" first ends a running audition without stopping
    the transport.
    Also "recording.setMidiRecordSettings", whose options the transport state carries.
    Nothing for a method of another family. Message thread. */
std::optional<juce::var> dispatchTransportCommand (EngineManager&, CommandHost&, const juce::String& method, const juce::var& params);
} // namespace quillmoor::commands
