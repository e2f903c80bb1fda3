#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace audioengine
{
/** A small value written by one thread and read by any number of others without locks:
    a sequence-counted copy (a "seqlock").

    The writer bumps the counter to odd, stores the words, bumps it to even. A reader
    copies the words between two reads of the counter and retries while a write was in
    progress or happened meanwhile, so it always gets one whole written value. The words
    are atomics, so the copy is no data race. Neither side allocates or locks; a reader
    may spin for the length of one write. */
template <typename Value>
class SeqLockedValue
{
    static_assert (std::is_trivially_copyable_v<Value>);

public:
    SeqLockedValue() { write (Value {}); }
    explicit SeqLockedValue (const Value& v) { write (v); }

    /** The single writer thread. */
    void write (const Value& v) noexcept
    {
        Word buffer[numWords] {};
        std::memcpy (buffer, &v, sizeof (Value));

        const auto s = sequence.load (std::memory_order_relaxed);
        sequence.store (s + 1, std::memory_order_relaxed);
        std::atomic_thread_fence (std::memory_order_release);

        for (size_t i = 0; i < numWords; ++i)
            words[i].store (buffer[i], std::memory_order_relaxed);

        sequence.store (s + 2, std::memory_order_release);
    }

    /** Any thread. */
    Value read() const noexcept
    {
        Word buffer[numWords];

        for (;;)
        {
            const auto before = sequence.load (std::memory_order_acquire);

            for (size_t i = 0; i < numWords; ++i)
                buffer[i] = words[i].load (std::memory_order_relaxed);

            std::atomic_thread_fence (std::memory_order_acquire);
            const auto after = sequence.load (std::memory_order_relaxed);

            if (before == after && (before & 1u) == 0)
                break;
        }

        Value v;
        std::memcpy (&v, buffer, sizeof (Value));
        return v;
    }

private:
    using Word = std::uint64_t;
    static constexpr size_t numWords = (sizeof (Value) + sizeof (Word) - 1) / sizeof (Word);

    std::atomic<std::uint32_t> sequence { 0 };
    std::atomic<Word> words[numWords] {};
};
} // namespace audioengine
