#pragma once

#include "diagnostics/DiagnosticManager.h"

namespace quillmoor::diagnostics
{
/** The hooks of the program's own diagnostics service, every one filled by its real unit:
    trace log and standard-error capture, previous-run classification, the report queue
    writer, the crash and termination handlers, the writer drain and the exit handler. */
DiagnosticManager::Hooks defaultHooks();

/** What happens when exit() runs before the clean shutdown: the trace is drained, the
    exit is recorded in the run marker and the waiting report writes are finished or
    abandoned. */
void recordExitWithoutCleanShutdown (DiagnosticManager& manager);
} // namespace quillmoor::diagnostics
