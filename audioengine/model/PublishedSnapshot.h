#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace audioengine
{
/** The reader bookkeeping shared by every PublishedSnapshot: two-phase epochs.

    A reader (an audio or render thread, once per block) enters a SnapshotReadSection,
    which counts it under the parity of the epoch it saw; it leaves by uncounting. The
    writer moves the epoch from e to e + 1 only while no reader is counted under the
    parity that e + 1 will reuse. So readers exist only in the current epoch and the one
    before it, and a version retired in epoch r can no longer be held by anyone once the
    epoch reaches r + 2: every reader that loaded it entered before it was retired, and
    one of the two advances since then found it gone.

    Readers never wait, lock or allocate; a stalled reader only holds retired versions
    back, however long it stalls. */
class SnapshotEpochs
{
public:
    constexpr SnapshotEpochs() = default;

    /** Any thread; returns the parity to hand back to leave(). */
    int enter() noexcept
    {
        const auto parity = static_cast<int> (epoch.load (std::memory_order_seq_cst) & 1u);
        readers[parity].fetch_add (1, std::memory_order_seq_cst);
        return parity;
    }

    void leave (int parity) noexcept { readers[parity].fetch_sub (1, std::memory_order_seq_cst); }

    /** Writers: the epoch in which something unpublished now is retired. */
    std::uint64_t current() const noexcept { return epoch.load (std::memory_order_seq_cst); }

    /** Writers: moves the epoch on as far as readers allow (at most two steps, which is
        all any retired version waits for). Returns the epoch reached. */
    std::uint64_t advance() noexcept
    {
        const std::scoped_lock lock (writerLock);

        for (int step = 0; step < 2; ++step)
        {
            const auto e = epoch.load (std::memory_order_seq_cst);

            if (readers[(e + 1) & 1u].load (std::memory_order_seq_cst) != 0)
                break;

            epoch.store (e + 1, std::memory_order_seq_cst);
        }

        return epoch.load (std::memory_order_seq_cst);
    }

    /** True when a version retired in `retiredIn` can be freed at epoch `now`. */
    static constexpr bool isReclaimable (std::uint64_t retiredIn, std::uint64_t now) noexcept { return now >= retiredIn + 2; }

    /** The one domain of the engine. */
    static SnapshotEpochs& get() noexcept;

private:
    std::atomic<std::uint64_t> epoch { 0 };
    std::atomic<int> readers[2] {};
    std::mutex writerLock;
};

inline constinit SnapshotEpochs engineSnapshotEpochs;
inline SnapshotEpochs& SnapshotEpochs::get() noexcept { return engineSnapshotEpochs; }

/** Marks the span in which a thread other than the message thread uses published
    snapshots (one block of a graph, one engine callback). Sections nest. */
class SnapshotReadSection
{
public:
    SnapshotReadSection() noexcept : parity (SnapshotEpochs::get().enter()) {}
    ~SnapshotReadSection() { SnapshotEpochs::get().leave (parity); }

private:
    const int parity;

    JUCE_DECLARE_NON_COPYABLE (SnapshotReadSection)
};

/** Hands an immutable object from the message thread to the audio and render threads
    through one atomic pointer.

    The message thread publishes a new version; readers on other threads load the pointer
    inside a SnapshotReadSection and use it until they leave the section. A replaced
    version is freed by a later publish (or the destructor) once no reader section that
    could have loaded it is still open, so a reader never sees it disappear under its feet
    and never frees anything itself. */
template <typename Type>
class PublishedSnapshot
{
public:
    PublishedSnapshot() = default;

    /** Message thread. */
    void publish (std::shared_ptr<const Type> next)
    {
        auto* raw = next.get();
        auto previous = std::move (current);
        current = std::move (next);
        pointer.store (raw, std::memory_order_seq_cst);

        auto& epochs = SnapshotEpochs::get();

        if (previous != nullptr)
            retired.push_back ({ std::move (previous), epochs.current() });

        reclaim (epochs.advance());
    }

    /** Inside a SnapshotReadSection (or on the message thread): the latest version. */
    const Type* get() const noexcept { return pointer.load (std::memory_order_seq_cst); }

    /** Message thread: the latest version, owned. */
    const std::shared_ptr<const Type>& getShared() const noexcept { return current; }

    /** Message thread: replaced versions that a reader may still hold. */
    size_t getNumRetained() const noexcept { return retired.size(); }

private:
    struct Retired
    {
        std::shared_ptr<const Type> object;
        std::uint64_t epoch;
    };

    std::atomic<const Type*> pointer { nullptr };
    std::shared_ptr<const Type> current;
    std::vector<Retired> retired;

    void reclaim (std::uint64_t now)
    {
        retired.erase (std::remove_if (retired.begin(), retired.end(),
                                       [now] (const Retired& r) { return SnapshotEpochs::isReclaimable (r.epoch, now); }),
                       retired.end());
    }

    JUCE_DECLARE_NON_COPYABLE (PublishedSnapshot)
};
} // namespace audioengine
