// The recorder's hot paths: the live peak collector on one 512-frame stereo block (audio
// thread), and composing a 10,000-note take into a track of 200 regions.
#include "recording/LivePeakCollector.h"
#include "recording/MidiTakeComposer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
// Setup stays outside the timed loop, so the figure is the cost of acceptInputBuffer plus a rare
// restart. Sine and cosine at different rates keep the peaks of the two channels moving and unlike
// each other.
void livePeakCollectorOnAStereoBlock (benchmark::State& state)
{
    constexpr int frames = 512;
    std::vector<float> left (frames), right (frames);
    for (int i = 0; i < frames; ++i)
    {
        left[static_cast<size_t> (i)] = std::sin (0.01f * static_cast<float> (i));
        right[static_cast<size_t> (i)] = std::cos (0.013f * static_cast<float> (i));
    }
    // The view is built from pointers into left and right, so neither vector may be resized while
    // the loop runs.
    const float* channels[] = { left.data(), right.data() };
    const audioengine::ChannelBufferView view { channels, 0, 2, frames };

    auto collector = std::make_unique<quillmoor::LivePeakCollector>();
    collector->requestReset (960);
    collector->setActive (true);
    int blocks = 0;
    for (auto _ : state)
    {
        collector->acceptInputBuffer (view);
        // Start over before the arrays fill, so every block closes buckets.
        if (++blocks == 60000)
        {
            // 60,000 blocks of 512 frames are 30,720,000 frames, or 640 seconds at 48 kHz; the
            // restart's cost is spread over all of them.
            collector->requestReset (960);
            blocks = 0;
        }
        // Nothing here reads the collector's results, so this keeps the compiler from dropping its
        // writes.
        benchmark::ClobberMemory();
    }
    // A 512-frame block lasts 10.667 ms at 48 kHz.
    state.counters["realTimeMultiple"] = benchmark::Counter (512.0 / 48000.0 * static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);
}
// realTimeMultiple is a rate, seconds of audio per second of measured time: 1000 would mean about
// 10.7 microseconds a block.
BENCHMARK (livePeakCollectorOnAStereoBlock);

void composeATenThousandNoteTakeIntoTwoHundredRegions (benchmark::State& state)
{
    using namespace quillmoor::midirec;
    std::vector<Region> regions;
    for (int r = 0; r < 200; ++r)
    {
        Region region;
        region.id = "r" + juce::String (r);
        region.startTicks = r * 3840.0;
        region.endTicks = region.startTicks + 3840.0;
        for (int n = 0; n < 16; ++n)
        {
            Note note;
            note.id = juce::String::toHexString (0x1000000000000000ll + r * 16 + n);
            note.startTicks = n * 240.0;
            note.durationTicks = 240.0;
            region.notes.push_back (note);
        }
        regions.push_back (region);
    }

    Take take { 0, 200 * 3840.0, {}, {} };
    for (int n = 0; n < 10000; ++n)
    {
        Note note;
        note.pitch = 36 + n % 48;
        // The last note starts at 9,999 * 76 = 759,924 and ends 60 ticks later, inside the range
        // end of 768,000, so no note is lost to the range.
        note.startTicks = n * 76.0;
        note.durationTicks = 60.0;
        take.notes.push_back (note);
    }

    Settings settings;
    settings.merge = true;
    for (auto _ : state)
        benchmark::DoNotOptimize (compose (regions, take, settings));
}
BENCHMARK (composeATenThousandNoteTakeIntoTwoHundredRegions)->Unit (benchmark::kMillisecond);
} // namespace

