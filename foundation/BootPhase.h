#pragma once

#include <atomic>

namespace quillmoor::bootphase
{
/** Marks the start (begin true) or the end (begin false) of a named start-up sub-phase. */
using Hook = void (*) (const char* phaseName, bool begin);

/** The process-wide hook slot: empty except while the start-up profile times the main
    window's construction. Message thread. Callers skip it while it is empty:

        if (auto hook = quillmoor::bootphase::hook().load())
            hook ("engine manager setup", true);
*/
std::atomic<Hook>& hook();

/** Calls the hook when one is installed. */
void mark (const char* phaseName, bool begin);
} // namespace quillmoor::bootphase
