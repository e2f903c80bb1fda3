/*
 * Builds a module's processor by looking its type up in a fixed table of create functions.
 */
#include "plugins/fxdesigner/DspBlockFactory.h"

namespace quillmoor
{
std::unique_ptr<DspBlock> createDspBlock (const ModuleDefinition& module, juce::String& error)
{
    using Create = std::unique_ptr<DspBlock> (*) (const ModuleDefinition&);
    // A new kind needs a row here besides its create function, or its modules end in the error
    // below.
    static const std::pair<const char*, Create> kinds[] {
        { "gain", createGainBlock },           { "pan", createPanBlock },
        { "filter", createFilterBlock },       { "eq", createEqBlock },
        { "compressor", createCompressorBlock }, { "limiter", createLimiterBlock },
        { "saturator", createSaturatorBlock }, { "delay", createDelayBlock },
        { "reverb", createReverbBlock },       { "chorus", createChorusBlock },
        { "flanger", createFlangerBlock },     { "phaser", createPhaserBlock },
        { "gate", createGateBlock },           { "transientShaper", createTransientShaperBlock },
    };

    // The match is exact, case included; when one is found, error keeps whatever the caller had in
    // it.
    for (const auto& [type, create] : kinds)
        if (module.type == type)
            return create (module);

    error = "No DSP factory for module type '" + module.type + "'";
    return nullptr;
}
} // namespace quillmoor
