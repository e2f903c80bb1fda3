#pragma once

#include "audioengine/live/ReaderSafeList.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <memory>
#include <vector>

namespace audioengine
{
/** Hears the messages of a MIDI input, on the thread that delivers them (a MIDI device's
    thread). Must not wait for the message thread. */
class MidiMessageListener
{
public:
    virtual ~MidiMessageListener() = default;
    virtual void handleIncomingMidiMessage (const juce::MidiMessage&) = 0;
};

/** The listeners of one MIDI input. Changed on the message thread; delivery runs on any
    thread (several at once) without allocating, locking or waiting; a removed listener is
    never called after remove() returns (see ReaderSafeList). */
class MidiListenerList
{
public:
    /** Message thread. Adding a listener twice has no effect. */
    void add (MidiMessageListener* l) { listeners.add (l); }
    /** Message thread: returns once no thread can still be calling the listener. */
    void remove (MidiMessageListener* l) { listeners.remove (l); }
    /** Message thread. */
    bool contains (MidiMessageListener* l) const { return listeners.contains (l); }
    bool isEmpty() const { return listeners.isEmpty(); }

    /** Any thread: passes the message to every listener. Must not be called from inside a
        listener that the message thread is removing (it would wait for itself). */
    void deliver (const juce::MidiMessage&) noexcept;

private:
    ReaderSafeList<MidiMessageListener> listeners;
};
} // namespace audioengine
