#pragma once

namespace quillmoor::testing
{
/** Counts heap allocations and frees made by the current thread while it lives: a test
    program that uses it replaces malloc, calloc, realloc, free and operator new/delete with
    counting versions that forward to the C library. Real-time paths are checked with it:

        AllocationCounter counter;
        tap.push (event);
        EXPECT_EQ (counter.allocations(), 0);
*/
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();

    int allocations() const noexcept;
    int frees() const noexcept;

    /** False in a sanitizer build, whose runtime owns the allocation functions: nothing is
        counted there. */
    static bool isAvailable() noexcept;

private:
    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;
};
} // namespace quillmoor::testing
