/*
 * Reads facts about this and other processes from Linux's /proc files, the system clocks and
 * uname. The LinuxProcessFacts methods fetch the raw data, while the parsing functions in
 * processfacts work on plain text and so need no live process. Failures come back as values: 0 for
 * times, -1 for memory and thread counts, empty text for processor and process names.
 * readProcessName keeps to fixed stack buffers and plain system calls, and allocates nothing.
 */
#include "diagnostics/ProcessFacts.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/utsname.h>
#include <ctime>
#include <unistd.h>

namespace quillmoor
{
namespace
{
/** Reads a whole (small) file with plain system calls; /proc files report no size, so
    it reads until the end. Returns false when the file cannot be opened or read. */
bool readWholeFile (const char* path, std::string& out, std::size_t maxBytes = 1 << 20)
{
    out.clear();
    const int fd = ::open (path, O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return false;

    char buffer[4096];
    bool ok = true;

    // The limit is tested before each read, so the text can run up to 4095 bytes past maxBytes.
    while (out.size() < maxBytes)
    {
        const auto n = ::read (fd, buffer, sizeof (buffer));

        // A signal can interrupt the read before any data arrives; that is no failure, so it is
        // tried again.
        if (n < 0 && errno == EINTR)
            continue;

        if (n < 0)
            ok = false;

        if (n <= 0)
            break;

        out.append (buffer, static_cast<std::size_t> (n));
    }

    ::close (fd);
    return ok;
}

/** Writes "/proc/<pid>/<leaf>" into `out` without allocating. */
void procPath (char* out, std::size_t capacity, int pid, const char* leaf) noexcept
{
    char digits[16];
    int count = 0;

    // Digits come out last first and are written back in reverse: 407 is stored as 7, 0, 4. The
    // count test makes pid 0 still yield one digit.
    for (unsigned value = static_cast<unsigned> (pid); count == 0 || value != 0; value /= 10)
        digits[count++] = static_cast<char> ('0' + value % 10);

    std::size_t used = 0;
    auto put = [&] (char c) { if (used + 1 < capacity) out[used++] = c; };

    for (const char* p = "/proc/"; *p != 0; ++p)
        put (*p);

    while (count > 0)
        put (digits[--count]);

    put ('/');

    for (const char* p = leaf; *p != 0; ++p)
        put (*p);

    out[used] = 0;
}

/** Copies the file-name part of path[0, length) into out, cut at the first line break
    and to capacity - 1 bytes on a character boundary. */
std::size_t copyBaseName (const char* path, std::size_t length, char* out, std::size_t capacity) noexcept
{
    std::size_t start = 0;

    for (std::size_t i = 0; i < length; ++i)
        if (path[i] == '/')
            start = i + 1;

    std::size_t n = 0;
    bool cut = false;

    for (std::size_t i = start; i < length; ++i)
    {
        if (path[i] == '\n' || path[i] == '\r')
            break;

        if (n + 1 >= capacity)
        {
            // A continuation byte (10xxxxxx) here means its character is already partly copied.
            // "aé" is 61 c3 a9; with a capacity of 3, a9 does not fit, so c3 is dropped as well
            // and "a" remains.
            cut = (static_cast<unsigned char> (path[i]) & 0xc0) == 0x80;
            break;
        }

        out[n++] = path[i];
    }

    // A cut inside a multi-byte character drops the partial character.
    if (cut)
    {
        while (n > 0 && (static_cast<unsigned char> (out[n - 1]) & 0xc0) == 0x80)
            --n;

        if (n > 0)
            --n;
    }

    out[n] = 0;
    return n;
}

std::int64_t clockTicksPerSecond()
{
    static const std::int64_t ticks = []
    {
        const auto value = ::sysconf (_SC_CLK_TCK);
        return value > 0 ? static_cast<std::int64_t> (value) : std::int64_t { 100 };
    }();

    return ticks;
}
} // namespace

namespace processfacts
{
std::size_t readProcessName (int pid, char* out, std::size_t capacity) noexcept
{
    if (out == nullptr || capacity == 0)
        return 0;

    out[0] = 0;

    if (pid < 1)
        return 0;

    char path[64];
    char target[4096];

    procPath (path, sizeof (path), pid, "exe");
    auto length = ::readlink (path, target, sizeof (target));

    if (length > 0)
    {
        // Linux adds this note to the link when the running executable's file has been removed or
        // replaced, for example by an update; it is not part of the name.
        static constexpr char deletedNote[] = " (deleted)";
        constexpr std::size_t noteLength = sizeof (deletedNote) - 1;
        auto n = static_cast<std::size_t> (length);

        if (n > noteLength && std::memcmp (target + n - noteLength, deletedNote, noteLength) == 0)
            n -= noteLength;

        if (const auto copied = copyBaseName (target, n, out, capacity); copied > 0)
            return copied;
    }

    // The executable link is unreadable for processes of other users; their command line
    // is not.
    procPath (path, sizeof (path), pid, "cmdline");
    const int fd = ::open (path, O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return 0;

    std::size_t used = 0;

    while (used < sizeof (target))
    {
        const auto n = ::read (fd, target + used, sizeof (target) - used);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            break;

        used += static_cast<std::size_t> (n);
    }

    ::close (fd);

    // Arguments in cmdline are separated by zero bytes, and only the first one names the program.
    // An empty command line, as kernel threads have, gives a length of 0.
    std::size_t firstWord = 0;

    while (firstWord < used && target[firstWord] != 0)
        ++firstWord;

    return copyBaseName (target, firstWord, out, capacity);
}

std::int64_t startTicksFromStatText (const char* text, std::size_t length) noexcept
{
    // "pid (name) state ppid ...": the name may hold blanks and parentheses, so the fields
    // are counted from the last closing parenthesis. Field 3 (the state) follows it.
    const char* end = text + length;
    const char* close = nullptr;

    for (const char* p = text; p < end; ++p)
        if (*p == ')')
            close = p;

    if (close == nullptr)
        return -1;

    // The name is field 2, and the counter goes up before each word, so the state becomes 3 and
    // the start time 22. In "7 (a) b) S 1" counting starts after the second closing parenthesis.
    int field = 2;
    const char* p = close + 1;

    while (p < end)
    {
        while (p < end && *p == ' ')
            ++p;

        if (p >= end)
            break;

        ++field;
        const char* wordStart = p;

        while (p < end && *p != ' ' && *p != '\n')
            ++p;

        // A zombie or dead process is treated as not running, though its entry still exists.
        if (field == 3 && (*wordStart == 'Z' || *wordStart == 'X'))
            return -1;

        if (field == 22)
        {
            std::int64_t ticks = 0;

            for (const char* q = wordStart; q < p; ++q)
            {
                if (*q < '0' || *q > '9')
                    return -1;

                ticks = ticks * 10 + (*q - '0');
            }

            return p > wordStart ? ticks : -1;
        }

        if (p < end && *p == '\n')
            break;
    }

    return -1;
}

std::int64_t numberAfterKey (const juce::String& text, const juce::String& key)
{
    // A line counts only if a colon follows the key, so "Threads" cannot match a longer key.
    // "VmRSS:   1234 kB" gives 1234, as the number ends at the blank. The first matching line
    // decides, even if its value is no number.
    for (const auto& line : juce::StringArray::fromLines (text))
    {
        if (! line.startsWith (key))
            continue;

        const auto rest = line.substring (key.length()).trimStart();

        if (! rest.startsWithChar (':'))
            continue;

        const auto value = rest.substring (1).trim();

        if (value.isEmpty() || ! juce::CharacterFunctions::isDigit (value[0]))
            return -1;

        return value.getLargeIntValue();
    }

    return -1;
}

juce::String cutToBytes (const juce::String& text, std::size_t maxBytes)
{
    if (text.getNumBytesAsUTF8() <= maxBytes)
        return text;

    auto start = text.getCharPointer();
    auto p = start;

    // The step is one whole character, so a multi-byte one is kept entirely or not at all: "aé"
    // cut to 2 bytes gives "a".
    while (! p.isEmpty())
    {
        auto next = p;
        next.getAndAdvance();

        if (static_cast<std::size_t> (next.getAddress() - start.getAddress()) > maxBytes)
            break;

        p = next;
    }

    return juce::String (start, p);
}
} // namespace processfacts

ProcessFacts& ProcessFacts::system()
{
    static LinuxProcessFacts facts;
    return facts;
}

std::int64_t LinuxProcessFacts::bootTimeUnixMs() const
{
    std::string text;

    if (! readWholeFile ("/proc/stat", text))
        return 0;

    // The leading line break keeps the key at the start of a line; the 7 added below is the length
    // of this search text.
    const auto at = text.find ("\nbtime ");

    if (at == std::string::npos)
        return 0;

    std::int64_t seconds = 0;

    for (auto i = at + 7; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        seconds = seconds * 10 + (text[i] - '0');

    return seconds >= 1 ? seconds * 1000 : 0;
}

std::int64_t LinuxProcessFacts::processStartedAtUnixMs (int pid) const
{
    if (pid < 1)
        return 0;

    char path[64];
    procPath (path, sizeof (path), pid, "stat");
    std::string text;

    if (! readWholeFile (path, text, 8192))
        return 0;

    const auto ticks = processfacts::startTicksFromStatText (text.data(), text.size());

    if (ticks < 0)
        return 0;

    // The start ticks count from boot on the clock that keeps running through suspend, so the
    // age is measured on that clock and placed on the wall clock from now. (/proc/stat's
    // "btime" holds whole seconds only and would put the start up to a second off.)
    timespec sinceBoot {};
    timespec wall {};

    if (::clock_gettime (CLOCK_BOOTTIME, &sinceBoot) != 0 || ::clock_gettime (CLOCK_REALTIME, &wall) != 0)
        return 0;

    const auto millisOf = [] (const timespec& t)
    { return static_cast<std::int64_t> (t.tv_sec) * 1000 + t.tv_nsec / 1'000'000; };
    // Multiplying before dividing keeps the milliseconds. At 100 ticks a second, 95000 ticks are
    // 950000 ms after boot; with 1000000 ms on the boot clock the age is 50000 ms, which is then
    // taken off the wall clock. The floor of 0 keeps a start from landing in the future.
    const auto ageMs = std::max (std::int64_t { 0 }, millisOf (sinceBoot) - ticks * 1000 / clockTicksPerSecond());
    return millisOf (wall) - ageMs;
}

int LinuxProcessFacts::currentProcessId() const
{
    return static_cast<int> (::getpid());
}

std::int64_t LinuxProcessFacts::residentBytes() const
{
    std::string text;

    if (! readWholeFile ("/proc/self/status", text))
        return -1;

    const auto kilobytes = processfacts::numberAfterKey (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())), "VmRSS");
    // VmRSS is given in units of 1024 bytes.
    return kilobytes >= 0 ? kilobytes * 1024 : -1;
}

int LinuxProcessFacts::threadCount() const
{
    std::string text;

    if (! readWholeFile ("/proc/self/status", text))
        return -1;

    const auto threads = processfacts::numberAfterKey (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())), "Threads");
    // A live process has at least one thread, so 0 also counts as a failed reading.
    return threads > 0 ? static_cast<int> (threads) : -1;
}

juce::String LinuxProcessFacts::cpuBrand() const
{
    std::string text;

    // The limit is raised because this file repeats a block for each logical processor; the first
    // model name found stands for the machine.
    if (! readWholeFile ("/proc/cpuinfo", text, 4 << 20))
        return {};

    for (const auto& line : juce::StringArray::fromLines (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()))))
    {
        if (! line.startsWith ("model name"))
            continue;

        const auto colon = line.indexOfChar (':');

        if (colon < 0)
            continue;

        return processfacts::cutToBytes (line.substring (colon + 1).trim(), 63);
    }

    return {};
}

juce::String LinuxProcessFacts::processName (int pid) const
{
    char name[256];
    const auto length = processfacts::readProcessName (pid, name, sizeof (name));
    return juce::String::fromUTF8 (name, static_cast<int> (length));
}

juce::String LinuxProcessFacts::operatingSystem() const
{
    struct utsname info {};

    // An unknown release still yields a usable system name.
    if (::uname (&info) != 0 || info.release[0] == 0)
        return "Linux";

    return juce::String ("Linux ") + juce::String::fromUTF8 (info.release);
}
} // namespace quillmoor
