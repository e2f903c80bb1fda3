// The dropout monitor's share of a poller tick, and the report body, with a full journal
// (256 entries: ticks 200 ms apart stay within the minute's window).
#include "devices/AudioDropoutMonitor.h"

#include <benchmark/benchmark.h>

namespace
{
using quillmoor::AudioDropoutMonitor;

AudioDropoutMonitor::Sample playingSample()
{
    AudioDropoutMonitor::Sample s;
    s.deviceType = "JACK";
    s.inputDeviceName = s.outputDeviceName = "system";
    s.sampleRate = 48000;
    s.inputBufferSize = s.outputBufferSize = s.callbackBufferSize = 512;
    s.deviceCountsXruns = true;
    s.transport = AudioDropoutMonitor::Transport::Playing;
    s.load = 0.31;
    s.callbackMaxMs = 4.2;
    s.callbackMeanMs = 1.7;
    return s;
}

/** A monitor whose journal is full, with a warning handler and a sink installed. */
struct FullJournal
{
    FullJournal()
    {
        monitor.setRepeatedDropoutsCallback ([] (AudioDropoutMonitor::Transport) {});
        monitor.setReportSink ([] (const juce::var&, std::function<void (bool)> done) { done (true); });
        monitor.noteDeviceStart (0);
        for (int i = 0; i < 400; ++i)
            tick();
    }

    void tick()
    {
        nowMs += 200;
        sample.callbackOverruns += (++ticks % 7 == 0) ? 1 : 0;
        monitor.observe (sample, nowMs);
    }

    AudioDropoutMonitor monitor;
    AudioDropoutMonitor::Sample sample = playingSample();
    double nowMs = 0;
    int ticks = 0;
};

void monitorTickWithFullJournal (benchmark::State& state)
{
    FullJournal full;
    for (auto _ : state)
        full.tick();

    state.counters["journal"] = full.monitor.getJournalCount();
}

void buildDetailsOverFullJournal (benchmark::State& state)
{
    FullJournal full;
    const AudioDropoutMonitor::Counted counted { 0, 6, 0 };
    for (auto _ : state)
        benchmark::DoNotOptimize (full.monitor.buildDetails (full.sample, full.nowMs, counted));

    state.counters["journal"] = full.monitor.getJournalCount();
}
} // namespace

BENCHMARK (monitorTickWithFullJournal)->Unit (benchmark::kMicrosecond);
BENCHMARK (buildDetailsOverFullJournal)->Unit (benchmark::kMillisecond);
