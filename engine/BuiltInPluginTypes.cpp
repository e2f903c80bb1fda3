/*
 * Registers the built-in plug-in types with a PluginManager, one template call for each class. The
 * classes are passed as template arguments, which is why all their headers are included here.
 * Control runs straight through a single function that keeps no state, makes no choices and
 * reports nothing back to its caller.
 */
#include "engine/BuiltInPluginTypes.h"

#include "audioengine/engine/PluginManager.h"
#include "inserts/UnavailableInsertPlugin.h"
#include "plugins/QuillmoorChannelPan.h"
#include "plugins/QuillmoorUtility.h"
#include "plugins/amp/QuillmoorBassAmp.h"
#include "plugins/amp/QuillmoorGuitarAmp.h"
#include "plugins/effects/QuillmoorAutoFilter.h"
#include "plugins/effects/QuillmoorAutoPan.h"
#include "plugins/effects/QuillmoorBitcrusher.h"
#include "plugins/effects/QuillmoorChorus.h"
#include "plugins/effects/QuillmoorCompressor.h"
#include "plugins/effects/QuillmoorDelay.h"
#include "plugins/effects/QuillmoorDeEsser.h"
#include "plugins/effects/QuillmoorEQ.h"
#include "plugins/effects/QuillmoorExpander.h"
#include "plugins/effects/QuillmoorFlanger.h"
#include "plugins/effects/QuillmoorGate.h"
#include "plugins/effects/QuillmoorLimiter.h"
#include "plugins/effects/QuillmoorOverdrive.h"
#include "plugins/effects/QuillmoorPhaser.h"
#include "plugins/effects/QuillmoorReverb.h"
#include "plugins/effects/QuillmoorStereoImager.h"
#include "plugins/effects/QuillmoorStereoSpreader.h"
#include "plugins/effects/QuillmoorTapeSaturation.h"
#include "plugins/effects/QuillmoorTremolo.h"
#include "plugins/effects/QuillmoorVibrato.h"
#include "plugins/fxdesigner/QuillmoorFxDesigner.h"
#include "plugins/instruments/QuillmoorDrumMachine.h"
#include "plugins/instruments/QuillmoorDrumSampler.h"
#include "plugins/instruments/QuillmoorSampler.h"
#include "plugins/instruments/QuillmoorSynth.h"
#include "render/LoudnessTapPlugin.h"

namespace quillmoor
{
// The number after each call is its place in the list below, so a type inserted in the middle
// shifts every later number, and list and calls have to be changed together.
void registerBuiltInPluginTypes (audioengine::PluginManager& plugins)
{
    // The full order: "EQ", "COMPRESSOR", "LIMITER", "REVERB", "DELAY", "GATE", "CHORUS",
    // "PHASER", "FLANGER", "OVERDRIVE", "TREMOLO", "VIBRATO", "AUTO_PAN", "BITCRUSHER",
    // "UTILITY", "channelpan", "TAPE_SATURATION", "AUTO_FILTER", "DE_ESSER",
    // "STEREO_IMAGER", "STEREO_SPREADER", "EXPANDER", "QUILLMOOR_FX_DESIGNER", "SYNTH",
    // "DRUM_MACHINE", "INSTRUMENT_SAMPLER", "DRUM_SAMPLER", "GUITAR_AMP", "BASS_AMP",
    // "qmLoudnessTap", "qmUnavailableInsert". Each type joins at its place as it is built.
    plugins.createBuiltInType<QuillmoorEQ>();          // 1
    plugins.createBuiltInType<QuillmoorCompressor>();  // 2
    plugins.createBuiltInType<QuillmoorLimiter>();     // 3
    plugins.createBuiltInType<QuillmoorReverb>();      // 4
    plugins.createBuiltInType<QuillmoorDelay>();       // 5
    plugins.createBuiltInType<QuillmoorGate>();        // 6
    plugins.createBuiltInType<QuillmoorChorus>();      // 7
    plugins.createBuiltInType<QuillmoorPhaser>();      // 8
    plugins.createBuiltInType<QuillmoorFlanger>();     // 9
    plugins.createBuiltInType<QuillmoorOverdrive>();   // 10
    plugins.createBuiltInType<QuillmoorTremolo>();     // 11
    plugins.createBuiltInType<QuillmoorVibrato>();     // 12
    plugins.createBuiltInType<QuillmoorAutoPan>();     // 13
    plugins.createBuiltInType<QuillmoorBitcrusher>();  // 14
    plugins.createBuiltInType<QuillmoorUtility>();     // 15
    // The listed name here is "channelpan", in lower case without an underscore, unlike the
    // upper-case names around it; a search by the usual pattern misses it.
    plugins.createBuiltInType<QuillmoorChannelPan>();  // 16
    plugins.createBuiltInType<QuillmoorTapeSaturation>(); // 17
    plugins.createBuiltInType<QuillmoorAutoFilter>();  // 18
    plugins.createBuiltInType<QuillmoorDeEsser>();     // 19
    plugins.createBuiltInType<QuillmoorStereoImager>(); // 20
    plugins.createBuiltInType<QuillmoorStereoSpreader>(); // 21
    plugins.createBuiltInType<QuillmoorExpander>();    // 22
    plugins.createBuiltInType<QuillmoorFxDesigner>();  // 23
    // Places 24 to 27 are the instruments, which come after the effects and before the two
    // amplifiers.
    plugins.createBuiltInType<QuillmoorSynth>();       // 24
    plugins.createBuiltInType<QuillmoorDrumMachine>(); // 25
    // The class name and the listed name differ here: this is "INSTRUMENT_SAMPLER", while the next
    // call is "DRUM_SAMPLER".
    plugins.createBuiltInType<QuillmoorSampler>();     // 26
    plugins.createBuiltInType<QuillmoorDrumSampler>(); // 27
    plugins.createBuiltInType<QuillmoorGuitarAmp>();   // 28
    plugins.createBuiltInType<QuillmoorBassAmp>();     // 29
    // This type and the next come from the render and inserts folders, not from plugins, and their
    // listed names carry a "qm" prefix.
    plugins.createBuiltInType<LoudnessTapPlugin>();    // 30, only ever inside a measurement's session copy
    // Place 31 closes the list, so a type added at the end takes 32 and leaves the other numbers
    // as they are.
    plugins.createBuiltInType<UnavailableInsertPlugin>(); // 31
}
} // namespace quillmoor
