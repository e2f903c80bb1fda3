#include "profiling/StackCapture.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <link.h>
#include <mutex>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace quillmoor::stackcapture
{
namespace
{
constexpr std::uint64_t addressMask = 0x7fffffffffffULL;

class LinuxTarget final : public Target
{
public:
    pthread_t thread {};
    pid_t tid = 0;
    std::uint64_t stackTop = 0;
};

/** What the signal handler hands back: written on the target thread, read by the
    capturing thread once `doneGeneration` names its request. One capture at a time. */
struct HandlerExchange
{
    sem_t done;
    std::atomic<int> doneGeneration { 0 };
    std::atomic<std::uint64_t> stackTop { 0 };
    bool contextRead = false;
    int count = 0;
    std::uint64_t addresses[maxFrames] {};
};

HandlerExchange& exchange()
{
    static HandlerExchange* instance = []
    {
        auto* e = new HandlerExchange(); // lives as long as the process: a late handler may still use it
        sem_init (&e->done, 0, 0);
        return e;
    }();
    return *instance;
}

std::mutex& captureMutex()
{
    static std::mutex mutex;
    return mutex;
}

int captureSignal()
{
    return SIGRTMIN + 5;
}

/** Runs on the target thread: no allocation, no lock, nothing printed. */
void captureHandler (int, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    auto& e = exchange();
    e.contextRead = false;
    e.count = 0;

#if defined(__x86_64__)
    if (const auto* uc = static_cast<const ucontext_t*> (context))
    {
        const auto& regs = uc->uc_mcontext.gregs;
        e.count = walkFramePointers (static_cast<std::uint64_t> (regs[REG_RIP]), static_cast<std::uint64_t> (regs[REG_RBP]),
                                     static_cast<std::uint64_t> (regs[REG_RSP]), e.stackTop.load(), e.addresses, maxFrames);
        e.contextRead = true;
    }
#else
    (void) context;
#endif

    e.doneGeneration.store (info->si_value.sival_int);
    sem_post (&e.done);
    errno = savedErrno;
}

bool installHandlerOnce()
{
    static const bool installed = []
    {
        struct sigaction action {};
        action.sa_sigaction = captureHandler;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset (&action.sa_mask);
        exchange();
        return sigaction (captureSignal(), &action, nullptr) == 0;
    }();
    return installed;
}

juce::String hex (std::uint64_t value)
{
    return "0x" + juce::String::toHexString (static_cast<juce::int64> (value));
}

juce::String demangled (const char* name)
{
    if (std::strncmp (name, "_Z", 2) == 0)
    {
        int status = -1;
        if (char* text = abi::__cxa_demangle (name, nullptr, nullptr, &status))
        {
            juce::String result = status == 0 ? juce::String::fromUTF8 (text) : juce::String::fromUTF8 (name);
            std::free (text);
            return result;
        }
    }

    return juce::String::fromUTF8 (name);
}

struct BuildIdSearch
{
    std::uint64_t base = 0;
    juce::String buildId;
};

int findBuildId (dl_phdr_info* info, size_t, void* data)
{
    auto& search = *static_cast<BuildIdSearch*> (data);

    // The ELF header sits at the first loaded segment's address.
    std::uint64_t header = 0;
    bool found = false;
    for (int i = 0; i < info->dlpi_phnum && ! found; ++i)
        if (info->dlpi_phdr[i].p_type == PT_LOAD)
        {
            header = info->dlpi_addr + info->dlpi_phdr[i].p_vaddr - info->dlpi_phdr[i].p_offset;
            found = true;
        }

    if (! found || header != search.base)
        return 0;

    for (int i = 0; i < info->dlpi_phnum; ++i)
    {
        const auto& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_NOTE)
            continue;

        auto* note = reinterpret_cast<const std::uint8_t*> (info->dlpi_addr + segment.p_vaddr);
        const auto* end = note + segment.p_memsz;

        while (note + sizeof (ElfW (Nhdr)) <= end)
        {
            const auto* head = reinterpret_cast<const ElfW (Nhdr)*> (note);
            const auto* name = note + sizeof (ElfW (Nhdr));
            const auto* desc = name + ((head->n_namesz + 3u) & ~3u);
            const auto* next = desc + ((head->n_descsz + 3u) & ~3u);

            if (next > end)
                break;

            if (head->n_type == NT_GNU_BUILD_ID && head->n_namesz == 4 && std::memcmp (name, "GNU", 4) == 0)
            {
                search.buildId = buildIdText (desc, head->n_descsz);
                return 1;
            }

            note = next;
        }
    }

    return 1;
}
} // namespace

//==============================================================================
std::shared_ptr<Target> targetForCurrentThread()
{
    auto target = std::make_shared<LinuxTarget>();
    target->thread = pthread_self();
    target->tid = static_cast<pid_t> (::syscall (SYS_gettid));

    pthread_attr_t attributes;
    if (pthread_getattr_np (target->thread, &attributes) == 0)
    {
        void* base = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack (&attributes, &base, &size) == 0)
            target->stackTop = reinterpret_cast<std::uint64_t> (base) + size;
        pthread_attr_destroy (&attributes);
    }

    if (target->stackTop == 0)
        target->tid = 0; // no usable target without its stack's bounds

    return target;
}

RawStack capture (const std::shared_ptr<Target>& target)
{
    RawStack stack;
    auto* thread = dynamic_cast<LinuxTarget*> (target.get());

    if (thread == nullptr || thread->tid == 0)
    {
        stack.status = "no_target";
        return stack;
    }

    if (pthread_equal (thread->thread, pthread_self()))
    {
        stack.status = "self";
        return stack;
    }

    const std::lock_guard<std::mutex> lock (captureMutex());
    static int generation = 0;
    const int request = ++generation;
    auto& e = exchange();
    e.stackTop = thread->stackTop;

    const auto start = std::chrono::steady_clock::now();

    sigval value {};
    value.sival_int = request;
    if (! installHandlerOnce() || pthread_sigqueue (thread->thread, captureSignal(), value) != 0)
    {
        stack.status = "suspend_failed";
        return stack;
    }

    // The handler answers within a moment unless the thread blocks the signal.
    timespec deadline {};
    clock_gettime (CLOCK_MONOTONIC, &deadline);
    deadline.tv_nsec += 200 * 1000 * 1000;
    if (deadline.tv_nsec >= 1000000000)
    {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
    }

    while (e.doneGeneration.load() != request)
        if (sem_clockwait (&e.done, CLOCK_MONOTONIC, &deadline) != 0 && errno != EINTR)
            break;

    if (e.doneGeneration.load() != request)
    {
        stack.status = "suspend_failed";
        return stack;
    }

    stack.stoppedUs = static_cast<double> (std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now() - start).count()) / 1000.0;

    if (! e.contextRead)
    {
        stack.status = "context_failed";
        return stack;
    }

    stack.status = "ok";
    stack.count = e.count;
    std::copy (e.addresses, e.addresses + e.count, stack.addresses.begin());
    return stack;
}

int walkFramePointers (std::uint64_t ip, std::uint64_t fp, std::uint64_t sp, std::uint64_t stackTop,
                       std::uint64_t* addresses, int capacity) noexcept
{
    if (ip == 0 || capacity <= 0)
        return 0;

    addresses[0] = ip & addressMask;
    int position = 1;

    for (auto frame = fp;;)
    {
        if (position >= capacity || frame % 8 != 0 || frame < sp || frame + 16 > stackTop)
            break;

        const auto returnAddress = reinterpret_cast<const std::uint64_t*> (frame)[1] & addressMask;
        if (returnAddress == 0)
            break;

        const auto next = reinterpret_cast<const std::uint64_t*> (frame)[0];
        addresses[position++] = returnAddress;

        if (next <= frame)
            break;

        frame = next;
    }

    return position;
}

//==============================================================================
Frame FrameResolver::resolve (std::uint64_t address, int position)
{
    Frame frame;
    frame.address = address;

    const auto lookup = position > 0 && address != 0 ? address - 1 : address;
    Dl_info info {};

    if (dladdr (reinterpret_cast<void*> (lookup), &info) == 0 || info.dli_fbase == nullptr)
        return frame;

    const auto base = reinterpret_cast<std::uint64_t> (info.dli_fbase);
    auto known = byBase.find (base);

    if (known == byBase.end())
    {
        Module module;
        const auto path = info.dli_fname != nullptr ? juce::String::fromUTF8 (info.dli_fname) : juce::String();
        const auto cut = std::max (path.lastIndexOfChar ('/'), path.lastIndexOfChar ('\\'));
        module.name = cut >= 0 ? path.substring (cut + 1) : path;

        BuildIdSearch search { base, {} };
        dl_iterate_phdr (findBuildId, &search);
        module.buildId = search.buildId;

        known = byBase.emplace (base, module).first;
        modules[module.name] = module;
    }

    frame.module = known->second.name;
    frame.moduleOffset = address - base;

    const auto symbolAddress = reinterpret_cast<std::uint64_t> (info.dli_saddr);
    if (info.dli_sname != nullptr && info.dli_saddr != nullptr && symbolAddress <= lookup && lookup - symbolAddress <= 65536)
    {
        auto name = demangled (info.dli_sname);
        if (name.length() > 200)
            name = name.substring (0, 200) + "[trimmed]";

        frame.symbol = name;
        frame.symbolOffset = address - symbolAddress;
    }

    return frame;
}

juce::String buildIdText (const std::uint8_t* bytes, size_t size)
{
    juce::String digits;
    for (size_t i = 0; i < size; ++i)
        digits << juce::String::toHexString (bytes[i]).paddedLeft ('0', 2);

    digits = digits.toUpperCase();

    if (size != 16)
        return digits;

    return digits.substring (0, 8) + "-" + digits.substring (8, 12) + "-" + digits.substring (12, 16) + "-" + digits.substring (16, 20) + "-"
         + digits.substring (20);
}

juce::String frameKey (const Frame& frame)
{
    if (frame.module.isEmpty())
        return "?" + hex (frame.address);

    if (frame.symbol.isNotEmpty())
        return frame.module + "!" + frame.symbol;

    return frame.module + "+" + hex (frame.moduleOffset);
}

juce::String frameText (const Frame& frame)
{
    if (frame.module.isEmpty())
        return "?" + hex (frame.address);

    auto text = frame.module + "+" + hex (frame.moduleOffset);
    if (frame.symbol.isNotEmpty())
        text << " (" << frame.symbol << "+" << hex (frame.symbolOffset) << ")";
    return text;
}
} // namespace quillmoor::stackcapture
