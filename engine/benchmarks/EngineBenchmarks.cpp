// Figures of the engine manager's hot paths: the MIDI input tap under four producers, and
// the tick conversions on a tempo map of 100 sections.
#include "engine/EngineManager.h"
#include "engine/QuillmoorPropertyStorage.h"

#include <benchmark/benchmark.h>

#include <thread>

namespace
{
using quillmoor::MidiInputTap;

/** Four producer threads push; the benchmark thread pops everything. Time per event. */
void TapPushAndPopWithFourProducers (benchmark::State& state)
{
    constexpr int producers = 4, perProducer = 100000;
    auto tap = std::make_unique<MidiInputTap>();

    for (auto _ : state)
    {
        std::atomic<int> running { producers };
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p)
            threads.emplace_back ([&]
            {
                MidiInputTap::Event event;
                // A push that returns false is retried with the same event, so each producer
                // delivers exactly 100000 and the pop count below is reached.
                for (int i = 0; i < perProducer; ++i)
                    while (! tap->push (event))
                        std::this_thread::yield();
                --running;
            });

        int popped = 0;
        // The loop ends on the count, 400000 pops, because an empty tap may only mean that the
        // producers are behind.
        while (popped < producers * perProducer)
            if (tap->pop())
                ++popped;

        for (auto& t : threads)
            t.join();
    }

    state.SetItemsProcessed (state.iterations() * producers * perProducer);
}
// Real time is measured because the producers' work is not in the benchmark thread's own CPU time.
BENCHMARK (TapPushAndPopWithFourProducers)->Unit (benchmark::kMillisecond)->UseRealTime();

void TicksRoundTripOnAHundredTempoSections (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI framework;
    quillmoor::EngineManager manager (std::make_unique<quillmoor::settings::QuillmoorPropertyStorage> ("Quillmoor Pro"));
    manager.createNewEdit();

    auto& tempos = manager.getEdit()->tempoSequence;
    // The 99 inserts and the tempo at beat 0 make 100 sections of 8 beats, the last starting at
    // beat 792.
    for (int i = 1; i < 100; ++i)
        tempos.insertTempo (audioengine::BeatPosition::fromBeats (i * 8.0), 60.0 + i);

    double ticks = 0;
    for (auto _ : state)
    {
        // The step is 8.25 beats, a little over one section, so successive conversions move on to
        // another section; the wrap at 768000 ticks is the end of the hundredth.
        ticks = std::fmod (ticks + 7919.5, 960.0 * 800);
        benchmark::DoNotOptimize (manager.timeToTicks (manager.ticksToTime (ticks)));
    }

    manager.prepareToShutdown();
}
BENCHMARK (TicksRoundTripOnAHundredTempoSections);
} // namespace
