// Throughput of the JSON writer on a list reply of about 100 KB, in each layout.
#include "foundation/Json.h"

#include <benchmark/benchmark.h>

namespace
{
juce::var makeTrackList (int tracks)
{
    juce::Array<juce::var> list;
    for (int i = 0; i < tracks; ++i)
    {
        // The raw object is owned by nobody until juce::var (track) takes a reference at the end
        // of the loop body.
        auto* track = new juce::DynamicObject();
        track->setProperty ("id", "track-" + juce::String (i));
        // The two-byte sequences make the writer handle text beyond ASCII, not just plain letters.
        track->setProperty ("name", juce::String::fromUTF8 ("Gitarre \xc3\xa9l\xc3\xa9") + juce::String (i));
        track->setProperty ("volumeDb", -6.0 + i * 0.01);
        track->setProperty ("pan", 0.25);
        track->setProperty ("muted", i % 3 == 0);
        track->setProperty ("inserts", juce::Array<juce::var> { 1, 2, 3 });
        list.add (juce::var (track));
    }
    return list;
}

void writeList (benchmark::State& state)
{
    // Built outside the timed loop, so only the writing is measured.
    const auto value = makeTrackList (700);
    const auto layout = static_cast<quillmoor::json::Layout> (state.range (0));
    std::size_t bytes = 0;

    for (auto _ : state)
    {
        auto text = quillmoor::json::write (value, layout);
        bytes = text.size();
        // Keeps the optimiser from dropping the otherwise unused text.
        benchmark::DoNotOptimize (text);
    }

    state.counters["bytes"] = static_cast<double> (bytes);
    // Multiplies the last text's size by the passes, which holds because each pass writes the same
    // value in the same layout.
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations() * bytes));
}
} // namespace

// Each argument is cast to a Layout in writeList.
BENCHMARK (writeList)->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
