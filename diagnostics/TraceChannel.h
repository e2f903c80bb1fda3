#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace quillmoor::diagnostics
{
/** A single-producer, single-consumer byte ring of whole lines that never blocks.

    The producer pushes a line (a prefix, the line cut at 4096 bytes and a line feed) or,
    when it does not fit, counts it as dropped; a line is stored whole or not at all. The
    consumer takes every readable byte at once. Pushing is lock-free and allocation-free:
    the buffer is allocated by the constructor. */
class TraceChannel
{
public:
    static constexpr int capacityBytes = 262144;
    static constexpr std::size_t maxLineBytes = 4096;

    TraceChannel();

    //==============================================================================
    /** Producer: stores the line or counts it as dropped. Returns false when dropped. */
    bool push (const char* prefix, std::size_t prefixLength, const char* line, std::size_t lineLength) noexcept;

    //==============================================================================
    /** Consumer: moves every readable byte into `out` (room for capacityBytes) and returns
        how many. */
    int take (char* out) noexcept;

    /** Any thread, also at signal time: the readable bytes as one or two pieces, without
        consuming them. */
    struct Pieces
    {
        const char* first = nullptr;
        int firstLength = 0;
        const char* second = nullptr;
        int secondLength = 0;
    };

    Pieces peek() const noexcept;

    int readableBytes() const noexcept;

    /** Lines refused since construction. */
    std::uint64_t droppedLines() const noexcept { return dropped.load (std::memory_order_relaxed); }

    /** Consumer side: the count of dropped lines already written to the file as a marker. */
    std::uint64_t reported = 0;

private:
    void write (const char* bytes, int length, int& position) noexcept;

    std::unique_ptr<char[]> buffer;
    std::atomic<int> readPosition { 0 }, writePosition { 0 };
    std::atomic<std::uint64_t> dropped { 0 };
};
} // namespace quillmoor::diagnostics
