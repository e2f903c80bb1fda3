/*
 * Moves log lines from one producer to one consumer through a fixed circular buffer. push() copies
 * bytes and then advances writePosition; take() copies out what peek() shows and then advances
 * readPosition. Each position is stored by one side only, and its release store pairs with the
 * other side's acquire load, so bytes are visible before the position that covers them.
 */
#include "diagnostics/TraceChannel.h"

#include <algorithm>
#include <cstring>

namespace quillmoor::diagnostics
{
TraceChannel::TraceChannel() : buffer (new char[capacityBytes])
{
}

// With read at 262140 and written at 10 the data wraps: 262144 - 262140 + 10 = 14 bytes.
int TraceChannel::readableBytes() const noexcept
{
    const auto read = readPosition.load (std::memory_order_acquire);
    const auto written = writePosition.load (std::memory_order_acquire);
    return written >= read ? written - read : capacityBytes - read + written;
}

bool TraceChannel::push (const char* prefix, std::size_t prefixLength, const char* line, std::size_t lineLength) noexcept
{
    // The line is cut before the space check. The 2 added there covers the line feed and the one
    // byte that must stay free.
    const auto kept = std::min (lineLength, maxLineBytes);
    const auto used = readableBytes();
    const auto freeBytes = static_cast<std::size_t> (capacityBytes - used);

    // At most capacity - 1 bytes are ever held: equal positions mean empty.
    if (freeBytes < prefixLength + kept + 2)
    {
        dropped.fetch_add (1, std::memory_order_relaxed);
        return false;
    }

    auto position = writePosition.load (std::memory_order_relaxed);
    write (prefix, static_cast<int> (prefixLength), position);
    write (line, static_cast<int> (kept), position);
    write ("\n", 1, position);
    return true;
}

void TraceChannel::write (const char* bytes, int length, int& position) noexcept
{
    if (length <= 0)
        return;

    // At position 262140 a length of 10 puts 4 bytes at the end and 6 at the start, and the new
    // position is 6.
    const auto firstPiece = std::min (length, capacityBytes - position);
    std::memcpy (buffer.get() + position, bytes, static_cast<std::size_t> (firstPiece));
    std::memcpy (buffer.get(), bytes + firstPiece, static_cast<std::size_t> (length - firstPiece));

    position = (position + length) % capacityBytes;
    writePosition.store (position, std::memory_order_release);
}

TraceChannel::Pieces TraceChannel::peek() const noexcept
{
    const auto read = readPosition.load (std::memory_order_acquire);
    const auto written = writePosition.load (std::memory_order_acquire);
    Pieces pieces;

    if (written >= read)
    {
        pieces.first = buffer.get() + read;
        pieces.firstLength = written - read;
        return pieces;
    }

    pieces.first = buffer.get() + read;
    pieces.firstLength = capacityBytes - read;
    pieces.second = buffer.get();
    pieces.secondLength = written;
    return pieces;
}

int TraceChannel::take (char* out) noexcept
{
    const auto pieces = peek();
    std::memcpy (out, pieces.first, static_cast<std::size_t> (pieces.firstLength));

    if (pieces.secondLength > 0)
        std::memcpy (out + pieces.firstLength, pieces.second, static_cast<std::size_t> (pieces.secondLength));

    const auto total = pieces.firstLength + pieces.secondLength;
    // Advanced only after both copies, because this store lets the producer overwrite those bytes.
    readPosition.store ((readPosition.load (std::memory_order_relaxed) + total) % capacityBytes, std::memory_order_release);
    return total;
}
} // namespace quillmoor::diagnostics
