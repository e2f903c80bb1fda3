/*
 * Asks the C library's allocator to give freed memory back.
 */
#include "foundation/HeapMemory.h"

#include <malloc.h>

namespace quillmoor::heap
{
void returnFreedMemory() noexcept
{
    ::malloc_trim (0);
}
} // namespace quillmoor::heap
