/*
 * Keeps one function pointer in an atomic; mark loads it once, so the check and the call use the
 * same hook.
 */
#include "foundation/BootPhase.h"

namespace quillmoor::bootphase
{
std::atomic<Hook>& hook()
{
    static std::atomic<Hook> slot { nullptr };
    return slot;
}

void mark (const char* phaseName, bool begin)
{
    if (auto h = hook().load())
        h (phaseName, begin);
}
} // namespace quillmoor::bootphase
