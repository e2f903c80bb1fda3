// Counting replacements of the allocation functions. They take effect in every test program
// that uses AllocationCounter (this object file is then linked in), and count only on a
// thread that holds a counter.
#include "testing/AllocationCounter.h"

#include <cstddef>
#include <new>

// Sanitizer runtimes replace the allocation functions themselves; there the counter counts
// nothing (see AllocationCounter::isAvailable).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUILLMOOR_COUNTS_ALLOCATIONS 0
#else
#define QUILLMOOR_COUNTS_ALLOCATIONS 1
#endif

#if QUILLMOOR_COUNTS_ALLOCATIONS
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void __libc_free (void*);
}
#endif

namespace
{
thread_local bool counting = false;
thread_local int allocationCount = 0, freeCount = 0;

void noteAllocation() noexcept
{
    if (counting)
        ++allocationCount;
}

void noteFree (void* p) noexcept
{
    if (counting && p != nullptr)
        ++freeCount;
}
} // namespace

namespace quillmoor::testing
{
AllocationCounter::AllocationCounter()
{
    allocationCount = 0;
    freeCount = 0;
    counting = true;
}

AllocationCounter::~AllocationCounter() { counting = false; }
int AllocationCounter::allocations() const noexcept { return allocationCount; }
int AllocationCounter::frees() const noexcept { return freeCount; }
bool AllocationCounter::isAvailable() noexcept { return QUILLMOOR_COUNTS_ALLOCATIONS != 0; }
} // namespace quillmoor::testing

#if QUILLMOOR_COUNTS_ALLOCATIONS

extern "C"
{
void* malloc (size_t n) { noteAllocation(); return __libc_malloc (n); }
void* calloc (size_t n, size_t s) { noteAllocation(); return __libc_calloc (n, s); }
void* realloc (void* p, size_t n) { noteAllocation(); return __libc_realloc (p, n); }
void free (void* p) { noteFree (p); __libc_free (p); }
}

void* operator new (size_t n)
{
    noteAllocation();

    if (auto* p = __libc_malloc (n == 0 ? 1 : n))
        return p;

    throw std::bad_alloc();
}

void* operator new[] (size_t n) { return operator new (n); }
void* operator new (size_t n, const std::nothrow_t&) noexcept { noteAllocation(); return __libc_malloc (n == 0 ? 1 : n); }
void* operator new[] (size_t n, const std::nothrow_t&) noexcept { noteAllocation(); return __libc_malloc (n == 0 ? 1 : n); }
void operator delete (void* p) noexcept { noteFree (p); __libc_free (p); }
void operator delete[] (void* p) noexcept { noteFree (p); __libc_free (p); }
void operator delete (void* p, size_t) noexcept { noteFree (p); __libc_free (p); }
void operator delete[] (void* p, size_t) noexcept { noteFree (p); __libc_free (p); }
#endif
