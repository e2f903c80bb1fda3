/*
 * Holds the slot as a function-local static, created empty on first use.
 */
#include "diagnostics/BreadcrumbSink.h"

namespace quillmoor
{
std::atomic<BreadcrumbSink>& breadcrumbSinkSlot()
{
    static std::atomic<BreadcrumbSink> slot { nullptr };
    return slot;
}
} // namespace quillmoor
