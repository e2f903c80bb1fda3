/*
 * Passes one message to each listener in turn, on the calling thread.
 */
#include "audioengine/live/MidiListenerList.h"

namespace audioengine
{
void MidiListenerList::deliver (const juce::MidiMessage& message) noexcept
{
    listeners.forEach ([&] (MidiMessageListener& l) { l.handleIncomingMidiMessage (message); });
}
} // namespace audioengine
