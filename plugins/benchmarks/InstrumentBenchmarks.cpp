/*
 * Measures what a synthesizer and a drum machine cost per block of 512 frames at 48 kHz, and sets
 * one synthesizer voice beside sox. InstrumentBench owns the engine, the Edit and a block whose
 * render context points at its own buffer and MIDI list. A benchmark makes an instrument there,
 * initialises it, puts notes in the MIDI list and calls applyToBuffer repeatedly. The list has to
 * be emptied after the block that delivers the notes, or the next block would strike them again.
 */
#include "audioengine/dsp/Denormals.h"
#include "audioengine/engine/Engine.h"
#include "audioengine/engine/EngineBehaviour.h"
#include "audioengine/engine/PropertyStorage.h"
#include "audioengine/engine/UIBehaviour.h"
#include "audioengine/model/Edit.h"
#include "audioengine/model/Identifiers.h"
#include "plugins/instruments/QuillmoorDrumMachine.h"
#include "plugins/instruments/QuillmoorSynth.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
constexpr int blockSize = 512;
constexpr double rate = 48000.0;

using Params = std::vector<std::pair<const char*, float>>;

/** An engine with an empty Edit, making instruments by hand. */
struct InstrumentBench
{
    // First member, so that JUCE starts before the engine and stops after it.
    juce::ScopedJuceInitialiser_GUI juce;
    audioengine::Engine engine { std::make_unique<audioengine::PropertyStorage> ("Quillmoor Instrument Benchmarks"),
                                 std::make_unique<audioengine::UIBehaviour>(), std::make_unique<audioengine::EngineBehaviour>() };
    // Runs during construction, after the engine above it has been built; the engine is
    // initialised here because the Edit is created in it straight afterwards.
    std::unique_ptr<audioengine::Edit> edit = [this]
    {
        engine.initialise();
        return audioengine::createEmptyEdit (engine, {});
    }();

    /** A stereo block of 512 frames with its MIDI, as the render context hands them over. */
    struct Block
    {
        juce::AudioBuffer<float> buffer { 2, blockSize };
        audioengine::MidiMessageArray midi { 512 };
        audioengine::PluginRenderContext context;
    } block;

    // The context keeps the addresses of this object's own buffer and MIDI list, so it can be used
    // only while the bench is alive and stays where it is.
    InstrumentBench()
    {
        block.context.destBuffer = &block.buffer;
        block.context.bufferNumSamples = blockSize;
        block.context.bufferForMidiMessages = &block.midi;
    }

    // Returns the instrument without initialising it. The caller does that, which lets
    // instrumentBlocks set parameters first and drumBlocks initialise again for each strike.
    template <typename T>
    juce::ReferenceCountedObjectPtr<T> make()
    {
        juce::ValueTree element (audioengine::IDs::PLUGIN);
        element.setProperty (audioengine::IDs::type, T::xmlTypeName, nullptr);
        return new T (audioengine::PluginCreationInfo { *edit, element, true });
    }
};

/** Blocks of 512 stereo frames at 48 kHz from an instrument of type T holding `notes` notes
    (struck once, held by the pedal), inside the denormal guard. Counters: nanoseconds per
    voice-sample and per cent of the block's 10.7 ms. */
template <typename T>
void instrumentBlocks (benchmark::State& state, Params params, int notes)
{
    InstrumentBench bench;
    auto instrument = bench.make<T>();
    for (const auto& [id, value] : params)
        instrument->getAutomatableParameterByID (id)->setParameter (value, juce::sendNotification);
    instrument->initialise ({ {}, rate, blockSize });

    // These names refer to the bench's own members, not to copies, so messages added to `midi`
    // reach the instrument through `context`.
    auto& [buffer, midi, context] = bench.block;

    const audioengine::dsp::ScopedDenormalGuard noDenormals;
    // Controller 64 at 127 presses the sustain pedal, ahead of the notes and at the same time
    // stamp.
    midi.addMidiMessage (juce::MidiMessage::controllerEvent (1, 64, 127), 0.0);
    // Notes two semitones apart, so none is struck twice: 24 of them run from 36 to 82.
    for (int n = 0; n < notes; ++n)
        midi.addMidiMessage (juce::MidiMessage::noteOn (1, 36 + n * 2, (juce::uint8) 100), 0.0);
    // The block that strikes the notes is rendered before the loop, so the timed blocks contain
    // only held notes. Clearing the list afterwards keeps them from being struck again.
    instrument->applyToBuffer (context);
    midi.clear();

    for (auto _ : state)
    {
        buffer.clear();
        instrument->applyToBuffer (context);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    const auto samples = static_cast<double> (state.iterations()) * blockSize;
    // An inverted rate is the elapsed time divided by the value, so dividing by 1e9 turns seconds
    // into nanoseconds. For 1000 passes of one voice, 512000 samples in 5.12 ms give 10 ns. The
    // max keeps the value above zero when no notes are asked for.
    state.counters["nsPerVoiceSample"] = benchmark::Counter (samples * std::max (1, notes) / 1.0e9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // samples / rate is the length of the audio in seconds, and the further 100 makes the inverted
    // rate a percentage: 512000 samples last 10.67 s, so rendering them in 0.1067 s shows as 1.
    state.counters["percentOfBlock"] = benchmark::Counter (samples / rate / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/** The drum machine: `hits` copies of each note struck together, then 8 blocks (85 ms)
    rendered; the hits are cleared between iterations outside the timing. Counters:
    nanoseconds per hit-sample and per cent of a block's 10.7 ms. */
void drumBlocks (benchmark::State& state, std::vector<int> notes, int hits)
{
    InstrumentBench bench;
    auto drums = bench.make<quillmoor::QuillmoorDrumMachine>();

    auto& [buffer, midi, context] = bench.block;
    constexpr int blocksPerStrike = 8;

    const audioengine::dsp::ScopedDenormalGuard noDenormals;
    for (auto _ : state)
    {
        state.PauseTiming();
        // Initialised anew before each strike, so that hits from the pass before don't add to the
        // number sounding.
        drums->initialise ({ {}, rate, blockSize });
        midi.clear();
        // All the messages carry time 0, so every hit starts with the first block: 12 notes with 4
        // hits each make 48.
        for (const auto note : notes)
            for (int h = 0; h < hits; ++h)
                midi.addMidiMessage (juce::MidiMessage::noteOn (1, note, (juce::uint8) 110), 0.0);
        state.ResumeTiming();

        for (int b = 0; b < blocksPerStrike; ++b)
        {
            buffer.clear();
            drums->applyToBuffer (context);
            // Only the first of the eight blocks carries the strikes; the other seven render what
            // is still ringing.
            midi.clear();
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    const auto samples = static_cast<double> (state.iterations()) * blockSize * blocksPerStrike;
    // Each hit is counted for all 8 x 512 = 4096 samples of its strike, whether or not it rings
    // that long.
    state.counters["nsPerHitSample"] = benchmark::Counter (samples * static_cast<double> (notes.size()) * hits / 1.0e9,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["percentOfBlock"] = benchmark::Counter (samples / rate / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE (drumBlocks, kick, std::vector<int> { 36 }, 1);
BENCHMARK_CAPTURE (drumBlocks, closedHihat, std::vector<int> { 42 }, 1);
BENCHMARK_CAPTURE (drumBlocks, crash, std::vector<int> { 49 }, 1);
BENCHMARK_CAPTURE (drumBlocks, rideBell, std::vector<int> { 53 }, 1);
// 32 ringing metal hits and 16 membrane hits.
BENCHMARK_CAPTURE (drumBlocks, metal32Membrane16, (std::vector<int> { 49, 51, 53, 52, 46, 55, 57, 59, 36, 38, 41, 45 }), 4);

// Takes the function to run as an argument, so that an instantiation of the instrumentBlocks
// template can be captured along with its parameters and still get a readable benchmark name.
void run (benchmark::State& state, void (*body) (benchmark::State&, Params, int), Params params, int notes)
{
    body (state, std::move (params), notes);
}

const Params everything { { "drift", 50.0f }, { "dust", 50.0f }, { "osc2Shape", 3.0f }, { "osc2Level", 30.0f }, { "arpEnabled", 1.0f }, { "arpRate", 4.0f } };

BENCHMARK_CAPTURE (run, synthVoice, &instrumentBlocks<quillmoor::QuillmoorSynth>, Params {}, 1);
BENCHMARK_CAPTURE (run, synthVoiceDriftDustNoiseArp, &instrumentBlocks<quillmoor::QuillmoorSynth>, everything, 1);
BENCHMARK_CAPTURE (run, synth24Voices, &instrumentBlocks<quillmoor::QuillmoorSynth>, Params {}, 24);
} // namespace

/** One synthesizer voice-second (default patch, one held note, 512-frame blocks at 48 kHz)
    beside `sox -n -r 48000 -c 2 -t f32 /dev/null synth 60 sawtooth 220` per second of output,
    as a ratio (informational: sox makes a bare sawtooth, the synthesizer a whole voice). */
void synthVoiceSecondAgainstSox (benchmark::State& state)
{
    InstrumentBench bench;
    auto synth = bench.make<quillmoor::QuillmoorSynth>();
    synth->initialise ({ {}, rate, blockSize });
    auto& [buffer, midi, context] = bench.block;
    const audioengine::dsp::ScopedDenormalGuard noDenormals;
    midi.addMidiMessage (juce::MidiMessage::controllerEvent (1, 64, 127), 0.0);
    midi.addMidiMessage (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), 0.0);
    synth->applyToBuffer (context);
    midi.clear();

    // Integer division: 48000 / 512 is 93.75 and becomes 93 blocks, or 47616 samples, slightly
    // less than a second.
    constexpr int blocksPerSecond = static_cast<int> (rate) / blockSize;
    double ours = 0.0, sox = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        for (int b = 0; b < blocksPerSecond; ++b)
        {
            buffer.clear();
            synth->applyToBuffer (context);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }
        // Scales the time of 47616 samples up to 48000, a factor of about 1.008, to give the cost
        // of a full second.
        ours += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count() * rate / (blocksPerSecond * blockSize);

        // Both sides are measured with the steady clock by hand; the pause only keeps sox out of
        // the time that the benchmark library reports.
        state.PauseTiming();
        juce::ChildProcess child;
        const auto soxStart = std::chrono::steady_clock::now();
        if (child.start (juce::StringArray { "sox", "-n", "-r", "48000", "-c", "2", "-t", "f32", "/dev/null", "synth", "60", "sawtooth", "220" }, 0))
            child.waitForProcessToFinish (120000);
        // sox renders 60 seconds in one go, so its time is divided by 60. Starting the process is
        // included, spread over those 60 seconds.
        sox += std::chrono::duration<double> (std::chrono::steady_clock::now() - soxStart).count() / 60.0;
        state.ResumeTiming();
    }
    const auto n = static_cast<double> (state.iterations());
    state.counters["oursMsPerVoiceSecond"] = ours / n * 1000.0;
    state.counters["soxMsPerSecond"] = sox / n * 1000.0;
    // The number of passes cancels out, so the sums can be divided directly. A value below 1 means
    // that the voice took less time than sox.
    state.counters["ratioToSox"] = ours / sox;
}
BENCHMARK (synthVoiceSecondAgainstSox)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();
