/*
 * Times the instrument and drum samplers on 512-frame blocks and reports the cost per voice and as
 * a share of real time. Each benchmark function builds a SamplerBench, has provide put test
 * content on disk and into the shared store, and only then makes the plug-in whose property names
 * that content. Audio and MIDI pass through one render context. Setup stays outside the timing,
 * and finish turns the iteration count into counters.
 */
#include "audioengine/dsp/Denormals.h"
#include "audioengine/engine/Engine.h"
#include "audioengine/engine/EngineBehaviour.h"
#include "audioengine/engine/PropertyStorage.h"
#include "audioengine/engine/UIBehaviour.h"
#include "audioengine/model/Edit.h"
#include "audioengine/model/Identifiers.h"
#include "plugins/instruments/QuillmoorDrumSampler.h"
#include "plugins/instruments/QuillmoorSampler.h"
#include "testing/BenchmarkHome.h"

#include <benchmark/benchmark.h>

#include <thread>

namespace
{
constexpr int blockSize = 512;
constexpr double rate = 48000.0;

using quillmoor::instruments::SampleInstrumentStore;

/** An engine with an empty Edit and a content folder with one instrument of 10 s zones
    (mono or stereo, 48 kHz) and a nine-piece kit, loaded into the store. */
struct SamplerBench
{
    // Declared first, so that JUCE is up before the engine is built and goes down after the Edit
    // and the engine.
    juce::ScopedJuceInitialiser_GUI juce;
    audioengine::Engine engine { std::make_unique<audioengine::PropertyStorage> ("Quillmoor Sampler Benchmarks"),
                                 std::make_unique<audioengine::UIBehaviour>(), std::make_unique<audioengine::EngineBehaviour>() };
    std::unique_ptr<audioengine::Edit> edit = [this]
    {
        engine.initialise();
        return audioengine::createEmptyEdit (engine, {});
    }();
    juce::File root = juce::File (quillmoor::testing::useBenchmarkHome ("sampler-bench").string()).getChildFile ("content");

    juce::AudioBuffer<float> buffer { 2, blockSize };
    audioengine::MidiMessageArray midi { 512 };
    audioengine::PluginRenderContext context;

    SamplerBench()
    {
        // The context holds pointers to this bench's own members, so the next applyToBuffer sees
        // whatever was last put into buffer and midi.
        context.destBuffer = &buffer;
        context.bufferNumSamples = blockSize;
        context.bufferForMidiMessages = &midi;
        SampleInstrumentStore::shared().setContentRoot (root);
    }

    /** Writes an instrument (zones at the given notes) unless it is there, and loads it. */
    void provide (const juce::String& id, std::initializer_list<int> notes, int channels, double seconds)
    {
        const auto folder = root.getChildFile (SampleInstrumentStore::safeFolderName (id));
        // An index that is already there is used as it stands, whatever notes, channels and
        // seconds say.
        if (! folder.getChildFile ("instrument.json").existsAsFile())
        {
            folder.createDirectory();
            juce::String zones;
            for (const auto note : notes)
            {
                const auto name = "zone-" + juce::String (note) + ".wav";
                juce::AudioBuffer<float> audio (channels, static_cast<int> (seconds * rate));
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < audio.getNumSamples(); ++i)
                        audio.setSample (c, i, 0.5f * std::sin (0.01f * static_cast<float> (i * (c + 1))));
                juce::WavAudioFormat wav;
                // The writer owns the stream, and its destruction at the end of each pass
                // completes the WAV file before the store loads it.
                std::unique_ptr<juce::AudioFormatWriter> writer (
                    wav.createWriterFor (new juce::FileOutputStream (folder.getChildFile (name)), rate, static_cast<unsigned> (channels), 24, {}, 0));
                writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
                zones << (zones.isEmpty() ? "" : ",") << "{\"note\": " << note << ", \"file\": \"" << name << "\"}";
            }
            folder.getChildFile ("instrument.json").replaceWithText ("{\"zones\": [" + zones + "]}");
        }

        auto& store = SampleInstrumentStore::shared();
        // Loading can go on after acquire returns, so the loop below waits until the store is
        // idle.
        store.acquire (id);
        while (store.isBusy())
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    template <typename T>
    juce::ReferenceCountedObjectPtr<T> make (const char* property, const juce::String& value)
    {
        // The element is filled in before construction, so that the plug-in can find its content
        // while it is being built.
        juce::ValueTree element (audioengine::IDs::PLUGIN);
        element.setProperty (audioengine::IDs::type, T::xmlTypeName, nullptr);
        element.setProperty (property, value, nullptr);
        return new T (audioengine::PluginCreationInfo { *edit, element, true });
    }
};

void finish (benchmark::State& state, double voices)
{
    const auto samples = static_cast<double> (state.iterations()) * blockSize;
    // kIsRate divides by the elapsed seconds and kInvert flips the result, which leaves
    // nanoseconds per voice sample: 1000 blocks of one voice are 512000 samples, and 5.12 ms for
    // them reads 10.
    state.counters["nsPerVoiceSample"] = benchmark::Counter (samples * voices / 1.0e9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // A block lasts 512 / 48000 s, about 10.67 ms, so one rendered in 0.1067 ms reads 1.
    state.counters["percentOfBlock"] = benchmark::Counter (samples / rate / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/** Blocks of 512 stereo frames from the instrument sampler holding `notes` notes (pedal down). */
void samplerBlocks (benchmark::State& state, int channels, int notes)
{
    SamplerBench bench;
    const auto id = channels == 1 ? "bench-mono" : "bench-stereo";
    bench.provide (id, { 36, 48, 60, 72, 84 }, channels, 10.0);
    auto sampler = bench.make<quillmoor::QuillmoorSampler> ("instrument1", id);
    sampler->initialise ({ {}, rate, blockSize });

    const audioengine::dsp::ScopedDenormalGuard noDenormals;
    bench.midi.addMidiMessage (juce::MidiMessage::controllerEvent (1, 64, 127), 0.0);
    // The notes start in an untimed block and the queue is then cleared, or each timed block would
    // strike them again. 64 notes span 30 to 93, and only five of those are zone notes.
    for (int n = 0; n < notes; ++n)
        bench.midi.addMidiMessage (juce::MidiMessage::noteOn (1, 30 + n, (juce::uint8) 100), 0.0);
    sampler->applyToBuffer (bench.context);
    bench.midi.clear();

    for (auto _ : state)
    {
        bench.buffer.clear();
        sampler->applyToBuffer (bench.context);
        benchmark::DoNotOptimize (bench.buffer.getReadPointer (0));
    }
    finish (state, notes);
}

/** The drum sampler: `hits` hits of the kick and the crash, rendered 8 blocks from the strike. */
void drumSamplerBlocks (benchmark::State& state, int hits)
{
    SamplerBench bench;
    bench.provide ("drum-kit:bench", { 0, 1, 2, 3, 4, 5, 6, 7, 8 }, 2, 2.0);
    auto drums = bench.make<quillmoor::QuillmoorDrumSampler> ("kit", "bench");

    const audioengine::dsp::ScopedDenormalGuard noDenormals;
    for (auto _ : state)
    {
        // Each iteration initialises the plug-in and queues its hits anew with the timer stopped,
        // so that the same eight blocks after a strike are measured.
        state.PauseTiming();
        drums->initialise ({ {}, rate, blockSize });
        bench.midi.clear();
        for (int h = 0; h < hits; ++h)
            bench.midi.addMidiMessage (juce::MidiMessage::noteOn (1, h % 2 == 0 ? 36 : 49, (juce::uint8) 110), 0.0);
        state.ResumeTiming();

        for (int b = 0; b < 8; ++b)
        {
            bench.buffer.clear();
            drums->applyToBuffer (bench.context);
            bench.midi.clear();
        }
        benchmark::DoNotOptimize (bench.buffer.getReadPointer (0));
    }
    // finish counts one block per iteration, so the eight blocks go into the voice count: 32 hits
    // pass 256.
    finish (state, hits * 8.0);
    // Replaces the value from finish, which assumes one block per iteration and would read eight
    // times too high.
    state.counters["percentOfBlock"] = benchmark::Counter (static_cast<double> (state.iterations()) * 8 * blockSize / rate / 100.0,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE (samplerBlocks, monoVoice, 1, 1);
BENCHMARK_CAPTURE (samplerBlocks, stereoVoice, 2, 1);
BENCHMARK_CAPTURE (samplerBlocks, stereo64Voices, 2, 64);
BENCHMARK_CAPTURE (drumSamplerBlocks, hit, 1);
BENCHMARK_CAPTURE (drumSamplerBlocks, hits32, 32);
} // namespace
