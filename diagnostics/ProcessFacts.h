#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

namespace quillmoor
{
/** Facts about the machine and its processes that diagnostics records.

    Every query answers its "unknown" value instead of failing and never throws:
    0 for times, -1 for sizes and counts, empty text for names. Tests substitute their
    own facts to play a reused process id or a process that has gone. */
class ProcessFacts
{
public:
    virtual ~ProcessFacts() = default;

    /** Boot time of the operating system, ms since the Unix epoch; 0 unknown. */
    virtual std::int64_t bootTimeUnixMs() const = 0;

    /** Start time of process `pid`, ms since the Unix epoch; 0 when the process does not
        exist (a process that has exited but not been reaped counts as gone) or cannot
        be read. */
    virtual std::int64_t processStartedAtUnixMs (int pid) const = 0;

    /** Id of the calling process. */
    virtual int currentProcessId() const = 0;

    /** Resident memory of the calling process in bytes; -1 unknown. */
    virtual std::int64_t residentBytes() const = 0;

    /** Number of threads of the calling process; -1 unknown. */
    virtual int threadCount() const = 0;

    /** The processor's brand text, at most 63 bytes; empty unknown. */
    virtual juce::String cpuBrand() const = 0;

    /** The name of process `pid` (its executable's file name); empty unknown. */
    virtual juce::String processName (int pid) const = 0;

    /** "Linux " followed by the kernel release; "Linux" alone when the release is unknown. */
    virtual juce::String operatingSystem() const = 0;

    /** The facts of this machine, read from /proc. */
    static ProcessFacts& system();
};

/** ProcessFacts read from the Linux /proc file system. */
class LinuxProcessFacts final : public ProcessFacts
{
public:
    std::int64_t bootTimeUnixMs() const override;
    std::int64_t processStartedAtUnixMs (int pid) const override;
    int currentProcessId() const override;
    std::int64_t residentBytes() const override;
    int threadCount() const override;
    juce::String cpuBrand() const override;
    juce::String processName (int pid) const override;
    juce::String operatingSystem() const override;
};

namespace processfacts
{
/** Writes the name of process `pid` into `out` (zero-terminated, at most capacity - 1
    bytes, cut at the first line break) and returns its length; 0 when unknown.

    The name is the file name of the process's executable (without a " (deleted)" note),
    or, when that cannot be read, the file name of the first word of its command line.
    The kernel's short process name is never used: it keeps only 15 characters.

    Uses only open, read, readlink and close on a stack buffer, so a signal handler may
    call it. */
std::size_t readProcessName (int pid, char* out, std::size_t capacity) noexcept;

/** Parses the start time in clock ticks since boot (field 22) from the text of
    /proc/<pid>/stat; -1 when the text is malformed or the process is a zombie. */
std::int64_t startTicksFromStatText (const char* text, std::size_t length) noexcept;

/** The value of a "Key:   value" line of a /proc text as a number; -1 when missing. */
std::int64_t numberAfterKey (const juce::String& text, const juce::String& key);

/** Cuts a text to at most `maxBytes` UTF-8 bytes without splitting a character. */
juce::String cutToBytes (const juce::String& text, std::size_t maxBytes);
} // namespace processfacts
} // namespace quillmoor
