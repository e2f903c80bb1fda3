#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace quillmoor::commands
{
/** The "diagnostics." family: the report queue, upload failures, support-case bundles,
    page reports and breadcrumbs, and the page's own profiles. Its names are compared
    exactly; any other name gives nullopt and falls through to the unknown-method answer.

    The queue and bundle commands run on bridge lanes, the others on the message thread. */
std::optional<juce::var> dispatchDiagnosticsCommand (const juce::String& method, const juce::var& params);
} // namespace quillmoor::commands
