/*
 * Measures what the built-in effects and amps cost per audio block. The BENCHMARK_CAPTURE lines
 * register cases through run(), which calls the effectBlock instantiation for one effect type.
 * That function builds an engine, an empty edit and the effect, applies the case's parameters,
 * initialises the effect and hands a per-block callback to timeEffectBlocks. The setup therefore
 * stays out of the measured loop, while parameter writes made in the callback count.
 */
#include "audioengine/dsp/Denormals.h"
#include "audioengine/engine/Engine.h"
#include "audioengine/engine/EngineBehaviour.h"
#include "audioengine/engine/PropertyStorage.h"
#include "audioengine/engine/UIBehaviour.h"
#include "audioengine/model/Edit.h"
#include "audioengine/model/Identifiers.h"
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

#include "plugins/benchmarks/EffectBlockTiming.h"

#include <benchmark/benchmark.h>

namespace
{
// At 128 frames and 48 kHz a block lasts about 2.67 ms, so an effect that needs 26.7 microseconds
// uses 1 per cent of it.
constexpr int blockSize = quillmoor::benchmarks::effectBlockSize;
constexpr double rate = quillmoor::benchmarks::effectRate;

/** One 128-frame stereo block of pink noise through an effect of type T at 48 kHz, inside
    the denormal guard, with the given parameters. Counters: per cent of the block's time.
    When `Moving`, every given parameter moves at every block (between its value and one
    step above), so that an effect that glides its controls glides all the time; those
    parameter writes are timed too. */
using Params = std::vector<std::pair<const char*, float>>;

// The library may call a benchmark several times while it settles on an iteration count, and each
// call builds a fresh engine and effect, so no state carries over from an earlier run.
template <typename T, bool Moving = false>
void effectBlock (benchmark::State& state, Params params)
{
    // Declared first so that it is destroyed last: JUCE has to outlive the engine, the edit and
    // the effect below.
    juce::ScopedJuceInitialiser_GUI juce;
    audioengine::Engine engine (std::make_unique<audioengine::PropertyStorage> ("Quillmoor Plugin Benchmarks"),
                                std::make_unique<audioengine::UIBehaviour>(), std::make_unique<audioengine::EngineBehaviour>());
    engine.initialise();
    auto edit = audioengine::createEmptyEdit (engine, {});

    juce::ValueTree element (audioengine::IDs::PLUGIN);
    element.setProperty (audioengine::IDs::type, T::xmlTypeName, nullptr);
    juce::ReferenceCountedObjectPtr<T> effect (new T (audioengine::PluginCreationInfo { *edit, element, true }));
    std::vector<std::pair<audioengine::AutomatableParameter::Ptr, float>> moved;
    for (const auto& [id, value] : params)
    {
        // Each id must name a parameter of T, since the pointer found here is used directly on the
        // next line.
        moved.push_back ({ effect->getAutomatableParameterByID (id), value });
        moved.back().first->setParameter (value, juce::sendNotification);
    }
    // Comes after the parameters are set, so the effect is initialised with the case's values
    // already in place.
    effect->initialise ({ {}, rate, blockSize });

    bool up = false;
    quillmoor::benchmarks::timeEffectBlocks (state,
                                             [&] (auto& context)
                                             {
                                                 // Decided at compile time: the fixed-value
                                                 // instantiations contain no trace of this branch,
                                                 // and their timing covers applyToBuffer without a
                                                 // test for movement.
                                                 if constexpr (Moving)
                                                 {
                                                     // Flipped before use, so the first block already
                                                     // moves away from the values set above and the
                                                     // second returns to them.
                                                     up = ! up;
                                                     // The factor scales the step with the value and the
                                                     // offset lets a value of 0 move as well: 6
                                                     // alternates with 6.16, 1000 with 1010.1, and -20
                                                     // with -20.1.
                                                     for (const auto& [parameter, value] : moved)
                                                         parameter->setParameter (up ? value * 1.01f + 0.1f : value, juce::dontSendNotification);
                                                 }
                                                 effect->applyToBuffer (context);
                                             });
}

/** Runs one type's benchmark; the capture macro names plain functions only. */
void run (benchmark::State& state, void (*body) (benchmark::State&, Params), Params params)
{
    // The macro's generated function builds the parameter list anew for each call, so it can be
    // moved on without spoiling a later run.
    body (state, std::move (params));
}

// The case is reported as run/eq. Filters are regular expressions, so run/eq also selects the two
// eqAllBands cases unless it is anchored with a $.
BENCHMARK_CAPTURE (run, eq, &effectBlock<quillmoor::QuillmoorEQ>, Params { { "band3Gain", 6.0f } });
// Every band on, the pass bands at 24 dB/oct.
BENCHMARK_CAPTURE (run, eqAllBands, &effectBlock<quillmoor::QuillmoorEQ>,
                   Params { { "band0Enabled", 1.0f }, { "band0Slope", 3.0f }, { "band6Enabled", 1.0f }, { "band6Slope", 3.0f }, { "band1Gain", 3.0f },
                            { "band2Gain", -3.0f }, { "band3Gain", 6.0f }, { "band4Gain", -6.0f }, { "band5Gain", 3.0f } });
// Every band on and every frequency, gain and Q moving: each band designed at every sample.
BENCHMARK_CAPTURE (run, eqAllBandsMoving, &effectBlock<quillmoor::QuillmoorEQ, true>,
                   Params { { "band0Enabled", 1.0f }, { "band6Enabled", 1.0f }, { "band0Freq", 80.0f }, { "band1Freq", 200.0f },
                            { "band2Freq", 500.0f }, { "band3Freq", 1000.0f }, { "band4Freq", 3000.0f }, { "band5Freq", 8000.0f },
                            { "band6Freq", 16000.0f }, { "band1Gain", 3.0f }, { "band2Gain", -3.0f }, { "band3Gain", 6.0f },
                            { "band4Gain", -6.0f }, { "band5Gain", 3.0f }, { "band3Q", 2.0f } });
// An empty list leaves the effect at its own default values.
BENCHMARK_CAPTURE (run, compressor, &effectBlock<quillmoor::QuillmoorCompressor>, Params {});
BENCHMARK_CAPTURE (run, limiter, &effectBlock<quillmoor::QuillmoorLimiter>, Params { { "inputGain", 12.0f } });
BENCHMARK_CAPTURE (run, reverb, &effectBlock<quillmoor::QuillmoorReverb>, Params { { "mix", 50.0f }, { "tailLowCut", 100.0f }, { "tailHighCut", 8000.0f } });
BENCHMARK_CAPTURE (run, delay, &effectBlock<quillmoor::QuillmoorDelay>, Params { { "feedback", 60.0f } });
BENCHMARK_CAPTURE (run, gate, &effectBlock<quillmoor::QuillmoorGate>, Params { { "threshold", -20.0f } });
BENCHMARK_CAPTURE (run, expander, &effectBlock<quillmoor::QuillmoorExpander>, Params { { "threshold", -20.0f } });
// Sets ratio, range and mix as well as the threshold, so its difference from the expander case is
// not purely the cost of moving controls.
BENCHMARK_CAPTURE (run, expanderMoving, &effectBlock<quillmoor::QuillmoorExpander, true>,
                   Params { { "threshold", -20.0f }, { "ratio", 3.0f }, { "range", -40.0f }, { "mix", 90.0f } });
BENCHMARK_CAPTURE (run, deEsser, &effectBlock<quillmoor::QuillmoorDeEsser>, Params { { "threshold", -40.0f } });
BENCHMARK_CAPTURE (run, chorus, &effectBlock<quillmoor::QuillmoorChorus>, Params {});
// The value is a choice's index rather than a count: 3 stands for four voices here, as 4 does for
// twelve stages in phaserTwelveStages.
BENCHMARK_CAPTURE (run, chorusFourVoices, &effectBlock<quillmoor::QuillmoorChorus>, Params { { "voices", 3.0f } });
BENCHMARK_CAPTURE (run, flanger, &effectBlock<quillmoor::QuillmoorFlanger>, Params {});
BENCHMARK_CAPTURE (run, phaser, &effectBlock<quillmoor::QuillmoorPhaser>, Params {});
BENCHMARK_CAPTURE (run, phaserTwelveStages, &effectBlock<quillmoor::QuillmoorPhaser>, Params { { "stages", 4.0f } });
BENCHMARK_CAPTURE (run, vibrato, &effectBlock<quillmoor::QuillmoorVibrato>, Params {});
BENCHMARK_CAPTURE (run, stereoImager, &effectBlock<quillmoor::QuillmoorStereoImager>, Params { { "width", 150.0f } });
BENCHMARK_CAPTURE (run, stereoSpreader, &effectBlock<quillmoor::QuillmoorStereoSpreader>, Params { { "freqSpread", 50.0f } });
BENCHMARK_CAPTURE (run, tremolo, &effectBlock<quillmoor::QuillmoorTremolo>, Params {});
BENCHMARK_CAPTURE (run, autoFilter, &effectBlock<quillmoor::QuillmoorAutoFilter>, Params { { "lfoDepth", 100.0f } });
BENCHMARK_CAPTURE (run, overdrive, &effectBlock<quillmoor::QuillmoorOverdrive>, Params {});
BENCHMARK_CAPTURE (run, tapeSaturation, &effectBlock<quillmoor::QuillmoorTapeSaturation>, Params {});
BENCHMARK_CAPTURE (run, bitcrusher, &effectBlock<quillmoor::QuillmoorBitcrusher>, Params { { "sampleRateReduction", 4.0f } });
BENCHMARK_CAPTURE (run, autoPan, &effectBlock<quillmoor::QuillmoorAutoPan>, Params {});
// The amps run their shapers 4x oversampled at 48 kHz.
BENCHMARK_CAPTURE (run, guitarAmp, &effectBlock<quillmoor::QuillmoorGuitarAmp>, Params {});
// The guitarAmp case runs at the declared defaults, model 1 with gain 50; this one takes model 2
// at full gain and leaves the rest alone, gate included. Both oversample by 4 because 2 x 48 kHz
// is 96 kHz, short of the 176.4 kHz minimum, while 4 x 48 kHz is 192 kHz.
BENCHMARK_CAPTURE (run, guitarAmpHighGain, &effectBlock<quillmoor::QuillmoorGuitarAmp>, Params { { "ampModel", 2.0f }, { "gain", 100.0f } });
BENCHMARK_CAPTURE (run, bassAmp, &effectBlock<quillmoor::QuillmoorBassAmp>, Params {});
// Uses the same model index and gain as guitarAmpHighGain. The work still differs by kind: the
// guitar runs its tone stack at the oversampled rate, the bass a three-band EQ after the DC
// blocker.
BENCHMARK_CAPTURE (run, bassAmpModern, &effectBlock<quillmoor::QuillmoorBassAmp>, Params { { "ampModel", 2.0f }, { "gain", 100.0f } });
} // namespace
