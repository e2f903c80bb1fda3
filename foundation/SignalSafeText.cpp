/*
 * Builds short texts in memory the caller owns and sends bytes to a file descriptor, without
 * allocating. The FixedText calls chain, and their characters pass through addChar, which keeps
 * the capacity limit. addTimeText splits a millisecond count into calendar parts and feeds them to
 * such a text. It takes the zone offset as an argument, so that currentUtcOffsetSeconds can run
 * earlier, outside a signal handler.
 */
#include "foundation/SignalSafeText.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace quillmoor::signalsafe
{
FixedText::FixedText (char* b, std::size_t c) noexcept : buffer (b), capacity (c)
{
    if (capacity > 0)
        buffer[0] = 0;
}

FixedText& FixedText::add (const char* text) noexcept
{
    // A null text counts as length 0: it adds nothing and leaves the full flag alone.
    return add (text, text == nullptr ? 0 : std::strlen (text));
}

FixedText& FixedText::add (const char* bytes, std::size_t length) noexcept
{
    for (std::size_t i = 0; i < length; ++i)
        addChar (bytes[i]);

    return *this;
}

FixedText& FixedText::addChar (char c) noexcept
{
    // One byte stays reserved for the closing zero, so a capacity of 4 holds three characters.
    // With a capacity of 0 nothing is written and only the flag is set.
    if (used + 1 < capacity)
    {
        buffer[used++] = c;
        buffer[used] = 0;
    }
    else
    {
        full = true;
    }

    return *this;
}

FixedText& FixedText::addDecimal (std::int64_t value) noexcept
{
    return addPadded (value, 1);
}

FixedText& FixedText::addPadded (std::int64_t value, int digits) noexcept
{
    char reversed[24];
    int count = 0;
    // Works on the magnitude as unsigned, so the most negative value prints too.
    auto magnitude = value < 0 ? 0 - static_cast<std::uint64_t> (value) : static_cast<std::uint64_t> (value);

    // Digits come out lowest first; testing at the end gives the value 0 its one digit.
    do
    {
        reversed[count++] = static_cast<char> ('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0 && count < 20);

    // Padding is capped at 20 digits to stay inside the array. The sign is not counted: -5 with
    // two digits gives "-05".
    while (count < digits && count < 20)
        reversed[count++] = '0';

    if (value < 0)
        addChar ('-');

    while (count > 0)
        addChar (reversed[--count]);

    return *this;
}

FixedText& FixedText::addHex (std::uint64_t value) noexcept
{
    // Sixteen digits of four bits hold any 64-bit value.
    char reversed[16];
    int count = 0;

    do
    {
        reversed[count++] = "0123456789abcdef"[value & 15];
        value >>= 4;
    } while (value != 0);

    while (count > 0)
        addChar (reversed[--count]);

    return *this;
}

bool writeAll (int fd, const void* bytes, std::size_t length) noexcept
{
    auto* p = static_cast<const char*> (bytes);

    while (length > 0)
    {
        const auto n = ::write (fd, p, length);

        if (n < 0 && errno == EINTR)
            continue;

        // A write that takes no bytes also ends the loop, which could otherwise spin forever.
        if (n <= 0)
            return false;

        p += n;
        length -= static_cast<std::size_t> (n);
    }

    return true;
}

bool writeText (int fd, const char* text) noexcept
{
    return writeAll (fd, text, std::strlen (text));
}

bool copyText (const char* text, char* out, std::size_t capacity) noexcept
{
    if (capacity == 0)
        return false;

    const auto length = std::strlen (text);
    // A text as long as the capacity is already cut, because the zero needs room: "abcd" with
    // capacity 4 becomes "abc" and returns false.
    const auto kept = length < capacity ? length : capacity - 1;
    std::memcpy (out, text, kept);
    out[kept] = 0;
    return kept == length;
}

long currentUtcOffsetSeconds() noexcept
{
    const auto now = std::time (nullptr);
    std::tm local {};
    ::localtime_r (&now, &local);
    return local.tm_gmtoff;
}

namespace
{
/** Year, month and day of a count of days since 1970-01-01 (proleptic Gregorian). */
void civilFromDays (std::int64_t days, std::int64_t& year, int& month, int& day) noexcept
{
    // Moves day 0 to 1 March of year 0. With years starting in March, the leap day falls at the
    // end and month lengths follow one formula. 1970-01-01 gives era 4, year 369 of it, day 306
    // and month index 10.
    days += 719468;
    const auto era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = days - era * 146097;
    const auto yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const auto dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const auto monthIndex = (5 * dayOfYear + 2) / 153;
    day = static_cast<int> (dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    month = static_cast<int> (monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    // January and February belong to the March-based year before, hence the added 1: 369 + 1600 +
    // 1 = 1970.
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

std::int64_t floorDiv (std::int64_t a, std::int64_t b) noexcept
{
    // Rounds down for a positive divisor, where plain division rounds towards zero: -1 by 1000
    // gives -1.
    return a >= 0 ? a / b : (a - b + 1) / b;
}
} // namespace

void addTimeText (FixedText& out, std::int64_t unixMs, long utcOffsetSeconds) noexcept
{
    const auto localMs = unixMs + static_cast<std::int64_t> (utcOffsetSeconds) * 1000;
    // Rounding down keeps the remainders non-negative before 1970: -1 ms at offset 0 gives second
    // -1 and 999 ms, printed as 1969-12-31T23:59:59.999Z.
    const auto localSeconds = floorDiv (localMs, 1000);
    const auto millis = localMs - localSeconds * 1000;
    const auto days = floorDiv (localSeconds, 86400);
    const auto secondOfDay = localSeconds - days * 86400;

    std::int64_t year = 0;
    int month = 0, day = 0;
    civilFromDays (days, year, month, day);

    out.addPadded (year, 4).addChar ('-').addPadded (month, 2).addChar ('-').addPadded (day, 2).addChar ('T');
    out.addPadded (secondOfDay / 3600, 2).addChar (':').addPadded (secondOfDay / 60 % 60, 2).addChar (':');
    out.addPadded (secondOfDay % 60, 2).addChar ('.').addPadded (millis, 3);

    const auto offsetMinutes = utcOffsetSeconds / 60;

    if (offsetMinutes == 0)
    {
        out.addChar ('Z');
        return;
    }

    // The sign is printed apart from the parts, so -12600 s, or -210 minutes, becomes "-03:30".
    const auto magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    out.addChar (offsetMinutes < 0 ? '-' : '+').addPadded (magnitude / 60, 2).addChar (':').addPadded (magnitude % 60, 2);
}

std::int64_t wallClockMillis() noexcept
{
    timespec now {};
    ::clock_gettime (CLOCK_REALTIME, &now);
    return static_cast<std::int64_t> (now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
} // namespace quillmoor::signalsafe
