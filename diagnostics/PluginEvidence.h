#pragma once

#include "diagnostics/DiagnosticManager.h"

namespace quillmoor::previousrun
{
/** Reads what the previous run's plug-in guards left in the product folder: the plug-in it
    was creating, the measurement it was making, the plug-ins whose editors were open and
    the plug-in fault record with its verdict. */
void readPluginEvidence (DiagnosticManager::PreviousRunEvidence& evidence, const juce::File& productFolder);
} // namespace quillmoor::previousrun
