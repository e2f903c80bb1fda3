#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace quillmoor
{
/** Hands objects built on the message thread to the audio thread without a lock on the
    audio side, and frees replaced ones only once the audio thread has left them.

    The message thread owns every object through shared owners: the newest one (current)
    and the replaced ones still waiting to be freed (retired). The audio thread sees only
    two atomic plain pointers: live (the newest object) and inUse (the object it is inside
    right now, null otherwise). Both are written with sequentially consistent exchanges,
    so a collection that runs after a publish either sees the audio thread's claim in
    inUse or the audio thread sees the new object when it checks live again.

    Message thread: publish, getCurrent, collect, getNumRetired, clear. Audio thread:
    claim and release only; they never allocate, free, lock or wait. */
template <typename Object>
class RealtimeHandoff
{
public:
    RealtimeHandoff() = default;
    ~RealtimeHandoff() { clear(); }

    /** Message thread: makes `next` the newest object. The one it replaces is retired and
        every retired object the audio thread is not inside is freed. Returns true when
        retired objects remain, to be collected later. */
    bool publish (std::shared_ptr<Object> next)
    {
        const std::scoped_lock hold (lock);

        if (current != nullptr)
            retired.push_back (std::move (current));

        current = std::move (next);
        live.exchange (current.get());
        collectLocked();
        return ! retired.empty();
    }

    /** Message thread: the newest object (empty before the first publish). */
    std::shared_ptr<Object> getCurrent() const
    {
        const std::scoped_lock hold (lock);
        return current;
    }

    /** Message thread: frees the retired objects the audio thread is not inside. Returns
        true when none is left. */
    bool collect()
    {
        const std::scoped_lock hold (lock);
        collectLocked();
        return retired.empty();
    }

    /** Message thread: how many replaced objects still wait to be freed. */
    size_t getNumRetired() const
    {
        const std::scoped_lock hold (lock);
        return retired.size();
    }

    /** Message thread, once the audio thread no longer calls in: drops every object. */
    void clear()
    {
        const std::scoped_lock hold (lock);
        live.exchange (nullptr);
        retired.clear();
        current.reset();
    }

    //==============================================================================
    /** Audio thread: the newest object, marked as in use until release(); null when
        there is none (then nothing is marked). */
    Object* claim() noexcept
    {
        Object* claimed = nullptr;

        do
        {
            claimed = live.load();
            inUse.exchange (claimed);
        } while (live.load() != claimed);

        if (claimed == nullptr)
            inUse.exchange (nullptr);

        return claimed;
    }

    /** Audio thread: leaves the object claim() returned. */
    void release() noexcept { inUse.exchange (nullptr); }

private:
    mutable std::mutex lock;
    std::shared_ptr<Object> current;                 // message thread, under lock
    std::vector<std::shared_ptr<Object>> retired;    // message thread, under lock
    std::atomic<Object*> live { nullptr };           // read by the audio thread
    std::atomic<Object*> inUse { nullptr };          // written by the audio thread

    /** Lock held: keeps only the retired object the audio thread is inside, if any. */
    void collectLocked()
    {
        const auto* busy = inUse.load();
        retired.erase (std::remove_if (retired.begin(), retired.end(), [busy] (const auto& r) { return r.get() != busy; }),
                       retired.end());
    }
};
} // namespace quillmoor
