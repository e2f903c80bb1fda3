/*
 * Writes a stack trace to a text file from inside a crash signal. install() does the preparation
 * while the program is healthy: it fills fixed buffers with the paths and the UTC offset and warms
 * up the stack walker. The callback then flushes the trace and formats one line at a time in a
 * shared buffer, writing each out before the next. The text goes to a temporary file that is
 * renamed at the end, so the final name holds a finished file. The buffers have no lock, so
 * writeCrashFile() must not run twice at once.
 */
#include "diagnostics/CrashRecorder.h"

#include "diagnostics/NativeTraceLog.h"
#include "foundation/SignalSafeText.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

namespace quillmoor::crashrecorder
{
namespace
{
constexpr int maxFrames = 128;

// Prepared by install().
char crashPath[4096];
char temporaryPath[4096];
char executablePath[4096];
long utcOffsetSeconds = 0;
void* frames[maxFrames];
char line[8192];

struct ImageMatch
{
    std::uintptr_t address = 0;
    const char* name = nullptr;
    std::uintptr_t base = 0;
    bool found = false;
};

// Called once per loaded image; returning 1 ends the walk and 0 goes on to the next image.
int findImage (dl_phdr_info* info, std::size_t, void* data) noexcept
{
    auto& match = *static_cast<ImageMatch*> (data);

    for (int i = 0; i < info->dlpi_phnum; ++i)
    {
        const auto& header = info->dlpi_phdr[i];

        if (header.p_type != PT_LOAD)
            continue;

        // A segment loaded at base 0x7f0000000000 with p_vaddr 0x1000 and p_memsz 0x2000 covers
        // 0x7f0000001000 up to, but not including, 0x7f0000003000. The match keeps the base, not
        // the segment start, so printed offsets count from the base.
        const auto start = info->dlpi_addr + header.p_vaddr;

        if (match.address >= start && match.address < start + header.p_memsz)
        {
            match.name = info->dlpi_name;
            match.base = info->dlpi_addr;
            match.found = true;
            return 1;
        }
    }

    return 0;
}

/** "#3 /usr/lib/x/libfoo.so+0x1a2b0 symbolName+0x1c (0x7f...)" */
void addFrameLine (signalsafe::FixedText& text, int index, void* frame) noexcept
{
    const auto address = reinterpret_cast<std::uintptr_t> (frame);
    text.addChar ('#').addDecimal (index).addChar (' ');

    ImageMatch image;
    image.address = address;
    ::dl_iterate_phdr (findImage, &image);

    if (image.found)
    {
        // The main program's image has an empty name.
        text.add (image.name != nullptr && image.name[0] != 0 ? image.name : executablePath);
        text.add ("+0x").addHex (address - image.base);
    }
    else
    {
        text.add ("??");
    }

    Dl_info symbol {};

    // dladdr() can find the image and still have no symbol for the address; the name is then left
    // out.
    if (::dladdr (frame, &symbol) != 0 && symbol.dli_sname != nullptr)
        text.addChar (' ').add (symbol.dli_sname).add ("+0x").addHex (address - reinterpret_cast<std::uintptr_t> (symbol.dli_saddr));

    text.add (" (0x").addHex (address).addChar (')');
}
} // namespace

void install (const juce::File& nativeCrashFile)
{
    signalsafe::copyText (nativeCrashFile.getFullPathName().toRawUTF8(), crashPath, sizeof (crashPath));
    // The temporary file sits in the same folder, since rename() cannot move a file across file
    // systems. "native-crash.txt" is written as ".native-crash.txt.writing".
    const auto temporary = nativeCrashFile.getSiblingFile ("." + nativeCrashFile.getFileName() + ".writing");
    signalsafe::copyText (temporary.getFullPathName().toRawUTF8(), temporaryPath, sizeof (temporaryPath));

    // readlink() adds no terminating zero, so one byte is kept free for it. A failure returns -1
    // and leaves an empty path.
    const auto length = ::readlink ("/proc/self/exe", executablePath, sizeof (executablePath) - 1);
    executablePath[length > 0 ? length : 0] = 0;

    utcOffsetSeconds = signalsafe::currentUtcOffsetSeconds();

    // The first capture loads the unwinder, which allocates: never inside the callback.
    ::backtrace (frames, 1);

    // Registered last, so the callback cannot run before its buffers are filled.
    juce::SystemStats::setApplicationCrashHandler (&nativeCrashCallback);
}

void writeCrashFile() noexcept
{
    // The path is empty until install() has run.
    if (crashPath[0] == 0)
        return;

    const int fd = ::open (temporaryPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    if (fd < 0)
        return;

    signalsafe::FixedText text (line, sizeof (line));
    text.add ("Captured at: ");
    signalsafe::addTimeText (text, signalsafe::wallClockMillis(), utcOffsetSeconds);
    text.add ("\r\n\r\n");
    signalsafe::writeAll (fd, text.data(), text.size());

    const auto count = ::backtrace (frames, maxFrames);

    // Naming frames takes the dynamic loader's lock; a crash inside the loader would
    // otherwise wait for it forever. The alarm's default action ends the process.
    ::alarm (3);

    for (int i = 0; i < count; ++i)
    {
        signalsafe::FixedText frameLine (line, sizeof (line));
        addFrameLine (frameLine, i, frames[i]);
        signalsafe::writeAll (fd, frameLine.data(), frameLine.size());
        signalsafe::writeAll (fd, "\r\n", 2);
    }

    ::alarm (0);
    ::close (fd);
    ::rename (temporaryPath, crashPath);
}

void nativeCrashCallback (void*)
{
    // The trace goes first, because the alarm in writeCrashFile() may end the process.
    NativeTraceLog::writePendingForSignal();
    writeCrashFile();
}
} // namespace quillmoor::crashrecorder
