/*
 * Builds one table that pairs a readable name with a plugin factory for each listed effect and
 * amp. Code that has to cover the whole set can loop over it, use the factory to get a plugin and
 * the name to label the result. The table is built on the first call, and later calls return the
 * same object by const reference.
 */
#pragma once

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
#include "plugins/tests/RenderThread.h"

#include <utility>
#include <vector>

namespace quillmoor::plugintests
{
/** Every built-in effect and amp. */
inline const std::vector<std::pair<const char*, PluginFactory>>& builtInEffects()
{
    // Function-local static, so construction waits for the first call and the language lets one
    // thread do it while others wait. As the function is inline, all translation units that
    // include this header share this one table. The names are string literals: their pointers stay
    // valid for the whole run, but compare them by content, not by address. A new effect needs
    // both its include and a row here.
    static const std::vector<std::pair<const char*, PluginFactory>> types {
        { "eq", factoryFor<QuillmoorEQ>() },
        { "compressor", factoryFor<QuillmoorCompressor>() },
        { "limiter", factoryFor<QuillmoorLimiter>() },
        { "reverb", factoryFor<QuillmoorReverb>() },
        { "delay", factoryFor<QuillmoorDelay>() },
        { "gate", factoryFor<QuillmoorGate>() },
        { "chorus", factoryFor<QuillmoorChorus>() },
        { "phaser", factoryFor<QuillmoorPhaser>() },
        { "flanger", factoryFor<QuillmoorFlanger>() },
        { "expander", factoryFor<QuillmoorExpander>() },
        { "de-esser", factoryFor<QuillmoorDeEsser>() },
        { "stereo imager", factoryFor<QuillmoorStereoImager>() },
        { "stereo spreader", factoryFor<QuillmoorStereoSpreader>() },
        { "tremolo", factoryFor<QuillmoorTremolo>() },
        { "vibrato", factoryFor<QuillmoorVibrato>() },
        { "auto pan", factoryFor<QuillmoorAutoPan>() },
        { "overdrive", factoryFor<QuillmoorOverdrive>() },
        { "bitcrusher", factoryFor<QuillmoorBitcrusher>() },
        { "tape saturation", factoryFor<QuillmoorTapeSaturation>() },
        { "auto filter", factoryFor<QuillmoorAutoFilter>() },
        { "guitar amp", factoryFor<QuillmoorGuitarAmp>() },
        { "bass amp", factoryFor<QuillmoorBassAmp>() },
    };
    // The reference stays good until static destruction, so callers can keep it without copying
    // the vector.
    return types;
}
} // namespace quillmoor::plugintests
