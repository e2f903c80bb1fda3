/*
 * Counts what code inside a marked real-time section does against the rules. Replacements for the
 * allocation, free and lock functions note each call made inside a section, then forward to the C
 * library; log lines arrive through the logger that RealTimeChecker installs. The four counters
 * belong to the whole process and run whether or not a checker exists, so the constructor clears
 * them first. getViolations() reads them and reset() starts them again.
 */
#include "audioengine/testing/RealTimeChecker.h"

#include <atomic>
#include <dlfcn.h>
#include <new>
#include <pthread.h>

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
 // These sanitizers replace the same functions themselves, so the counting versions are left out
 // and only log lines are counted.
 #define QM_REALTIME_INTERPOSERS 0
#else
 #define QM_REALTIME_INTERPOSERS 1
#endif

namespace
{
std::atomic<int> allocations { 0 }, frees { 0 }, mutexLocks { 0 }, logLines { 0 };

bool insideMarkedSection() noexcept
{
    // Runs within every interposed call, so it must not allocate or lock itself: that would come
    // straight back here.
    return audioengine::realtime::isInsideSection();
}

/** Places to stop a debugger at when marked code breaks a rule. */
__attribute__ ((noinline)) void allocatedInRealTimeSection() noexcept { allocations.fetch_add (1, std::memory_order_relaxed); }
__attribute__ ((noinline)) void freedInRealTimeSection() noexcept { frees.fetch_add (1, std::memory_order_relaxed); }
__attribute__ ((noinline)) void lockedInRealTimeSection() noexcept { mutexLocks.fetch_add (1, std::memory_order_relaxed); }

[[maybe_unused]] void noteAllocation() noexcept
{
    if (insideMarkedSection())
        allocatedInRealTimeSection();
}

[[maybe_unused]] void noteFree (void* p) noexcept
{
    // Freeing null does nothing, so it is not counted.
    if (p != nullptr && insideMarkedSection())
        freedInRealTimeSection();
}

[[maybe_unused]] void noteLock() noexcept
{
    if (insideMarkedSection())
        lockedInRealTimeSection();
}

/** The C library's own function behind an interposed name (glibc 2.36 has no hooks). */
template <typename Function>
Function realFunction (std::atomic<Function>& cache, const char* name) noexcept
{
    auto f = cache.load (std::memory_order_acquire);

    if (f == nullptr)
    {
        // RTLD_NEXT skips this program's own definition; finding that one would make the
        // interposer call itself without end. Two threads may both look the name up, but they
        // store the same address.
        f = reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
        cache.store (f, std::memory_order_release);
    }

    return f;
}
} // namespace

#if QM_REALTIME_INTERPOSERS
extern "C"
{
// glibc's own entry points, called directly because dlsym() may allocate and would then re-enter
// these functions before the lookup was done.
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void __libc_free (void*);

void* malloc (size_t n) { noteAllocation(); return __libc_malloc (n); }
void* calloc (size_t n, size_t s) { noteAllocation(); return __libc_calloc (n, s); }
// Counts as one allocation, even when the block moves and the old one is released.
void* realloc (void* p, size_t n) { noteAllocation(); return __libc_realloc (p, n); }
void free (void* p) { noteFree (p); __libc_free (p); }

// Each expansion keeps its own cached pointer. The call is noted before it is forwarded, so a
// try-lock that fails counts too.
#define QM_INTERPOSE_LOCK(name, Object)                                                           \
    int name (Object* object)                                                                     \
    {                                                                                             \
        static std::atomic<int (*) (Object*)> real { nullptr };                                   \
        noteLock();                                                                               \
        return realFunction (real, #name) (object);                                               \
    }

QM_INTERPOSE_LOCK (pthread_mutex_lock, pthread_mutex_t)
QM_INTERPOSE_LOCK (pthread_mutex_trylock, pthread_mutex_t)
QM_INTERPOSE_LOCK (pthread_rwlock_rdlock, pthread_rwlock_t)
QM_INTERPOSE_LOCK (pthread_rwlock_wrlock, pthread_rwlock_t)
QM_INTERPOSE_LOCK (pthread_rwlock_tryrdlock, pthread_rwlock_t)
QM_INTERPOSE_LOCK (pthread_rwlock_trywrlock, pthread_rwlock_t)

#undef QM_INTERPOSE_LOCK

int pthread_rwlock_timedrdlock (pthread_rwlock_t* lock, const struct timespec* until)
{
    // Written out by hand because the macro handles functions with a single argument.
    static std::atomic<int (*) (pthread_rwlock_t*, const struct timespec*)> real { nullptr };
    noteLock();
    return realFunction (real, "pthread_rwlock_timedrdlock") (lock, until);
}

int pthread_rwlock_timedwrlock (pthread_rwlock_t* lock, const struct timespec* until)
{
    static std::atomic<int (*) (pthread_rwlock_t*, const struct timespec*)> real { nullptr };
    noteLock();
    return realFunction (real, "pthread_rwlock_timedwrlock") (lock, until);
}
}

void* operator new (size_t n)
{
    noteAllocation();

    // Goes past malloc() above, so one `new` counts once. Zero bytes become one, since malloc (0)
    // may return null, which would be taken for a failure here.
    if (auto* p = __libc_malloc (n == 0 ? 1 : n))
        return p;

    throw std::bad_alloc();
}

// Leaves the counting to the operator it calls.
void* operator new[] (size_t n) { return operator new (n); }
void* operator new (size_t n, const std::nothrow_t&) noexcept { noteAllocation(); return __libc_malloc (n == 0 ? 1 : n); }
void* operator new[] (size_t n, const std::nothrow_t&) noexcept { noteAllocation(); return __libc_malloc (n == 0 ? 1 : n); }
void operator delete (void* p) noexcept { noteFree (p); __libc_free (p); }
void operator delete[] (void* p) noexcept { noteFree (p); __libc_free (p); }
void operator delete (void* p, size_t) noexcept { noteFree (p); __libc_free (p); }
void operator delete[] (void* p, size_t) noexcept { noteFree (p); __libc_free (p); }
#endif

namespace audioengine::testing
{
RealTimeChecker::RealTimeChecker()
{
    reset();
    previousLogger = juce::Logger::getCurrentLogger();
    juce::Logger::setCurrentLogger (this);
}

RealTimeChecker::~RealTimeChecker()
{
    // Must happen before this object goes, or juce::Logger would keep a pointer to a destroyed
    // logger.
    juce::Logger::setCurrentLogger (previousLogger);
}

void RealTimeChecker::logMessage (const juce::String& message)
{
    if (insideMarkedSection())
        logLines.fetch_add (1, std::memory_order_relaxed);

    // Goes to the debug output and not to the previous logger, which receives nothing while the
    // checker is installed.
    juce::Logger::outputDebugString (message);
}

RealTimeViolations RealTimeChecker::getViolations() const noexcept
{
    // Four separate reads, not one snapshot: let the marked threads come to rest first if the
    // figures must belong together.
    return { allocations.load(), frees.load(), mutexLocks.load(), logLines.load() };
}

void RealTimeChecker::reset() noexcept
{
    allocations = 0;
    frees = 0;
    mutexLocks = 0;
    logLines = 0;
}

bool RealTimeChecker::interposersAreActive() noexcept
{
    return QM_REALTIME_INTERPOSERS != 0;
}
} // namespace audioengine::testing
