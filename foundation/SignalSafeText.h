#pragma once

#include <cstddef>
#include <cstdint>

/** Text building and writing for code that runs inside a fatal-signal handler: fixed
    buffers, plain system calls, no allocation, no locale, no stdio. */
namespace quillmoor::signalsafe
{
/** Builds a text in a caller's buffer; what does not fit is cut, and the text stays
    zero-terminated. */
class FixedText
{
public:
    FixedText (char* buffer, std::size_t capacity) noexcept;

    FixedText& add (const char* text) noexcept;
    FixedText& add (const char* bytes, std::size_t length) noexcept;
    FixedText& addChar (char c) noexcept;
    FixedText& addDecimal (std::int64_t value) noexcept;
    /** Lowercase hexadecimal without a "0x". */
    FixedText& addHex (std::uint64_t value) noexcept;
    /** `value` in decimal with at least `digits` digits (leading zeros). */
    FixedText& addPadded (std::int64_t value, int digits) noexcept;

    const char* data() const noexcept { return buffer; }
    std::size_t size() const noexcept { return used; }
    bool isFull() const noexcept { return full; }

private:
    char* buffer;
    std::size_t capacity, used = 0;
    bool full = false;
};

/** Writes every byte, retrying when interrupted; false on any other error. */
bool writeAll (int fd, const void* bytes, std::size_t length) noexcept;
bool writeText (int fd, const char* text) noexcept;

/** Copies a zero-terminated text into `out` (capacity bytes, at most capacity - 1 used);
    returns false when it had to be cut. */
bool copyText (const char* text, char* out, std::size_t capacity) noexcept;

/** The local time's offset from UTC in seconds, read now (not signal-safe: call it at
    installation and keep the value). */
long currentUtcOffsetSeconds() noexcept;

/** Adds the ISO 8601 time text with milliseconds and UTC offset ("2026-03-01T14:05:09.120+01:00",
    "Z" at offset zero) of `unixMs` in a zone `utcOffsetSeconds` away from UTC. */
void addTimeText (FixedText& out, std::int64_t unixMs, long utcOffsetSeconds) noexcept;

/** Wall-clock milliseconds since the Unix epoch from clock_gettime. */
std::int64_t wallClockMillis() noexcept;
} // namespace quillmoor::signalsafe
