/*
 * Supplies the time stamps and small-file access used by the other diagnostics code. Time texts
 * are built in a caller's buffer from a per-thread cache of the current second, so most of the
 * cost of local time is paid once a second. Files are replaced through a temporary file and read
 * back with a size limit, since their content may be damaged.
 */
#include "diagnostics/DiagnosticFiles.h"

#include "foundation/UntrustedFile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <sys/stat.h>

namespace quillmoor::diagnostics
{
namespace
{
/** The text of one second ("2026-03-01T14:05:09") and its UTC offset ("+01:00" or "Z"),
    kept per thread: events arrive many times a second, and turning the time into local
    time is what costs. */
struct LocalSecond
{
    // No millisecond value divides down to this number, so the first call on a thread fills the
    // cache.
    std::int64_t second = std::numeric_limits<std::int64_t>::min();
    char dateTime[24] {};
    int dateTimeLength = 0;
    char offset[16] {};
    int offsetLength = 0;

    void update (std::int64_t newSecond)
    {
        second = newSecond;
        const auto t = static_cast<std::time_t> (newSecond);
        std::tm local {};
        ::localtime_r (&t, &local);

        dateTimeLength = fitted (std::snprintf (dateTime, sizeof (dateTime), "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
                                                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec),
                                 sizeof (dateTime));

        // tm_gmtoff is in seconds: 19800 gives 330 minutes, written as "+05:30".
        const auto minutes = static_cast<int> (local.tm_gmtoff / 60);
        offsetLength = minutes == 0 ? fitted (std::snprintf (offset, sizeof (offset), "Z"), sizeof (offset))
                                    : fitted (std::snprintf (offset, sizeof (offset), "%+03d:%02d", minutes / 60, std::abs (minutes) % 60),
                                              sizeof (offset));
    }

    /** The length snprintf wrote, for a result that may have been cut or failed. */
    static int fitted (int written, std::size_t capacity)
    {
        // snprintf() returns the length it wanted, or a negative number on failure. A wanted
        // length of 30 in a 24-byte buffer becomes 23, the characters really there.
        return std::clamp (written, 0, static_cast<int> (capacity) - 1);
    }
};
} // namespace

int formatTimeText (std::int64_t unixMs, char* out)
{
    thread_local LocalSecond cache;
    // Rounds down for times before the epoch too. For -1 the second is -1 and the milliseconds are
    // 999; plain division would give second 0 and -1 milliseconds, which breaks the digits below.
    const auto second = unixMs >= 0 ? unixMs / 1000 : (unixMs - 999) / 1000;
    const auto millis = static_cast<int> (unixMs - second * 1000);

    if (second != cache.second)
        cache.update (second);

    // At most 23 characters of date and time, 4 of milliseconds, 15 of offset and the terminating
    // zero make 43 bytes, which fits maxTimeTextBytes.
    char* p = out;
    std::memcpy (p, cache.dateTime, static_cast<std::size_t> (cache.dateTimeLength));
    p += cache.dateTimeLength;
    *p++ = '.';
    *p++ = static_cast<char> ('0' + millis / 100);
    *p++ = static_cast<char> ('0' + millis / 10 % 10);
    *p++ = static_cast<char> ('0' + millis % 10);
    std::memcpy (p, cache.offset, static_cast<std::size_t> (cache.offsetLength));
    p += cache.offsetLength;
    *p = 0;
    return static_cast<int> (p - out);
}

juce::String timeText (std::int64_t unixMs)
{
    char text[maxTimeTextBytes];
    const auto length = formatTimeText (unixMs, text);
    return juce::String::fromUTF8 (text, length);
}

std::int64_t parseTimeText (const juce::String& text)
{
    if (text.isEmpty())
        return 0;

    return juce::Time::fromISO8601 (text).toMilliseconds();
}

bool existsAsFile (const juce::File& file)
{
    struct stat info {};
    return file != juce::File() && ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

bool replaceFileContent (const juce::File& file, const std::string& bytes)
{
    if (file == juce::File())
        return false;

    // Its destructor deletes the temporary file, so the early returns below leave the target as it
    // was and nothing beside it.
    juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);

    {
        // The block closes the stream before the file is moved.
        juce::FileOutputStream out (temporary.getFile());

        if (! out.openedOk() || ! out.write (bytes.data(), bytes.size()))
            return false;

        // write() may merely fill the stream's buffer, so a full disk can first show up in the
        // status after this flush.
        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    return temporary.overwriteTargetFileWithTemporary();
}

juce::var readJsonFile (const juce::File& file)
{
    return untrusted::readJson (file, maxSmallFileBytes).value;
}

juce::String readTextFile (const juce::File& file)
{
    const auto read = untrusted::readFile (file, maxSmallFileBytes);
    return juce::String::fromUTF8 (read.bytes.data(), static_cast<int> (read.bytes.size()));
}
} // namespace quillmoor::diagnostics
