#pragma once

#include "plugins/fxdesigner/DspBlocks.h"

#include <memory>

namespace quillmoor
{
/** Makes the running form of one module, chosen by its type; unprepared. Any other type
    gives null and the error "No DSP factory for module type '<type>'". Message thread. */
std::unique_ptr<DspBlock> createDspBlock (const ModuleDefinition& module, juce::String& error);

/** One create function per module kind; each reads the module's parameters with the
    kind's defaults and returns an unprepared block. */
std::unique_ptr<DspBlock> createGainBlock (const ModuleDefinition&);
std::unique_ptr<DspBlock> createPanBlock (const ModuleDefinition&);
std::unique_ptr<DspBlock> createFilterBlock (const ModuleDefinition&);
std::unique_ptr<DspBlock> createEqBlock (const ModuleDefinition&);
std::unique_ptr<DspBlock> createCompressorBlock (const ModuleDefinition&);
std::unique_ptr<DspBlock> createLimiterBlock (const ModuleDefinition&);
std::unique_ptr<DspBlock> createSaturatorBlock (const ModuleDefinition&);
std::unique_ptr<DspBlock> createGateBlock (const ModuleDefinition&);
std::unique_ptr<DspBlock> createTransientShaperBlock (const ModuleDefinition&);
std::unique_ptr<DspBlock> createDelayBlock (const ModuleDefinition&);
std::unique_ptr<DspBlock> createReverbBlock (const ModuleDefinition&);
std::unique_ptr<DspBlock> createChorusBlock (const ModuleDefinition&);
std::unique_ptr<DspBlock> createFlangerBlock (const ModuleDefinition&);
std::unique_ptr<DspBlock> createPhaserBlock (const ModuleDefinition&);
} // namespace quillmoor
