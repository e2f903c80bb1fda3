#pragma once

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
    thread (several at once) without allocating, locking or waiting.

    The list is an immutable snapshot swapped through one atomic pointer. Delivering threads
    count themselves in one of two reader counters, picked by the current epoch. Removing a
    listener publishes the new snapshot, moves the epoch on and waits until the readers of
    the old epoch are done, so a removed listener is never called after remove() returns. Only
    the message thread ever waits, and only for deliveries already under way. */
class MidiListenerList
{
public:
    MidiListenerList();
    ~MidiListenerList();

    /** Message thread. Adding a listener twice has no effect. */
    void add (MidiMessageListener*);
    /** Message thread: returns once no thread can still be calling the listener. */
    void remove (MidiMessageListener*);
    /** Message thread. */
    bool contains (MidiMessageListener*) const;
    bool isEmpty() const;

    /** Any thread: passes the message to every listener. Must not be called from inside a
        listener that the message thread is removing (it would wait for itself). */
    void deliver (const juce::MidiMessage&) noexcept;

private:
    using Snapshot = std::vector<MidiMessageListener*>;

    std::unique_ptr<Snapshot> owned;   // message thread
    std::atomic<const Snapshot*> current { nullptr };
    std::atomic<std::uint32_t> epoch { 0 };
    std::atomic<int> readers[2] {};

    void publish (std::unique_ptr<Snapshot>);

    JUCE_DECLARE_NON_COPYABLE (MidiListenerList)
};
} // namespace audioengine
