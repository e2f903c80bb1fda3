#pragma once

#include "diagnostics/DiagnosticManager.h"

namespace quillmoor::previousrun
{
/** Reads what the previous run's plug-in guards left in the product folder: the plug-in it
    was creating, the plug-ins whose editors were open, and (when the plug-in scanning
    subsystem's readers are present) the measurement pedal and the plug-in fault record. */
void readPluginEvidence (DiagnosticManager::PreviousRunEvidence& evidence, const juce::File& productFolder);
} // namespace quillmoor::previousrun
