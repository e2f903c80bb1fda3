#include "engine/BuiltInPluginTypes.h"

#include "audioengine/engine/PluginManager.h"
#include "inserts/UnavailableInsertPlugin.h"
#include "plugins/QuillmoorChannelPan.h"
#include "plugins/QuillmoorUtility.h"
#include "render/LoudnessTapPlugin.h"

namespace quillmoor
{
void registerBuiltInPluginTypes (audioengine::PluginManager& plugins)
{
    // The full order: "EQ", "COMPRESSOR", "LIMITER", "REVERB", "DELAY", "GATE", "CHORUS",
    // "PHASER", "FLANGER", "OVERDRIVE", "TREMOLO", "VIBRATO", "AUTO_PAN", "BITCRUSHER",
    // "UTILITY", "channelpan", "TAPE_SATURATION", "AUTO_FILTER", "DE_ESSER",
    // "STEREO_IMAGER", "STEREO_SPREADER", "EXPANDER", "QUILLMOOR_FX_DESIGNER", "SYNTH",
    // "DRUM_MACHINE", "INSTRUMENT_SAMPLER", "DRUM_SAMPLER", "GUITAR_AMP", "BASS_AMP",
    // "qmLoudnessTap", "qmUnavailableInsert". Each type joins at its place as it is built.
    plugins.createBuiltInType<QuillmoorUtility>();     // 15
    plugins.createBuiltInType<QuillmoorChannelPan>();  // 16
    plugins.createBuiltInType<LoudnessTapPlugin>();    // 30, only ever inside a measurement's session copy
    plugins.createBuiltInType<UnavailableInsertPlugin>(); // 31
}
} // namespace quillmoor
