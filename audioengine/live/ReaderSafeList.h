#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace audioengine
{
/** A small list of pointers changed on one thread (the message thread) and read by any
    number of threads at once (the audio thread, MIDI threads) without allocating, locking
    or waiting.

    The list is an immutable snapshot swapped through one atomic pointer. Readers count
    themselves in one of two counters, picked by the current epoch. A change publishes the
    new snapshot, moves the epoch on twice and each time waits for the readers of the epoch
    just left, so an element removed is never used after remove() returns. Only the changing
    thread ever waits, and only for reads already under way. */
template <typename Element>
class ReaderSafeList
{
public:
    ReaderSafeList() : owned (std::make_unique<Snapshot>()) { current.store (owned.get()); }
    ~ReaderSafeList() { publish (std::make_unique<Snapshot>()); }

    /** Changing thread. Adding an element twice has no effect. */
    void add (Element* e)
    {
        if (e == nullptr || contains (e))
            return;

        auto next = std::make_unique<Snapshot> (*owned);
        next->push_back (e);
        publish (std::move (next));
    }

    /** Changing thread: returns once no reader can still be using the element. */
    void remove (Element* e)
    {
        if (! contains (e))
            return;

        auto next = std::make_unique<Snapshot> (*owned);
        next->erase (std::remove (next->begin(), next->end(), e), next->end());
        publish (std::move (next));
    }

    /** Changing thread. */
    bool contains (Element* e) const { return std::find (owned->begin(), owned->end(), e) != owned->end(); }
    bool isEmpty() const { return owned->empty(); }
    const std::vector<Element*>& getElements() const { return *owned; }

    /** Any thread: calls fn for every element. Must not be called from inside an element
        that the changing thread is removing (it would wait for itself). */
    template <typename Fn>
    void forEach (Fn&& fn) const noexcept
    {
        auto& counter = readers[epoch.load() & 1u];
        counter.fetch_add (1);

        for (auto* e : *current.load())
            fn (*e);

        counter.fetch_sub (1);
    }

private:
    using Snapshot = std::vector<Element*>;

    std::unique_ptr<Snapshot> owned;   // changing thread
    std::atomic<const Snapshot*> current { nullptr };
    std::atomic<std::uint32_t> epoch { 0 };
    mutable std::atomic<int> readers[2] {};

    void publish (std::unique_ptr<Snapshot> next)
    {
        // New reads see the new list. A read that may still hold the old one counted itself
        // before this store, under either epoch (it may have read the epoch before an earlier
        // flip). Flip twice, each time waiting for the readers of the epoch just left.
        current.store (next.get());

        for (int flip = 0; flip < 2; ++flip)
        {
            const auto oldEpoch = epoch.fetch_add (1);

            while (readers[oldEpoch & 1u].load() != 0)
                std::this_thread::yield();
        }

        owned = std::move (next);
    }
};
} // namespace audioengine
