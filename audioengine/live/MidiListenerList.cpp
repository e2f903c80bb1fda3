#include "audioengine/live/MidiListenerList.h"

#include <algorithm>
#include <thread>

namespace audioengine
{
MidiListenerList::MidiListenerList() : owned (std::make_unique<Snapshot>())
{
    current.store (owned.get());
}

MidiListenerList::~MidiListenerList()
{
    publish (std::make_unique<Snapshot>());
}

void MidiListenerList::add (MidiMessageListener* listener)
{
    if (listener == nullptr || contains (listener))
        return;

    auto next = std::make_unique<Snapshot> (*owned);
    next->push_back (listener);
    publish (std::move (next));
}

void MidiListenerList::remove (MidiMessageListener* listener)
{
    if (! contains (listener))
        return;

    auto next = std::make_unique<Snapshot> (*owned);
    next->erase (std::remove (next->begin(), next->end(), listener), next->end());
    publish (std::move (next));
}

bool MidiListenerList::contains (MidiMessageListener* listener) const
{
    return std::find (owned->begin(), owned->end(), listener) != owned->end();
}

bool MidiListenerList::isEmpty() const
{
    return owned->empty();
}

void MidiListenerList::publish (std::unique_ptr<Snapshot> next)
{
    // New deliveries see the new list. A delivery that may still hold the old one counted
    // itself before this store, under either epoch (it may have read the epoch before an
    // earlier flip). Flip twice, each time waiting for the readers of the epoch just left:
    // afterwards nobody holds the old list, and new readers never keep a wait going.
    current.store (next.get());

    for (int flip = 0; flip < 2; ++flip)
    {
        const auto oldEpoch = epoch.fetch_add (1);

        while (readers[oldEpoch & 1u].load() != 0)
            std::this_thread::yield();
    }

    owned = std::move (next);
}

void MidiListenerList::deliver (const juce::MidiMessage& message) noexcept
{
    auto& counter = readers[epoch.load() & 1u];
    counter.fetch_add (1);

    for (auto* listener : *current.load())
        listener->handleIncomingMidiMessage (message);

    counter.fetch_sub (1);
}
} // namespace audioengine
